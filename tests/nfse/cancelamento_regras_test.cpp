// The fixed rules of a cancellation: codes per model, rejections, the
// confirmation summary.

#include <gtest/gtest.h>

#include "nfse/cancelamento.h"

using namespace rivazaza::nfse;

// Checks the fixed cancellation rules looked up by model name and the lines of the confirmation
// summary. The model name is matched without regard to case and the typed code is trimmed. A
// well-formed code outside the model's list gets the "invalid code" text. Empty, non-numeric or
// int-overflowing input gets the "invalid digit" text.
TEST(RegraCancelamento, CodigosAceitosERejeicoesPorModelo) {
    const std::string invalido = " Código de Cancelamento Inválido. \r Abortando o cancelando NFS_e ";
    const std::string digito = " Dígito Inválido. \r Abortando o cancelando NFS_e ";
    struct Caso {
        const char* modelo;
        const char* digitado;
        int aceito;  // 0: rejected
        std::string rejeicao;
    };
    const Caso casos[] = {
        {"ISSE", "3", 0, invalido},   {"isse", " 4 ", 4, ""},    {"ISSE", "1", 1, ""},
        {"WEBISS", "9", 9, ""},       {"WEBISS", "4", 0, invalido}, {"UDIGITAL", "3", 3, ""},
        {"UDIGITAL", "", 0, digito},  {"WEBISS", "1a", 0, digito}, {"WEBISS", "99999999999", 0, digito},
    };
    for (const auto& c : casos) {
        auto r = validaCodigoCancelamento(regraCancelamento(c.modelo), c.digitado);
        // Zero marks a rejected case, which works only because no case here expects code 0.
        if (c.aceito) {
            ASSERT_TRUE(r.codigo.has_value()) << c.modelo << " " << c.digitado;
            EXPECT_EQ(*r.codigo, c.aceito);
        } else {
            EXPECT_FALSE(r.codigo.has_value()) << c.modelo << " " << c.digitado;
            EXPECT_EQ(r.rejeicao, c.rejeicao) << c.modelo << " " << c.digitado;
        }
    }
    // The national reasons (cMotivo) and the justification of 15 to 255
    // characters the cancellation event carries.
    const RegraCancelamento nacional = regraCancelamento("NACIONAL");
    EXPECT_EQ(nacional.codigos, (std::vector<int>{1, 2, 9}));
    EXPECT_TRUE(nacional.pedeMotivo);
    EXPECT_EQ(nacional.motivoMinimo, 15u);
    EXPECT_EQ(nacional.motivoMaximo, 255u);
    EXPECT_FALSE(validaCodigoCancelamento(nacional, "3").codigo.has_value());
    EXPECT_TRUE(regraCancelamento("SIGISS").prompt.empty());
    EXPECT_TRUE(regraCancelamento("UDIGITAL").pedeMotivo);
    EXPECT_NE(regraCancelamento("WEBISS").prompt.find("9 - Outras"), std::string::npos);
    // Descriptions keep a trailing blank, and code 9 reads "Outros" even though the WEBISS prompt
    // lists "9 - Outras".
    EXPECT_EQ(descricaoCancelamento(9), "9 - Outros ");
    EXPECT_EQ(descricaoCancelamento(4), "4 - Duplicidade da nota ");
}

TEST(ConfirmacaoCancelamento, ValoresComoDinheiro) {
    DadosConfirmacao d{"15", "201", "ABC", "CLIENTE", "ARCOS", "MG", "Homologação", 100, 2};
    auto l = linhasConfirmacao(d);
    ASSERT_EQ(l.size(), 12u);
    EXPECT_EQ(l[0], " " + std::string(60, '*'));
    EXPECT_EQ(l[2], "       NFSe :201   Chave :ABC");
    // 100 and 2 print with a decimal comma and two cents, and exactly 19 blanks separate the two
    // amounts.
    EXPECT_EQ(l[7], " Valor NFSe :100,00" + std::string(19, ' ') + "Valor ISS :2,00");
    EXPECT_EQ(l[10], "              Ambiente :Homologação");

    // Five-digit totals and cents that four significant digits would cut.
    d.valor = 16640;
    d.iss = 122.45;
    // 16640 gains a dot as thousands separator, and 122.45 keeps both cents. The gap stays 19
    // blanks although both amounts are wider than before.
    EXPECT_EQ(linhasConfirmacao(d)[7], " Valor NFSe :16.640,00" + std::string(19, ' ') + "Valor ISS :122,45");
}
