#pragma once
// Text helpers for the fixed-width municipal text files and the notices.
// Upper-casing here changes only the ASCII letters a to z. Texts are UTF-8
// in memory; "character" means one Unicode code point.

#include <string>
#include <string_view>
#include <vector>

namespace rivazaza::util {

// The text with a-z changed to A-Z; every other character unchanged.
std::string maiusculas(std::string_view s);
// The text with A-Z changed to a-z; every other character unchanged.
std::string minusculas(std::string_view s);

// Leading and trailing characters up to code 32 removed.
std::string trim(std::string_view s);
std::string trimEsquerda(std::string_view s);
std::string trimDireita(std::string_view s);

// Number of characters (code points) of a UTF-8 text.
std::size_t comprimento(std::string_view s);
// The first n characters (code points) of a UTF-8 text.
std::string primeiros(std::string_view s, std::size_t n);

// The last n characters; the whole text when it is not longer than n.
std::string direita(std::string_view s, int n);
// n copies of the character; empty for n <= 0. The character may be any
// UTF-8 sequence of one code point.
std::string repeteCaracter(std::string_view caractere, int n);
std::string repeteCaracter(char caractere, int n);
// Cut to the first n characters, trim; then blanks in front up to n.
std::string alinhaDireita(std::string_view s, int n);
// Cut to n, trim, blanks behind up to n, cut to n: always n characters.
std::string alinhaEsquerda(std::string_view s, int n);
// Trim, then insert the digit at the front while shorter than n.
std::string preencheEsquerda(std::string_view s, int n, int digito);
// The text without any occurrence of the character.
std::string tiraCaracter(std::string_view s, std::string_view caractere);
// Every occurrence of the character replaced by `troca` (may be empty or
// longer than one character).
std::string trocaCaracter(std::string_view s, std::string_view caractere, std::string_view troca);
// Accented Latin letters replaced by their plain forms (48-character table).
std::string tiraAcentos(std::string_view s);
// For the municipal text files: tiraAcentos, then the cleaning table
// (line breaks and tabs become blanks, ordinals become letters, ...).
std::string limpaTexto(std::string_view s);

// Every "|" replaced by a carriage return (component messages).
std::string trocaBarraPorCR(std::string_view s);
// Splits at "\r\n", "\n" or "\r" (a final line end adds no empty line).
std::vector<std::string> linhas(std::string_view s);
// True when the trimmed text is empty.
inline bool vazio(std::string_view s) { return trim(s).empty(); }

}  // namespace rivazaza::util

namespace rivazaza::util {
// Upper / lower case with the locale's rules for the Latin letters of
// Windows-1252 (accented letters included: "ã" <-> "Ã"); other characters
// unchanged.
std::string caixaAlta(std::string_view s);
std::string caixaBaixa(std::string_view s);
}  // namespace rivazaza::util
