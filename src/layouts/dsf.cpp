#include "layouts/dsf.h"

#include <cmath>
#include <string_view>
#include <vector>

namespace rivazaza::layouts {

namespace {

Texto padded(std::u32string_view palavra) { return alinhaEsquerda(Texto(palavra), 10); }

Texto doisPrimeiros(const Texto& t) { return maiusculas(trimEsquerda(t)).substr(0, 2); }

// Digits of a phone number as T(11): the digits only (a phone is often typed
// with separators or an extension), the last 11 of them when there are more;
// 11 blanks when it holds no digit.
Texto telefone(const Texto& t) {
    Texto digitos;
    for (char32_t c : t)
        if (c >= U'0' && c <= U'9') digitos += c;
    if (digitos.empty()) return brancos(11);
    if (digitos.size() > 11) digitos = digitos.substr(digitos.size() - 11);
    return preencheEsquerda(digitos, 11, U'0');
}

Texto descricaoDSF(const Texto& obs) {
    const Texto up = maiusculas(obs);
    const auto p = up.find(U"ICMS");
    const Texto antes = p == Texto::npos ? Texto() : obs.substr(0, p);
    return Texto(U"SERVICO DE RECAPAGEM DE PNEUS\r ") + U"\r\n" + alinhaEsquerda(antes, 1465) + U"\r\n";
}

std::string rpsDaLinha(const dados::Dataset& q, std::size_t i) {
    return q.temColuna("NO_RPS") ? q.valor(i, "NO_RPS").asString() : std::string();
}

}  // namespace

Texto tipoLogradouroDSF(const Texto& tipologr) {
    const Texto c = doisPrimeiros(tipologr);
    if (c == U"AV") return padded(U"AVENIDA");
    if (c == U"RO") return padded(U"RODOVIA");
    if (c == U"RU") return padded(U"RUELA");
    if (c == U"RI") return padded(U"RIO");
    if (c == U"TR") return padded(U"TRAVESSA");
    if (c == U"VA") return padded(U"VALE");
    if (c == U"VI") return padded(U"VILA");
    if (c == U"SI") return padded(U"SITIO");
    return padded(U"RUA");
}

Texto tipoBairroDSF(const Texto& tpBairro) {
    const Texto up = maiusculas(trimEsquerda(tpBairro));
    const Texto c = up.substr(0, 2);
    if (c == U"JA") return padded(U"JARDIM");
    if (c == U"CH") return padded(U"CHACARA");
    if (c == U"HO") return padded(U"HORTO");
    if (c == U"FA") return padded(up.size() > 2 && up[2] == U'V' ? U"FAVELA" : U"FAZENDA");
    if (c == U"LO") return padded(U"LOTEAMENTO");
    if (c == U"NU") return padded(U"NÚCLEO");
    if (c == U"PA") return padded(U"PARQUE");
    if (c == U"ZO") return padded(U"ZONA");
    if (c == U"VI") return padded(U"VILA");
    if (c == U"SI") return padded(U"SITIO");
    if (c == U"RE") return padded(U"RESID");
    return padded(U"BAIRRO");
}

Texto registroR_DSF(const dados::Dataset& q, std::size_t i, const std::string& rps,
                    const std::string& tipo, const OpcoesLayout& op) {
    auto t = [&](const char* c) { return texto(q, i, c); };
    auto n = [&](const char* c) { return valorNumerico(q, i, c); };
    auto X = [&](const char* c, std::size_t w) { return alinhaEsquerda(t(c), w); };
    auto Vt = [&](const char* c) { return op.calcTributos ? centavos(n(c), 15) : zerosEsquerda(0, 15); };

    Texto l;
    l.reserve(kTamanhoRegistroR + 8);
    l += U"R";
    l += alinhaEsquerda(deUtf8(op.inscMunicipal), 11);
    l += alinhaEsquerda(tiraAcentos(t("empresa")), 120);
    l += alinhaEsquerda(deUtf8(tipo), 20);
    // The series always takes its two positions: a one-character series is
    // blank-padded so that no later field moves.
    const Texto serie = t("SERIE_RPS");
    Texto s2 = trim(serie).empty() ? Texto(U"NF") : serie.substr(0, 2);
    s2.resize(2, U' ');
    l += s2;
    l += numero(dados::Valor(rps).asFloat(), 12);
    l += t("DATA");
    l += X("NF_CAN", 1);
    l += X("SERIERPSSUBT", 10);
    l += numero(n("NUMRPSSUBT"), 10);
    l += numero(n("NUMNFSUBT"), 10);
    l += U"1900-01-01";
    l += U"99";
    l += trim(t("cidade_cli")) == trim(t("cidade")) ? X("insMunTom", 11) : brancos(11);
    l += X("cpfCnpjTom", 14);
    l += alinhaEsquerda(limpaTexto(t("razaoSocTomador")), 120);
    l += brancos(20);
    l += tipoLogradouroDSF(t("TIPOLOGR"));
    l += X("ENDCLI", 50);
    l += X("NRO_CLI", 9);
    l += X("COMPL_CLI", 30);
    l += tipoBairroDSF(t("TP_BAI_CLI"));
    l += X("BAIRRO_CLI", 50);
    l += X("CODSIAFICLI", 10);
    l += X("CIDADE_CLI", 50);
    l += X("CEP_CLI", 8);
    l += X("Email", 60);
    l += X("CODATIV", 7);
    l += U"00";
    l += numero(n("ALIQ_ISS") * 10000, 6);
    l += X("TIPO_REC", 1);
    l += numero(n("CODSIAFIEMP"), 10);
    l += X("CIDADE", 30);
    l += X("opernota", 1);
    l += X("tribnota", 1);
    for (const char* c : {"VR_PIS", "VR_COFINS", "VR_INSS", "VR_IRRF", "VR_CSLL"}) l += Vt(c);
    for (const char* c : {"ALQ_PIS", "ALQ_COFINS", "ALQ_INSS", "ALQ_IRRF", "ALQ_CSLL"})
        l += numero(n(c) * 10000, 6);
    l += descricaoDSF(t("OBS"));
    l += telefone(t("telefone"));
    l += telefone(tiraCaracteres(t("foneTomador"), U"()- ."));
    l += X("mot_can", 80);
    l += brancos(14);
    return limpaTexto(l);
}

Texto registroI_DSF(const dados::Dataset& q, std::size_t i) {
    const double qtde = valorNumerico(q, i, "qtde");
    const double valor = valorNumerico(q, i, "valor");
    if (qtde == 0 || !std::isfinite(qtde)) {
        throw ErroLayout("O item \"" + q.valor(i, "servico").asString() + "\" do RPS " + rpsDaLinha(q, i) +
                         " está com quantidade zero. Corrija a quantidade do serviço na nota e envie novamente.");
    }
    Texto l;
    l.reserve(kTamanhoRegistroI);
    l += U"I";
    l += alinhaEsquerda((texto(q, i, "servico") + U" " + texto(q, i, "ITEMCOMPL")).substr(0, 80), 80);
    l += preencheEsquerda(texto(q, i, "qtde"), 10, U'0');
    l += zerosEsquerda(emCentavos(valor / qtde), 15);
    l += zerosEsquerda(emCentavos(valor), 15);
    l += alinhaEsquerda(texto(q, i, "prodtrib"), 1);
    return l;
}

void txtUberlandia(dados::Dataset& q, LoteTexto& lote, const OpcoesLayout& op, const std::string& rps,
                   const std::string&, const std::string&, const std::string& tipo) {
    RPSDSF(q, lote, op, rps, tipo);
}

void RPSDSF(dados::Dataset& q, LoteTexto& lote, const OpcoesLayout& op, const std::string& rps,
            const std::string& tipo) {
    std::vector<std::string> linhas;
    if (!q.eof() && rps != lote.ultimoRpsDSF) linhas.push_back(paraUtf8(registroR_DSF(q, q.recNo(), rps, tipo, op)));

    // The "I" records of the invoice of the current row; the cursor is left on
    // its last row, so the caller's row loop goes on with the next invoice.
    const std::string registro = q.eof() ? std::string() : q.valor(q.recNo(), "NO_REG").asString();
    std::size_t ultima = q.recNo();
    for (std::size_t i = 0; i < q.tamanho(); ++i) {
        if (q.valor(i, "NO_REG").asString() != registro) continue;
        linhas.push_back(paraUtf8(registroI_DSF(q, i)));
        ultima = i;
    }
    for (auto& l : linhas) lote.listaTexto.push_back(std::move(l));
    if (!q.eof()) q.moveTo(ultima);
    lote.ultimoRpsDSF = rps;
}

void itemRPSDSF(dados::Dataset& q, LoteTexto& lote, const std::string&) {
    std::vector<std::string> linhas;
    const std::string registro = q.eof() ? std::string() : q.valor(q.recNo(), "NO_REG").asString();
    for (std::size_t i = 0; i < q.tamanho(); ++i)
        if (q.valor(i, "NO_REG").asString() == registro) linhas.push_back(paraUtf8(registroI_DSF(q, i)));
    for (auto& l : linhas) lote.listaTexto.push_back(std::move(l));
}

}  // namespace rivazaza::layouts
