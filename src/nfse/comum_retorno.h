#pragma once
// Helpers shared by the reply processing, the follow-up, the queries and the
// cancellation.

#include <filesystem>
#include <string>

#include "data/dataset.h"

namespace rivazaza::app {
struct Contexto;
}
namespace rivazaza::dados {
class Tabela;
}

namespace rivazaza::nfse::local {

// A column of the RPS query's current row; "" when the query has no current
// row (closed, empty or past its end).
std::string campoRps(const app::Contexto& ctx, const std::string& coluna);

// Layout version 1: VERSAO_WS "1.0" or "1".
bool versao1(const app::Contexto& ctx);

// A whole number as the tables want it (NO_RPS, NO_REG, LOTE): an integer
// value when the text is one, the text itself otherwise.
dados::Valor valorNumero(const std::string& texto);
// The text as a whole number; std::nullopt when it is not one.
bool inteiro(const std::string& texto, long long& n);

// Writes a reply file with the reply writer; a file a previous query left
// under that name is kept under a numbered name (util::preservaAnterior).
void gravaResposta(const std::string& texto, const std::filesystem::path& arquivo);
// Removes a file when it exists (no error when it does not).
void apagaArquivo(const std::filesystem::path& arquivo);

// The text through the system's ANSI code page and back.
std::string idaEVoltaAnsi(const std::string& texto);

// "hh:mm:ss" elapsed since horaInicio.
std::string tempoDecorrido(const app::Contexto& ctx);

// Whether the component's error list ("E4 |text|E92 |text|correction")
// names the service's code `codigo` ("E10").
bool temCodigoErro(const std::string& erros, const std::string& codigo);

// Notices with a 38-space banner; component messages get "|" as line break.
// Both say the action did not do what it was asked (app::Contexto::falhou).
void notificaErro(app::Contexto& ctx, const std::string& mensagem);
void notificaAviso(app::Contexto& ctx, const std::string& mensagem);

// Visits every row of `t` whose field equals `valor` (compared as text,
// trimmed), from the first row on.
template <class F>
void paraCadaLinha(dados::Tabela& t, const std::string& campo, const std::string& valor, F&& f);

// Sets the fields and posts; an error before or during the post cancels the
// edit and goes on to the caller.
template <class F>
void editaEPosta(dados::Tabela& t, F&& f);

}  // namespace rivazaza::nfse::local

#include "data/tdm.h"
#include "nfse/util_texto_local.h"

namespace rivazaza::nfse::local {

template <class F>
void paraCadaLinha(dados::Tabela& t, const std::string& campo, const std::string& valor, F&& f) {
    const std::string alvo = trim(valor);
    for (t.first(); !t.eof(); t.next())
        if (trim(t.fieldByName(campo).asString()) == alvo) f();
}

template <class F>
void editaEPosta(dados::Tabela& t, F&& f) {
    t.edit();
    try {
        f();
        t.post();
    } catch (...) {
        if (t.editando()) t.cancel();
        throw;
    }
}

}  // namespace rivazaza::nfse::local
