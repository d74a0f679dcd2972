#include <gtest/gtest.h>

#include "output/extenso.h"

using namespace rivazaza::output;

TEST(ValorPorExtenso, Maiusculas) {
    struct Caso {
        double valor;
        const char* texto;
    } casos[] = {
        {0, "ZERO REAIS"},
        {1, "UM REAL"},
        {0.01, "UM CENTAVO DE REAL"},
        {0.35, "TRINTA E CINCO CENTAVOS DE REAL"},
        {10, "DEZ REAIS"},
        {14, "CATORZE REAIS"},
        {100, "CEM REAIS"},
        {101.10, "CENTO E UM REAIS E DEZ CENTAVOS"},
        {1000000, "UM MILHÃO DE REAIS"},
        {10000000, "DEZ MILHÕES DE REAIS"},
        {2000000, "DOIS MILHÕES REAIS"},
        {1234.56, "UM MIL E DUZENTOS E TRINTA E QUATRO REAIS E CINQUENTA E SEIS CENTAVOS"},
        {1001001, "UM MILHÃO, UM MIL E UM REAIS"},
        {1000000000, "UM BILHÃO DE REAIS"},
        {2003000500.01, "DOIS BILHÕES, TRES MILHÕES E QUINHENTOS REAIS E UM CENTAVO"},
    };
    for (const auto& c : casos) {
        TValorPorExtenso v;
        v.setValor(c.valor);
        EXPECT_EQ(v.Texto(), c.texto) << c.valor;
    }
}

TEST(ValorPorExtenso, PropriedadesERotulo) {
    TValorPorExtenso v;
    std::string rotulo = "DEZ REAIS";
    v.setLabelAssociado(&rotulo);
    EXPECT_EQ(rotulo, "ZERO REAIS");
    v.setValor(2000000);
    v.setTipoDoTexto(TValorPorExtenso::TTipoTexto::ttMinuscula);
    EXPECT_EQ(rotulo, "dois milhões reais");
    v.setMoedaNoPlural("dólares");
    EXPECT_EQ(v.Texto(), "dois milhões dólares");
    EXPECT_THROW(v.setValor(-1), std::invalid_argument);
    EXPECT_EQ(v.Valor(), 2000000);
    EXPECT_EQ(rotulo, "dois milhões dólares");
}

TEST(Extenso, FuncaoDoRelatorio) {
    struct Caso {
        double valor;
        const char* texto;
    } casos[] = {
        {100, "cem reais"},
        {2000, "dois mil reais"},
        {100000, "cem mil  reais"},  // only the first double blank is reduced
        {1.01, "um real e um centavo"},
        {0.5, "cinqüenta centavos"},
        {14, "quatorze reais"},
        {3, "três reais"},
        {150, " cento e cinqüenta reais"},
        {1000000, "um milhão reais"},
        {2500000000, "dois bilhões quinhentos milhões  reais"},
    };
    for (const auto& c : casos) EXPECT_EQ(Extenso(c.valor), c.texto) << c.valor;
    EXPECT_THROW(Extenso(0.005), std::range_error);
    EXPECT_THROW(Extenso(4294967296.0), std::range_error);
    try {
        Extenso(0.005);
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "0.005 Valor fora da faixa 0.01..4294967295.99");
    }
}

TEST(Extenso, FuncaoDoDemonstrativo) {
    struct Caso {
        double valor;
        const char* texto;
    } casos[] = {
        {0, "zero"},
        {1, "um real"},
        {1000000, "um milhão de reais"},
        {2.5, "dois reais e cinquenta centavos"},
        {1001, "um mil, um reais"},
        {0.01, "um centavo"},
        {123456.78, "cento e vinte e três mil, quatrocentos e cinquenta e seis reais e setenta e oito centavos"},
        {2000000000000.0, "dois trilhões de reais"},
        {1e15, "Erro: valor superior a 999 trilhões."},
    };
    for (const auto& c : casos) EXPECT_EQ(valorPorExtenso(c.valor), c.texto) << c.valor;
}
