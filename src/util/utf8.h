#pragma once
// UTF-8 code-point decoding and encoding used by the text helpers. Bytes that
// are not valid UTF-8 decode as the Windows-1252 character of that byte, so
// no text is ever lost.

#include <string>
#include <string_view>

namespace rivazaza::util {

std::u32string decodificaUtf8(std::string_view s);
void anexaUtf8(std::string& destino, char32_t cp);
std::string codificaUtf8(std::u32string_view s);
// The Windows-1252 character of a byte (bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D
// map to the C1 control of the same value).
char32_t caractereCp1252(unsigned char byte);

}  // namespace rivazaza::util
