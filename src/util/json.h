#pragma once
// A small JSON reader (the sandbox's control API and imports, the national
// NFS-e service's replies): objects, lists, texts
// with escapes (\u of the basic plane), numbers, true/false/null; at most
// eight levels deep. Malformed text throws std::invalid_argument.

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rivazaza::util {

// A JSON value.
struct J {
  enum Tipo { Nulo, Logico, Numero, Texto, Lista, Objeto } tipo = Nulo;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<J> a;
  std::map<std::string, J> o;
};

// Reads one JSON document (a value and nothing after it).
class Leitor {
 public:
  explicit Leitor(const std::string& s) : s_(s) {}
  J documento() {
    J v = valor(0);
    ws();
    if (i_ != s_.size()) throw std::invalid_argument("JSON: texto após o valor");
    return v;
  }

 private:
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void ws() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  void espera(char c) {
    ws();
    if (peek() != c) throw std::invalid_argument(std::string("JSON: esperado '") + c + "'");
    ++i_;
  }
  std::string str() {
    espera('"');
    std::string r;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        r += c;
        continue;
      }
      if (i_ >= s_.size()) break;
      char e = s_[i_++];
      switch (e) {
        case 'n': r += '\n'; break;
        case 't': r += '\t'; break;
        case 'r': r += '\r'; break;
        case 'b': r += '\b'; break;
        case 'f': r += '\f'; break;
        case 'u': {
          if (i_ + 4 > s_.size()) throw std::invalid_argument("JSON: \\u incompleto");
          unsigned cp = static_cast<unsigned>(std::stoul(s_.substr(i_, 4), nullptr, 16));
          i_ += 4;
          if (cp >= 0xD800 && cp <= 0xDFFF) throw std::invalid_argument("JSON: \\u fora do plano básico");
          if (cp < 0x80) {
            r += static_cast<char>(cp);
          } else if (cp < 0x800) {
            r += static_cast<char>(0xC0 | (cp >> 6));
            r += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            r += static_cast<char>(0xE0 | (cp >> 12));
            r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            r += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default: r += e;
      }
    }
    espera('"');
    return r;
  }
  J valor(int profundidade) {
    if (profundidade > 8) throw std::invalid_argument("JSON: aninhamento fundo demais");
    ws();
    J v;
    char c = peek();
    if (c == '{') {
      ++i_;
      v.tipo = J::Objeto;
      ws();
      if (peek() == '}') {
        ++i_;
        return v;
      }
      for (;;) {
        ws();
        std::string k = str();
        espera(':');
        v.o[k] = valor(profundidade + 1);
        ws();
        if (peek() == ',') {
          ++i_;
          continue;
        }
        espera('}');
        return v;
      }
    }
    if (c == '[') {
      ++i_;
      v.tipo = J::Lista;
      ws();
      if (peek() == ']') {
        ++i_;
        return v;
      }
      for (;;) {
        v.a.push_back(valor(profundidade + 1));
        ws();
        if (peek() == ',') {
          ++i_;
          continue;
        }
        espera(']');
        return v;
      }
    }
    if (c == '"') {
      v.tipo = J::Texto;
      v.s = str();
      return v;
    }
    for (const char* lit : {"true", "false", "null"}) {
      if (s_.compare(i_, std::char_traits<char>::length(lit), lit) == 0) {
        i_ += std::char_traits<char>::length(lit);
        v.tipo = lit[0] == 'n' ? J::Nulo : J::Logico;
        v.b = lit[0] == 't';
        return v;
      }
    }
    size_t fim = i_;
    while (fim < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[fim])) || s_[fim] == '-' ||
                               s_[fim] == '.' || s_[fim] == 'e' || s_[fim] == 'E' || s_[fim] == '+')) {
      ++fim;
    }
    if (fim == i_) throw std::invalid_argument("JSON: valor inválido");
    v.tipo = J::Numero;
    v.n = std::stod(s_.substr(i_, fim - i_));
    i_ = fim;
    return v;
  }
  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace rivazaza::util
