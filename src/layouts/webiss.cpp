#include "layouts/webiss.h"

#include <cstdio>

namespace rivazaza::layouts {

namespace {

// Reads the columns of one row of the RPS query.
struct Linha {
    const dados::Dataset& q;
    std::size_t i;
    const OpcoesLayout& op;

    Texto t(const char* c) const { return texto(q, i, c); }
    std::string s(const char* c) const { return q.valor(i, c).asString(); }
    double n(const char* c) const { return valorNumerico(q, i, c); }
    Texto X(const char* c, std::size_t w) const { return alinhaEsquerda(t(c), w); }
    Texto V(const char* c) const { return centavos(n(c), 15); }
    Texto Vt(const char* c) const { return op.calcTributos ? V(c) : zerosEsquerda(0, 15); }
    bool retido() const { return trim(t("tipo_rec")) == U"R"; }

    Texto serie() const {
        if (trim(t("SERIE_RPS")).empty()) return alinhaDireita(U"01", 5);
        Texto data = t("DATA");
        return alinhaDireita(data.size() > 2 ? data.substr(2, 2) : Texto(), 5);
    }
    Texto status() const { return trim(t("NF_CAN")) == U"C" ? U"2" : U"1"; }
    Texto simples() const {
        Texto tp = trim(t("tp_empresa"));
        return tp == U"5" || tp == U"6" ? U"1" : U"2";
    }
    Texto issRetido() const { return retido() ? V("VrISS_NF") : zerosEsquerda(0, 15); }
    Texto descricao() const {
        Texto complemento;
        for (char32_t c : t("itemCompl")) {
            if (c == U'|' || c == U'\r' || c == U'\n' || c == 163) complemento += U"||";
            else complemento += c;
        }
        return alinhaEsquerda(t("servico") + U" " + complemento, 2000);
    }
    Texto documentoTomador() const {
        Texto doc = t("cpfCnpjTom");
        if (doc.size() == 14) return brancos(11) + alinhaEsquerda(doc, 14);
        return alinhaEsquerda(doc, 11) + brancos(14);
    }
    Texto enderecoTomador() const { return alinhaEsquerda(t("tipologr") + U" " + t("endCLi"), 125); }
    Texto foneTomador() const { return tiraCaracteres(t("foneTomador"), U"()- ."); }
    Texto municipioServico() const {
        Texto m = t("CODMPREST");
        return alinhaEsquerda(trim(m).empty() ? t("codMuncEmp") : m, 7);
    }
};

void anexaAoLote(const dados::Dataset& q, LoteTexto& lote, const Texto& linha) {
    const std::size_t i = q.recNo();
    lote.listaTexto.push_back(paraUtf8(linha));
    lote.listaRps.push_back(q.valor(i, "NO_RPS").asString() + "-" + q.valor(i, "SERIE_RPS").asString());
}

Texto dataIso(const dados::Data& d) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.ano % 10000, d.mes % 100, d.dia % 100);
    return Texto(b, b + 10);
}

}  // namespace

std::string serieDoRps(const std::string& serieRps, const std::string& data) {
    auto branco = [](const std::string& t) { return t.find_first_not_of(" \t") == std::string::npos; };
    if (branco(serieRps)) return "01";
    std::string r = data.size() > 2 ? data.substr(2, 2) : std::string();
    const auto a = r.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : r.substr(a, r.find_last_not_of(' ') - a + 1);
}

Texto linhaWebISS(const dados::Dataset& q, std::size_t linha, const OpcoesLayout& op) {
    const Linha r{q, linha, op};
    Texto l;
    l.reserve(kTamanhoWebISS);
    l += numero(r.n("NO_RPS"), 15);
    l += r.serie();
    l += U"1";
    l += r.t("DATA");
    l += r.t("natOperServ");
    l += U" ";
    l += r.simples();
    l += U"2";
    l += r.status();
    l += brancos(21);
    l += r.V("VR_servico");
    l += r.V("VRDEDU_NF");
    for (const char* c : {"VR_PIS", "VR_COFINS", "VR_INSS", "VR_IRRF", "VR_CSLL"}) l += r.Vt(c);
    l += r.retido() ? U"1" : U"2";
    l += r.retido() ? zerosEsquerda(0, 15) : r.V("VrISS_NF");
    l += r.issRetido();
    l += r.Vt("ret_outras");
    l += r.V("basecal_nf");
    const double aliq = r.n("ALIQ_ISS");
    l += aliq > 0 && aliq < 2 ? Texto(U"00200") : numero(aliq * 100, 5);
    l += r.V("vrLiqNota");
    l += r.Vt("desIncond");
    l += r.Vt("desCond");
    l += alinhaDireita(r.t("LST"), 5);
    l += r.X("CODATIV", 7);
    l += brancos(20);
    l += r.descricao();
    l += r.municipioServico();
    l += r.X("CNPJ", 14);
    l += r.X("ins_mun", 15);
    l += r.documentoTomador();
    l += r.X("insMunTom", 15);
    l += r.X("razaoSocTomador", 115);
    l += r.enderecoTomador();
    l += r.X("NRO_CLI", 10);
    l += r.X("COMPL_CLI", 60);
    l += r.X("BAIRRO_CLI", 60);
    l += r.X("codMunic", 7);
    l += r.X("estado_cli", 2);
    l += r.X("cep_cli", 8);
    l += alinhaEsquerda(r.foneTomador(), 11);
    l += r.X("email", 80);
    l += brancos(155);
    l += r.X("CEI_OBRA", 15);
    l += r.X("ART_OBRA", 15);
    return limpaTexto(l);
}

Texto linhaWebISS_V2(const dados::Dataset& q, std::size_t linha, const OpcoesLayout& op) {
    const Linha r{q, linha, op};
    Texto l;
    l.reserve(kTamanhoWebISS_V2);
    l += numero(r.n("NO_RPS"), 15);
    l += r.serie();
    l += U"1";
    l += r.t("DATA");
    l += r.status();
    l += brancos(21);
    l += dataIso(op.hoje);
    l += r.V("VR_servico");
    l += r.V("VRDEDU_NF");
    for (const char* c : {"VR_PIS", "VR_COFINS", "VR_INSS", "VR_IRRF", "VR_CSLL", "ret_outras"})
        l += r.Vt(c);
    l += r.V("VrISS_NF");
    l += numero(r.n("ALIQ_ISS") * 10000, 5);
    l += r.Vt("desIncond");
    l += r.Vt("desCond");
    l += r.retido() ? U"1" : U"2";
    l += U"1";
    l += r.X("LST", 5);
    l += r.X("CODATIV", 7);
    l += brancos(20);
    l += r.descricao();
    l += r.X("codMunic", 7);
    l += U"1058";
    l += U"1";
    l += r.municipioServico();
    l += brancos(30);
    l += r.X("CNPJ", 14);
    l += r.X("ins_mun", 15);
    l += r.documentoTomador();
    l += r.X("insMunTom", 15);
    l += r.X("razaoSocTomador", 150);
    l += r.enderecoTomador();
    l += r.X("NRO_CLI", 10);
    l += r.X("COMPL_CLI", 60);
    l += r.X("BAIRRO_CLI", 60);
    l += r.X("codMunic", 7);
    l += r.X("estado_cli", 2);
    l += U"1058";
    l += r.X("cep_cli", 8);
    l += alinhaEsquerda(r.foneTomador(), 20);
    l += r.X("email", 80);
    l += brancos(190);
    l += r.X("CEI_OBRA", 15);
    l += r.X("ART_OBRA", 15);
    l += U" ";
    l += r.simples();
    l += U"2";
    return limpaTexto(l);
}

void txtWebISS(const dados::Dataset& q, LoteTexto& lote, const OpcoesLayout& op, const std::string&,
               const std::string&, const std::string&) {
    anexaAoLote(q, lote, linhaWebISS(q, q.recNo(), op));
}

void txtWebISS_V2(const dados::Dataset& q, LoteTexto& lote, const OpcoesLayout& op,
                  const std::string&, const std::string&, const std::string&) {
    anexaAoLote(q, lote, linhaWebISS_V2(q, q.recNo(), op));
}

void preecheTxt(Texto& linha, const dados::Dataset& q, const std::string& campo,
                const std::string& tipo, std::size_t tamanho) {
    const std::size_t i = q.recNo();
    if (tipo == "C") {
        linha += alinhaEsquerda(texto(q, i, campo), tamanho);
    } else if (tipo == "N") {
        if (trim(texto(q, i, campo)).empty()) linha += zerosEsquerda(0, tamanho);
        else linha += numero(valorNumerico(q, i, campo), tamanho);
    }
}

}  // namespace rivazaza::layouts
