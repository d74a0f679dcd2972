#include "app/servicos.h"

#include "nfse/empresa.h"
#include "nfse/envio.h"

// Each part of the system points its entries here once it is in the build,
// one commented line per entry, e.g.
//     s.exeSQL = dados::exeSQL;
// An entry left empty makes the actions that need it report that they are not
// available in this build.

namespace rivazaza::app {

void preencheServicos(Servicos& s) {
    // Company data, certificate, batch building and sending (src/nfse/empresa.h, envio.h).
    s.carregaDadosEmpresa = nfse::carregaDadosEmpresa;
    s.validadeCertificado = nfse::validadeCertificado;
    s.CriaXml = [](Contexto& ctx, const std::string& statusNota) { nfse::CriaXml(ctx, statusNota); };
}

}  // namespace rivazaza::app
