#include "util/texto.h"

#include <algorithm>

#include "util/utf8.h"

namespace rivazaza::util {

namespace {
bool branco(char c) { return static_cast<unsigned char>(c) <= 32; }

// "áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇ"
constexpr char32_t acentosDe[48] = {
    U'á', U'é', U'í', U'ó', U'ú', U'à', U'è', U'ì', U'ò', U'ù', U'â', U'ê', U'î', U'ô', U'û', U'ä',
    U'ë', U'ï', U'ö', U'ü', U'ã', U'õ', U'ñ', U'ç', U'Á', U'É', U'Í', U'Ó', U'Ú', U'À', U'È', U'Ì',
    U'Ò', U'Ù', U'Â', U'Ê', U'Î', U'Ô', U'Û', U'Ä', U'Ë', U'Ï', U'Ö', U'Ü', U'Ã', U'Õ', U'Ñ', U'Ç',
};
constexpr char acentosPara[49] = "aeiouaeiouaeiouaeiouaoncAEIOUAEIOUAEIOUAEIOUAONC";

char32_t semAcento(char32_t c) {
    for (int i = 0; i < 48; ++i)
        if (acentosDe[i] == c) return static_cast<char32_t>(acentosPara[i]);
    return c;
}

char32_t alta(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 32;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    switch (c) {
        case 0xFF: return 0x178;
        case 0x161: return 0x160;
        case 0x153: return 0x152;
        case 0x17E: return 0x17D;
        default: return c;
    }
}

char32_t baixa(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    switch (c) {
        case 0x178: return 0xFF;
        case 0x160: return 0x161;
        case 0x152: return 0x153;
        case 0x17D: return 0x17E;
        default: return c;
    }
}
}  // namespace

std::string maiusculas(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return r;
}

std::string minusculas(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return r;
}

// Plain ASCII, the common case, is folded in place without decoding.
static bool soAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::string caixaAlta(std::string_view s) {
    if (soAscii(s)) {
        std::string r(s);
        for (auto& c : r)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return r;
    }
    auto u = decodificaUtf8(s);
    for (auto& c : u) c = alta(c);
    return codificaUtf8(u);
}

std::string caixaBaixa(std::string_view s) {
    if (soAscii(s)) {
        std::string r(s);
        for (auto& c : r)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return r;
    }
    auto u = decodificaUtf8(s);
    for (auto& c : u) c = baixa(c);
    return codificaUtf8(u);
}

std::string trimEsquerda(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && branco(s[i])) ++i;
    return std::string(s.substr(i));
}

std::string trimDireita(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && branco(s[n - 1])) --n;
    return std::string(s.substr(0, n));
}

std::string trim(std::string_view s) { return trimEsquerda(trimDireita(s)); }

std::size_t comprimento(std::string_view s) { return decodificaUtf8(s).size(); }

std::string primeiros(std::string_view s, std::size_t n) {
    auto u = decodificaUtf8(s);
    if (u.size() > n) u.resize(n);
    return codificaUtf8(u);
}

std::string direita(std::string_view s, int n) {
    auto u = decodificaUtf8(s);
    if (n <= 0) return {};
    auto k = static_cast<std::size_t>(n);
    if (u.size() <= k) return codificaUtf8(u);
    return codificaUtf8(std::u32string_view(u).substr(u.size() - k));
}

std::string repeteCaracter(std::string_view caractere, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += caractere;
    return r;
}

std::string repeteCaracter(char caractere, int n) {
    return n <= 0 ? std::string() : std::string(static_cast<std::size_t>(n), caractere);
}

// The field is always exactly n characters wide: blanks in front of the
// trimmed text up to n (a text with trailing blanks still fills the width).
std::string alinhaDireita(std::string_view s, int n) {
    if (n <= 0) return {};
    std::string cortado = trim(primeiros(s, static_cast<std::size_t>(n)));
    auto len = static_cast<int>(comprimento(cortado));
    return repeteCaracter(' ', n - len) + cortado;
}

std::string alinhaEsquerda(std::string_view s, int n) {
    if (n <= 0) return {};
    std::string cortado = trim(primeiros(s, static_cast<std::size_t>(n)));
    auto len = static_cast<int>(comprimento(cortado));
    return cortado + repeteCaracter(' ', n - len);
}

std::string preencheEsquerda(std::string_view s, int n, int digito) {
    std::string r = trim(s);
    std::string d = std::to_string(digito);
    while (static_cast<int>(comprimento(r)) < n) r.insert(0, d);
    return r;
}

std::string tiraCaracter(std::string_view s, std::string_view caractere) {
    return trocaCaracter(s, caractere, "");
}

std::string trocaCaracter(std::string_view s, std::string_view caractere, std::string_view troca) {
    if (caractere.empty()) return std::string(s);
    std::string r;
    r.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, caractere.size(), caractere) == 0) {
            r += troca;
            i += caractere.size();
        } else {
            r.push_back(s[i]);
            ++i;
        }
    }
    return r;
}

std::string tiraAcentos(std::string_view s) {
    auto u = decodificaUtf8(s);
    for (auto& c : u) c = semAcento(c);
    return codificaUtf8(u);
}

std::string limpaTexto(std::string_view s) {
    if (s.empty()) return {};
    auto u = decodificaUtf8(tiraAcentos(s));
    std::string r;
    r.reserve(u.size());
    for (char32_t c : u) {
        switch (c) {
            case 9: case 10: case 13: case 96: case 163: case 180: r.push_back(' '); break;
            case 167: r.push_back('S'); break;
            case 170: r.push_back('a'); break;
            case 176: case 186: r.push_back('o'); break;
            case 197: case 402: r.push_back('A'); break;
            case 248: r.push_back('0'); break;
            case 8225: anexaUtf8(r, 231); break;
            case 8364: r.push_back('C'); break;
            default: anexaUtf8(r, c);
        }
    }
    return r;
}

std::string trocaBarraPorCR(std::string_view s) { return trocaCaracter(s, "|", "\r"); }

std::vector<std::string> linhas(std::string_view s) {
    std::vector<std::string> r;
    std::string atual;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\r' || c == '\n') {
            r.push_back(atual);
            atual.clear();
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            atual.push_back(c);
        }
    }
    if (!atual.empty()) r.push_back(atual);
    return r;
}

}  // namespace rivazaza::util
