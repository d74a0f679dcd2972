// The fixed rules of a cancellation: prompts, accepted codes, descriptions,
// the confirmation lines.

#include <string>

#include "nfse/cancelamento.h"
#include "nfse/modelos.h"
#include "util/numeros.h"
#include "util_texto_local.h"

namespace rivazaza::nfse {

RegraCancelamento regraCancelamento(const std::string& modeloNFSe) {
    const Modelo* m = procuraModelo(modeloNFSe);
    return m ? m->regraCancelamento() : RegraCancelamento{};
}

std::string descricaoCancelamento(int codigo) {
    switch (codigo) {
        case 1: return "1 - Erro na Emissão";
        case 2: return "2 - Serviço não prestado";
        case 3: return "3 - Duplicidade da nota ";
        case 4: return "4 - Duplicidade da nota ";
        case 9: return "9 - Outros ";
        default: return "";
    }
}

CodigoDigitado validaCodigoCancelamento(const RegraCancelamento& regra, const std::string& digitado) {
    // A whole number in the manner of StrToInt: optional blanks around, an
    // optional sign, decimal digits.
    const std::string t = local::trim(digitado);
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    bool inteiro = i < t.size() && t.size() - i <= 9;
    for (std::size_t k = i; inteiro && k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') inteiro = false;
    if (!inteiro) return {std::nullopt, " Dígito Inválido. \r Abortando o cancelando NFS_e "};
    int n = std::stoi(t);
    for (int c : regra.codigos)
        if (c == n) return {n, ""};
    return {std::nullopt, " Código de Cancelamento Inválido. \r Abortando o cancelando NFS_e "};
}

std::vector<std::string> linhasConfirmacao(const DadosConfirmacao& d) {
    const std::string asteriscos = " " + std::string(60, '*');
    // alinhaDireita: cut to 30 characters, trim, blanks in front up to 30.
    const std::string rotulo = local::trim("  Valor ISS : ");
    const std::string rotuloIss = std::string(30 - local::comprimento(rotulo), ' ') + rotulo;
    return {asteriscos,
            "   Registro :" + d.noReg,
            "       NFSe :" + d.noNfes + "   Chave :" + d.chave,
            "    Cliente :" + d.cliente,
            "     Cidade :" + d.cidade + " - " + d.estado,
            " ",
            " ",
            " Valor NFSe :" + util::moeda(d.valor) + rotuloIss + util::moeda(d.iss),
            " ",
            " ",
            "              Ambiente :" + d.ambiente,
            asteriscos};
}

}  // namespace rivazaza::nfse
