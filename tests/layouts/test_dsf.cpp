// DSF "R" and "I" records.

#include <gtest/gtest.h>

#include "layouts/dsf.h"
#include "support/rps_linhas.h"

using namespace rivazaza;
using layouts::Texto;

namespace {

// Positions are 1-based, as in the layout tables, so 1 is subtracted before substr; pos must be at
// least 1. The slice is converted to UTF-8 so it can be compared with plain string literals.
std::string campo(const Texto& linha, std::size_t pos, std::size_t largura) {
    return layouts::paraUtf8(linha.substr(pos - 1, largura));
}
// Padding of n spaces, used where a field is expected to be blank.
std::string brancos(std::size_t n) { return std::string(n, ' '); }

// The municipal registration set here is the one expected at positions 2-12 of the R record.
// Passing false for calcTributos is what zeroes the tax block in the variation cases.
layouts::OpcoesLayout opcoes(bool calcTributos = true) {
    layouts::OpcoesLayout op;
    op.calcTributos = calcTributos;
    op.inscMunicipal = "123456";
    return op;
}

// The base row has a two-character series, notes that contain "ICMS" and a company name with an
// accent. The R record is expected to cut the notes before "ICMS" and to strip the accent.
testes::Sobrescritas dsf(testes::Sobrescritas s = {}) {
    testes::Sobrescritas base{{"SERIE_RPS", "A1"},
                              {"obs", "Recapagem de 4 pneus ICMS isento conforme lei"},
                              {"empresa", "Recapadora Avião Ltda"}};
    // A caller's value replaces the base value under the same key, and keys the base does not have
    // are added.
    for (auto& [c, v] : s) base[c] = v;
    return base;
}

TEST(RegistroR, TypicalRowFieldByField) {
    auto q = testes::rpsDataset(dsf());
    // Row 0 gets RPS number "15", which is expected as twelve zero-padded digits at position 155.
    const Texto r = layouts::registroR_DSF(q, 0, "15", "RPS", opcoes());
    // ASSERT rather than EXPECT, so a short record stops the test before campo reads past its end.
    ASSERT_EQ(r.size(), layouts::kTamanhoRegistroR);
    // Each entry is a 1-based start, a width and the expected text of one field. For example, the
    // company name at 13 must come out without its accent, and the notes at 877 stop just before
    // "ICMS".
    struct { std::size_t pos, largura; std::string esperado; } casos[] = {
        {1, 1, "R"},
        {2, 11, "123456     "},
        {13, 22, "Recapadora Aviao Ltda "},
        {133, 20, "RPS" + brancos(17)},
        {153, 2, "A1"},
        {155, 12, "000000000015"},
        {167, 19, "2026-03-05T10:30:00"},
        {186, 1, "N"},
        {187, 10, brancos(10)},
        {197, 20, std::string(20, '0')},
        {217, 12, "1900-01-0199"},
        {229, 11, "998877     "},
        {240, 14, "12345678000195"},
        {254, 25, "Comercial Boa Vista Ltda "},
        {374, 20, brancos(20)},
        {394, 10, "RUELA     "},
        {404, 11, "das Flores "},
        {454, 9, "120      "},
        {463, 7, "Sala 3 "},
        {493, 10, "JARDIM    "},
        {503, 15, "Jardim America "},
        {553, 10, "5403      "},
        {563, 11, "UBERLANDIA "},
        {613, 8, "38400100"},
        {621, 24, "compras@boavista.com.br "},
        {681, 7, "3314710"},
        {688, 2, "00"},
        {690, 6, "050000"},
        {696, 1, "A"},
        {697, 10, "0000005403"},
        {707, 11, "UBERLANDIA "},
        {737, 2, "AT"},
        {739, 75, "000000000000975000000000004500" + std::string(15, '0') + "000000000002250000000000001500"},
        {814, 30, "006500030000000000015000010000"},
        {844, 33, "SERVICO DE RECAPAGEM DE PNEUS    "},
        {877, 21, "Recapagem de 4 pneus "},
        {2342, 2, "  "},
        {2344, 11, "03432110000"},
        {2355, 11, "03432221100"},
        {2366, 80, brancos(80)},
        {2446, 14, brancos(14)},
    };
    // The position is added to the failure message so that a mismatch names the field.
    for (auto& c : casos) EXPECT_EQ(campo(r, c.pos, c.largura), c.esperado) << "position " << c.pos;
}

TEST(RegistroR, Variations) {
    // Each case overrides a few row values and checks one window of the record. The window may
    // span two fields: the series "U" read over 14 positions from 153 shows the series padded to
    // its two positions, directly followed by the number at 155.
    struct Caso {
        const char* nome;
        testes::Sobrescritas valores;
        bool calcTributos;
        std::size_t pos, largura;
        std::string esperado;
    } casos[] = {
        {"blank series", {{"SERIE_RPS", ""}}, true, 153, 2, "NF"},
        {"one-character series keeps its two positions", {{"SERIE_RPS", "U"}}, true, 153, 14, "U 000000000015"},
        {"taker in another city", {{"cidade_cli", "ARAGUARI"}}, true, 229, 11, brancos(11)},
        {"no ICMS in the notes", {{"obs", "Sem observacao fiscal"}}, true, 877, 1465, brancos(1465)},
        {"ICMS in lower case", {{"obs", "Pneus icms retido"}}, true, 877, 7, "Pneus  "},
        {"CALC_TRIB N", {}, false, 739, 75, std::string(75, '0')},
        {"no provider phone", {{"telefone", ""}}, true, 2344, 11, brancos(11)},
        {"provider phone with extension", {{"telefone", "(034) 3211-0000 r.12"}}, true, 2344, 11, "43211000012"},
        {"no taker phone", {{"foneTomador", " "}}, true, 2355, 11, brancos(11)},
        {"district table cleaned", {{"tp_bai_cli", "Nucleo"}}, true, 493, 10, "NUCLEO    "},
        {"taker name cleaned", {{"razaoSocTomador", "Pneus & Cia n\u00ba 1"}}, true, 254, 18, "Pneus & Cia no 1  "},
        {"cancelled", {{"nf_CAN", "C"}, {"mot_can", "Erro de digitação"}}, true, 2366, 18,
         "Erro de digitacao "},
    };
    for (auto& c : casos) {
        // Each case builds a fresh dataset from the DSF base plus its own overrides.
        auto q = testes::rpsDataset(dsf(c.valores));
        const Texto r = layouts::registroR_DSF(q, 0, "15", "RPS", opcoes(c.calcTributos));
        EXPECT_EQ(r.size(), layouts::kTamanhoRegistroR) << c.nome;
        EXPECT_EQ(campo(r, c.pos, c.largura), c.esperado) << c.nome;
    }
}

// The lookups return the street or district type left-aligned to 10 positions. The inputs vary in
// case and surrounding spaces, and an empty input falls back to the default "RUA" or "BAIRRO".
TEST(RegistroR, StreetAndDistrictTables) {
    struct { const char32_t* entrada; const char* esperado; } ruas[] = {
        {U"RUA ", "RUELA"}, {U"R. ", "RUA"}, {U"av.", "AVENIDA"}, {U"  Rod ", "RODOVIA"},
        {U"RIO", "RIO"}, {U"TRAV", "TRAVESSA"}, {U"VALE", "VALE"}, {U"VIELA", "VILA"},
        {U"SITIO", "SITIO"}, {U"ALAMEDA", "RUA"}, {U"", "RUA"},
    };
    // Both sides are converted to UTF-8 so that a failure prints readable text.
    for (auto& c : ruas)
        EXPECT_EQ(layouts::paraUtf8(layouts::tipoLogradouroDSF(c.entrada)), layouts::paraUtf8(layouts::alinhaEsquerda(layouts::deUtf8(c.esperado), 10)))
            << c.esperado;
    // The district table yields "NÚCLEO" with its accent. The "district table cleaned" variation
    // expects "NUCLEO" in the R record, so the record strips accents after the lookup.
    struct { const char32_t* entrada; const char* esperado; } bairros[] = {
        {U"JARDIM", "JARDIM"}, {U"JD", "BAIRRO"}, {U"Chacara", "CHACARA"}, {U"HORTO", "HORTO"},
        {U"FAVELA", "FAVELA"}, {U"FAZENDA", "FAZENDA"}, {U"fa", "FAZENDA"}, {U"LOTEAM", "LOTEAMENTO"},
        {U"NUCLEO", "NÚCLEO"}, {U"PARQUE", "PARQUE"}, {U"ZONA", "ZONA"}, {U" VILA", "VILA"},
        {U"SITIO", "SITIO"}, {U"RESIDENCIAL", "RESID"}, {U"CENTRO", "BAIRRO"}, {U"", "BAIRRO"},
    };
    for (auto& c : bairros)
        EXPECT_EQ(layouts::paraUtf8(layouts::tipoBairroDSF(c.entrada)), layouts::paraUtf8(layouts::alinhaEsquerda(layouts::deUtf8(c.esperado), 10)))
            << c.esperado;
}

// Positions 82-122 hold the quantity (10), the unit value (15), the total (15) and the taxable
// flag (1). Example: quantity 3 and value 100.00 give a unit value of 3333 cents and a total of
// 10000. Quantity 2.5 keeps its decimal point, and 1234567.89 / 2.5 = 493827.156 becomes 49382716
// cents, rounded.
TEST(RegistroI, FieldsAndQuantities) {
    struct Caso {
        testes::Sobrescritas valores;
        std::string esperado;  // positions 82-122
    } casos[] = {
        {{}, "0000000002" "000000000075000" "000000000150000" "S"},
        {{{"qtde", 1.0}, {"VALOR", 99.99}}, "0000000001" "000000000009999" "000000000009999" "S"},
        {{{"qtde", 3.0}, {"VALOR", 100.0}, {"prodtrib", "N"}}, "0000000003" "000000000003333" "000000000010000" "N"},
        {{{"qtde", 2.5}, {"VALOR", 1234567.89}}, "00000002.5" "000000049382716" "000000123456789" "S"},
    };
    for (auto& c : casos) {
        // No DSF base here: the item record is built from the support dataset's defaults plus the
        // case's overrides.
        auto q = testes::rpsDataset(c.valores);
        const Texto i = layouts::registroI_DSF(q, 0);
        ASSERT_EQ(i.size(), layouts::kTamanhoRegistroI);
        // The type letter "I" is followed by the service and its complement, padded to 80.
        EXPECT_EQ(campo(i, 1, 81), "IMANUTENCAO DE EQUIPAMENTOS Contrato 12/2026" + brancos(37));
        EXPECT_EQ(campo(i, 82, 41), c.esperado);
    }
    // No clean-up on item records; the description is cut at 80.
    auto q = testes::rpsDataset({{"servico", "Recapagem"}, {"itemCompl", "nº 5 " + std::string(80, 'x')}});
    // The "º" survives because item records get no clean-up. The 16 positions read are the service
    // name plus the start of the complement.
    EXPECT_EQ(campo(layouts::registroI_DSF(q, 0), 2, 16), "Recapagem nº 5 x");
}

TEST(RPSDSF, OneRecordPerInvoiceThenItsItems) {
    auto q = testes::rpsLinhas({dsf({{"no_reg", "101"}, {"NO_RPS", 15.0}, {"servico", "A"}}),
                                 dsf({{"no_reg", "101"}, {"NO_RPS", 15.0}, {"servico", "B"}}),
                                 dsf({{"no_reg", "102"}, {"NO_RPS", 16.0}, {"servico", "C"}})});
    std::vector<std::string> texto, rps;
    std::string ultimo;
    // LoteTexto binds the three outputs by reference, so the writers append straight into these
    // locals.
    layouts::LoteTexto lote{texto, rps, ultimo};
    for (q.first(); !q.eof(); q.next())
        layouts::txtUberlandia(q, lote, opcoes(), q.fieldByName("NO_RPS").asString(), "123456", "Empresa", "RPS");
    ASSERT_EQ(texto.size(), 5u);
    std::string tipos;
    for (auto& l : texto) tipos += l[0];
    EXPECT_EQ(tipos, "RIIRI");
    // substr is 0-based: offset 154 is position 155, the RPS number.
    EXPECT_EQ(texto[0].substr(154, 12), "000000000015");
    EXPECT_EQ(texto[3].substr(154, 12), "000000000016");
    // Offset 1 is position 2, where the item description starts.
    EXPECT_EQ(texto[2].substr(1, 2), "B ");
    EXPECT_EQ(texto[4].substr(1, 2), "C ");
    // The DSF writer adds nothing to the RPS list, unlike the WebISS writers.
    EXPECT_TRUE(rps.empty());
    // ultimo ends with the number of the last invoice written.
    EXPECT_EQ(ultimo, "16");

    // The same RPS again writes no second "R" record.
    q.first();
    layouts::RPSDSF(q, lote, opcoes(), "15", "RPS");
    layouts::RPSDSF(q, lote, opcoes(), "15", "RPS");
    // Ten lines in all: the five already written, three from the first call and two from the
    // second, which repeats the number just written.
    EXPECT_EQ(texto.size(), 5u + 3u + 2u);
}

TEST(RPSDSF, ZeroQuantityStopsWithoutPartialRecords) {
    // The first row is valid and the second has quantity zero; the error has to name the service
    // of the offending row.
    auto q = testes::rpsLinhas({dsf({{"servico", "Recapagem"}}), dsf({{"qtde", 0.0}, {"servico", "Conserto"}})});
    std::vector<std::string> texto, rps;
    std::string ultimo;
    layouts::LoteTexto lote{texto, rps, ultimo};
    try {
        layouts::txtUberlandia(q, lote, opcoes(), "15");
        // Reached only if no exception was thrown.
        FAIL() << "no error";
    } catch (const layouts::ErroLayout& e) {
        EXPECT_NE(std::string(e.what()).find("Conserto"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("quantidade zero"), std::string::npos);
    }
    // Even the valid first row must leave nothing behind: the error is raised before any line is
    // appended or ultimo is set.
    EXPECT_TRUE(texto.empty());
    EXPECT_TRUE(ultimo.empty());
}

}  // namespace
