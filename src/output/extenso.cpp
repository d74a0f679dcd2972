#include "output/extenso.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "util/texto.h"

namespace rivazaza::output {

namespace {

// ---- TValorPorExtenso ----

const char* const unidadesM[20] = {"",       "UM",     "DOIS",    "TRES",      "QUATRO",    "CINCO",   "SEIS",
                                   "SETE",   "OITO",   "NOVE",    "DEZ",       "ONZE",      "DOZE",    "TREZE",
                                   "CATORZE", "QUINZE", "DEZESSEIS", "DEZESSETE", "DEZOITO", "DEZENOVE"};
const char* const dezenasM[10] = {"",         "DEZ",      "VINTE",   "TRINTA",  "QUARENTA",
                                  "CINQUENTA", "SESSENTA", "SETENTA", "OITENTA", "NOVENTA"};
const char* const centenasM[10] = {"",           "CENTO",      "DUZENTOS",   "TREZENTOS", "QUATROCENTOS",
                                   "QUINHENTOS", "SEISCENTOS", "SETECENTOS", "OITOCENTOS", "NOVECENTOS"};

std::string palavrasGrupo(int g) {
    if (g <= 0) return {};
    if (g < 20) return unidadesM[g];
    if (g < 100) {
        std::string t = dezenasM[g / 10];
        if (g % 10 != 0) t += std::string(" E ") + unidadesM[g % 10];
        return t;
    }
    if (g == 100) return "CEM";
    std::string t = centenasM[g / 100];
    if (g % 100 != 0) t += " E " + palavrasGrupo(g % 100);
    return t;
}

// The amount in whole cents, half away from zero, binary noise dropped.
std::int64_t emCentavos(double v) { return std::llround(std::round(v * 100.0 * 1e4) / 1e4); }

// ---- Extenso (report function) ----

const char* const unidadesE[20] = {"",       "um",       "dois",      "três",      "quatro",  "cinco",   "seis",
                                   "sete",   "oito",     "nove",      "dez",       "onze",    "doze",    "treze",
                                   "quatorze", "quinze", "dezesseis", "dezessete", "dezoito", "dezenove"};
const char* const dezenasE[10] = {"", "", "vinte", "trinta", "quarenta", "cinqüenta", "sessenta", "setenta",
                                  "oitenta", "noventa"};
const char* const centenasE[10] = {"",           "cem",        "duzentos",   "trezentos",  "quatrocentos",
                                   "quinhentos", "seiscentos", "setecentos", "oitocentos", "novecentos"};

std::string palavrasE(std::uint64_t n) {
    if (n == 0) return {};
    if (n < 20) return unidadesE[n];
    if (n < 100) {
        if (n % 10 == 0) return std::string(dezenasE[n / 10]) + " ";
        return std::string(dezenasE[n / 10]) + " e " + palavrasE(n % 10);
    }
    if (n == 100) return "cem ";
    if (n < 200) return " cento e " + palavrasE(n % 100);
    if (n < 1000) {
        if (n % 100 == 0) return std::string(centenasE[n / 100]) + " ";
        return std::string(centenasE[n / 100]) + " e " + palavrasE(n % 100);
    }
    if (n < 1000000) return palavrasE(n / 1000) + " mil " + palavrasE(n % 1000);
    if (n < 2000000) return palavrasE(n / 1000000) + " milhão " + palavrasE(n % 1000000);
    if (n < 1000000000) return palavrasE(n / 1000000) + " milhões " + palavrasE(n % 1000000);
    if (n < 2000000000) return palavrasE(n / 1000000000) + " bilhão " + palavrasE(n % 1000000000);
    return palavrasE(n / 1000000000) + " bilhões " + palavrasE(n % 1000000000);
}

// Rounds half to even, as the report engine's round does.
double arredondaPar(double v) {
    int modo = std::fegetround();
    std::fesetround(FE_TONEAREST);
    double r = std::nearbyint(v);
    std::fesetround(modo);
    return r;
}

// ---- valorPorExtenso (statement reports) ----

const char* const unidadesV[20] = {"",       "um",      "dois",      "três",      "quatro",  "cinco",   "seis",
                                   "sete",   "oito",    "nove",      "dez",       "onze",    "doze",    "treze",
                                   "quatorze", "quinze", "dezesseis", "dezessete", "dezoito", "dezenove"};
const char* const dezenasV[10] = {"", "", "vinte", "trinta", "quarenta", "cinquenta", "sessenta", "setenta",
                                  "oitenta", "noventa"};
const char* const centenasV[10] = {"",           "cento",      "duzentos",   "trezentos",  "quatrocentos",
                                   "quinhentos", "seiscentos", "setecentos", "oitocentos", "novecentos"};
const char* const nomesSingular[5] = {"", "mil", "milhão", "bilhão", "trilhão"};
const char* const nomesPlural[5] = {"", "mil", "milhões", "bilhões", "trilhões"};

// Words of 1..99 (units up to 19, else tens and " e " units).
std::string dezenasPalavras(int r) {
    if (r <= 0) return {};
    if (r <= 19) return unidadesV[r];
    std::string t = dezenasV[r / 10];
    if (r % 10 != 0) t += std::string(" e ") + unidadesV[r % 10];
    return t;
}

std::string grupoV(int g) {
    if (g == 100) return "cem";
    std::string t = centenasV[g / 100];
    int r = g % 100;
    if (r > 0) {
        if (!t.empty()) t += " e ";
        t += dezenasPalavras(r);
    }
    return t;
}

}  // namespace

TValorPorExtenso::TValorPorExtenso() { montaExtenso(); }

void TValorPorExtenso::setValor(double v) {
    if (v < 0) throw std::invalid_argument("O valor deve ser sempre maior ou igual a 0,00");
    if (v == valor_) return;
    valor_ = v;
    montaExtenso();
}

void TValorPorExtenso::setMoedaNoSingular(std::string_view s) {
    if (util::caixaAlta(s) == util::caixaAlta(singular_)) return;
    singular_ = std::string(s);
    montaExtenso();
}

void TValorPorExtenso::setMoedaNoPlural(std::string_view s) {
    if (util::caixaAlta(s) == util::caixaAlta(plural_)) return;
    plural_ = std::string(s);
    montaExtenso();
}

void TValorPorExtenso::setTipoDoTexto(TTipoTexto t) {
    if (t == tipo_) return;
    tipo_ = t;
    montaExtenso();
}

void TValorPorExtenso::setLabelAssociado(std::string* label) {
    label_ = label;
    if (label_) *label_ = texto_;
}

void TValorPorExtenso::montaExtenso() {
    std::string t;
    if (valor_ == 0) {
        t = "ZERO " + plural_;
    } else {
        std::int64_t total = emCentavos(valor_);
        std::int64_t inteiro = total / 100;
        int cents = static_cast<int>(total % 100);
        // The thousand groups from the highest down ("#,##0" cut at the separators).
        std::vector<int> grupos;
        grupos.reserve(8);
        for (std::int64_t n = inteiro;; n /= 1000) {
            grupos.push_back(static_cast<int>(n % 1000));
            if (n < 1000) break;
        }
        std::reverse(grupos.begin(), grupos.end());
        std::size_t pecas = grupos.size() + 1;
        std::size_t i = 0;
        if (pecas > 4) {
            int g = grupos[i++];
            t = palavrasGrupo(g) + (g == 1 ? " BILHÃO" : " BILHÕES");
        }
        if (pecas > 3) {
            int g = grupos[i++];
            if (g != 0) {
                if (!t.empty()) t += ", ";
                t += palavrasGrupo(g) + (g == 1 ? " MILHÃO" : " MILHÕES");
            }
        }
        if (pecas > 2) {
            int g = grupos[i++];
            if (g != 0) {
                if (!t.empty()) t += ", ";
                t += palavrasGrupo(g) + " MIL";
            }
        }
        int unidades = grupos[i];
        if (unidades > 0) {
            if (!t.empty()) t += " E ";
            t += palavrasGrupo(unidades);
        }
        auto inteiroTruncado = static_cast<std::int64_t>(std::trunc(valor_));
        if (inteiroTruncado == 1)
            t += " " + singular_;
        else if (inteiroTruncado == 1000000 || inteiroTruncado == 10000000 || inteiroTruncado == 100000000 ||
                 inteiroTruncado == 1000000000)
            t += " DE " + plural_;
        else if (inteiroTruncado != 0)
            t += " " + plural_;
        if (cents != 0) {
            if (inteiroTruncado > 0) t += " e ";
            t += palavrasGrupo(cents);
            t += cents == 1 ? " CENTAVO" : " CENTAVOS";
            if (inteiroTruncado == 0) t += " DE " + singular_;
        }
    }
    texto_ = tipo_ == TTipoTexto::ttMaiuscula ? util::caixaAlta(t) : util::caixaBaixa(t);
    if (label_) *label_ = texto_;
}

std::string Extenso(double numero) {
    if (!(numero >= 0.01) || numero > 4294967295.99) {
        char b[128];
        std::snprintf(b, sizeof b, "%.15g Valor fora da faixa %.15g..%.15g", numero, 0.01, 4294967295.99);
        throw std::range_error(b);
    }
    double inteiroD = std::trunc(numero);
    auto inteiro = static_cast<std::uint64_t>(inteiroD);
    std::string t = palavrasE(inteiro);
    if (inteiro == 1)
        t += " real";
    else if (inteiro != 0)
        t += " reais";
    double fracao = numero - inteiroD;
    if (fracao != 0) {
        // A fraction that rounds to no cent adds nothing.
        auto cents = static_cast<std::uint64_t>(arredondaPar(fracao * 100.0));
        if (cents != 0) {
            if (inteiro != 0) t += " e ";
            t += palavrasE(cents);
            t += cents == 1 ? " centavo" : " centavos";
        }
    }
    auto p = t.find("  ");
    if (p != std::string::npos) t.replace(p, 2, " ");
    return t;
}

std::string valorPorExtenso(double vlr) {
    if (vlr == 0) return "zero";
    double inteiroD = std::trunc(vlr);
    if (std::fabs(inteiroD) >= 1e15) return "Erro: valor superior a 999 trilhões.";
    auto inteiro = static_cast<std::int64_t>(inteiroD);
    auto cents = static_cast<std::int64_t>(arredondaPar((vlr - inteiroD) * 100.0));
    if (cents >= 100) {  // 2.999 reads as three reais
        inteiro += 1;
        cents -= 100;
    }
    std::string digitos = std::to_string(inteiro);
    std::vector<std::string> partes;  // from the highest group down
    bool unidadesOuMilhares = false;
    int totalGrupos = static_cast<int>((digitos.size() + 2) / 3);
    for (int i = totalGrupos - 1; i >= 0; --i) {
        std::size_t fim = digitos.size() - static_cast<std::size_t>(i) * 3;
        std::size_t inicio = fim >= 3 ? fim - 3 : 0;
        int g = std::stoi(digitos.substr(inicio, fim - inicio));
        if (g == 0) continue;
        std::string texto = grupoV(g);
        if (i > 0) texto += std::string(" ") + (g == 1 ? nomesSingular[i] : nomesPlural[i]);
        if (i <= 1) unidadesOuMilhares = true;
        partes.push_back(texto);
    }
    std::string t;
    for (const auto& p : partes) {
        if (!t.empty()) t += ", ";
        t += p;
    }
    if (inteiro == 1)
        t += " real";
    else if (inteiro > 0)
        t += unidadesOuMilhares ? " reais" : " de reais";
    if (cents != 0) {
        if (!t.empty()) t += " e ";
        t += cents == 1 ? std::string("um centavo") : dezenasPalavras(static_cast<int>(cents)) + " centavos";
    }
    return t;
}

}  // namespace rivazaza::output
