/*
 * Checks the UTF-8 text helpers: alignment and padding by character count, substitution, case
 * change, accent removal and cleanup, line splitting, and Windows-1252 conversion.
 */
#include <gtest/gtest.h>

#include "util/cp1252.h"
#include "util/texto.h"

namespace u = rivazaza::util;

TEST(Texto, AlinhamentoEPreenchimento) {
    EXPECT_EQ(u::alinhaEsquerda("ab", 5), "ab   ");
    // "  abcdefg" is cut to four characters ("  ab"), trimmed to "ab", and padded to "ab  ".
    EXPECT_EQ(u::alinhaEsquerda("  abcdefg", 4), "ab  ");  // cut first, then trimmed and padded
    EXPECT_EQ(u::alinhaEsquerda("ação", 6), "ação  ");    // widths count characters, not bytes
    EXPECT_EQ(u::alinhaDireita("abcdefg", 3), "abc");
    EXPECT_EQ(u::alinhaDireita("ab", 5), "   ab");
    // A field with trailing blanks (as DBF text comes) still fills the width.
    EXPECT_EQ(u::alinhaDireita("ab  ", 5), "   ab");
    EXPECT_EQ(u::preencheEsquerda(" 42 ", 5, 0), "00042");
    // Padding does not cut input that is already longer than the width.
    EXPECT_EQ(u::preencheEsquerda("123456", 3, 0), "123456");
    EXPECT_EQ(u::direita("abcdef", 2), "ef");
    EXPECT_EQ(u::direita("ab", 5), "ab");
    EXPECT_EQ(u::direita("coração", 3), "ção");
    EXPECT_EQ(u::repeteCaracter('x', 3), "xxx");
    // A negative count gives an empty string.
    EXPECT_EQ(u::repeteCaracter('x', -1), "");
}

TEST(Texto, TrocaETiraCaracter) {
    // The replacement may be longer than the text it replaces.
    EXPECT_EQ(u::trocaCaracter("a.b.c.", ".", "<>"), "a<>b<>c<>");
    EXPECT_EQ(u::trocaCaracter("a.b", ".", ""), "ab");
    EXPECT_EQ(u::tiraCaracter("12.345.678/0001-90", "."), "12345678/0001-90");
    EXPECT_EQ(u::trocaBarraPorCR("linha1|linha2|"), "linha1\rlinha2\r");
}

TEST(Texto, CaixaSoAsciiOuComAcentos) {
    // maiusculas changes ASCII letters only. caixaAlta and caixaBaixa also change accented
    // letters.
    EXPECT_EQ(u::maiusculas("ação udigital"), "AçãO UDIGITAL");
    EXPECT_EQ(u::caixaAlta("milhão, três"), "MILHÃO, TRÊS");
    EXPECT_EQ(u::caixaBaixa("BILHÕES É"), "bilhões é");
}

TEST(Texto, TiraAcentosELimpaTexto) {
    EXPECT_EQ(u::tiraAcentos("áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇ"),
              "aeiouaeiouaeiouaeiouaoncAEIOUAEIOUAEIOUAEIOUAONC");
    struct Caso {
        const char* entrada;
        const char* saida;
    } casos[] = {
        {"", ""},
        {"linha\r\nnova\tcol", "linha  nova col"},
        {"Nº 5", "No 5"},            // masculine ordinal
        {"1ª via", "1a via"},
        {"§2 `x´ £", "S2  x   "},
        {"25°C", "25oC"},
        {"Åø", "A0"},
        {"ƒ‡€", "AçC"},              // double dagger becomes ç after the accents are gone
        {"São João", "Sao Joao"},
    };
    for (const auto& c : casos) EXPECT_EQ(u::limpaTexto(c.entrada), c.saida) << c.entrada;
}

TEST(Texto, Linhas) {
    // CRLF, CR and LF each end a line, and a final break adds no empty entry.
    EXPECT_EQ(u::linhas("a\r\nb\rc\nd\r\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // An empty line between two breaks is kept.
    EXPECT_EQ(u::linhas("a\r\n\r\nb"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(Cp1252, IdaEVolta) {
    std::string todos;
    for (int b = 1; b < 256; ++b) todos.push_back(static_cast<char>(b));
    // Every byte value from 1 to 255 survives the trip to UTF-8 and back.
    EXPECT_EQ(u::utf8ParaCp1252(u::cp1252ParaUtf8(todos)), todos);
    EXPECT_EQ(u::cp1252ParaUtf8("\x80\xe7\xe3"), "€çã");
    EXPECT_EQ(u::utf8ParaCp1252("€ção"), "\x80\xe7\xe3o");
    EXPECT_EQ(u::utf8ParaCp1252("日本"), "??");      // no Windows-1252 byte
    EXPECT_EQ(u::utf8ParaCp1252("a\xe7z"), "a\xe7z");  // invalid UTF-8 passes as is
    EXPECT_TRUE(u::utf8Valido("ação"));
    EXPECT_FALSE(u::utf8Valido("a\xe7\xe3o"));
}
