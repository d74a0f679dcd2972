#pragma once
// The action table: one entry per action code (0 to 18 and 99), its label
// in the action list, and its handler. The default handlers follow the
// start-up and dispatch rules of the program and call the other parts
// through Contexto::servicos; a handler whose parts are missing from the build writes a
// notice that the action is not available and runs nothing. Owners may point
// an entry at a function of their own with TabelaAcoes::define.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/servicos.h"

namespace rivazaza::app {

struct Contexto;

using Manipulador = std::function<void(Contexto&)>;

struct Acao {
    int codigo = 0;
    std::optional<std::string> rotulo;  // text of the action list; none for 0, 13, 16, 17, 18
    Manipulador executa;
};

class TabelaAcoes {
public:
    // The table of every code with the default handlers; they call the
    // other parts through ctx.servicos.
    TabelaAcoes();

    // The entry of a code; nullptr for a code without a handler.
    const Acao* procura(int codigo) const;
    // Points an entry at another handler.
    void define(int codigo, Manipulador m);

private:
    std::map<int, Acao> acoes_;
};

// Text of the notice of a handler whose parts are not in this build.
std::string mensagemIndisponivel(int codigo);

// The action list ("?" and action 99): the message-box text. Shown with the
// warning icon and the title "RivaZAZa Informa !".
std::string textoParametros();
void mostraParametros(Contexto& ctx);

// The record check of the handlers: when the trimmed numRegistro is empty,
// show the window, replace the notices text with the given text (a whole
// notice, banner included) and return false.
bool verificaRegistro(Contexto& ctx, const std::string& notice);

// The municipality codes allowed to send.
bool municipioPermitido(const std::string& codMunicipio);
// Whether the company may send: its municipality is allowed, or its model
// sends for any municipality.
bool municipioPermitido(const Contexto& ctx);

}  // namespace rivazaza::app
