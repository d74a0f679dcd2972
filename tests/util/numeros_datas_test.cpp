/*
 * Checks number formatting and the Data helpers with fixed inputs and expected strings or dates.
 * The number tests cover zero-padded widths, text turned into fixed-digit integers, cents, and
 * Brazilian currency. The date tests cover text pieces, month bounds, day counts, parsing and
 * validation.
 */
#include <gtest/gtest.h>

#include <utility>

#include "util/datas.h"
#include "util/numeros.h"

namespace u = rivazaza::util;
using rivazaza::dados::Data;

TEST(Numeros, ZerosEsquerda) {
    // The width counts the decimal point: "12.50" has five characters, so one zero is added to
    // reach six.
    EXPECT_EQ(u::zerosEsquerda(6, 2, 12.5), "012.50");
    // Zeros go before the minus sign.
    EXPECT_EQ(u::zerosEsquerda(4, 0, -5), "00-5");
    // A value wider than the width is not cut.
    EXPECT_EQ(u::zerosEsquerda(3, 0, 12345), "12345");
    EXPECT_EQ(u::zerosEsquerda(5, 2, 1.005), "01.01");  // half away from zero, no binary noise
    EXPECT_EQ(u::zerosEsquerda(4, 1, -0.01), "00.0");   // no "-0"
}

TEST(Numeros, FormataNumeroECentavos) {
    // 1234.5 with two decimals becomes 123450, padded on the left to 15 digits.
    EXPECT_EQ(u::formataNumero("1234.5", 15, 2), "000000000123450");
    EXPECT_EQ(u::formataNumero("1.234,5", 15, 2), "000000000123450");  // regional form
    EXPECT_EQ(u::formataNumero(" 7 ", 4, 0), "0007");
    EXPECT_THROW(u::formataNumero("12a", 4, 0), std::invalid_argument);
    EXPECT_THROW(u::formataNumero("", 4, 0), std::invalid_argument);
    EXPECT_EQ(u::centavos(1234.56, 10), "0000123456");
    // 0.1 + 0.2 is slightly above 0.3 in binary and still gives 30 cents.
    EXPECT_EQ(u::centavos(0.1 + 0.2, 4), "0030");
    EXPECT_EQ(u::centavos(12.345, 6), "001235");  // more than two decimals: nearest cent
    EXPECT_EQ(u::centavos(0, 3), "000");
}

TEST(Numeros, Moeda) {
    const std::pair<double, const char*> casos[] = {
        {16640, "16.640,00"}, {122.45, "122,45"},        {0, "0,00"},          {0.05, "0,05"},
        {999.999, "1.000,00"}, {1234567.891, "1.234.567,89"}, {-1234.5, "-1.234,50"}, {-0.001, "0,00"},
        {0.1 + 0.2, "0,30"},
    };
    // Dots group thousands and a comma marks decimals. -0.001 rounds to zero and shows no sign.
    for (const auto& [v, esperado] : casos) EXPECT_EQ(u::moeda(v), esperado) << v;
}

TEST(Datas, Pedacos) {
    Data d{2013, 2, 1};
    EXPECT_EQ(u::dataTexto(d), "01/02/2013");
    EXPECT_EQ(u::diaData(d), "01");
    EXPECT_EQ(u::mesData(d), "02");
    EXPECT_EQ(u::anoData(d), "2013");
    EXPECT_EQ(u::primeiroDiaMes(Data{2024, 2, 17}), (Data{2024, 2, 1}));
    EXPECT_EQ(u::ultimoDiaMes(Data{2024, 2, 17}), (Data{2024, 2, 29}));
    EXPECT_EQ(u::ultimoDiaMes(Data{2023, 2, 1}), (Data{2023, 2, 28}));
    EXPECT_EQ(u::ultimoDiaMes(Data{2023, 12, 5}), (Data{2023, 12, 31}));
    // 31 days to 31 Jan, then 29 more to 29 Feb 2024, then one more to 1 Mar, gives 61.
    EXPECT_EQ(u::diasEntre(Data{2023, 12, 31}, Data{2024, 3, 1}), 61);
    EXPECT_EQ(u::somaDias(Data{2024, 12, 31}, 1), (Data{2025, 1, 1}));
}

TEST(Datas, LeData) {
    EXPECT_EQ(u::leData("31/12/2015 10:00:00"), (Data{2015, 12, 31}));
    // Single-digit fields are accepted, and the two-digit year 13 becomes 2013.
    EXPECT_EQ(u::leData("1/2/13"), (Data{2013, 2, 1}));
    // An impossible day gives an empty result, not an exception.
    EXPECT_FALSE(u::leData("31/02/2015"));
    EXPECT_FALSE(u::leData("2015-12-31"));
    EXPECT_FALSE(u::leData(""));
}

TEST(Datas, ValidaData) {
    EXPECT_TRUE(u::validaData("010213"));  // 01/02/1913
    EXPECT_TRUE(u::validaData("01/02/13"));
    EXPECT_TRUE(u::validaData("29022024"));
    EXPECT_FALSE(u::validaData("310213"));
    EXPECT_FALSE(u::validaData("0102133"));
    EXPECT_FALSE(u::validaData("29022023"));
    // Non-digits throw instead of returning false.
    EXPECT_THROW(u::validaData("ab/cd/efgh"), std::invalid_argument);
}
