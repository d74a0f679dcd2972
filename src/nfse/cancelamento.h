#pragma once
// Cancelling an authorised NFS-e: confirmation, code and reason prompts per
// model, the component call, the records written in SINFES and SINFSERV and
// the refresh query.

#include <optional>
#include <string>
#include <vector>

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::nfse {

// Action 3 after the checks of the action handler.
void CancelarNFSe(app::Contexto& ctx);

// Cancellation codes of a model: the prompt of the code input box, the
// accepted codes; an empty prompt means the model cancels nothing.
struct RegraCancelamento {
    std::string prompt;
    std::vector<int> codigos;
    bool pedeMotivo = false;  // UDIGITAL: a second box asks for a free reason
    // Length of that reason in characters (0: any)
    std::size_t motivoMinimo = 0, motivoMaximo = 0;
};
RegraCancelamento regraCancelamento(const std::string& modeloNFSe);

// "1 - Erro na Emissão", ..., "9 - Outros "; empty for an unknown code.
std::string descricaoCancelamento(int codigo);

// Outcome of checking what the operator typed.
struct CodigoDigitado {
    std::optional<int> codigo;  // set when accepted
    std::string rejeicao;       // the rejection text when not accepted
};
CodigoDigitado validaCodigoCancelamento(const RegraCancelamento& regra, const std::string& digitado);

// Lines of the confirmation window; the amounts as money ("16.640,00").
struct DadosConfirmacao {
    std::string noReg, noNfes, chave, cliente, cidade, estado, ambiente;
    double valor = 0, iss = 0;
};
std::vector<std::string> linhasConfirmacao(const DadosConfirmacao& d);

}  // namespace rivazaza::nfse
