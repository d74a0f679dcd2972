// The component as a module the program opens when a run first needs it
// (librivazaza-componente.so): the only symbol it shows is its factory.

#include "component/componente.h"

extern "C" __attribute__((visibility("default"))) rivazaza::nfse::NFSe_Util_Interface*
rivazaza_cria_componente() {
    return rivazaza::component::criaUtil(rivazaza::component::configuracaoPadrao()).release();
}
