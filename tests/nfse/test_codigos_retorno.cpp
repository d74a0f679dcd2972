// Result-code texts: both variants, the codes only one of them lists, the
// caller's fallback.

#include <gtest/gtest.h>

#include "nfse/codigos_retorno.h"

using namespace rivazaza::nfse;

namespace {

// Checks textoRetorno, which maps a result code to its text under one VarianteRetorno and returns
// an empty optional when that variant has no text for the code. textoRetornoOu substitutes the
// caller's fallback in that case. The first test pins exact texts per variant; the second walks a
// fixed list of codes and requires each to have some text, plus the leading character of the
// consulta texts.
TEST(CodigosRetorno, TextsOfBothVariants) {
    // The expected strings must match byte for byte, including leading spaces, tabs and unbalanced
    // parentheses. In these cases situacao and consultaPorRps always return a text, the generic
    // one for codes they do not list (5000, 5020, 4999), while consulta returns nullopt for codes
    // it lacks, e.g. 5701, 5014, 7001 and 9999.
    struct { int codigo; VarianteRetorno v; std::optional<std::string> esperado; } casos[] = {
        {5004, VarianteRetorno::situacao, "Falha na conexão: (Causa provável: método não permitido)."},
        {5004, VarianteRetorno::consulta, " Falha na conexão (Causa provável: método não permitido)."},
        {5006, VarianteRetorno::consulta,
         " Falha na conexão (Causa provável: Time-Out, o WS não respondeu a solicitação no tempo estabelecido: [{1:0}])."},
        {5202, VarianteRetorno::consulta, " Ocorreu um erro de validação do XML do arquivo WSNFSE.xml: [{0:0}]\tDLL"},
        {5103, VarianteRetorno::consulta, " Tag xMotivo inexistente na mensagem de retorno.\t"},
        {5012, VarianteRetorno::consulta, " Falha na conexão (Causa provável: Versão do SOAP não suportada."},
        {5204, VarianteRetorno::consulta, " Arquivo WSNFSE.XML com a URL do WS não localizado. "},
        {5020, VarianteRetorno::consulta, " A mensagem XML é inválida."},
        {5020, VarianteRetorno::situacao, "Erro ainda nao customizado pela DLL"},
        {5701, VarianteRetorno::situacao, "O lote não é um XML válido."},
        {5701, VarianteRetorno::consulta, std::nullopt},
        {7001, VarianteRetorno::consulta, std::nullopt},
        {5014, VarianteRetorno::consulta, std::nullopt},
        {5014, VarianteRetorno::situacao, "Falha na conexão: (Causa provável: Web Service não consumido, falha desconhecida)."},
        {7002, VarianteRetorno::consulta, std::nullopt},
        {7002, VarianteRetorno::consultaPorRps, "O CNPJ informado tem tamanho diferente de 14 [tamanho do CNPJ informado]."},
        {7006, VarianteRetorno::consultaPorRps, "O tipo de ambiente informado é inválido."},
        {5019, VarianteRetorno::consultaPorRps, " O município não oferece o WS."},
        {4999, VarianteRetorno::consultaPorRps, "Erro ainda nao customizado pela DLL"},
        {5000, VarianteRetorno::situacao, "Erro ainda nao customizado pela DLL"},
        {9999, VarianteRetorno::consulta, std::nullopt},
    };
    // The whole optional is compared, so a case expecting nullopt fails if any text comes back.
    for (auto& c : casos) EXPECT_EQ(textoRetorno(c.v, c.codigo), c.esperado) << c.codigo;
    // 5014 has no consulta text, so the fallback comes back unchanged.
    EXPECT_EQ(textoRetornoOu(VarianteRetorno::consulta, 5014, kLoteEmProcessamento5014), kLoteEmProcessamento5014);
    // 5001 does have a consulta text, so "x" is ignored. The 20-byte prefix ends on "(" because ã
    // takes two bytes in UTF-8: 1 space + 5 + 1 + 2 + 1 + 7 bytes for "conexão" + 1 space + 1.
    EXPECT_EQ(textoRetornoOu(VarianteRetorno::consulta, 5001, "x").substr(0, 20), " Falha na conexão (");
}

TEST(CodigosRetorno, EveryListedCodeHasATextInSomeVariant) {
    // Blocks 5001–5020, 5101–5105, 5201–5205, 5601–5606 and 5701–5703, plus three codes from 7000
    // up.
    const int codigos[] = {5001, 5002, 5003, 5004, 5005, 5006, 5007, 5008, 5009, 5010, 5011, 5012, 5013, 5014,
                           5015, 5016, 5017, 5018, 5019, 5020, 5101, 5102, 5103, 5104, 5105, 5201, 5202, 5203,
                           5204, 5205, 5601, 5602, 5603, 5604, 5605, 5606, 5701, 5702, 5703, 7001, 7002, 7006};
    for (int c : codigos) {
        // Dereferenced without a check, so situacao must return a value for every listed code.
        const auto s = *textoRetorno(VarianteRetorno::situacao, c);
        const auto q = textoRetorno(VarianteRetorno::consulta, c);
        // A code passes if situacao gives something other than the generic text, or if consulta
        // gives any text.
        EXPECT_TRUE(s != kErroNaoCustomizado || q) << c;
        if (q) {
            // Consulta texts start with a space below 7000 and with 'O' from 7000 up.
            EXPECT_EQ(q->front(), c >= 7000 ? 'O' : ' ') << c;
        }
    }
}

}  // namespace
