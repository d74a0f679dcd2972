#include "layouts/campos.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace rivazaza::layouts {

namespace {

// Code points of the Windows-1252 bytes 0x80-0x9F (the five bytes without a
// character map to the C1 control of the same code, as Windows does).
constexpr std::array<char32_t, 32> kCp1252Alto{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void anexaUtf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool ehBranco(char32_t c) { return c <= 32; }

const Texto kComAcento = U"áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇ";
const Texto kSemAcento = U"aeiouaeiouaeiouaeiouaoncAEIOUAEIOUAEIOUAEIOUAONC";

}  // namespace

Texto deUtf8(std::string_view s) {
    Texto r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            r += c;
            ++i;
            continue;
        }
        int n = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) {
            r += 0xFFFD;
            ++i;
            continue;
        }
        char32_t v = n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (int k = 1; k <= n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((d & 0xC0) != 0x80) { ok = false; break; }
            v = (v << 6) | (d & 0x3F);
        }
        if (!ok) { r += 0xFFFD; ++i; continue; }
        r += v;
        i += static_cast<std::size_t>(n) + 1;
    }
    return r;
}

std::string paraUtf8(const Texto& t) {
    std::string s;
    s.reserve(t.size() + t.size() / 8);
    for (char32_t c : t) anexaUtf8(s, c);
    return s;
}

std::string utf8ParaCp1252(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char32_t c : deUtf8(s)) {
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            r += static_cast<char>(c);
            continue;
        }
        char b = '?';
        for (std::size_t i = 0; i < kCp1252Alto.size(); ++i)
            if (kCp1252Alto[i] == c) { b = static_cast<char>(0x80 + i); break; }
        r += b;
    }
    return r;
}

std::string cp1252ParaUtf8(std::string_view s) {
    std::string r;
    r.reserve(s.size() + s.size() / 8);
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        anexaUtf8(r, c >= 0x80 && c < 0xA0 ? kCp1252Alto[c - 0x80] : char32_t(c));
    }
    return r;
}

Texto trim(const Texto& t) {
    std::size_t a = 0, b = t.size();
    while (a < b && ehBranco(t[a])) ++a;
    while (b > a && ehBranco(t[b - 1])) --b;
    return t.substr(a, b - a);
}

Texto trimEsquerda(const Texto& t) {
    std::size_t a = 0;
    while (a < t.size() && ehBranco(t[a])) ++a;
    return t.substr(a);
}

Texto brancos(std::size_t n) { return Texto(n, U' '); }

Texto alinhaEsquerda(const Texto& t, std::size_t n) {
    Texto r = trim(t.substr(0, n));
    r.resize(n, U' ');
    return r;
}

Texto alinhaDireita(const Texto& t, std::size_t n) {
    Texto corte = t.substr(0, n);
    return brancos(n - corte.size()) + trim(corte);
}

Texto zerosEsquerda(std::int64_t valor, std::size_t n) {
    std::string s = std::to_string(valor);
    if (s.size() < n) s.insert(0, n - s.size(), '0');
    return Texto(s.begin(), s.end());
}

Texto numero(double valor, std::size_t n) {
    if (!std::isfinite(valor)) valor = 0;
    return zerosEsquerda(static_cast<std::int64_t>(std::llround(valor)), n);
}

std::int64_t emCentavos(double valor) {
    if (!std::isfinite(valor)) return 0;
    // The tables keep amounts in decimal; the small nudge keeps 0.125 (held
    // as 0.12499999...) rounding the way the decimal value does.
    double c = valor * 100.0;
    c += c >= 0 ? 1e-7 : -1e-7;
    return static_cast<std::int64_t>(std::llround(c));
}

Texto centavos(double valor, std::size_t n) { return zerosEsquerda(emCentavos(valor), n); }

Texto preencheEsquerda(const Texto& t, std::size_t n, char32_t c) {
    Texto r = trim(t);
    if (r.size() < n) r.insert(0, n - r.size(), c);
    return r;
}

Texto tiraCaracteres(const Texto& t, std::u32string_view quais) {
    Texto r;
    r.reserve(t.size());
    for (char32_t c : t)
        if (quais.find(c) == std::u32string_view::npos) r += c;
    return r;
}

Texto maiusculas(const Texto& t) {
    Texto r = t;
    for (auto& c : r)
        if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    return r;
}

Texto tiraAcentos(const Texto& t) {
    Texto r = t;
    for (auto& c : r) {
        auto p = kComAcento.find(c);
        if (p != Texto::npos) c = kSemAcento[p];
    }
    return r;
}

Texto limpaTexto(const Texto& t) {
    if (t.empty()) return t;
    Texto r = tiraAcentos(t);
    for (auto& c : r) {
        switch (c) {
            case 9: case 10: case 13: case 96: case 163: case 180: c = U' '; break;
            case 167: c = U'S'; break;
            case 170: c = U'a'; break;
            case 176: case 186: c = U'o'; break;
            case 197: c = U'A'; break;
            case 248: c = U'0'; break;
            case 402: c = U'A'; break;
            case 8225: c = 231; break;
            case 8364: c = U'C'; break;
            default: break;
        }
    }
    return r;
}

Texto texto(const dados::Dataset& q, std::size_t linha, const std::string& coluna) {
    return deUtf8(q.valor(linha, coluna).asString());
}

double valorNumerico(const dados::Dataset& q, std::size_t linha, const std::string& coluna) {
    return q.valor(linha, coluna).asFloat();
}

}  // namespace rivazaza::layouts
