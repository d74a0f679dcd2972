#pragma once
// Fixed-width field kinds of the municipal text lines, and the text helpers
// they need. Lines are built as sequences of Unicode code points (one code
// point = one character of the line), stored as UTF-8 in the batch's line
// list and written to the file in Windows-1252.
//
// Kind    | rule
// X(n)    | first n characters, trimmed at both ends, blank-padded right to n
// R(n)    | first n characters; (n - length of those) blanks, then them trimmed
// 9(n)    | number rounded to a whole number, zero-padded left to n
//         | (a negative value gets its zeros before the "-", as "00-5")
// V(n)    | amount in whole cents (rounded half away from zero) as 9(n)
// V*(n)   | as V(n), zero when the tax amounts are switched off (CALC_TRIB "N")
// T(n)    | a text read as a number, as 9(n)
// Q(10)   | the text trimmed, "0" in front until it has 10 characters
// M(15)   | an amount in cents (two decimals), as 9(15)
// P(6)    | a rate x 10000, as 9(6)

#include <cstdint>
#include <string>
#include <string_view>

#include "data/dataset.h"

namespace rivazaza::layouts {

using Texto = std::u32string;

// UTF-8 <-> code points (invalid bytes become U+FFFD).
Texto deUtf8(std::string_view s);
std::string paraUtf8(const Texto& t);
// Windows-1252 <-> UTF-8. Characters without a Windows-1252 byte become "?".
std::string utf8ParaCp1252(std::string_view s);
std::string cp1252ParaUtf8(std::string_view s);

Texto alinhaEsquerda(const Texto& t, std::size_t n);  // X(n)
Texto alinhaDireita(const Texto& t, std::size_t n);   // R(n)
Texto zerosEsquerda(std::int64_t valor, std::size_t n);  // 9(n) of a whole number
Texto numero(double valor, std::size_t n);            // 9(n): rounded first
Texto centavos(double valor, std::size_t n);          // V(n)
Texto preencheEsquerda(const Texto& t, std::size_t n, char32_t c);  // Q(n)
Texto brancos(std::size_t n);
Texto trim(const Texto& t);
Texto trimEsquerda(const Texto& t);
// Removes every occurrence of the characters of `quais`.
Texto tiraCaracteres(const Texto& t, std::u32string_view quais);
// ASCII upper case (a-z only).
Texto maiusculas(const Texto& t);

// Accent table: "áéí...ÃÕÑÇ" -> "aei...AONC", character by character.
Texto tiraAcentos(const Texto& t);
// The final clean-up of a line: tiraAcentos, then the cleaning table
// (tab/LF/CR, "`", "£", "´" -> blank; "§" S; "ª" a; "°" o; "º" o; "Å" A;
// "ø" 0; "ƒ" A; "‡" ç; "€" C). Empty stays empty.
Texto limpaTexto(const Texto& t);

// Cents of an amount (rounded half away from zero).
std::int64_t emCentavos(double valor);

// A column of the current row read as text / number.
Texto texto(const dados::Dataset& q, std::size_t linha, const std::string& coluna);
double valorNumerico(const dados::Dataset& q, std::size_t linha, const std::string& coluna);

}  // namespace rivazaza::layouts
