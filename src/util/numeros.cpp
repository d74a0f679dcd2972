#include "util/numeros.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "util/texto.h"

namespace rivazaza::util {

namespace {
// Rounds to an integer, half away from zero, after dropping the binary noise
// below the sixth decimal (so 1.005 * 100 counts as 100.5, not 100.4999...).
double arredondaInteiro(double v) {
    double limpo = std::round(v * 1e6) / 1e6;
    return std::round(limpo);
}
}  // namespace

std::string zerosEsquerda(int largura, int decimais, double valor) {
    if (decimais < 0) decimais = 0;
    double escala = std::pow(10.0, decimais);
    double inteiro = arredondaInteiro(valor * escala);
    if (inteiro == 0) inteiro = 0;  // no "-0"
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimais, inteiro / escala);
    std::string r = buf;
    if (static_cast<int>(r.size()) < largura)
        r = std::string(static_cast<std::size_t>(largura) - r.size(), '0') + r;
    return r;
}

std::optional<double> leNumero(std::string_view texto) {
    std::string t = trim(texto);
    if (t.empty()) return std::nullopt;
    std::string limpo;
    bool temVirgula = t.find(',') != std::string::npos;
    for (char c : t) {
        if (temVirgula && c == '.') continue;
        limpo.push_back(c == ',' ? '.' : c);
    }
    bool digito = false;
    for (std::size_t i = 0; i < limpo.size(); ++i) {
        char c = limpo[i];
        if (c >= '0' && c <= '9') {
            digito = true;
        } else if (!((c == '-' || c == '+') && i == 0) && c != '.') {
            return std::nullopt;
        }
    }
    if (!digito || std::count(limpo.begin(), limpo.end(), '.') > 1) return std::nullopt;
    return std::strtod(limpo.c_str(), nullptr);
}

std::string formataNumero(std::string_view numero, int largura, int decimais) {
    auto v = leNumero(numero);
    if (!v) throw std::invalid_argument("'" + std::string(numero) + "' não é um número válido");
    return zerosEsquerda(largura, 0, arredondaInteiro(*v * std::pow(10.0, decimais)));
}

std::string centavos(double valor, int largura) {
    return zerosEsquerda(largura, 0, arredondaInteiro(valor * 100.0));
}

std::string moeda(double valor) {
    double c = arredondaInteiro(valor * 100.0);
    if (c == 0) c = 0;  // no "-0,00"
    const bool negativo = c < 0;
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.0f", negativo ? -c : c);
    std::string digitos = buf;
    if (digitos.size() < 3) digitos.insert(0, 3 - digitos.size(), '0');
    const std::string inteiro = digitos.substr(0, digitos.size() - 2);
    std::string r;
    for (std::size_t i = 0; i < inteiro.size(); ++i) {
        if (i && (inteiro.size() - i) % 3 == 0) r += '.';
        r += inteiro[i];
    }
    return (negativo ? "-" : "") + r + "," + digitos.substr(digitos.size() - 2);
}

}  // namespace rivazaza::util
