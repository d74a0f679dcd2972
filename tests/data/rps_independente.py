#!/usr/bin/python3
"""Reads a company's tables with dbfread (an xBase reader independent of
ours) and prints the rows the RPS query must give for one invoice (or for
the pending batch with "pendentes"): one line per column, "name<TAB>S:text"
or "name<TAB>N:number" (backslash, CR, LF and TAB escaped as \\ \r \n \t),
and a line "--" after each row.

usage: rps_independente.py COMPANY_DIR SHARED_DIR (NO_REG | pendentes)
"""
import os
import sys

from dbfread import DBF


def tabela(diretorio, nome):
    for f in os.listdir(diretorio):
        if f.upper() == nome.upper() + ".DBF":
            return list(DBF(os.path.join(diretorio, f), encoding="cp1252"))
    raise SystemExit("tabela ausente: " + nome)


def texto(v):
    return "" if v is None else str(v)


def num(v):
    return 0.0 if v is None else float(v)


def moeda(v):
    cent = int(round(abs(v) * 100))
    inteiro = "{:,}".format(cent // 100).replace(",", ".")
    return ("-" if v < 0 else "") + inteiro + ",%02d" % (cent % 100)


def main():
    emp, comp, alvo = sys.argv[1:4]
    sinfes = tabela(emp, "SINFES")
    if alvo == "pendentes":
        cabs = [r for r in sinfes if num(r["NO_NFES"]) <= 0 and texto(r["PROTOCOLO"]).strip() == ""]
    else:
        cabs = [r for r in sinfes if r["NO_REG"] == int(alvo)]
    itens = tabela(emp, "SISNFES")
    clientes = {texto(c["CODIGO_CLI"]): c for c in tabela(emp, "CLIENTES")}
    cep = {texto(c["COCEP"]): c for c in tabela(comp, "SICEP")}
    cnae = {texto(c["COCNAE"]): c for c in tabela(comp, "TBCNAE")}
    cpg = {texto(c["CODIGO_CPG"]): c for c in tabela(emp, "SIESTCPG")}
    item = {texto(c["CODITEM"]): c for c in tabela(emp, "ITEM")}
    tm = {texto(c["CODIGO_TM"]): c for c in tabela(emp, "TIPOMOV")}
    d = tabela(emp, "DADOSSIS")[0]
    fatura = tabela(emp, "SIFATURA")
    serv = {r["NO_REG"] for r in tabela(emp, "SINFSERV")}
    itens_serv = tabela(emp, "SISERNSV")
    lotes = [num(r["LOTE"]) for r in sinfes]
    numero_lote = (max(lotes) if lotes else 0.0) + 1
    si = cep.get(texto(d["CEP"])[:5])

    linhas = []
    for n in sorted(cabs, key=lambda r: r["NO_REG"]):
        c = clientes.get(texto(n["CODCLI_NF"]))
        if texto(n["COD_CPG"]) not in cpg or texto(n["NATOPER_NF"]) not in tm:
            continue
        parcelas = [f for f in fatura if f["NO_REG"] == n["NO_REG"] and int(num(f["TIPO_REG"])) == 16]
        dupl = []
        for f in parcelas[:5]:
            dupl.append((" R$ " + moeda(num(f["VALOR"])) + " -  " + f["VENCTO"].strftime("%d/%m/%Y"))[:40])
        dupl += [""] * (5 - len(dupl))
        qtde_ser = sum(1 for i in itens_serv if i["NO_REG"] == n["NO_REG"]) if n["NO_REG"] in serv else 0
        hora = texto(n["HORA"]).strip()
        if len(hora) < 5:
            hora += "0"
        for i in sorted((i for i in itens if i["NO_REG"] == n["NO_REG"]), key=lambda i: texto(i["POS_DOC"])):
            it = item.get(texto(i["CODIGO_NFP"]))
            if it is None or num(i["VALOR"]) <= 0:
                continue
            end = texto(c["END_CLI"]) if c else ""
            esp = end.find(" ")
            cpf = texto(c["CPF_CLI"]) if c else ""
            cm = cep.get(texto(c["CEP_CLI"])[:5]) if c else None
            linhas.append({
                "no_reg": str(n["NO_REG"]),
                "DATA": n["DATA_NF"].strftime("%Y-%m-%d") + "T" + hora + ":00",
                "nf_CAN": "C" if texto(n["NF_CAN"]) == "S" else "N",
                "SERIE_RPS": texto(n["SERIE_RPS"]),
                "NO_RPS": num(n["NO_RPS"]),
                "NO_NFES": str(int(num(n["NO_NFES"]))),
                "protocolo": texto(n["PROTOCOLO"]),
                "loteConsulta": num(n["LOTE"]),
                "numeroLote": numero_lote,
                "pos_doc": texto(i["POS_DOC"]),
                "vr_servico": num(n["VR_SERVICO"]),
                "vrLiqNota": num(n["VR_LIQUIDO"]),
                "vr_pis": num(n["PIS_RET"]),
                "vr_cofins": num(n["COFINS_RET"]),
                "descontos": num(i["VRDESCONTO"]) + num(i["VRDES_PRO"]),
                "vrliqNFSe": num(i["VR_TOTAL"]),
                "tribnota": texto(n["TRIB_NFS"]).strip() or "T",
                "opernota": texto(n["OPER_NFS"]).strip() or "A",
                "tipo_rec": "R" if c and texto(c["RET_ISS"]).strip() == "S" else "A",
                "coditem": texto(it["CODITEM"]),
                "servico": texto(it["DESCRICAO"]),
                "LST": texto(it["COD_LST"]),
                "qtde": num(i["QTDE"]),
                "vrUnitario": num(i["VALOR"]),
                "VALOR": num(i["VR_TOTAL"]),
                "prodtrib": texto(i["TRIBUTACAO"]).strip() or "S",
                "itemCompl": texto(i["COMPL"]),
                "razaoSocTomador": texto(c["NOME_CLI"]) if c else "",
                "cpfCnpjTom": cpf if cpf.strip() else (texto(c["CGC_CLI"]) if c else ""),
                "TipoLogr": end[:esp + 1] if esp >= 0 else "",
                "endcli": end[esp + 1:],
                "cep_cli": (texto(c["CEP_CLI"])[0:5] + texto(c["CEP_CLI"])[6:9]) if c else "",
                "codMunic": texto(cm["COMUNICIPI"]) if cm else "",
                "codsiaficli": texto(cm["CODSIAFI"]) if cm else "",
                "email": (texto(c["EMAIL"]) if c else "").lower(),
                "empresa": texto(d["EMPRESA"]),
                "CNPJ": texto(d["CGC"]),
                "codMuncEmp": texto(si["COMUNICIPI"]) if si else "",
                "codsiafiEmp": texto(si["CODSIAFI"]) if si else "",
                "nocnae": texto(cnae[texto(d["COD_CNAE"])]["NOCNAE"]) if texto(d["COD_CNAE"]) in cnae else "",
                "alq_pis": num(d["ALQ_PIS"]) if num(d["ALQ_PIS"]) > 0 else 0.65,
                "alq_cofins": num(d["ALQ_COFINS"]) if num(d["ALQ_COFINS"]) > 0 else 3.0,
                "nome_cpg": texto(cpg[texto(n["COD_CPG"])]["NOME_CPG"]),
                "desc_tm": texto(tm[texto(n["NATOPER_NF"])]["DESC_TM"]),
                "DUPL1": dupl[0], "DUPL2": dupl[1], "DUPL3": dupl[2], "DUPL4": dupl[3], "DUPL5": dupl[4],
                "OBSADD": texto(n["OBS"]).replace("|", "\r\n"),
                "qtdeSer": float(qtde_ser),
                "soma_parcelas": sum(num(f["VALOR"]) for f in parcelas),
            })
    out = sys.stdout
    for linha in linhas:
        for k, v in linha.items():
            if isinstance(v, float):
                out.write("%s\tN:%.6f\n" % (k, v))
            else:
                e = v.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t")
                out.write("%s\tS:%s\n" % (k, e))
        out.write("--\n")


if __name__ == "__main__":
    main()
