/*
 * Builds the national-layout DPS XML for one RPS from a range of dataset rows, checking each field
 * it needs and throwing ErroDps with a message for the operator when one is unusable. Text helpers
 * clean, limit and escape field values, `Xml` appends tags to one string, and `Linha` reads
 * trimmed columns of a row. `TabelaTributacaoNacional` maps an LC 116 item, normalized by
 * `itemLc116`, to a six-digit national code loaded from a semicolon file. `montaDps` validates the
 * rows, requires one service item, looks up its code and writes the groups in the layout's order,
 * with `idDps` giving the `Id` attribute.
 */
#include "nfse/dps.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "layouts/campos.h"
#include "util/texto.h"

namespace rivazaza::nfse {

namespace {

// Keeps only ASCII digits, so "12.345.678/0001-90" becomes "12345678000190".
std::string digitos(const std::string& s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

// "00120" gives "120"; an empty or all-zero text gives an empty string.
std::string semZerosAEsquerda(const std::string& d) {
    const auto p = d.find_first_not_of('0');
    return p == std::string::npos ? std::string() : d.substr(p);
}

// Text for the schema's string types: no control characters, single blanks,
// no blank at either end; characters past U+00FF (which the layout does not
// take) become blanks.
std::string textoNacional(const std::string& s, bool quebras = false) {
    // A blank is only remembered in `branco` and written before the next visible character, so
    // leading, repeated and trailing blanks vanish. With `quebras`, a newline is kept and blanks
    // just before or after it are dropped: "  a \t b\n  c " gives "a b\nc".
    const layouts::Texto t = layouts::deUtf8(s);
    layouts::Texto out;
    bool branco = false;
    for (char32_t c : t) {
        if (quebras && (c == U'\n')) {
            while (!out.empty() && out.back() == U' ') out.pop_back();
            out += U'\n';
            branco = false;
            continue;
        }
        const bool espaco = c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c > 0xff || c == U' ';
        if (espaco) {
            branco = !out.empty() && out.back() != U'\n';
            continue;
        }
        if (branco) out += U' ';
        branco = false;
        out += c;
    }
    while (!out.empty() && (out.back() == U' ' || out.back() == U'\n')) out.pop_back();
    return layouts::paraUtf8(out);
}

// Markup characters as entities, as the XML library escapes text content
// (written here: the program opens that library only when it reads a reply).
std::string escapa(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    // Works byte by byte, so UTF-8 multibyte sequences pass through unchanged; the apostrophe is
    // not escaped.
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

// Counts code points, not bytes. When it cuts, the text is cleaned again so a blank left at the
// cut goes: "abcd efg" limited to 5 gives "abcd".
std::string limite(const std::string& s, std::size_t n) {
    const layouts::Texto t = layouts::deUtf8(s);
    if (t.size() <= n) return s;
    return textoNacional(layouts::paraUtf8(t.substr(0, n)));
}

// Money with two decimals ("0" for zero, as the layout writes it).
std::string valor(double v) {
    // Rounds to cents before testing for zero, so 0.004 gives "0" and 1.234 gives "1.23". Callers
    // compare the result with "0" to decide whether an optional group is written at all.
    const double r = std::round(v * 100) / 100;
    if (r == 0) return "0";
    char b[40];
    std::snprintf(b, sizeof b, "%.2f", r);
    return b;
}

// Only `campo` text is escaped. Names and attributes go in raw, and nothing checks nesting, so
// every `abre` needs its `fecha` in the right order.
class Xml {
public:
    void abre(const std::string& nome, const std::string& atributos = {}) {
        s_ += "<" + nome + atributos + ">";
    }
    void fecha(const std::string& nome) { s_ += "</" + nome + ">"; }
    void campo(const std::string& nome, const std::string& texto) {
        s_ += "<" + nome + ">" + escapa(texto) + "</" + nome + ">";
    }
    void campoSe(const std::string& nome, const std::string& texto) {
        if (!texto.empty()) campo(nome, texto);
    }
    // Returned by reference so `montaDps` can reserve the buffer and move the finished text out.
    std::string& texto() { return s_; }

private:
    std::string s_;
};

// A missing column reads as "" or 0.0 instead of failing. It holds a reference, so it must not
// outlive the dataset.
struct Linha {
    const dados::Dataset& q;
    std::size_t i;
    std::string t(const char* c) const { return q.temColuna(c) ? util::trim(q.valor(i, c).asString()) : ""; }
    double n(const char* c) const { return q.temColuna(c) ? layouts::valorNumerico(q, i, c) : 0.0; }
};

// Punctuation is stripped first: 14 digits give CNPJ, 11 give CPF, and any other count throws,
// naming `quem` in the message.
void documento(Xml& x, const std::string& doc, const std::string& quem) {
    const std::string d = digitos(doc);
    if (d.size() == 14)
        x.campo("CNPJ", d);
    else if (d.size() == 11)
        x.campo("CPF", d);
    else
        throw ErroDps("O CPF/CNPJ " + quem + " \"" + util::trim(doc) +
                      "\" não tem 11 nem 14 dígitos. Corrija o cadastro e envie de novo.");
}

// "2024-03-05T10:00:00" (the query's DATA) with the time zone.
std::string dataHora(const std::string& data, const std::string& fuso, std::string& dia) {
    // "yyyy-mm-ddThh:mm" gets ":00" added. Only the separators are checked. `dia` receives the
    // date part, and the time zone text is appended unchanged.
    std::string d = util::trim(data);
    if (d.size() == 16) d += ":00";
    const bool ok = d.size() == 19 && d[4] == '-' && d[7] == '-' && d[10] == 'T' && d[13] == ':' && d[16] == ':';
    if (!ok) throw ErroDps("A data e hora da RPS \"" + util::trim(data) + "\" não é uma data válida.");
    dia = d.substr(0, 10);
    return d + fuso;
}

}  // namespace

// Normalizes to four digits: "1.05" gives "0105", "105" gives "0105", and "7.2" gives "" because
// the subitem needs two digits. An empty result means the text is not an item.
std::string itemLc116(const std::string& item) {
    const std::string t = util::trim(item);
    const auto ponto = t.find('.');
    std::string d;
    if (ponto != std::string::npos) {
        const std::string a = digitos(t.substr(0, ponto)), b = digitos(t.substr(ponto + 1));
        if (a.empty() || a.size() > 2 || b.size() != 2) return "";
        d = std::string(2 - a.size(), '0') + a + b;
    } else {
        d = digitos(t);
        if (d.size() == 3) d = "0" + d;
        if (d.size() == 5 && d[0] == '0') d = d.substr(1);
    }
    return d.size() == 4 && d != "0000" ? d : "";
}

// Keys are normalized, so "1.05" and "0105" share one entry and a later line for the same item
// replaces the earlier one.
void TabelaTributacaoNacional::adiciona(const std::string& item, const std::string& codigo) {
    codigos_[itemLc116(item)] = codigo;
}

std::string TabelaTributacaoNacional::codigo(const std::string& item) const {
    const auto it = codigos_.find(itemLc116(item));
    // The empty key is refused, so an unrecognized item never matches.
    return it == codigos_.end() || it->first.empty() ? std::string() : it->second;
}

// Each line is "item;code;description". Text after '#' is ignored, and so is the description. The
// code must be six digits starting with the normalized item: "1.05;010501" passes. Any bad line
// throws with its 1-based number, and the whole load fails.
TabelaTributacaoNacional TabelaTributacaoNacional::carrega(const std::filesystem::path& arquivo) {
    std::ifstream f(arquivo);
    if (!f) throw ErroDps("Não foi possível ler a tabela de códigos de tributação nacional " + arquivo.string() + ".");
    TabelaTributacaoNacional t;
    std::string linha;
    int n = 0;
    while (std::getline(f, linha)) {
        ++n;
        const std::string l = util::trim(linha.substr(0, linha.find('#')));
        if (l.empty()) continue;
        const auto a = l.find(';');
        const auto b = a == std::string::npos ? a : l.find(';', a + 1);
        const std::string item = util::trim(l.substr(0, a));
        const std::string codigo =
            a == std::string::npos ? "" : util::trim(l.substr(a + 1, b == std::string::npos ? b : b - a - 1));
        if (itemLc116(item).empty() || codigo.size() != 6 || digitos(codigo) != codigo ||
            codigo.substr(0, 4) != itemLc116(item))
            throw ErroDps(arquivo.string() + ", linha " + std::to_string(n) +
                          ": esperado \"item;código de 6 dígitos;descrição\" com o código começando pelo item.");
        t.adiciona(item, codigo);
    }
    return t;
}

// An 11-digit document gives type 1, anything else 2. Fields are left-padded with zeros and never
// cut: "3550308", CPF "12345678901", series "1" and number "42" give "DPS35503081" +
// "00012345678901" + "00001" + "000000000000042".
std::string idDps(const std::string& codMunicipio, const std::string& cpfCnpj, const std::string& serie,
                  const std::string& numero) {
    const std::string doc = digitos(cpfCnpj);
    const std::string tipo = doc.size() == 11 ? "1" : "2";
    auto zeros = [](const std::string& s, std::size_t n) {
        return s.size() >= n ? s : std::string(n - s.size(), '0') + s;
    };
    return "DPS" + codMunicipio + tipo + zeros(doc, 14) + zeros(serie, 5) + zeros(numero, 15);
}

std::string montaDps(const dados::Dataset& q, std::size_t inicio, std::size_t fim,
                     const TabelaTributacaoNacional& tabela, const OpcoesDps& op) {
    // Rows [inicio, fim) form one RPS; header fields are read from its first row only.
    if (inicio >= fim || fim > q.tamanho()) throw ErroDps("A RPS não tem itens de serviço.");
    const Linha r{q, inicio};
    const std::string rps = r.t("NO_RPS") + "-" + r.t("SERIE_RPS");

    // Series and number as the national layout takes them.
    const std::string serie = semZerosAEsquerda(r.t("SERIE_RPS"));
    // A series of only zeros, or an empty one, is written as "0". "00012" becomes "12"; a series
    // with letters, or 9xxxx, is refused.
    const std::string serieDps = serie.empty() ? "0" : serie;
    if (digitos(r.t("SERIE_RPS")) != r.t("SERIE_RPS") || serieDps.size() > 5 ||
        (serieDps.size() == 5 && serieDps[0] == '9'))
        throw ErroDps("RPS " + rps + ": a série \"" + r.t("SERIE_RPS") +
                      "\" não serve para a DPS, que só aceita séries numéricas de 1 a 5 dígitos (até 89999). "
                      "Altere a série das RPS da empresa.");
    // Non-digits are dropped before the zeros, so "RPS-0042" gives "42"; an all-zero number is
    // refused.
    const std::string numero = semZerosAEsquerda(digitos(r.t("NO_RPS")));
    if (numero.empty() || numero.size() > 15) throw ErroDps("RPS " + rps + ": o número da RPS não é válido.");

    const std::string municipio = r.t("codMuncEmp");
    // The code is written verbatim, so it must be exactly seven digits with no punctuation.
    if (digitos(municipio).size() != 7 || digitos(municipio) != municipio)
        throw ErroDps("O código IBGE do município da empresa \"" + municipio + "\" não tem 7 dígitos.");
    const std::string cnpj = digitos(r.t("CNPJ"));

    // One service code per DPS: every item must fall under the same one.
    std::string item;
    std::string descricao;
    // Items are compared normalized, so "1.05" and "0105" count as the same. The first row's text
    // is kept for the table lookup and the messages. Each row adds one description line, with its
    // complement appended.
    for (std::size_t i = inicio; i < fim; ++i) {
        const Linha li{q, i};
        const std::string este = li.t("LST");
        if (itemLc116(este).empty())
            throw ErroDps("RPS " + rps + ": o item da lista de serviços \"" + este + "\" do serviço \"" +
                          li.t("servico") + "\" não é um item da LC 116.");
        if (item.empty()) {
            item = este;
        } else if (itemLc116(este) != itemLc116(item)) {
            throw ErroDps("RPS " + rps + ": os serviços são de itens diferentes da LC 116 (" + item + " e " + este +
                          "); a DPS leva um só código de serviço. Emita uma RPS para cada item.");
        }
        std::string d = li.t("servico");
        if (!li.t("itemCompl").empty()) d += " " + li.t("itemCompl");
        if (!descricao.empty()) descricao += "\n";
        descricao += d;
    }
    const std::string cTribNac = tabela.codigo(item);
    if (cTribNac.empty())
        throw ErroDps("RPS " + rps + ": o item " + item + " da LC 116 não tem código de tributação nacional na "
                      "tabela (codigos_tributacao_nacional.csv). Inclua o item na tabela com o código do "
                      "subitem nacional que corresponde ao serviço.");
    // The description keeps its line breaks and is limited to 2000 code points; a description that
    // is empty after cleaning is refused.
    descricao = limite(textoNacional(descricao, true), 2000);
    if (descricao.empty()) throw ErroDps("RPS " + rps + ": o serviço não tem descrição.");

    std::string dia;
    // The competence date `dCompet` is taken from the issue date.
    const std::string dhEmi = dataHora(r.t("DATA"), op.fusoHorario, dia);

    Xml x;
    x.texto().reserve(4096);
    x.abre("DPS", std::string(" xmlns=\"") + kNamespaceNacional + "\" versao=\"" + kVersaoDps + "\"");
    x.abre("infDPS", " Id=\"" + idDps(municipio, cnpj, serieDps, numero) + "\"");
    // Only `ambiente` 1 gives 1; any other value gives 2.
    x.campo("tpAmb", op.ambiente == 1 ? "1" : "2");
    x.campo("dhEmi", dhEmi);
    x.campo("verAplic", limite(textoNacional(op.verAplic.empty() ? "RivaZAZa" : op.verAplic), 20));
    x.campo("serie", serieDps);
    x.campo("nDPS", numero);
    x.campo("dCompet", dia);
    x.campo("tpEmit", "1");
    x.campo("cLocEmi", municipio);

    // The provider is the issuer: only its identification and tax regime.
    x.abre("prest");
    documento(x, cnpj, "do prestador");
    x.campoSe("IM", limite(textoNacional(r.t("ins_mun")), 15));
    // Types "5" and "6" count as Simples Nacional: opSimpNac 3 with regApTribSN, and no ISS rate
    // further down.
    const bool simples = r.t("tp_empresa") == "5" || r.t("tp_empresa") == "6";
    x.abre("regTrib");
    x.campo("opSimpNac", simples ? "3" : "1");
    if (simples) x.campo("regApTribSN", "1");
    x.campo("regEspTrib", "0");
    x.fecha("regTrib");
    x.fecha("prest");

    x.abre("toma");
    documento(x, r.t("cpfCnpjTom"), "do tomador");
    x.campoSe("IM", limite(textoNacional(r.t("insMunTom")), 15));
    const std::string nome = limite(textoNacional(r.t("razaoSocTomador")), 300);
    if (nome.empty()) throw ErroDps("RPS " + rps + ": o tomador não tem nome.");
    x.campo("xNome", nome);
    const std::string cep = digitos(r.t("cep_cli"));
    const std::string munTom = r.t("codMunic");
    const std::string logradouro = limite(textoNacional(r.t("TipoLogr") + " " + r.t("endcli")), 255);
    const std::string bairro = limite(textoNacional(r.t("bairro_cli")), 60);
    // The address group is written whole or left out: it needs an 8-digit CEP, a 7-digit
    // municipality, a street and a neighbourhood.
    if (cep.size() == 8 && digitos(munTom).size() == 7 && !logradouro.empty() && !bairro.empty()) {
        x.abre("end");
        x.abre("endNac");
        x.campo("cMun", munTom);
        x.campo("CEP", cep);
        x.fecha("endNac");
        x.campo("xLgr", logradouro);
        const std::string nro = limite(textoNacional(r.t("nro_cli")), 60);
        x.campo("nro", nro.empty() ? "S/N" : nro);
        x.campoSe("xCpl", limite(textoNacional(r.t("compl_cli")), 156));
        x.campo("xBairro", bairro);
        x.fecha("end");
    }
    // Written only when it has 6 to 20 digits.
    if (const std::string fone = digitos(r.t("foneTomador")); fone.size() >= 6 && fone.size() <= 20)
        x.campo("fone", fone);
    x.campoSe("email", limite(textoNacional(r.t("email")), 80));
    x.fecha("toma");

    x.abre("serv");
    x.abre("locPrest");
    const std::string local = r.t("codMprest");
    // Falls back to the company's municipality when the place of provision lacks 7 digits.
    x.campo("cLocPrestacao", digitos(local).size() == 7 ? local : municipio);
    x.fecha("locPrest");
    x.abre("cServ");
    x.campo("cTribNac", cTribNac);
    x.campo("xDescServ", descricao);
    x.fecha("cServ");
    x.fecha("serv");

    // Values and taxes are the invoice's, on every row alike.
    const double vServ = r.n("VR_servico");
    // A zero or negative service value is refused.
    if (vServ <= 0) throw ErroDps("RPS " + rps + ": o valor dos serviços é zero.");
    x.abre("valores");
    x.abre("vServPrest");
    x.campo("vServ", valor(vServ));
    x.fecha("vServPrest");
    const double descIncond = r.n("desIncond"), descCond = r.n("desCond");
    // The discount group appears only when one discount rounds to at least a cent.
    if (valor(descIncond) != "0" || valor(descCond) != "0") {
        x.abre("vDescCondIncond");
        if (valor(descIncond) != "0") x.campo("vDescIncond", valor(descIncond));
        if (valor(descCond) != "0") x.campo("vDescCond", valor(descCond));
        x.fecha("vDescCondIncond");
    }
    if (const double ded = r.n("VRDEDU_NF"); valor(ded) != "0") {
        // The deduction must stay strictly below the service value: 100.00 against 100.00 throws.
        if (ded >= vServ) throw ErroDps("RPS " + rps + ": as deduções não podem igualar ou passar o valor dos serviços.");
        x.abre("vDedRed");
        x.campo("vDR", valor(ded));
        x.fecha("vDedRed");
    }
    x.abre("trib");
    x.abre("tribMun");
    x.campo("tribISSQN", "1");
    // Only "R" marks the ISS as withheld (2); any other value gives 1.
    const bool retido = r.t("tipo_rec") == "R";
    x.campo("tpRetISSQN", retido ? "2" : "1");
    // A rate of 10 or more is refused; a zero rate is left out.
    if (const double aliq = r.n("ALIQ_ISS"); !simples && aliq > 0) {
        if (aliq >= 10) throw ErroDps("RPS " + rps + ": a alíquota do ISS (" + valor(aliq) + "%) não é válida.");
        x.campo("pAliq", valor(aliq) == "0" ? "0" : valor(aliq));
    }
    x.fecha("tribMun");
    // Federal retentions are written only when enabled and at least one rounds to a cent.
    if (op.calcTributos) {
        const double cp = r.n("VR_INSS"), irrf = r.n("VR_IRRF"), csll = r.n("VR_CSLL");
        if (valor(cp) != "0" || valor(irrf) != "0" || valor(csll) != "0") {
            x.abre("tribFed");
            if (valor(cp) != "0") x.campo("vRetCP", valor(cp));
            if (valor(irrf) != "0") x.campo("vRetIRRF", valor(irrf));
            if (valor(csll) != "0") x.campo("vRetCSLL", valor(csll));
            x.fecha("tribFed");
        }
    }
    x.abre("totTrib");
    x.campo("indTotTrib", "0");
    x.fecha("totTrib");
    x.fecha("trib");
    x.fecha("valores");
    x.fecha("infDPS");
    x.fecha("DPS");
    return std::move(x.texto());
}

}  // namespace rivazaza::nfse
