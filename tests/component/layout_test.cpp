// Reading the batch texts: fields at their positions, the faults reported
// with line and field, and the DSF hash.

#include <gtest/gtest.h>

#include "component/layout.h"
#include "linhas.h"

namespace rivazaza::component {
namespace {

using teste::linhaIsse;
using teste::linhaWebIss;
using teste::registroDsfI;
using teste::registroDsfR;

// Number and series come back trimmed, so "   01" becomes "01", and linha is the 1-based line of
// the text the RPS came from.
TEST(LayoutWebIss, FieldsComeFromTheirPositions) {
    auto rps = leTextoWebIss(linhaWebIss(42) + "\r\n" + linhaWebIss(43, "   01") + "\r\n");
    ASSERT_EQ(rps.size(), 2u);
    const RpsAbrasf& r = rps[0];
    EXPECT_EQ(r.numero, "42");
    EXPECT_EQ(r.serie, "24");
    EXPECT_EQ(r.dataEmissao, "2024-05-10T14:30:00");
    // Money is written as integer cents in 15-digit fields, so 150000 reads as 1500.00 and 975
    // reads as 9.75.
    EXPECT_EQ(r.valorServicos, "1500.00");
    EXPECT_EQ(r.valorPis, "9.75");
    EXPECT_EQ(r.aliquota, "0.05");  // 00500 is a fraction in ABRASF 1.00
    EXPECT_EQ(r.itemListaServico, "1401");
    EXPECT_EQ(r.discriminacao, "SERVICO DE MANUTENCAO||PECA A");
    EXPECT_EQ(r.prestadorCnpj, "11222333000181");
    EXPECT_EQ(r.tomadorCnpj, "44555666000172");
    EXPECT_TRUE(r.tomadorCpf.empty());
    EXPECT_EQ(r.tomadorCep, "35570000");
    EXPECT_EQ(rps[1].serie, "01");
    EXPECT_EQ(rps[1].linha, 2);
}

TEST(LayoutWebIss, LinesOfOneRpsAreItsItems) {
    // one line per item of the invoice: the RPS is one, its description gathers the items'
    std::string item2 = linhaWebIss(42);
    // Index 314 is position 315, where the description starts. The 29 characters replace exactly
    // "SERVICO DE MANUTENCAO||PECA A", so item2 is a second item of RPS 42.
    item2.replace(314, 29, "OUTRO SERVICO                ");
    auto rps = leTextoWebIss(linhaWebIss(42) + "\r\n" + item2 + "\r\n" + linhaWebIss(43) + "\r\n");
    ASSERT_EQ(rps.size(), 2u);
    EXPECT_EQ(rps[0].discriminacao, "SERVICO DE MANUTENCAO||PECA A||OUTRO SERVICO");
    // The services value is that of the first line, not a sum over the item lines: two lines of
    // 1500.00 still give 1500.00.
    EXPECT_EQ(rps[0].valorServicos, "1500.00");
    EXPECT_EQ(rps[1].numero, "43");
    // Repeated lines with one number also make a single RPS in the ISSe layout.
    EXPECT_EQ(leTextoIsse(linhaIsse(7) + "\r\n" + linhaIsse(7)).size(), 1u);
}

TEST(LayoutIsse, FieldsComeFromTheirPositions) {
    auto rps = leTextoIsse(linhaIsse(7));
    ASSERT_EQ(rps.size(), 1u);
    EXPECT_EQ(rps[0].aliquota, "5.00");  // 50000 is a percentage in ABRASF 2.0x
    EXPECT_EQ(rps[0].competencia, "2024-05-10");
    EXPECT_EQ(rps[0].exigibilidade, "1");
    EXPECT_EQ(rps[0].municipioIncidencia, "4115200");
    EXPECT_EQ(rps[0].tomadorRazao, "CLIENTE TESTE SA");
    EXPECT_EQ(rps[0].incentivoFiscal, "2");
}

TEST(LayoutWebIss, Cp1252BytesBecomeUnicode) {
    // "ÇÃ" written by the program as the bytes 0xC7 0xC3, handed over either
    // as the raw bytes or as the characters U+00C7 U+00C3 in UTF-8
    std::string linha = linhaWebIss(1);
    std::string bruto = linha;
    // Index 2390 is position 2391, the taker's name; five bytes replace five bytes, so no later
    // field moves.
    bruto.replace(2390, 5, "A\xC7\xC3O ");
    auto r1 = leTextoWebIss(bruto);
    // Six bytes: A, two UTF-8 pairs, then O.
    EXPECT_EQ(r1[0].tomadorRazao.substr(0, 6), "A\xC3\x87\xC3\x83O");
    std::string utf = linha;
    // This form is seven bytes for five characters yet yields the same name, so positions count
    // characters after decoding, not bytes.
    utf.replace(2390, 5, "A\xC3\x87\xC3\x83O ");  // U+00C7 U+00C3
    auto r2 = leTextoWebIss(utf);
    EXPECT_EQ(r2[0].tomadorRazao, r1[0].tomadorRazao);
}

TEST(LayoutErros, EveryFaultIsNamedWithLineAndField) {
    struct Caso {
        const char* nome;
        std::string texto;
        std::string esperado;
    };
    std::string naoNumerico = linhaWebIss(1);
    // Index 66 is position 67, ValorServicos; an X inside its fifteen digits makes the field
    // non-numeric.
    naoNumerico.replace(66, 15, "0000000001X0000");
    std::string dataRuim = linhaWebIss(1);
    // Position 22, DataEmissao, gets a date that is not in the YYYY-MM-DDThh:mm:ss form the line
    // builder writes.
    dataRuim.replace(21, 19, "10/05/2024 14:30:00");
    // A line cut to 2000 of its 3053 characters is reported with its length, and a text made only
    // of blank lines has no RPS at all.
    std::vector<Caso> casos = {
        {"curta", linhaWebIss(1).substr(0, 2000), "linha 1: 2000 caracteres"},
        {"valor", naoNumerico, "linha 1, posição 67 (ValorServicos)"},
        {"data", dataRuim, "posição 22 (DataEmissao)"},
        {"vazio", "\r\n  \r\n", "não tem nenhum RPS"},
    };
    for (const auto& c : casos) {
        try {
            leTextoWebIss(c.texto);
            ADD_FAILURE() << c.nome << ": aceito";
        } catch (const ErroLayout& e) {
            EXPECT_NE(std::string(e.what()).find(c.esperado), std::string::npos) << c.nome << ": " << e.what();
        }
    }
    // faults of several lines are all reported
    try {
        // The valid middle line gives no entry and the third line is still numbered 3, so reading
        // goes on past a faulty line.
        leTextoWebIss(naoNumerico + "\r\n" + linhaWebIss(2) + "\r\n" + dataRuim);
        ADD_FAILURE();
    } catch (const ErroLayout& e) {
        ASSERT_EQ(e.erros().size(), 2u);
        EXPECT_EQ(e.erros()[1].rfind("linha 3", 0), 0u);
    }
}

TEST(LayoutDsf, RecordRCarriesItsItems) {
    std::string texto = registroDsfR(15) + "\r\n" + registroDsfI("RECAPAGEM 1000X20", 2, 25000, 50000) + "\r\n" +
                        registroDsfI("CONSERTO", 1, 1050, 1050) + "\r\n";
    auto rps = leTextoDsf(texto);
    ASSERT_EQ(rps.size(), 1u);
    const RpsDsf& r = rps[0];
    EXPECT_EQ(r.numero, "15");
    EXPECT_EQ(r.serie, "NF");
    EXPECT_EQ(r.codigoAtividade, "452000100");
    EXPECT_EQ(r.aliquotaAtividade, "5.00");
    EXPECT_EQ(r.dddPrestador, "34");
    EXPECT_EQ(r.telefonePrestador, "32101234");
    EXPECT_TRUE(r.telefoneTomador.empty());
    EXPECT_EQ(r.descricao, "SERVICO DE RECAPAGEM DE PNEUS");
    ASSERT_EQ(r.itens.size(), 2u);
    EXPECT_EQ(r.itens[0].quantidade, "2");
    EXPECT_EQ(r.itens[0].valorUnitario, "250.00");
    EXPECT_EQ(r.itens[1].valorTotal, "10.50");
    // centavosServicos is the sum of the item totals: 50000 + 1050 = 51050.
    EXPECT_EQ(r.centavosServicos, 51050);

    EXPECT_THROW(leTextoDsf(registroDsfI("X", 1, 1, 1)), ErroLayout);   // item without its RPS
    EXPECT_THROW(leTextoDsf(registroDsfR(15)), ErroLayout);             // RPS without items
}

TEST(LayoutDsf, SeriesIsTheOneTheStandardKnows) {
    std::string r = registroDsfR(15);
    // Index 152 is position 153, the series; an unknown series "A " still comes out as NF.
    r.replace(152, 2, "A ");
    EXPECT_EQ(leTextoDsf(r + "\r\n" + registroDsfI("X", 1, 100, 100))[0].serie, "NF");
}

TEST(LayoutDsf, HashCoversTheFixedWidthFields) {
    auto rps = leTextoDsf(registroDsfR(15) + "\r\n" + registroDsfI("RECAPAGEM", 2, 25000, 50000));
    const std::string t = textoAssinaturaDsf(rps[0]);
    // Every field is padded to a fixed width; the 50000 for services minus deductions is the
    // single item's total in cents, with no deductions.
    EXPECT_EQ(t,
              "00001234567"       // registration
              "NF   "             // series
              "000000000015"      // RPS number
              "20240510"          // issue date
              "T "                // taxation
              "N"                 // status
              "N"                 // ISS not withheld
              "000000000050000"   // services - deductions
              "000000000000000"   // deductions
              "0452000100"        // activity
              "44555666000172");  // taker
    // 11+5+12+8+2+1+1+15+15+10+14 = 94 characters.
    EXPECT_EQ(t.size(), 94u);
    EXPECT_EQ(assinaturaDsf(rps[0]).size(), 40u);
    // Changing only tipoRecolhimento must change the signature compared with a freshly read copy
    // of the same record.
    rps[0].tipoRecolhimento = "R";
    EXPECT_NE(assinaturaDsf(rps[0]), assinaturaDsf(leTextoDsf(registroDsfR(15) + "\r\n" +
                                                                registroDsfI("RECAPAGEM", 2, 25000, 50000))[0]));
}

}  // namespace
}  // namespace rivazaza::component
