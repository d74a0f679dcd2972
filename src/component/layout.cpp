#include "component/layout.h"

#include <openssl/sha.h>

#include <cstdio>

#include "component/texto.h"

namespace rivazaza::component {

namespace {

// Joins the messages with "; " for the exception text: {"a", "b"} gives "a; b".
std::string junta(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) {
        if (!s.empty()) s += "; ";
        s += e;
    }
    return s;
}

// Errors past the cap are dropped from the list but still fail the parse, since the list is then
// not empty.
constexpr std::size_t kMaxErros = 60;

// Reads the fields of one fixed-width line.
class Leitor {
public:
    // Positions count Unicode code points, not bytes, so an accented letter takes one column as
    // the layout expects.
    Leitor(std::u32string linha, int numero, std::vector<std::string>& erros)
        : l_(std::move(linha)), n_(numero), erros_(erros) {}

    // pos is 1-based. A field wholly past the end reads empty, and one running past the end is cut
    // short.
    std::u32string_view bruto(int pos, int len) const {
        auto p = static_cast<std::size_t>(pos - 1);
        if (p >= l_.size()) return {};
        return std::u32string_view(l_).substr(p, static_cast<std::size_t>(len));
    }
    std::string txt(int pos, int len) const { return apara(utf8(bruto(pos, len))); }

    // Each error names the line, position and field so the operator can find the column; once the
    // cap is reached, later errors are discarded.
    void erro(int pos, const char* campo, const std::string& msg) {
        if (erros_.size() < kMaxErros) {
            erros_.push_back("linha " + std::to_string(n_) + ", posição " + std::to_string(pos) +
                             " (" + campo + "): " + msg);
        }
    }

    // Whole number; blank gives "" (or an error when required).
    std::string num(int pos, int len, const char* campo, bool obrigatorio = false) {
        // A blank optional field and an invalid field both return ""; only the error list tells
        // them apart.
        std::string t = txt(pos, len);
        if (t.empty()) {
            if (obrigatorio) erro(pos, campo, "campo obrigatório em branco");
            return {};
        }
        if (!soDigitos(t)) {
            erro(pos, campo, "valor não numérico \"" + t + "\"");
            return {};
        }
        return semZerosEsquerda(t);
    }

    // Amount in cents; blank reads as zero.
    std::string valor(int pos, int len, const char* campo) { return escala(pos, len, campo, 2, 2); }

    // casas and minCasas go to escalaParaDecimal. A blank or non-numeric field yields the scaled
    // zero, so the record stays complete while the error still fails the parse.
    std::string escala(int pos, int len, const char* campo, int casas, int minCasas) {
        std::string t = txt(pos, len);
        if (t.empty()) return escalaParaDecimal("0", casas, minCasas);
        if (!soDigitos(t)) {
            erro(pos, campo, "valor não numérico \"" + t + "\"");
            return escalaParaDecimal("0", casas, minCasas);
        }
        return escalaParaDecimal(t, casas, minCasas);
    }

    std::string dataHora(int pos, const char* campo) {
        std::string t = txt(pos, 19);
        // Only the shape is checked: separators at the 0-based indexes 4, 7, 10, 13 and 16, and
        // digits everywhere else.
        bool ok = t.size() == 19 && t[4] == '-' && t[7] == '-' && (t[10] == 'T' || t[10] == ' ') &&
                  t[13] == ':' && t[16] == ':';
        for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
            if (ok && (t[static_cast<std::size_t>(i)] < '0' || t[static_cast<std::size_t>(i)] > '9')) ok = false;
        }
        if (!ok) {
            erro(pos, campo, "data e hora \"" + t + "\" fora do formato aaaa-mm-ddThh:mm:ss");
            return {};
        }
        // A space between date and time is accepted and rewritten, so "aaaa-mm-dd hh:mm:ss" comes
        // back with a 'T'.
        t[10] = 'T';
        return t;
    }

    std::string data(int pos, const char* campo) {
        std::string t = txt(pos, 10);
        // The same check for a date alone: dashes at indexes 4 and 7, and the eight other
        // characters digits.
        bool ok = t.size() == 10 && t[4] == '-' && t[7] == '-' &&
                  soDigitos(t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2));
        if (!ok) {
            erro(pos, campo, "data \"" + t + "\" fora do formato aaaa-mm-dd");
            return {};
        }
        return t;
    }

    std::size_t tamanho() const { return l_.size(); }
    int numero() const { return n_; }

private:
    std::u32string l_;
    int n_;
    std::vector<std::string>& erros_;
};

// A line's text together with its number in the original text. Blank lines are counted too, so
// messages point at the right line.
struct Linha {
    std::u32string texto;
    int numero;
};

std::vector<Linha> linhas(const std::string& textoLayout) {
    std::u32string u = textoLayoutParaUnicode(textoLayout);
    std::vector<Linha> out;
    std::size_t i = 0;
    int n = 0;
    // The <= bound lets a last line without a newline be read. After a final newline the loop
    // reads one more empty line, which is skipped as blank.
    while (i <= u.size()) {
        std::size_t f = u.find(U'\n', i);
        if (f == std::u32string::npos) f = u.size();
        std::u32string l = u.substr(i, f - i);
        // A CR before the LF is dropped so CRLF texts read like LF ones.
        if (!l.empty() && l.back() == U'\r') l.pop_back();
        ++n;
        bool vazia = true;
        for (char32_t c : l) {
            if (c != U' ' && c != U'\t' && c != U'\r') vazia = false;
        }
        // Lines holding only spaces, tabs or CR are skipped but still counted.
        if (!vazia) out.push_back({std::move(l), n});
        i = f + 1;
    }
    return out;
}

// Pads a line that lost trailing blanks; refuses one that is too short or long.
bool ajustaTamanho(Linha& l, std::size_t esperado, std::size_t minimo, std::vector<std::string>& erros,
                   const char* layout) {
    // The minimum lets editors cut trailing blanks: a WebISS line of 3030 characters is padded
    // with 23 spaces to 3053, so every field reads blanks. A line longer than the layout or
    // shorter than the minimum is refused and not read.
    if (l.texto.size() > esperado || l.texto.size() < minimo) {
        if (erros.size() < kMaxErros) {
            erros.push_back("linha " + std::to_string(l.numero) + ": " + std::to_string(l.texto.size()) +
                            " caracteres, o layout " + layout + " tem " + std::to_string(esperado));
        }
        return false;
    }
    l.texto.resize(esperado, U' ');
    return true;
}

// The CPF sits at pos and the CNPJ right after it.
void documentoTomador(Leitor& r, int pos, RpsAbrasf& rps) {
    // num checks the digits and tells blank from filled. Its result is then replaced by the raw
    // text, so a CPF that begins with 0 keeps that zero.
    rps.tomadorCpf = r.num(pos, 11, "CpfTomador");
    rps.tomadorCnpj = r.num(pos + 11, 14, "CnpjTomador");
    // numbers keep their leading zeros: CPF and CNPJ are fixed-length codes
    if (!rps.tomadorCpf.empty()) rps.tomadorCpf = r.txt(pos, 11);
    if (!rps.tomadorCnpj.empty()) rps.tomadorCnpj = r.txt(pos + 11, 14);
}

std::string codigo(Leitor& r, int pos, int len, const char* campo, bool obrigatorio = false) {
    // codes and registrations (CNPJ, CEP, IBGE, municipal registration):
    // digits checked, blanks trimmed, zeros kept
    std::string t = r.txt(pos, len);
    if (t.empty()) {
        if (obrigatorio) r.erro(pos, campo, "campo obrigatório em branco");
        return {};
    }
    if (!soDigitos(t)) {
        r.erro(pos, campo, "valor não numérico \"" + t + "\"");
        return {};
    }
    return t;
}


// The program writes one line per row of its RPS query, that is one line per
// service item: consecutive lines of the same RPS are one RPS, whose values
// (invoice totals, repeated on every line) come from its first line and
// whose description gathers the descriptions of its lines.
void juntaItens(std::vector<RpsAbrasf>& rps) {
    // Only consecutive lines merge: lines of RPS A, A, B give A, with "first||second" as its
    // description, and B. A appearing again after B would start a new RPS. The other fields of the
    // later lines are ignored.
    std::vector<RpsAbrasf> out;
    for (auto& r : rps) {
        if (!out.empty() && out.back().numero == r.numero && out.back().serie == r.serie &&
            out.back().tipo == r.tipo) {
            std::string& d = out.back().discriminacao;
            if (!r.discriminacao.empty()) d += (d.empty() ? "" : "||") + r.discriminacao;
            // The joined description is cut at 2000 bytes.
            if (d.size() > 2000) d.resize(2000);
            continue;
        }
        out.push_back(std::move(r));
    }
    rps = std::move(out);
}

}  // namespace

// what() holds all the messages joined, while erros_ keeps them separately.
ErroLayout::ErroLayout(std::vector<std::string> erros)
    : std::runtime_error(junta(erros)), erros_(std::move(erros)) {}

// Every line is parsed before anything is returned, and any error throws, so the caller never gets
// a partial batch. Merging runs only after the check, so each item line is validated on its own.
std::vector<RpsAbrasf> leTextoWebIss(const std::string& textoLayout) {
    std::vector<std::string> erros;
    std::vector<RpsAbrasf> out;
    for (Linha& l : linhas(textoLayout)) {
        // A WebISS line is 3053 characters long. Only the last 30 may be missing, which touches
        // only the optional obra and ART fields.
        if (!ajustaTamanho(l, 3053, 3023, erros, "WebISS")) continue;
        Leitor r(l.texto, l.numero, erros);
        RpsAbrasf x;
        x.linha = l.numero;
        x.numero = r.num(1, 15, "NumeroRps", true);
        x.serie = r.txt(16, 5);
        // A required field left blank adds an error, while a blank optional numeric field gives
        // "".
        x.tipo = r.num(21, 1, "TipoRps", true);
        x.dataEmissao = r.dataHora(22, "DataEmissao");
        x.natureza = r.num(41, 1, "NaturezaOperacao", true);
        x.optanteSimples = r.num(43, 1, "OptanteSimplesNacional", true);
        x.incentivador = r.num(44, 1, "IncentivadorCultural", true);
        x.status = r.num(45, 1, "Status", true);
        x.subNumero = r.num(46, 15, "RpsSubstituido");
        x.subSerie = r.txt(61, 5);
        x.subTipo = r.num(66, 1, "TipoRpsSubstituido");
        x.valorServicos = r.valor(67, 15, "ValorServicos");
        x.valorDeducoes = r.valor(82, 15, "ValorDeducoes");
        x.valorPis = r.valor(97, 15, "ValorPis");
        x.valorCofins = r.valor(112, 15, "ValorCofins");
        x.valorInss = r.valor(127, 15, "ValorInss");
        x.valorIr = r.valor(142, 15, "ValorIr");
        x.valorCsll = r.valor(157, 15, "ValorCsll");
        x.issRetido = r.num(172, 1, "IssRetido", true);
        x.valorIss = r.valor(173, 15, "ValorIss");
        x.valorIssRetido = r.valor(188, 15, "ValorIssRetido");
        x.outrasRetencoes = r.valor(203, 15, "OutrasRetencoes");
        x.baseCalculo = r.valor(218, 15, "BaseCalculo");
        // the rate is a fraction here: 00500 -> 0.05
        x.aliquota = r.escala(233, 5, "Aliquota", 4, 2);
        x.valorLiquido = r.valor(238, 15, "ValorLiquidoNfse");
        x.descontoIncondicionado = r.valor(253, 15, "DescontoIncondicionado");
        x.descontoCondicionado = r.valor(268, 15, "DescontoCondicionado");
        x.itemListaServico = r.txt(283, 5);
        x.codigoCnae = r.num(288, 7, "CodigoCnae");
        x.codigoTributacao = r.txt(295, 20);
        // The description spans positions 315 to 2314, and the next field starts at 315 + 2000 =
        // 2315.
        x.discriminacao = r.txt(315, 2000);
        x.municipioServico = codigo(r, 2315, 7, "CodigoMunicipio", true);
        x.prestadorCnpj = codigo(r, 2322, 14, "CnpjPrestador", true);
        x.prestadorIm = r.txt(2336, 15);
        documentoTomador(r, 2351, x);
        x.tomadorIm = r.txt(2376, 15);
        x.tomadorRazao = r.txt(2391, 115);
        x.tomadorEndereco = r.txt(2506, 125);
        x.tomadorNumero = r.txt(2631, 10);
        x.tomadorComplemento = r.txt(2641, 60);
        x.tomadorBairro = r.txt(2701, 60);
        x.tomadorMunicipio = codigo(r, 2761, 7, "CodigoMunicipioTomador");
        x.tomadorUf = r.txt(2768, 2);
        x.tomadorCep = codigo(r, 2770, 8, "CepTomador");
        x.tomadorTelefone = r.txt(2778, 11);
        x.tomadorEmail = r.txt(2789, 80);
        x.intermediarioRazao = r.txt(2869, 115);
        x.intermediarioCpf = codigo(r, 2984, 11, "CpfIntermediario");
        x.intermediarioCnpj = codigo(r, 2995, 14, "CnpjIntermediario");
        x.intermediarioIm = r.txt(3009, 15);
        x.codigoObra = r.txt(3024, 15);
        x.art = r.txt(3039, 15);
        out.push_back(std::move(x));
    }
    // An empty or all-blank text is also an error, not an empty batch.
    if (out.empty() && erros.empty()) erros.push_back("o texto do lote não tem nenhum RPS");
    if (!erros.empty()) throw ErroLayout(std::move(erros));
    juntaItens(out);
    return out;
}

// Same flow as the WebISS reader, with the ISSe 2.0 positions and the extra fields (competence,
// exigibility, country codes, special regime). A line must have 3110 to 3143 characters.
std::vector<RpsAbrasf> leTextoIsse(const std::string& textoLayout) {
    std::vector<std::string> erros;
    std::vector<RpsAbrasf> out;
    for (Linha& l : linhas(textoLayout)) {
        if (!ajustaTamanho(l, 3143, 3110, erros, "ISSe 2.0")) continue;
        Leitor r(l.texto, l.numero, erros);
        RpsAbrasf x;
        x.linha = l.numero;
        x.numero = r.num(1, 15, "NumeroRps", true);
        x.serie = r.txt(16, 5);
        x.tipo = r.num(21, 1, "TipoRps", true);
        x.dataEmissao = r.dataHora(22, "DataEmissao");
        x.status = r.num(41, 1, "Status", true);
        x.subNumero = r.num(42, 15, "RpsSubstituido");
        x.subSerie = r.txt(57, 5);
        x.subTipo = r.num(62, 1, "TipoRpsSubstituido");
        // The competence is a date without a time, so it is read by data().
        x.competencia = r.data(63, "Competencia");
        x.valorServicos = r.valor(73, 15, "ValorServicos");
        x.valorDeducoes = r.valor(88, 15, "ValorDeducoes");
        x.valorPis = r.valor(103, 15, "ValorPis");
        x.valorCofins = r.valor(118, 15, "ValorCofins");
        x.valorInss = r.valor(133, 15, "ValorInss");
        x.valorIr = r.valor(148, 15, "ValorIr");
        x.valorCsll = r.valor(163, 15, "ValorCsll");
        x.outrasRetencoes = r.valor(178, 15, "OutrasRetencoes");
        x.valorIss = r.valor(193, 15, "ValorIss");
        // the rate is a percentage here: 15000 -> 1.50
        x.aliquota = r.escala(208, 5, "Aliquota", 4, 2);
        x.descontoIncondicionado = r.valor(213, 15, "DescontoIncondicionado");
        x.descontoCondicionado = r.valor(228, 15, "DescontoCondicionado");
        x.issRetido = r.num(243, 1, "IssRetido", true);
        x.responsavelRetencao = r.num(244, 1, "ResponsavelRetencao");
        x.itemListaServico = r.txt(245, 5);
        x.codigoCnae = r.num(250, 7, "CodigoCnae");
        x.codigoTributacao = r.txt(257, 20);
        x.discriminacao = r.txt(277, 2000);
        x.municipioServico = codigo(r, 2277, 7, "CodigoMunicipio", true);
        x.codigoPais = codigo(r, 2284, 4, "CodigoPais");
        x.exigibilidade = r.num(2288, 1, "ExigibilidadeISS", true);
        x.municipioIncidencia = codigo(r, 2289, 7, "MunicipioIncidencia");
        x.numeroProcesso = r.txt(2296, 30);
        x.prestadorCnpj = codigo(r, 2326, 14, "CnpjPrestador", true);
        x.prestadorIm = r.txt(2340, 15);
        documentoTomador(r, 2355, x);
        x.tomadorIm = r.txt(2380, 15);
        x.tomadorRazao = r.txt(2395, 150);
        x.tomadorEndereco = r.txt(2545, 125);
        x.tomadorNumero = r.txt(2670, 10);
        x.tomadorComplemento = r.txt(2680, 60);
        x.tomadorBairro = r.txt(2740, 60);
        x.tomadorMunicipio = codigo(r, 2800, 7, "CodigoMunicipioTomador");
        x.tomadorUf = r.txt(2807, 2);
        x.tomadorPais = codigo(r, 2809, 4, "CodigoPaisTomador");
        x.tomadorCep = codigo(r, 2813, 8, "CepTomador");
        x.tomadorTelefone = r.txt(2821, 20);
        x.tomadorEmail = r.txt(2841, 80);
        x.intermediarioCpf = codigo(r, 2921, 11, "CpfIntermediario");
        x.intermediarioCnpj = codigo(r, 2932, 14, "CnpjIntermediario");
        x.intermediarioIm = r.txt(2946, 15);
        x.intermediarioRazao = r.txt(2961, 150);
        x.codigoObra = r.txt(3111, 15);
        x.art = r.txt(3126, 15);
        x.regimeEspecial = r.num(3141, 1, "RegimeEspecialTributacao");
        x.optanteSimples = r.num(3142, 1, "OptanteSimplesNacional", true);
        x.incentivoFiscal = r.num(3143, 1, "IncentivoFiscal", true);
        out.push_back(std::move(x));
    }
    if (out.empty() && erros.empty()) erros.push_back("o texto do lote não tem nenhum RPS");
    if (!erros.empty()) throw ErroLayout(std::move(erros));
    juntaItens(out);
    return out;
}

namespace {

// A phone number as DDD + number: 10 or 11 digits carry a 2-digit DDD.
void telefone(const std::string& digitos, std::string& ddd, std::string& numero) {
    // Leading zeros are dropped and a value reduced to "0" counts as absent. With 10 or 11 digits
    // the first two are the DDD, so an 11-digit number splits into 2 and 9 digits; 8 or 9 digits
    // stay without a DDD.
    std::string d = digitos.empty() ? std::string() : semZerosEsquerda(digitos);
    if (d == "0") d.clear();
    if (d.size() >= 10) {
        ddd = d.substr(0, 2);
        numero = d.substr(2);
    } else {
        ddd.clear();
        numero = d;
    }
}

// Accepts digits with at most one ',' or '.', which is written as '.': "007,50" gives "7.50", ",5"
// gives "0.5" and "3." gives "3". A second separator, any other character or a blank field is an
// error and reads as "0".
std::string quantidade(Leitor& r, int pos) {
    std::string t = r.txt(pos, 10);
    std::string n;
    bool ponto = false;
    for (char c : t) {
        if (c == ',' || c == '.') {
            if (ponto) {
                n.clear();
                break;
            }
            ponto = true;
            n.push_back('.');
        } else if (c >= '0' && c <= '9') {
            n.push_back(c);
        } else {
            n.clear();
            break;
        }
    }
    if (n.empty() || n == ".") {
        r.erro(pos, "Quantidade", "quantidade inválida \"" + t + "\"");
        return "0";
    }
    // Strips leading zeros but keeps the one just before the point, so "00.5" stops at "0.5".
    std::size_t i = 0;
    while (i + 1 < n.size() && n[i] == '0' && n[i + 1] != '.') ++i;
    n = n.substr(i);
    if (n.front() == '.') n.insert(n.begin(), '0');
    if (n.back() == '.') n.pop_back();
    return n;
}

}  // namespace

std::vector<RpsDsf> leTextoDsf(const std::string& textoLayout) {
    std::vector<std::string> erros;
    std::vector<RpsDsf> out;
    for (Linha& l : linhas(textoLayout)) {
        char32_t tipo = l.texto.empty() ? U' ' : l.texto[0];
        if (tipo == U'R') {
            // An R record is 2459 characters long. Down to 2346 it is padded, since every field
            // from position 2344 on is optional.
            if (!ajustaTamanho(l, 2459, 2346, erros, "DSF (registro R)")) {
                out.emplace_back();  // keeps the following items from landing on another RPS
                out.back().linha = l.numero;
                continue;
            }
            Leitor r(l.texto, l.numero, erros);
            RpsDsf x;
            x.linha = l.numero;
            // registrations are text: their leading zeros are part of them
            // (the schema wants 6 to 11 digits, "0012345" as given)
            x.inscricaoPrestador = codigo(r, 2, 11, "InscricaoMunicipalPrestador", true);
            x.razaoPrestador = r.txt(13, 120);
            x.tipoRps = r.txt(133, 20);
            // the DSF standard knows a single RPS series, "NF" (the program
            // writes the invoice's own series here, which the service refuses)
            x.serie = "NF";
            x.numero = r.num(155, 12, "NumeroRPS", true);
            x.dataEmissao = r.dataHora(167, "DataEmissaoRPS");
            // Any situation other than "C" reads as normal ("N"), just as any recolhimento other
            // than "R" reads as "A" below.
            x.situacao = r.txt(186, 1) == "C" ? "C" : "N";
            x.serieSubstituido = r.txt(187, 10);
            x.numeroSubstituido = r.num(197, 10, "NumeroRPSSubstituido");
            x.nfseSubstituida = r.num(207, 10, "NumeroNFSeSubstituida");
            x.dataNfseSubstituida = r.txt(217, 10);
            x.seriePrestacao = r.num(227, 2, "SeriePrestacao", true);
            x.inscricaoTomador = codigo(r, 229, 11, "InscricaoMunicipalTomador");
            x.cpfCnpjTomador = codigo(r, 240, 14, "CPFCNPJTomador", true);
            x.razaoTomador = r.txt(254, 120);
            x.docEstrangeiro = r.txt(374, 20);
            x.tipoLogradouro = r.txt(394, 10);
            x.logradouro = r.txt(404, 50);
            x.numeroEndereco = r.txt(454, 9);
            x.complemento = r.txt(463, 30);
            x.tipoBairro = r.txt(493, 10);
            x.bairro = r.txt(503, 50);
            x.cidadeTomador = r.num(553, 10, "CidadeTomador", true);
            x.cidadeTomadorDescricao = r.txt(563, 50);
            x.cep = codigo(r, 613, 8, "CEPTomador");
            x.email = r.txt(621, 60);
            x.codigoAtividade = codigo(r, 681, 9, "CodigoAtividade", true);
            x.aliquotaAtividade = r.escala(690, 6, "AliquotaAtividade", 4, 2);
            x.tipoRecolhimento = r.txt(696, 1) == "R" ? "R" : "A";
            x.municipioPrestacao = r.num(697, 10, "MunicipioPrestacao", true);
            x.municipioPrestacaoDescricao = r.txt(707, 30);
            x.operacao = r.txt(737, 1);
            x.tributacao = r.txt(738, 1);
            x.valorPis = r.valor(739, 15, "ValorPIS");
            x.valorCofins = r.valor(754, 15, "ValorCOFINS");
            x.valorInss = r.valor(769, 15, "ValorINSS");
            x.valorIr = r.valor(784, 15, "ValorIR");
            x.valorCsll = r.valor(799, 15, "ValorCSLL");
            x.aliquotaPis = r.escala(814, 6, "AliquotaPIS", 4, 2);
            x.aliquotaCofins = r.escala(820, 6, "AliquotaCOFINS", 4, 2);
            x.aliquotaInss = r.escala(826, 6, "AliquotaINSS", 4, 2);
            x.aliquotaIr = r.escala(832, 6, "AliquotaIR", 4, 2);
            x.aliquotaCsll = r.escala(838, 6, "AliquotaCSLL", 4, 2);
            {
                // Unlike txt, this cuts only trailing spaces, so any leading blanks of the
                // description stay.
                std::u32string_view d = r.bruto(844, 1500);
                std::size_t f = d.find_last_not_of(U' ');
                x.descricao = f == std::u32string_view::npos ? std::string() : utf8(d.substr(0, f + 1));
            }
            // The phone fields are read as numbers first, so a non-digit reports an error and
            // leaves both DDD and number empty.
            telefone(r.num(2344, 11, "TelefonePrestador"), x.dddPrestador, x.telefonePrestador);
            telefone(r.num(2355, 11, "TelefoneTomador"), x.dddTomador, x.telefoneTomador);
            x.motivoCancelamento = r.txt(2366, 80);
            x.cpfCnpjIntermediario = codigo(r, 2446, 14, "CPFCNPJIntermediario");
            out.push_back(std::move(x));
        } else if (tipo == U'I') {
            if (!ajustaTamanho(l, 122, 121, erros, "DSF (registro I)")) continue;
            Leitor r(l.texto, l.numero, erros);
            if (out.empty()) {
                r.erro(1, "Item", "registro I antes de qualquer registro R");
                continue;
            }
            ItemDsf it;
            it.discriminacao = r.txt(2, 80);
            if (it.discriminacao.empty()) r.erro(2, "DiscriminacaoServico", "campo obrigatório em branco");
            it.quantidade = quantidade(r, 82);
            it.valorUnitario = r.valor(92, 15, "ValorUnitario");
            // The total is kept both as whole cents, for the RPS sum, and as decimal text, for the
            // XML. Fifteen digits always fit a long long.
            std::string total = r.num(107, 15, "ValorTotal");
            it.valorTotal = centavosParaDecimal(total.empty() ? "0" : total);
            it.centavos = total.empty() ? 0 : std::stoll(total);
            it.tributavel = r.txt(122, 1);
            // centavosServicos is the sum of the item totals, and the signature text uses it as
            // the service value.
            out.back().centavosServicos += it.centavos;
            out.back().itens.push_back(std::move(it));
        } else if (erros.size() < kMaxErros) {
            erros.push_back("linha " + std::to_string(l.numero) +
                            ": registro desconhecido (esperado \"R\" ou \"I\" na posição 1)");
        }
    }
    // Each RPS, including a placeholder left by a bad R line, must have at least one item.
    for (const RpsDsf& x : out) {
        if (x.itens.empty() && erros.size() < kMaxErros) {
            erros.push_back("linha " + std::to_string(x.linha) + ": RPS sem nenhum registro I de item");
        }
    }
    if (out.empty() && erros.empty()) erros.push_back("o texto do lote não tem nenhum RPS");
    if (!erros.empty()) throw ErroLayout(std::move(erros));
    return out;
}

// Builds a 94-character fixed-width text: registration (11), series (5), number (12), issue date
// as aaaammdd (8), tributação (1), a blank, situação (1), S or N for retained tax, base (15),
// deductions (15), activity code (10) and the taker's CPF/CNPJ (14).
std::string textoAssinaturaDsf(const RpsDsf& r) {
    // Keeps the last n characters of a longer value and left-pads a shorter one with zeros:
    // zeros("123", 5) gives "00123".
    auto zeros = [](const std::string& v, std::size_t n) {
        std::string d = v.size() > n ? v.substr(v.size() - n) : v;
        return std::string(n - d.size(), '0') + d;
    };
    // Keeps the first n characters and right-pads with spaces: brancos("NF", 5) gives "NF   ".
    auto brancos = [](const std::string& v, std::size_t n) {
        std::string d = v.substr(0, n);
        return d + std::string(n - d.size(), ' ');
    };
    // "aaaa-mm-dd..." becomes "aaaammdd"; a shorter date gives eight zeros instead.
    std::string data = r.dataEmissao.size() >= 10
                           ? r.dataEmissao.substr(0, 4) + r.dataEmissao.substr(5, 2) + r.dataEmissao.substr(8, 2)
                           : std::string(8, '0');
    // The base is services minus deductions and is never negative: 150000 and 0 cents give
    // "000000000150000".
    long long base = r.centavosServicos - r.centavosDeducoes;
    if (base < 0) base = 0;
    std::string s;
    s += zeros(r.inscricaoPrestador, 11);
    s += brancos(r.serie, 5);
    s += zeros(r.numero, 12);
    s += data;
    s += brancos(r.tributacao, 1) + " ";
    s += r.situacao;
    s += r.tipoRecolhimento == "R" ? "S" : "N";
    s += zeros(std::to_string(base), 15);
    s += zeros(std::to_string(r.centavosDeducoes), 15);
    s += zeros(r.codigoAtividade, 10);
    s += zeros(r.cpfCnpjTomador, 14);
    return s;
}

// Computes the SHA-1 digest of that text, written out in hex by hex().
std::string assinaturaDsf(const RpsDsf& r) {
    std::string s = textoAssinaturaDsf(r);
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
    return hex(md, sizeof md);
}

}  // namespace rivazaza::component
