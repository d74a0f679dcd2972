// The NFS-e document generated from the NFS-e XML the program holds.
#include "output/impressao.h"

namespace rivazaza::output {

ResultadoImpressao geraDanfse(app::Contexto& ctx, const std::string& numeroNFSe, const std::string& numeroRps,
                              const std::string& lote) {
    (void)ctx;
    (void)numeroRps;
    (void)lote;
    ResultadoImpressao r;
    r.mensagem = "O documento da NFS-e " + numeroNFSe + " não pode ser gerado aqui.";
    return r;
}

}  // namespace rivazaza::output
