#pragma once
// Our implementation of the NFS-e component.
//
//   auto util = rivazaza::component::criaUtil(rivazaza::component::configuracaoPadrao());
//   util->GeraXmlWebISS(texto, lote, certificado, "3126109", codigo, msg1, msg2, xml);
//
// Settings (each may also come from the environment, read by
// configuracaoPadrao()):
//   dirDados          installed data: endpoints.ini and schemas/
//                     ($RIVAZAZA_DADOS, else <program>/../share/rivazaza,
//                     else the source tree's data/ for builds run in place)
//   dirSchemas        $RIVAZAZA_SCHEMAS, else <dirDados>/schemas
//   arquivosEndpoints the shipped file then the installation's overrides
//                     (see endpoints.h; $RIVAZAZA_ENDPOINTS last)
//   dirCertificados   $RIVAZAZA_CERTIFICADOS, else $XDG_DATA_HOME/rivazaza/certificados
//   assinaturaSha256  $RIVAZAZA_ASSINATURA=sha256 (RSA-SHA1 by default)
//   transporte        $RIVAZAZA_CA_BUNDLE, $RIVAZAZA_CA_EXTRA (extra trusted
//                     chain, PEM), time-outs and the reply size bound
//   escolheCertificado  the front-end's chooser for SelecionaCertificado; by
//                     default the only certificate of the folder is taken

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/transporte.h"
#include "nfse/NFSe_Util_Interface.h"

namespace rivazaza::component {

struct Configuracao {
    std::filesystem::path dirDados;
    std::filesystem::path dirSchemas;
    std::vector<std::filesystem::path> arquivosEndpoints;
    std::filesystem::path dirCertificados;
    bool assinaturaSha256 = false;
    ConfigTransporte transporte;
    // Receives the names found and the preselected one; returns the chosen
    // name or nothing when the operator cancels.
    std::function<std::optional<std::string>(const std::vector<std::string>&, const std::string&)>
        escolheCertificado;
};

// Settings from the environment and the installation layout.
Configuracao configuracaoPadrao();

std::unique_ptr<nfse::NFSe_Util_Interface> criaUtil(const Configuracao& cfg);

// Parameter checks shared by the operations (exposed for tests).
// Municipality code: 5601 empty, 5603 state code, 5604 check digit; 0 ok.
int verificaMunicipio(const std::string& codigo);
// CNPJ: 0 ok, else 1 empty, 2 not 14 digits, 3 check digits wrong.
int verificaCnpj(const std::string& cnpj);

}  // namespace rivazaza::component
