// The component as a module the program opens when a run first needs it
// (librivazaza-componente.so): it shows only its factory and the reading of
// the portal addresses.

#include "component/componente.h"
#include "component/endpoints.h"

extern "C" __attribute__((visibility("default"))) rivazaza::nfse::NFSe_Util_Interface*
rivazaza_cria_componente() {
    return rivazaza::component::criaUtil(rivazaza::component::configuracaoPadrao()).release();
}

// The [PORTAL] addresses of the endpoints files, into `bases`.
extern "C" __attribute__((visibility("default"))) void rivazaza_enderecos_portal(
    std::map<std::string, std::string>* bases) {
    *bases = rivazaza::component::enderecosPortal();
}
