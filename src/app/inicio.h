#pragma once
// The run of the program: command line, start-up checks, dispatch, the
// three levels of error handling and the closing rule.

#include <string>
#include <vector>

#include "app/acoes.h"
#include "app/avisos.h"
#include "data/dataset.h"

namespace rivazaza::app {

struct Contexto;

inline constexpr const char* tituloInforma = "RivaZAZa Informa !";

// Exit status of a run.
enum class Saida : int {
    Ok = 0,             // the action did what was asked (sent and recorded, authorised, cancelled, queried)
    NaoConcluida = 1,   // it did not: refused, failed, nothing or only part recorded
    LinhaComando = 2,   // the start-up error handler ended the run (command line, configuration, folders)
};

// The first activation of the main form. `args` are the command-line
// arguments after the program's name (company directory, action, record);
// missing ones read as empty. ctx.drive must already be set.
// Returns the exit status.
Saida executa(Contexto& ctx, const TabelaAcoes& tabela, const std::vector<std::string>& args);

// Pieces of the run, for tests and front-ends.
std::string derivaAuxDir(const std::string& diretorio);
// Steps of the closing rule over the notices model.
void regraFechamento(Contexto& ctx);
// Closing the main form (FormClose by action code): the window hides and the
// program ends once the running step returns.
void fechaFormPrincipal(Contexto& ctx);
// Colour of the certificate date for an expiry date, seen from `hoje`.
Cor corCertificado(const dados::Data& hoje, const dados::Data& validade);
// Parses the action code as the platform does (optional sign, decimal digits,
// blanks around not allowed except as trimmed before); throws
// std::invalid_argument with an operator message when it is not a number.
int converteAcao(const std::string& acao);

}  // namespace rivazaza::app
