#pragma once
// Where each municipality's web service lives. The program ships
// data/endpoints.ini; an installation overrides it (key by key, section by
// section) with /etc/rivazaza/endpoints.ini, then
// $XDG_CONFIG_HOME/rivazaza/endpoints.ini (~/.config/...), then the file
// named by $RIVAZAZA_ENDPOINTS.
//
//   [3126109]                 IBGE code of the municipality
//   nome = Formiga/MG
//   padrao = WEBISS           WEBISS, ISSE or DSF
//   siafi = 4xxx              SIAFI code (DSF messages carry it)
//   producao = https://...    service address per environment
//   homologacao = https://...
//   namespace = ...           optional: SOAP namespace of ISSe/DSF services
//
//   [NACIONAL]                the national NFS-e service (model NACIONAL),
//   producao = https://...    base addresses (POST <base>/nfse ...) per
//   homologacao = https://... environment (production-restricted)
//   danfse_producao = ...     optional: base of GET <base>/danfse/{key}
//   danfse_homologacao = ...  (default: the service's base)
//
//   [PORTAL]                  base addresses of the municipal portals
//   webiss_producao = https://...
//
// Plain http is accepted only for loopback addresses (the sandbox).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "component/mensagens.h"

namespace rivazaza::component {

struct Municipio {
    std::string codigo, nome, siafi, urlProducao, urlHomologacao, namespaceSoap;
    Padrao padrao = Padrao::WebIss;
};

struct ServicoNacional {
    std::string urlProducao, urlHomologacao, danfseProducao, danfseHomologacao;
};

class Endpoints {
public:
    // Reads the files that exist, in order (later ones override). Returns
    // false with the result code (5204 no file, 5202 a file that does not
    // parse) and a message.
    bool carrega(const std::vector<std::filesystem::path>& arquivos, int& codigo, std::string& mensagem);
    std::optional<Municipio> municipio(const std::string& codigo) const;
    std::vector<std::string> codigos() const;
    // The [NACIONAL] section; nullopt when the files have none.
    std::optional<ServicoNacional> nacional() const;
    // The [PORTAL] section: base addresses of the municipal portals where the
    // operator sees an NFS-e, keys "<model>_<environment>" in lower case
    // (webiss_producao, isse_producao, isse_homologacao, udigital_producao,
    // udigital_homologacao).
    std::map<std::string, std::string> portais() const;

private:
    std::map<std::string, std::map<std::string, std::string>> secoes_;
};

// The portal base addresses of the installed endpoints files (empty when
// they cannot be read: the display then says which key is missing).
std::map<std::string, std::string> enderecosPortal();

// The shipped file first, then the installation's overrides.
std::vector<std::filesystem::path> arquivosEndpoints(const std::filesystem::path& arquivoDistribuido);

// Checks an address: https anywhere, http only on loopback. Returns "" when
// usable, else why not.
std::string verificaUrl(const std::string& url);

}  // namespace rivazaza::component
