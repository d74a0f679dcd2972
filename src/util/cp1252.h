#pragma once
// Windows-1252 <-> UTF-8. INI files, text layouts and the event log are kept
// in Windows-1252; text in memory is UTF-8.

#include <string>
#include <string_view>

namespace rivazaza::util {

// Every byte becomes its Windows-1252 character (the five unassigned bytes
// 0x81, 0x8D, 0x8F, 0x90, 0x9D map to the C1 controls of the same value).
std::string cp1252ParaUtf8(std::string_view bytes);
// Characters without a Windows-1252 byte become "?"; invalid UTF-8 bytes are
// taken as Windows-1252 bytes already (so the conversion never fails).
std::string utf8ParaCp1252(std::string_view texto);
// True when the text is valid UTF-8.
bool utf8Valido(std::string_view texto);

}  // namespace rivazaza::util
