#pragma once
// Small text helpers of the follow-up, query and cancellation routines.

#include <string>

namespace rivazaza::nfse::local {

inline std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
    return s.substr(a, b - a);
}

// ASCII upper case (model names).
inline std::string maiusculas(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Number of characters of a UTF-8 text.
inline std::size_t comprimento(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

inline std::string trocaBarras(std::string s) {
    std::string r;
    for (char c : s) r += (c == '|') ? '\r' : c;
    return r;
}

}  // namespace rivazaza::nfse::local
