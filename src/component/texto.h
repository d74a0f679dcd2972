#pragma once
// Text helpers of the component: code pages, fixed-width fields, amounts.

#include <cstdint>
#include <string>
#include <string_view>

namespace rivazaza::component {

// The batch text arrives as the file's bytes, each byte as the character of
// the same code, in UTF-8 (or as the raw Windows-1252 bytes). Returns the
// text as Unicode code points with bytes 0x80-0x9F read as Windows-1252.
std::u32string textoLayoutParaUnicode(std::string_view entrada);

// UTF-8 of code points; invalid ones become U+FFFD.
std::string utf8(std::u32string_view s);

// True when the bytes are well-formed UTF-8.
bool utf8Valido(std::string_view s);

// UTF-8 of a text that may be raw Windows-1252 (when it is not valid UTF-8).
std::string paraUtf8(std::string_view s);

std::string apara(std::string_view s);          // trims blanks, tabs, CR, LF
bool soDigitos(std::string_view s);             // non-empty and only 0-9
std::string semZerosEsquerda(std::string_view digitos);  // "000" -> "0"
std::string somenteDigitos(std::string_view s); // keeps 0-9 only

// "000000000012345" (cents) -> "123.45"
std::string centavosParaDecimal(std::string_view digitos);
// integer value scaled by 10^casas -> decimal text with at least minCasas
// fraction digits and no trailing zeros beyond them ("05000",4,2 -> "0.50")
std::string escalaParaDecimal(std::string_view digitos, int casas, int minCasas);

std::string paraMaiusculas(std::string s);
std::string hex(const unsigned char* dados, std::size_t n);

}  // namespace rivazaza::component
