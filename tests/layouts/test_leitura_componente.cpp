// The component reads the lines these writers make at the same positions:
// a batch written here converts without a layout fault and its fields come
// back with the values of the RPS rows.

#include <gtest/gtest.h>

#include "component/layout.h"
#include "layouts/dsf.h"
#include "layouts/webiss.h"
#include "support/rps_linhas.h"

using namespace rivazaza;

namespace {

// The batch text as the conversion receives it: the file's Windows-1252
// bytes, each as the character of the same code.
std::string comoConversao(const std::vector<std::string>& linhas) {
    // Each line is converted to Windows-1252 and ends with CRLF. Every byte of 0x80 or above is
    // then re-encoded as the two-byte UTF-8 form of the code point equal to that byte. For
    // example, 0xE7 becomes 0xC3 (0xC0 | 3) followed by 0xA7 (0x80 | 0x27).
    std::string bytes;
    for (const auto& l : linhas) bytes += layouts::utf8ParaCp1252(l) + "\r\n";
    std::string r;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // ASCII bytes have the same code in both forms and pass unchanged.
        if (c < 0x80) {
            r += static_cast<char>(c);
        } else {
            r += static_cast<char>(0xC0 | (c >> 6));
            r += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return r;
}

// Runs the writer f once per dataset row with fixed options and returns the text lines it
// appended.
template <class F>
std::vector<std::string> escreve(dados::Dataset& q, F f) {
    std::vector<std::string> texto, rps;
    std::string ultimo;
    layouts::LoteTexto lote{texto, rps, ultimo};
    layouts::OpcoesLayout op;
    // A fixed date keeps the date-derived fields, such as the ISSe competence, reproducible.
    op.hoje = {2026, 12, 13};
    op.inscMunicipal = "123456";
    for (q.first(); !q.eof(); q.next()) f(q, lote, op);
    return texto;
}

// Joins every message of the component's error, one per line, for the failure text.
std::string mensagens(const component::ErroLayout& e) {
    std::string s;
    for (const auto& m : e.erros()) s += m + "\n";
    return s;
}

TEST(LeituraPeloComponente, WebIssAndIsseLines) {
    // The first row has an accented taker name and withheld ISS; the second has a CPF taker and a
    // different service value.
    auto q = testes::rpsLinhas({{{"NO_RPS", 15.0}, {"razaoSocTomador", "Ação Comércio"}, {"tipo_rec", "R"}},
                                {{"NO_RPS", 16.0}, {"cpfCnpjTom", "12345678909"}, {"vr_servico", 99.99}}});
    // A layout fault while reading becomes a failure that lists every message the component
    // collected.
    try {
        auto w = component::leTextoWebIss(comoConversao(escreve(q, [](auto& d, auto& l, auto& o) { layouts::txtWebISS(d, l, o); })));
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[0].numero, "15");
        EXPECT_EQ(w[0].dataEmissao, "2026-03-05T10:30:00");
        EXPECT_EQ(w[0].valorServicos, "1500.00");
        EXPECT_EQ(w[0].issRetido, "1");
        EXPECT_EQ(w[0].valorIssRetido, "75.00");
        EXPECT_EQ(w[0].tomadorCnpj, "12345678000195");
        // The accents of the taker name are removed on the way through the writer.
        EXPECT_EQ(w[0].tomadorRazao, "Acao Comercio");
        EXPECT_EQ(w[0].prestadorCnpj, "11222333000181");
        EXPECT_EQ(w[1].tomadorCpf, "12345678909");
        EXPECT_EQ(w[1].valorServicos, "99.99");

        // The same rows go through the version 2 writer and the ISSe reader; the competence read
        // back comes from op.hoje.
        auto i = component::leTextoIsse(comoConversao(escreve(q, [](auto& d, auto& l, auto& o) { layouts::txtWebISS_V2(d, l, o); })));
        ASSERT_EQ(i.size(), 2u);
        EXPECT_EQ(i[1].numero, "16");
        EXPECT_EQ(i[0].competencia, "2026-12-13");
        EXPECT_EQ(i[0].valorIss, "75.00");
        EXPECT_EQ(i[0].tomadorCnpj, "12345678000195");
    } catch (const component::ErroLayout& e) {
        FAIL() << mensagens(e);
    }
}

TEST(LeituraPeloComponente, DsfRecords) {
    // The first two rows share no_reg 1, so they form one invoice with two items; the third row is
    // a second invoice.
    auto q = testes::rpsLinhas({{{"no_reg", "1"}, {"NO_RPS", 15.0}, {"SERIE_RPS", "A1"}, {"telefone", ""}},
                                {{"no_reg", "1"}, {"NO_RPS", 15.0}, {"SERIE_RPS", "A1"}, {"qtde", 1.0}, {"VALOR", 10.5}},
                                {{"no_reg", "2"}, {"NO_RPS", 16.0}, {"SERIE_RPS", "A1"}}});
    try {
        auto d = component::leTextoDsf(comoConversao(escreve(q, [](auto& ds, auto& l, auto& o) {
            layouts::txtUberlandia(ds, l, o, ds.fieldByName("NO_RPS").asString());
        })));
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[0].numero, "15");
        EXPECT_EQ(d[0].inscricaoPrestador, "123456");
        ASSERT_EQ(d[0].itens.size(), 2u);
        // The service total read back is the sum of the two items: 1500.00 and 10.50, or 150000 +
        // 1050 cents.
        EXPECT_EQ(d[0].centavosServicos, 150000 + 1050);
        EXPECT_EQ(d[0].telefonePrestador, "");
        EXPECT_EQ(d[0].telefoneTomador, "32221100");
        EXPECT_EQ(d[1].numero, "16");
        EXPECT_EQ(d[1].itens.size(), 1u);
    } catch (const component::ErroLayout& e) {
        FAIL() << mensagens(e);
    }
}

}  // namespace
