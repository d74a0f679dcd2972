#include "util/cp1252.h"

#include "util/utf8.h"

namespace rivazaza::util {

namespace {
constexpr char32_t tabela80[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Decodes one UTF-8 sequence at s[i]; returns the length, 0 when invalid.
std::size_t sequencia(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n = 0;
    char32_t v = 0;
    char32_t minimo = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        v = c & 0x1F;
        minimo = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        v = c & 0x0F;
        minimo = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        v = c & 0x07;
        minimo = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    if (v < minimo || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    cp = v;
    return n;
}
}  // namespace

char32_t caractereCp1252(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return tabela80[byte - 0x80];
    return byte;
}

std::u32string decodificaUtf8(std::string_view s) {
    std::u32string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = sequencia(s, i, cp);
        if (n == 0) {
            r.push_back(caractereCp1252(static_cast<unsigned char>(s[i])));
            ++i;
        } else {
            r.push_back(cp);
            i += n;
        }
    }
    return r;
}

void anexaUtf8(std::string& d, char32_t cp) {
    if (cp < 0x80) {
        d.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        d.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        d.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        d.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        d.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        d.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        d.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        d.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        d.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        d.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string codificaUtf8(std::u32string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char32_t c : s) anexaUtf8(r, c);
    return r;
}

std::string cp1252ParaUtf8(std::string_view bytes) {
    std::string r;
    r.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) anexaUtf8(r, caractereCp1252(static_cast<unsigned char>(c)));
    return r;
}

std::string utf8ParaCp1252(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    for (char32_t cp : decodificaUtf8(texto)) {
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            r.push_back(static_cast<char>(cp));
            continue;
        }
        char b = '?';
        for (int k = 0; k < 32; ++k) {
            if (tabela80[k] == cp) {
                b = static_cast<char>(0x80 + k);
                break;
            }
        }
        r.push_back(b);
    }
    return r;
}

bool utf8Valido(std::string_view texto) {
    for (std::size_t i = 0; i < texto.size();) {
        char32_t cp = 0;
        std::size_t n = sequencia(texto, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace rivazaza::util
