#include "component/texto.h"

#include <cctype>

namespace rivazaza::component {

namespace {

// Windows-1252 0x80-0x9F; 0 marks the five unassigned codes (kept as C1).
constexpr char32_t kCp1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t deCp1252(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) {
        char32_t c = kCp1252[b - 0x80];
        return c ? c : static_cast<char32_t>(b);
    }
    return b;
}

// Decodes one UTF-8 sequence at i; returns false when malformed.
bool proximo(std::string_view s, std::size_t& i, char32_t& cp) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    int n = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 3;
        cp = b0 & 0x07;
    } else {
        return false;
    }
    if (i + static_cast<std::size_t>(n) >= s.size()) return false;
    for (int k = 1; k <= n; ++k) {
        auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(n) + 1;
    return true;
}

}  // namespace

bool utf8Valido(std::string_view s) {
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < s.size()) {
        if (!proximo(s, i, cp)) return false;
    }
    return true;
}

std::u32string textoLayoutParaUnicode(std::string_view entrada) {
    // One pass read as UTF-8; at the first byte that is not, the whole text
    // is read again as Windows-1252.
    std::u32string out(entrada.size(), U'\0');
    std::size_t n = 0, i = 0;
    char32_t cp = 0;
    while (i < entrada.size()) {
        auto b = static_cast<unsigned char>(entrada[i]);
        if (b < 0x80) {
            out[n++] = b;
            ++i;
        } else if (proximo(entrada, i, cp)) {
            out[n++] = cp <= 0xFF ? deCp1252(static_cast<unsigned char>(cp)) : cp;
        } else {
            n = 0;
            for (char c : entrada) out[n++] = deCp1252(static_cast<unsigned char>(c));
            break;
        }
    }
    out.resize(n);
    return out;
}

std::string utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string paraUtf8(std::string_view s) {
    if (utf8Valido(s)) return std::string(s);
    std::u32string u;
    u.reserve(s.size());
    for (char c : s) u.push_back(deCp1252(static_cast<unsigned char>(c)));
    return utf8(u);
}

std::string apara(std::string_view s) {
    auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t a = 0, b = s.size();
    while (a < b && branco(s[a])) ++a;
    while (b > a && branco(s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

bool soDigitos(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string semZerosEsquerda(std::string_view d) {
    std::size_t i = 0;
    while (i + 1 < d.size() && d[i] == '0') ++i;
    return std::string(d.substr(i));
}

std::string somenteDigitos(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c >= '0' && c <= '9') out.push_back(c);
    }
    return out;
}

std::string escalaParaDecimal(std::string_view digitos, int casas, int minCasas) {
    std::string d = semZerosEsquerda(digitos.empty() ? std::string_view("0") : digitos);
    while (static_cast<int>(d.size()) <= casas) d.insert(d.begin(), '0');
    std::string inteiro = d.substr(0, d.size() - static_cast<std::size_t>(casas));
    std::string frac = d.substr(d.size() - static_cast<std::size_t>(casas));
    while (static_cast<int>(frac.size()) > minCasas && frac.back() == '0') frac.pop_back();
    return frac.empty() ? inteiro : inteiro + "." + frac;
}

std::string centavosParaDecimal(std::string_view digitos) {
    return escalaParaDecimal(digitos, 2, 2);
}

std::string paraMaiusculas(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string hex(const unsigned char* dados, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kHex[dados[i] >> 4]);
        out.push_back(kHex[dados[i] & 0x0F]);
    }
    return out;
}

}  // namespace rivazaza::component
