#include "nfse/chave_nacional.h"

#include <cstdio>
#include <stdexcept>

#include "util/texto.h"

namespace rivazaza::nfse {

namespace {

bool soDigitos(const std::string& s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

}  // namespace

int digitoChave(const std::string& primeiros49) {
    int soma = 0, peso = 2;
    for (auto it = primeiros49.rbegin(); it != primeiros49.rend(); ++it) {
        soma += (*it - '0') * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    const int resto = soma % 11;
    return resto < 2 ? 0 : 11 - resto;
}

std::string montaChave(const PartesChave& p) {
    const bool cpf = p.cpfCnpj.size() == 11;
    if (p.municipio.size() != 7 || !soDigitos(p.municipio) || !soDigitos(p.cpfCnpj) ||
        (p.cpfCnpj.size() != 11 && p.cpfCnpj.size() != 14) || (p.ambienteGerador != 1 && p.ambienteGerador != 2) ||
        p.numeroNfse <= 0 || p.numeroNfse > 9999999999999LL || p.mes < 1 || p.mes > 12 || p.ano < 2000 ||
        p.ano > 2099 || p.codigo < 0 || p.codigo > 999999999LL)
        throw std::invalid_argument("partes da chave de acesso fora do leiaute");
    char b[64];
    std::snprintf(b, sizeof b, "%s%d%d%014lld%013lld%02d%02d%09lld", p.municipio.c_str(), p.ambienteGerador,
                  cpf ? 1 : 2, std::stoll(p.cpfCnpj), p.numeroNfse, p.ano % 100, p.mes, p.codigo);
    std::string chave = b;
    return chave + static_cast<char>('0' + digitoChave(chave));
}

bool chaveValida(const std::string& chave) {
    return chave.size() == 50 && soDigitos(chave) && digitoChave(chave.substr(0, 49)) == chave[49] - '0';
}

ChaveNoSinfes guardaChave(const std::string& chave) {
    if (!chaveValida(chave)) throw std::invalid_argument("chave de acesso inválida: " + chave);
    return {chave.substr(0, 30), chave.substr(30)};
}

std::optional<std::string> leChave(const std::string& protocolo, const std::string& chaveNfes) {
    std::string chave = util::trim(protocolo) + util::trim(chaveNfes);
    if (!chaveValida(chave)) return std::nullopt;
    return chave;
}

}  // namespace rivazaza::nfse
