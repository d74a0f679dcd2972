#include "output/documentos.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

#include "data/tdm.h"
#include "output/extenso.h"
#include "util/texto.h"

namespace rivazaza::output {

extern const char* const textoListaServicos;

namespace {

using util::trim;

// Characters [from, from + n) of a text of ASCII digits and letters; short
// texts give what there is.
std::string parte(const std::string& s, std::size_t de, std::size_t n) {
    if (de >= s.size()) return {};
    return s.substr(de, n);
}

const std::map<int, std::string>& listaServicos() {
    static const std::map<int, std::string> lista = [] {
        std::map<int, std::string> m;
        for (const auto& linha : util::linhas(textoListaServicos)) {
            if (linha.empty() || linha[0] == '#') continue;
            auto barra = linha.find('|');
            if (barra == std::string::npos) continue;
            m[std::stoi(linha.substr(0, barra))] = linha.substr(barra + 1);
        }
        return m;
    }();
    return lista;
}

std::string texto(const dados::Dataset& d, std::size_t linha, const char* coluna) {
    if (!d.temColuna(coluna)) return {};
    return trim(d.valor(linha, coluna).asString());
}
double numero(const dados::Dataset& d, std::size_t linha, const char* coluna) {
    if (!d.temColuna(coluna)) return 0;
    return d.valor(linha, coluna).asFloat();
}
// A date column as dd/mm/yyyy, whether the engine gave a date or its text.
std::string dataDe(const dados::Dataset& d, std::size_t linha, const char* coluna) {
    if (!d.temColuna(coluna)) return {};
    const auto& v = d.valor(linha, coluna);
    if (std::holds_alternative<dados::Data>(v.variante())) return dataBr(v.asDate());
    std::string t = trim(v.asString());
    if (t.size() >= 10 && t[4] == '-' && t[7] == '-') return dataIsoBr(t);
    return t;
}

std::string rs(double v) { return "R$ " + moeda(v); }

// A quantity: no decimals when whole, otherwise two.
std::string quantidade(double q) { return moeda(q); }

// dd/mm/yyyy as a date; nullopt when it is not one.
std::optional<dados::Data> dataDigitada(const std::string& br) {
    std::string t = trim(br);
    if (t.size() != 10 || t[2] != '/' || t[5] != '/') return std::nullopt;
    try {
        dados::Data d{std::stoi(t.substr(6, 4)), std::stoi(t.substr(3, 2)), std::stoi(t.substr(0, 2))};
        if (d.mes < 1 || d.mes > 12 || d.dia < 1 || d.dia > 31) return std::nullopt;
        return d;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string moeda(double v) {
    long long centavos = std::llround(std::round(v * 1e6) / 1e6 * 100.0);
    bool neg = centavos < 0;
    if (neg) centavos = -centavos;
    std::string inteiro = std::to_string(centavos / 100);
    std::string r;
    int n = 0;
    for (auto it = inteiro.rbegin(); it != inteiro.rend(); ++it, ++n) {
        if (n && n % 3 == 0) r.insert(r.begin(), '.');
        r.insert(r.begin(), *it);
    }
    char dec[8];
    std::snprintf(dec, sizeof dec, ",%02lld", centavos % 100);
    return (neg ? "-" : "") + r + dec;
}

std::string cpfCnpj(const std::string& valor) {
    std::string v = trim(valor);
    if (v.empty()) return {};
    if (v.size() == 11) return parte(v, 0, 3) + "." + parte(v, 3, 3) + "." + parte(v, 6, 3) + "-" + parte(v, 9, 2);
    return parte(v, 0, 2) + "." + parte(v, 2, 3) + "." + parte(v, 5, 3) + "/" + parte(v, 8, 4) + "-" + parte(v, 12, 2);
}

std::string dataBr(const dados::Data& d) {
    if (d.vazia()) return {};
    char b[16];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d", d.dia % 100, d.mes % 100, d.ano % 10000);
    return b;
}

std::string dataIsoBr(const std::string& iso) {
    if (iso.size() < 10) return {};
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

std::string inscricaoMobiliaria(const std::string& im) {
    std::string v = trim(im);
    return parte(v, 0, 3) + "." + parte(v, 3, 3) + "-" + parte(v, 6, 2);
}

std::string descricaoLST(const std::string& codigo) {
    std::string t = trim(codigo);
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return {};
    const auto& m = listaServicos();
    auto it = m.find(std::stoi(t));
    return it == m.end() ? std::string() : it->second;
}

std::size_t tamanhoListaServicos() { return listaServicos().size(); }

std::string naturezaOperacao(const std::string& natOperServ) {
    static const char* const nomes[] = {"Tributação no Município",
                                        "Tributação fora do município",
                                        "Isenção",
                                        "Imune",
                                        "Exigilibidade suspensa por decisão judicial",
                                        "Exigilibidade suspensa por decisão procedimento administrativo"};
    std::string t = trim(natOperServ);
    if (t.size() != 1 || t[0] < '1' || t[0] > '6') return {};
    return nomes[t[0] - '1'];
}

LayoutRps layoutDoModelo(const std::string& modelo) {
    std::string m = util::maiusculas(trim(modelo));
    if (m == "WEBISS") return LayoutRps::WebISS;
    if (m == "UDIGITAL") return LayoutRps::UDigital;
    return LayoutRps::Nenhum;
}

namespace {
std::string semAspas(const std::string& v) {
    std::string t = trim(v);
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') t = t.substr(1, t.size() - 2);
    return trim(t);
}
}  // namespace

std::vector<Rps> documentosRps(const dados::Dataset& q, const std::string& modelo, const std::string& vnfse,
                               const std::string& vrps) {
    std::vector<Rps> docs;
    const LayoutRps layout = layoutDoModelo(modelo);
    if (layout == LayoutRps::Nenhum) return docs;
    const char* chaveGrupo = layout == LayoutRps::WebISS ? "NO_RPS" : "no_reg";
    std::string natOper;  // an unknown code keeps the previous text
    double valores = 0;
    for (std::size_t i = 0; i < q.tamanho(); ++i) {
        std::string grupo = texto(q, i, chaveGrupo);
        if (docs.empty() || grupo != texto(q, i - 1, chaveGrupo)) {
            if (!docs.empty()) docs.back().valorTotalRps = moeda(valores);
            valores = 0;
            Rps r;
            r.noReg = texto(q, i, "no_reg");
            r.cancelado = texto(q, i, "nf_CAN") == "C";
            r.cidade = texto(q, i, "cidade");
            r.serie = texto(q, i, "SERIE_RPS");
            r.numeroRps = semAspas(vrps).empty() ? texto(q, i, "NO_RPS") : semAspas(vrps);
            r.numeroNfse = texto(q, i, "NO_NFES");
            if (r.numeroNfse == "0") r.numeroNfse.clear();
            r.chave = texto(q, i, "chave_nfes");
            std::string data = texto(q, i, "DATA");
            r.dataEmissao = dataIsoBr(data);
            r.empresa = texto(q, i, "empresa");
            r.cnpjPrestador = cpfCnpj(texto(q, i, "CNPJ"));
            r.insMun = texto(q, i, "ins_mun");
            r.insMunFormatada = inscricaoMobiliaria(r.insMun);
            r.enderecoEmpresa = texto(q, i, "endEmp") + " , Nº " + texto(q, i, "numero");
            r.ufEmpresa = texto(q, i, "ufEmp");
            r.telefoneEmpresa = texto(q, i, "telefone");
            r.tomador = texto(q, i, "razaoSocTomador");
            std::string doc = texto(q, i, "cpfCnpjTom");
            r.tomadorCpf = doc.size() == 11;
            r.cpfCnpjTomador = cpfCnpj(doc);
            r.insMunTomador = texto(q, i, "insMunTom");
            if (r.insMunTomador.empty()) r.insMunTomador = " ";
            r.foneTomador = texto(q, i, "foneTomador");
            r.enderecoTomador = texto(q, i, "endcli") + " Nº" + texto(q, i, "numEndCli") + "   " +
                                texto(q, i, "TipoLogr") + "  : " + texto(q, i, "bairro_cli") + "   CEP : " +
                                texto(q, i, "cep_cli");
            r.cidadeTomador = texto(q, i, "cidade_cli");
            r.ufTomador = texto(q, i, "uf_cli");
            r.emailTomador = texto(q, i, "email");
            if (auto n = naturezaOperacao(texto(q, i, "natOperServ")); !n.empty()) natOper = n;
            r.natOper = natOper;
            r.art = texto(q, i, "ART_OBRA");
            r.lst = texto(q, i, "LST");
            r.descLst = descricaoLST(r.lst);
            std::string complemento = util::trocaCaracter(texto(q, i, "itemCompl"), "|", "\n");
            r.descricaoServico = texto(q, i, "servico") + " - " + complemento;
            r.pis = rs(numero(q, i, "vr_pis"));
            r.cofins = rs(numero(q, i, "vr_cofins"));
            r.inss = rs(numero(q, i, "vr_inss"));
            r.ir = rs(numero(q, i, "vr_irrf"));
            r.csll = rs(numero(q, i, "vr_csll"));
            r.outras = rs(numero(q, i, "ret_outras"));
            r.vrServico = rs(numero(q, i, "vr_servico"));
            r.deducoes = rs(numero(q, i, "vrdedu_nf"));
            r.descIncond = rs(numero(q, i, "desIncond"));
            r.baseCalculo = rs(numero(q, i, "BASECAL_NF"));
            r.aliquota = moeda(numero(q, i, "aliq_iss")) + " %";
            double vrIss = numero(q, i, "vriss_nf");
            bool retido = util::maiusculas(texto(q, i, "tipo_rec")) == "R";
            r.iss = rs(retido ? 0 : vrIss);
            r.issRetido = rs(retido ? vrIss : 0);
            r.vrIss = rs(vrIss);
            r.descCond = rs(numero(q, i, "desCond"));
            r.vrLiquido = rs(numero(q, i, "vrLiqNota"));
            r.vrTotal = rs(numero(q, i, "vr_servico"));
            r.condicaoPagamento = texto(q, i, "nome_cpg");
            for (const char* c : {"DUPL1", "DUPL2", "DUPL3", "DUPL4", "DUPL5"})
                if (auto d = texto(q, i, c); !d.empty()) r.duplicatas.push_back(d);
            std::string nfse = semAspas(vnfse);
            if (nfse.empty()) nfse = texto(q, i, "NO_NFES");
            double nfseNum = 0;
            try {
                nfseNum = nfse.empty() ? 0 : std::stod(nfse);
            } catch (const std::exception&) {
                nfseNum = 0;
            }
            r.refNfse = nfseNum > 0 ? "Nº " + nfse + "  em " + r.dataEmissao : " ainda não autorizada";
            docs.push_back(std::move(r));
        }
        Rps& r = docs.back();
        double desc = numero(q, i, "descontos");
        double valor = numero(q, i, "VALOR");
        ItemRps it;
        it.descricao = texto(q, i, "coditem") + " - " + texto(q, i, "servico") + " -" + texto(q, i, "itemCompl");
        it.qtde = quantidade(numero(q, i, "qtde"));
        it.vrUnitario = moeda(numero(q, i, "vrUnitario"));
        it.desconto = moeda(desc);
        it.total = moeda(valor - desc);
        valores += valor - desc;
        r.itens.push_back(std::move(it));
    }
    if (!docs.empty()) docs.back().valorTotalRps = moeda(valores);
    return docs;
}

// ---- statement ----

EmpresaDemonstrativo empresaDemonstrativo(dados::TDM& dm) {
    EmpresaDemonstrativo e;
    auto d = dm.consulta("SELECT * FROM DADOSSIS LIMIT 1");
    if (d.vazio()) return e;
    e.empresa = texto(d, 0, "EMPRESA");
    e.endereco = texto(d, 0, "END") + "," + texto(d, 0, "NUMERO");
    e.bairro = texto(d, 0, "BAIRRO");
    e.cep = "CEP: " + texto(d, 0, "CEP");
    e.uf = texto(d, 0, "UF");
    e.cidade = texto(d, 0, "CIDADE");
    e.fone = texto(d, 0, "TELEFONE");
    e.cnpj = cpfCnpj(texto(d, 0, "CGC"));
    e.insEst = texto(d, 0, "INSEST");
    e.insMun = texto(d, 0, "INS_MUN");
    std::string cpf = texto(d, 0, "CPF");
    e.cnpjCpf = cpfCnpj(cpf.empty() ? texto(d, 0, "CGC") : cpf);
    return e;
}

std::string textoExtensoDemonstrativo(double total, bool bonificacao) {
    if (bonificacao) return " ***********  B O N I F I C A Ç Ã O  **************** ";
    if (total < 0) return " ZERO REAL ";
    std::string t = util::caixaAlta(valorPorExtenso(total));
    return util::trocaCaracter(t, ",", " E ");
}

std::vector<std::string> linhasExtenso(const std::string& texto, std::size_t largura, std::size_t linhas) {
    // Split by whole words where possible, counting characters (UTF-8).
    std::vector<std::string> saida;
    std::string atual;
    std::size_t lenAtual = 0;
    std::string palavra;
    auto fecha = [&] {
        saida.push_back(atual);
        atual.clear();
        lenAtual = 0;
    };
    std::size_t i = 0;
    while (i <= texto.size()) {
        std::size_t fim = texto.find(' ', i);
        if (fim == std::string::npos) fim = texto.size();
        palavra = texto.substr(i, fim - i);
        std::size_t lp = util::comprimento(palavra);
        std::size_t necessario = lenAtual + (lenAtual ? 1 : 0) + lp;
        if (necessario > largura && lenAtual) fecha();
        if (lenAtual || !palavra.empty() || i == 0) {
            if (lenAtual) {
                atual += ' ';
                ++lenAtual;
            }
            atual += palavra;
            lenAtual += lp;
        }
        i = fim + 1;
    }
    if (lenAtual) fecha();
    if (saida.empty()) saida.emplace_back();
    // "#" to the end of the last line and in every empty line below.
    for (auto& l : saida) {
        std::size_t n = util::comprimento(l);
        if (&l == &saida.back() && n < largura) l += " " + std::string(largura > n + 1 ? largura - n - 1 : 0, '#');
    }
    while (saida.size() < linhas) saida.push_back(std::string(largura, '#'));
    if (saida.size() > linhas && linhas > 0) saida.resize(linhas);
    return saida;
}

int paginaDemonstrativo(const std::string& modelo, const std::string& preImpresso, bool detalhamento) {
    std::string m = util::maiusculas(trim(modelo));
    if (detalhamento) return (m == "WEBISS" || m == "ISSE") ? 4 : 3;
    if (m == "WEBISS") return util::maiusculas(trim(preImpresso)) == "S" ? 1 : 2;
    if (m == "UDIGITAL") return 3;
    return 0;
}

std::vector<Demonstrativo> consultaDemonstrativos(dados::TDM& dm, const FiltroDemonstrativo& f) {
    const std::string cab = f.detalhamento ? "SINFSERV" : "SIPDETA";
    const std::string itens = f.detalhamento ? "SISERNSV" : "SIPDENSV";
    for (const auto& t : {cab, itens, std::string("SIFATURA"), std::string("ITEM"), std::string("CLIENTES")})
        if (!dm.existeTabela(t))
            throw std::runtime_error("Tabela " + t + " não encontrada no diretório da empresa.");

    std::string filtro;
    std::vector<dados::Valor> par;
    if (!trim(f.detIni).empty() && !trim(f.detFim).empty()) {
        filtro = "nfs.NO_REG BETWEEN ? AND ?";
        for (const auto& n : {trim(f.detIni), trim(f.detFim)})
            if (n.size() > 15 || n.find_first_not_of("0123456789") != std::string::npos)
                throw std::runtime_error("Número de demonstrativo inválido: " + n + ". Informe apenas dígitos.");
        try {
            par = {dados::Valor(static_cast<std::int64_t>(std::stoll(trim(f.detIni)))),
                   dados::Valor(static_cast<std::int64_t>(std::stoll(trim(f.detFim))))};
        } catch (const std::exception&) {
            throw std::runtime_error("Número de demonstrativo inválido: informe apenas dígitos.");
        }
    } else if (dataDigitada(f.dataIni) && dataDigitada(f.dataFim)) {
        filtro = "nfs.DATA_NF BETWEEN ? AND ?";
        par = {dados::Valor(*dataDigitada(f.dataIni)), dados::Valor(*dataDigitada(f.dataFim))};
    } else {
        throw std::runtime_error("Informe o intervalo de demonstrativos ou de datas.");
    }
    if (f.naoCanceladas) filtro += " AND coalesce(nfs.NF_CAN,'') <> 'S'";
    const bool temSinfes = dm.existeTabela("SINFES");
    const bool temTm = dm.existeTabela("TIPOMOV");
    const bool temCpg = dm.existeTabela("SIESTCPG");

    std::string sql =
        "SELECT nfs.NO_REG AS no_reg, nfs.CODCLI_NF AS codcli_nf, nfs.DATA_NF AS data_nf, nfs.NF_CAN AS nf_can, "
        "nfs.VR_SERVICO AS vr_servico, nfs.VRTOTAL_NF AS vrtotal_nf, nfs.VRDEDU_NF AS vrdedu_nf, "
        "nfs.BASECAL_NF AS basecal_nf, nfs.ALIQ_ISS AS aliq_iss, nfs.VRISS_NF AS vriss_nf, nfs.OBS AS obs, "
        "SUM(coalesce(it.VRDESCONTO,0) + coalesce(it.VRDES_PRO,0)) AS descontos, " +
        std::string(temSinfes ? "nf.NO_NFES AS no_nfes, nf.NO_RPS AS no_rps, " : "'' AS no_nfes, '' AS no_rps, ") +
        (temTm ? "tm.DESC_TM AS desc_tm, tm.SOMA_FAT AS soma_fat, " : "'' AS desc_tm, '' AS soma_fat, ") +
        (temCpg ? "cp.NOME_CPG AS nome_cpg " : "'' AS nome_cpg ") + "FROM " + cab + " nfs JOIN " + itens +
        " it ON it.NO_REG = nfs.NO_REG " +
        (temSinfes ? "LEFT JOIN SINFES nf ON nf.NO_REG = nfs.NO_REG " : "") +
        (temTm ? "LEFT JOIN TIPOMOV tm ON tm.CODIGO_TM = nfs.NATOPER_NF " : "") +
        (temCpg ? "LEFT JOIN SIESTCPG cp ON cp.CODIGO_CPG = nfs.COD_CPG " : "") + "WHERE " + filtro +
        " GROUP BY nfs.NO_REG ORDER BY nfs.NO_REG";
    auto notas = dm.consulta(sql, par);

    std::vector<Demonstrativo> docs;
    docs.reserve(notas.tamanho());
    for (std::size_t n = 0; n < notas.tamanho(); ++n) {
        Demonstrativo d;
        auto reg = notas.valor(n, "no_reg");
        d.noReg = trim(reg.asString());
        d.noNfes = texto(notas, n, "no_nfes");
        if (d.noNfes == "0") d.noNfes.clear();
        d.noRps = texto(notas, n, "no_rps");
        d.data = dataDe(notas, n, "data_nf");
        d.cancelado = texto(notas, n, "nf_can") == "S";
        d.vrServico = moeda(numero(notas, n, "vr_servico"));
        d.total = numero(notas, n, "vrtotal_nf");
        d.vrTotal = moeda(d.total);
        d.descontos = moeda(numero(notas, n, "descontos"));
        d.deducoes = moeda(numero(notas, n, "vrdedu_nf"));
        d.baseCalculo = moeda(numero(notas, n, "basecal_nf"));
        d.aliquota = moeda(numero(notas, n, "aliq_iss")) + " %";
        d.vrIss = moeda(numero(notas, n, "vriss_nf"));
        d.obs = util::trocaCaracter(texto(notas, n, "obs"), "|", "\n");
        d.operacao = texto(notas, n, "desc_tm");
        d.condicaoPagamento = texto(notas, n, "nome_cpg");
        d.bonificacao = texto(notas, n, "soma_fat") == "B";
        d.extenso = textoExtensoDemonstrativo(d.total, d.bonificacao);

        auto cli = dm.consulta("SELECT * FROM CLIENTES WHERE CODIGO_CLI = ?", {notas.valor(n, "codcli_nf")});
        if (!cli.vazio()) {
            d.codigoTomador = texto(cli, 0, "CODIGO_CLI");
            d.tomador = texto(cli, 0, "NOME_CLI");
            std::string cpf = texto(cli, 0, "CPF_CLI");
            d.cpfCnpjTomador = cpfCnpj(cpf.empty() ? texto(cli, 0, "CGC_CLI") : cpf);
            d.enderecoTomador = texto(cli, 0, "END_CLI");
            if (auto nro = texto(cli, 0, "NRO_CLI"); !nro.empty()) d.enderecoTomador += ", " + nro;
            d.bairroTomador = texto(cli, 0, "BAIRRO_CLI");
            d.cidadeTomador = texto(cli, 0, "CIDADE_CLI");
            d.ufTomador = texto(cli, 0, "ESTADO_CLI");
            d.cepTomador = util::tiraCaracter(texto(cli, 0, "CEP_CLI"), "-");
            d.insEstTomador = texto(cli, 0, "INSEST_CLI");
            d.insMunTomador = texto(cli, 0, "INS_MUN");
            d.foneTomador = texto(cli, 0, "FONE_CLI");
            d.emailTomador = util::minusculas(texto(cli, 0, "EMAIL"));
        }

        auto its = dm.consulta("SELECT it.CODIGO_NFP AS codigo, i.DESCRICAO AS servico, i.UNIDADE AS unidade, "
                               "it.COMPL AS compl, it.QTDE AS qtde, it.VALOR AS vrunit, it.VR_TOTAL AS valor, "
                               "coalesce(it.VRDESCONTO,0) + coalesce(it.VRDES_PRO,0) AS desconto FROM " +
                                   itens + " it LEFT JOIN ITEM i ON i.CODITEM = it.CODIGO_NFP "
                                           "WHERE it.NO_REG = ? ORDER BY it.POS_DOC",
                               {reg});
        double pneus = 0;
        for (std::size_t k = 0; k < its.tamanho(); ++k) {
            ItemDemonstrativo it;
            it.codigo = texto(its, k, "codigo");
            it.descricao = texto(its, k, "servico");
            it.complemento = util::trocaCaracter(texto(its, k, "compl"), "|", "\n");
            it.unidade = texto(its, k, "unidade");
            double qt = numero(its, k, "qtde");
            it.qtde = quantidade(qt);
            it.vrUnit = moeda(numero(its, k, "vrunit"));
            it.desconto = moeda(numero(its, k, "desconto"));
            it.total = moeda(numero(its, k, "valor"));
            try {
                long long c = it.codigo.empty() ? 0 : std::stoll(it.codigo);
                if (c == 1 || c == 3 || c == 4 || c == 5) pneus += qt;
            } catch (const std::exception&) {
            }
            d.itens.push_back(std::move(it));
        }
        d.qtdePneus = quantidade(pneus);

        auto fat = dm.consulta("SELECT NUMFAT AS numero_doc, VENCTO AS dt_venc, VALOR AS valor FROM SIFATURA "
                               "WHERE NO_REG = ? AND TIPO_REG = 16 ORDER BY VENCTO, NUMFAT",
                               {reg});
        for (std::size_t k = 0; k < fat.tamanho(); ++k) {
            d.parcelas.push_back(texto(fat, k, "numero_doc") + "  " + dataDe(fat, k, "dt_venc") + "  R$ " +
                                 moeda(numero(fat, k, "valor")));
            d.duplicatas.push_back(" R$ " + moeda(numero(fat, k, "valor")) + " -  " + dataDe(fat, k, "dt_venc"));
        }
        docs.push_back(std::move(d));
    }
    return docs;
}

std::string textoMatricial(const EmpresaDemonstrativo& e, const std::vector<Demonstrativo>& docs) {
    std::string s = "\x1b"
                    "0"
                    "\x1b\x12";
    auto linha = [&s](const std::string& t) { s += t + "\r\n"; };
    // Plain ASCII: the printer's own character set has no UTF-8.
    auto col = [](const std::string& t, int n) { return util::alinhaEsquerda(util::tiraAcentos(t), n); };
    auto dir = [](const std::string& t, int n) { return util::alinhaDireita(util::tiraAcentos(t), n); };
    for (const auto& d : docs) {
        linha(col(e.empresa, 60) + dir("No. " + d.noReg, 20));
        linha(col(e.endereco + " " + e.bairro, 50) + col(e.cidade + "/" + e.uf, 30));
        linha(col("CNPJ/CPF: " + e.cnpjCpf, 40) + dir("Emissão: " + d.data, 40));
        linha(std::string(80, '-'));
        linha(col("Cliente : " + d.codigoTomador + " " + d.tomador, 60) + dir(d.cancelado ? "CANCELADO" : "", 20));
        linha(col("CNPJ/CPF: " + d.cpfCnpjTomador, 40) + col("I.E.: " + d.insEstTomador, 40));
        linha(col("Endereço: " + d.enderecoTomador, 50) + col(d.bairroTomador, 30));
        linha(col("Cidade  : " + d.cidadeTomador + "/" + d.ufTomador, 50) + col("CEP: " + d.cepTomador, 30));
        linha(std::string(80, '-'));
        linha(col("Descrição do Serviço", 44) + dir("Qtde", 8) + dir("Vr.Unit.", 10) + dir("Desc.", 8) +
              dir("Total", 10));
        for (const auto& it : d.itens)
            linha(col(it.codigo + " " + it.descricao, 44) + dir(it.qtde, 8) + dir(it.vrUnit, 10) +
                  dir(it.desconto, 8) + dir(it.total, 10));
        linha(std::string(80, '-'));
        for (const auto& p : d.parcelas) linha(col("Parcela : " + p, 80));
        for (const auto& l : linhasExtenso(util::tiraAcentos(d.extenso), 80, 2)) linha(l);
        linha(col("Qtde Pneus :  [ " + d.qtdePneus + "]", 40) + dir("Total R$ " + d.vrTotal, 40));
        s += "\f";
    }
    return s;
}

}  // namespace rivazaza::output
