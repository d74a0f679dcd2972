// A module built the way the component module is (the shared C++ library,
// every symbol hidden but its entries), for modulo_fronteira_test: a program
// that carries its own copy of the C++ library calls into it.

#include <map>
#include <stdexcept>
#include <string>

#include "nfse/NFSe_Util_Interface.h"

#define RZ_ENTRADA extern "C" __attribute__((visibility("default")))

// The component's own failure, thrown out of the module.
RZ_ENTRADA void rz_fronteira_lanca(const std::string& mensagem) { throw rivazaza::nfse::ErroComponente(mensagem); }

// An exception of the C++ library's own, thrown by its shared copy.
RZ_ENTRADA char rz_fronteira_fora_do_limite(const std::string& s) { return s.at(s.size() + 1); }

// Grows the caller's text (its old buffer freed here) and replaces an entry
// of its map (a node the caller made, freed here; a new one made here).
RZ_ENTRADA void rz_fronteira_preenche(std::string& texto, std::map<std::string, std::string>& mapa) {
    texto.append(4096, 'm');
    mapa.erase("programa");
    mapa["modulo"] = std::string(300, 'm');
}

// An object made here, destroyed by the caller through its virtual destructor.
RZ_ENTRADA std::exception* rz_fronteira_objeto() { return new std::runtime_error("criado no módulo"); }
