// WebISS and ISSe 2.0 lines, field by field.

#include <gtest/gtest.h>

#include "layouts/webiss.h"
#include "support/rps_linhas.h"

using namespace rivazaza;
using layouts::Texto;

namespace {

// Positions are 1-based, as in the layout tables; pos must be at least 1.
std::string campo(const Texto& linha, std::size_t pos, std::size_t largura) {
    return layouts::paraUtf8(linha.substr(pos - 1, largura));
}

// The fixed date is the source of the competence field at 63 in the version 2 line. No municipal
// registration is set here, unlike the DSF tests.
layouts::OpcoesLayout opcoes(bool calcTributos = true) {
    layouts::OpcoesLayout op;
    op.calcTributos = calcTributos;
    op.hoje = {2026, 12, 13};
    return op;
}

std::string zeros(std::size_t n) { return std::string(n, '0'); }
std::string brancos(std::size_t n) { return std::string(n, ' '); }

// Each entry is a 1-based start, a width and the expected text of one field. For example, the
// value at 238 is 142500 cents, which is the 150000 at 67 minus the 7500 at 173. The taker CNPJ at
// 2351 is right-aligned in 25 positions.
TEST(LinhaWebISS, TypicalRowFieldByField) {
    auto q = testes::rpsDataset();
    const Texto l = layouts::linhaWebISS(q, 0, opcoes());
    // ASSERT so that no slice is taken from a line of the wrong length.
    ASSERT_EQ(l.size(), layouts::kTamanhoWebISS);
    struct { std::size_t pos, largura; std::string esperado; } casos[] = {
        {1, 15, "000000000000015"},
        {16, 5, "   26"},
        {21, 1, "1"},
        {22, 19, "2026-03-05T10:30:00"},
        {41, 5, "1 221"},
        {46, 21, brancos(21)},
        {67, 15, "000000000150000"},
        {82, 15, zeros(15)},
        {97, 75, "000000000000975000000000004500" + zeros(15) + "000000000002250000000000001500"},
        {172, 1, "2"},
        {173, 15, "000000000007500"},
        {188, 15, zeros(15)},
        {203, 15, zeros(15)},
        {218, 15, "000000000150000"},
        {233, 5, "00500"},
        {238, 15, "000000000142500"},
        {253, 30, zeros(30)},
        {283, 5, " 1401"},
        {288, 7, "3314710"},
        {295, 20, brancos(20)},
        {315, 44, "MANUTENCAO DE EQUIPAMENTOS Contrato 12/2026 "},
        {2314, 1, " "},
        {2315, 7, "3170206"},
        {2322, 14, "11222333000181"},
        {2336, 15, "123456" + brancos(9)},
        {2351, 25, brancos(11) + "12345678000195"},
        {2376, 15, "998877" + brancos(9)},
        {2391, 25, "Comercial Boa Vista Ltda "},
        {2506, 16, "RUA  das Flores "},
        {2631, 10, "120       "},
        {2641, 7, "Sala 3 "},
        {2701, 15, "Jardim America "},
        {2761, 7, "3170206"},
        {2768, 2, "MG"},
        {2770, 8, "38400100"},
        {2778, 11, "3432221100 "},
        {2789, 24, "compras@boavista.com.br "},
        {2869, 155, brancos(155)},
        {3024, 30, brancos(30)},
    };
    for (auto& c : casos) EXPECT_EQ(campo(l, c.pos, c.largura), c.esperado) << "position " << c.pos;
}

// The version 2 field positions differ from the WebISS ones. Its rate at 208 is written as "50000"
// where WebISS writes "00500" at 233, and its retention block at 103 is 90 wide with a final zero
// field.
TEST(LinhaWebISS_V2, TypicalRowFieldByField) {
    auto q = testes::rpsDataset();
    const Texto l = layouts::linhaWebISS_V2(q, 0, opcoes());
    ASSERT_EQ(l.size(), layouts::kTamanhoWebISS_V2);
    struct { std::size_t pos, largura; std::string esperado; } casos[] = {
        {1, 15, "000000000000015"},
        {16, 5, "   26"},
        {21, 1, "1"},
        {22, 19, "2026-03-05T10:30:00"},
        {41, 1, "1"},
        {42, 21, brancos(21)},
        {63, 10, "2026-12-13"},
        {73, 15, "000000000150000"},
        {88, 15, zeros(15)},
        {103, 90, "000000000000975000000000004500" + zeros(15) + "000000000002250000000000001500" + zeros(15)},
        {193, 15, "000000000007500"},
        {208, 5, "50000"},
        {213, 30, zeros(30)},
        {243, 2, "21"},
        {245, 5, "1401 "},
        {250, 7, "3314710"},
        {257, 20, brancos(20)},
        {277, 44, "MANUTENCAO DE EQUIPAMENTOS Contrato 12/2026 "},
        {2277, 12, "317020610581"},
        {2289, 7, "3170206"},
        {2296, 30, brancos(30)},
        {2326, 14, "11222333000181"},
        {2340, 15, "123456" + brancos(9)},
        {2355, 25, brancos(11) + "12345678000195"},
        {2380, 15, "998877" + brancos(9)},
        {2395, 25, "Comercial Boa Vista Ltda "},
        {2545, 16, "RUA  das Flores "},
        {2670, 10, "120       "},
        {2800, 7, "3170206"},
        {2807, 2, "MG"},
        {2809, 4, "1058"},
        {2813, 8, "38400100"},
        {2821, 20, "3432221100" + brancos(10)},
        {2841, 24, "compras@boavista.com.br "},
        {2921, 190, brancos(190)},
        {3111, 30, brancos(30)},
        {3141, 3, " 22"},
    };
    for (auto& c : casos) EXPECT_EQ(campo(l, c.pos, c.largura), c.esperado) << "position " << c.pos;
}

// Variations of one row: which field of which layout they change.
TEST(LinhaWebISS, VariationsOfTheRow) {
    // Selects which of the two writers builds the line for each case.
    enum Layout { W, V2 };
    // Each case overrides a few row values, picks a layout and checks one window of it. Some
    // expectations follow from the table: 0.125 rounds to 13 cents. A CPF taker is left-aligned
    // while a CNPJ is right-aligned. Withheld ISS moves the 7500 from position 173 to 188. WebISS
    // writes both 1.5 and 2 as 00200, while version 2 keeps 1.5 as 15000. The 130-character name
    // fills exactly 115 positions (2506 - 2391), so position 2506 already shows the "R" of the
    // street type.
    struct Caso {
        const char* nome;
        testes::Sobrescritas valores;
        bool calcTributos;
        Layout layout;
        std::size_t pos, largura;
        std::string esperado;
    } casos[] = {
        // Amounts in whole cents; more than two decimals round to the cent.
        {"three decimals", {{"vr_servico", 0.125}}, true, W, 67, 15, "000000000000013"},
        {"three decimals v2", {{"vr_servico", 2.675}}, true, V2, 73, 15, "000000000000268"},
        {"one decimal", {{"vr_servico", 1234.5}}, true, W, 67, 15, "000000000123450"},
        // CALC_TRIB "N" zeroes the retentions and discounts only.
        {"calc N retentions", {{"desCond", 3.0}}, false, W, 97, 75, zeros(75)},
        {"calc N discounts", {{"desCond", 3.0}, {"desIncond", 2.0}}, false, W, 253, 30, zeros(30)},
        {"calc N other retentions", {{"ret_outras", 4.0}}, false, W, 203, 15, zeros(15)},
        {"calc N keeps service value", {}, false, W, 67, 15, "000000000150000"},
        {"calc N keeps ISS", {}, false, V2, 193, 15, "000000000007500"},
        {"calc N v2 retentions", {{"ret_outras", 4.0}}, false, V2, 103, 90, zeros(90)},
        // Series.
        {"empty series", {{"SERIE_RPS", ""}}, true, W, 16, 5, "   01"},
        {"blank series v2", {{"SERIE_RPS", "  "}}, true, V2, 16, 5, "   01"},
        // Taker document.
        {"cpf", {{"cpfCnpjTom", "12345678909"}}, true, W, 2351, 25, "12345678909" + brancos(14)},
        {"cpf v2", {{"cpfCnpjTom", "12345678909"}}, true, V2, 2355, 25, "12345678909" + brancos(14)},
        // Rate.
        {"rate 1.5", {{"aliq_iss", 1.5}}, true, W, 233, 5, "00200"},
        {"rate 1.5 v2", {{"aliq_iss", 1.5}}, true, V2, 208, 5, "15000"},
        {"rate 0", {{"aliq_iss", 0.0}}, true, W, 233, 5, "00000"},
        {"rate 0 v2", {{"aliq_iss", 0.0}}, true, V2, 208, 5, "00000"},
        {"rate 2", {{"aliq_iss", 2.0}}, true, W, 233, 5, "00200"},
        // ISS withheld.
        {"withheld", {{"tipo_rec", "R"}}, true, W, 172, 31, "1" + zeros(15) + "000000000007500"},
        {"withheld v2", {{"tipo_rec", "R"}}, true, V2, 243, 1, "1"},
        // Status, simples.
        {"cancelled", {{"nf_CAN", "C"}}, true, W, 45, 1, "2"},
        {"cancelled v2", {{"nf_CAN", "C"}}, true, V2, 41, 1, "2"},
        {"simples", {{"tp_empresa", "5"}}, true, W, 43, 1, "1"},
        {"simples v2", {{"tp_empresa", "6"}}, true, V2, 3142, 1, "1"},
        // Service municipality.
        {"service elsewhere", {{"codMprest", "3106200"}}, true, W, 2315, 7, "3106200"},
        {"service elsewhere v2", {{"codMprest", "3106200"}}, true, V2, 2289, 7, "3106200"},
        // Description escaping and the final clean-up.
        {"bar doubled", {{"itemCompl", "peca|servico"}}, true, W, 315, 41,
         "MANUTENCAO DE EQUIPAMENTOS peca||servico "},
        {"line break doubled", {{"itemCompl", "a\r\nb"}}, true, V2, 277, 34,
         "MANUTENCAO DE EQUIPAMENTOS a||||b "},
        {"accents", {{"razaoSocTomador", "José Conceição & Irmãos"}}, true, W, 2391, 24,
         "Jose Conceicao & Irmaos "},
        {"special characters", {{"itemCompl", "n\u00ba 5 \u00a7 1\u00aa \u20ac\t`x\u00b4"}}, true, W, 315, 43,
         "MANUTENCAO DE EQUIPAMENTOS no 5 S 1a C  x  "},
        {"ring and stroke", {{"bairro_cli", "\u00c5s\u00f8"}}, true, W, 2701, 4, "As0 "},
        // Taker phone clean-up, a long name cut to its width.
        {"phone", {{"foneTomador", "(34) 3.222-1100"}}, true, W, 2778, 11, "3432221100 "},
        {"long name", {{"razaoSocTomador", std::string(130, 'N')}}, true, W, 2391, 116, std::string(115, 'N') + "R"},
    };
    for (auto& c : casos) {
        auto q = testes::rpsDataset(c.valores);
        // The same options go to whichever writer the case names; calcTributos false is expected
        // to zero only the retentions and discounts.
        const Texto l = c.layout == W ? layouts::linhaWebISS(q, 0, opcoes(c.calcTributos))
                                      : layouts::linhaWebISS_V2(q, 0, opcoes(c.calcTributos));
        // The length is checked for every case, so an escape such as the doubled bar must not
        // change the line width.
        EXPECT_EQ(l.size(), c.layout == W ? layouts::kTamanhoWebISS : layouts::kTamanhoWebISS_V2) << c.nome;
        EXPECT_EQ(campo(l, c.pos, c.largura), c.esperado) << c.nome;
    }
}

// Every call appends one line and one RPS entry of the form number, hyphen, series. An empty
// series leaves "16-", and the version 2 writer appends to the same two lists.
TEST(TxtWebISS, AppendsLineAndRpsEntryPerRow) {
    auto q = testes::rpsLinhas({{{"NO_RPS", 15.0}, {"SERIE_RPS", "A1"}},
                                 {{"NO_RPS", 16.0}, {"SERIE_RPS", ""}, {"razaoSocTomador", "Ação"}}});
    std::vector<std::string> texto, rps;
    std::string ultimo;
    layouts::LoteTexto lote{texto, rps, ultimo};
    for (q.first(); !q.eof(); q.next()) layouts::txtWebISS(q, lote, opcoes());
    q.first();
    layouts::txtWebISS_V2(q, lote, opcoes());
    ASSERT_EQ(texto.size(), 3u);
    EXPECT_EQ(rps, (std::vector<std::string>{"15-A1", "16-", "15-A1"}));
    // The lines are stored as UTF-8, so their length in layout characters is measured after
    // deUtf8.
    EXPECT_EQ(layouts::deUtf8(texto[1]).size(), layouts::kTamanhoWebISS);
    // Offset 2390 is position 2391, the taker name, which must have its accent removed.
    EXPECT_EQ(texto[1].substr(2390, 5), "Acao ");
    EXPECT_EQ(layouts::deUtf8(texto[2]).size(), layouts::kTamanhoWebISS_V2);
}

// Four calls append to one line. The text kind "C" drops the leading spaces and left-aligns to 8.
// The number kind "N" zero-pads to 6, and an empty value with width 3 gives "000". The kind "D"
// adds nothing: the result is exactly 8 + 6 + 3 = 17 characters.
TEST(PreecheTxt, TextNumberAndOtherKinds) {
    auto q = testes::rpsDataset({{"compl_cli", "  Sala 3 "}, {"loteConsulta", ""}});
    Texto l;
    layouts::preecheTxt(l, q, "compl_cli", "C", 8);
    layouts::preecheTxt(l, q, "NO_RPS", "N", 6);
    layouts::preecheTxt(l, q, "loteConsulta", "N", 3);
    layouts::preecheTxt(l, q, "NO_RPS", "D", 6);
    EXPECT_EQ(layouts::paraUtf8(l), "Sala 3  000015000");
}

// Characters that exist in Windows-1252, including the euro sign, become one byte each, and any
// other character becomes "?". Converting back restores every mapped character, while the "?"
// stays a "?".
TEST(CamposLayout, Cp1252RoundTripAndUnmappable) {
    const std::string u = "Ação € ‡ ƒ 中";
    const std::string b = layouts::utf8ParaCp1252(u);
    EXPECT_EQ(b, "A\xe7\xe3o \x80 \x87 \x83 ?");
    EXPECT_EQ(layouts::cp1252ParaUtf8(b), "Ação € ‡ ƒ ?");
}

}  // namespace
