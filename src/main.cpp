// rivazaza COMPANY_DIR ACTION RECORD: one operation for one company.
//
// The program chooses its front-end, prepares the run's context (drive,
// operator port, clock, the other parts' operations, the component factory)
// and hands the command line to the start-up of app/inicio.h. Exit status:
// 0 when the run ends without an error or warning notice, 1 when the notices
// show one, 2 when the start-up error handler ended it (an unusable command
// line, an unreadable configuration).

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/acoes.h"
#include "app/contexto.h"
#include "app/inicio.h"
#include "app/relogio.h"
#include "app/servicos.h"
#include "frontend/terminal.h"

int main(int argc, char** argv) {
    using namespace rivazaza;
    if (argc < 2) {
        std::cerr << "uso: rivazaza DIRETORIO_EMPRESA ACAO REGISTRO\n"
                     "     rivazaza \"?\" 0 0   lista as ações\n";
        return static_cast<int>(app::Saida::LinhaComando);
    }
    std::vector<std::string> args(argv + 1, argv + argc);

    // Only the terminal front-end exists in this build (frontend::escolheInterface).
    frontend::OperadorTerminal operador(std::cin, std::cout, std::cerr);
    app::RelogioSistema relogio;
    app::Contexto ctx(operador, relogio);

    const char* drive = std::getenv("RIVAZAZA_DRIVE");
    ctx.drive = drive ? drive : "";
    app::preencheServicos(ctx.servicos);
    // The NFS-e component: the factory of the component part is set here once
    // it is in the build; without it the start-up reports the component
    // missing and runs no action.
    ctx.criaComponente = nullptr;

    app::TabelaAcoes tabela;
    return static_cast<int>(app::executa(ctx, tabela, args));
}
