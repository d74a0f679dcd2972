// rivazaza COMPANY_DIR ACTION RECORD: one operation for one company.
//
// The program chooses its front-end, prepares the run's context (drive,
// operator port, clock, the other parts' operations, the component factory)
// and hands the command line to the start-up of app/inicio.h. Exit status:
// 0 when the action did what was asked, 1 when it did not, 2 when the
// start-up error handler ended it (an unusable command line, an unreadable
// configuration). With RIVAZAZA_RESULTADO=FILE the outcome is also written
// to FILE as JSON (app/resultado.h).

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/acoes.h"
#include "app/contexto.h"
#include "app/inicio.h"
#include "app/relogio.h"
#include "app/resultado.h"
#include "app/servicos.h"
#include "data/tdm.h"
#include "frontend/terminal.h"
#include "nfse/NFSe_Util_Interface.h"
#ifdef RIVAZAZA_HAS_COMPONENT
#include "component/componente.h"
#include "component/endpoints.h"
#endif

int main(int argc, char** argv) {
    using namespace rivazaza;
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "rivazaza " << RIVAZAZA_VERSION << "\n";
        return 0;
    }
    if (argc < 2) {
        std::cerr << "uso: rivazaza DIRETORIO_EMPRESA ACAO REGISTRO\n"
                     "     rivazaza \"?\" 0 0   lista as ações\n";
        app::Resultado r;
        r.status = static_cast<int>(app::Saida::LinhaComando);
        r.erros.push_back("Linha de comando sem argumentos: rivazaza DIRETORIO_EMPRESA ACAO REGISTRO");
        app::gravaResultado(app::arquivoResultado(), r);
        return r.status;
    }
    std::vector<std::string> args(argv + 1, argv + argc);

    // The front-end is chosen in one place, frontend::escolheInterface(); this
    // build has only the terminal one, so every choice lands on it.
    const std::string escolhida = frontend::escolheInterface();
    (void)escolhida;
    frontend::OperadorTerminal operador(std::cin, std::cout, std::cerr);
    app::RelogioSistema relogio;
    app::Contexto ctx(operador, relogio);

    const char* drive = std::getenv("RIVAZAZA_DRIVE");
    ctx.drive = drive ? drive : "";
    app::preencheServicos(ctx.servicos);

    dados::TDM dm;
    dm.defineEspera([&relogio](std::chrono::milliseconds ms) { relogio.espera(ms); });
    ctx.dm = &dm;

    // The NFS-e component. Without the component part in the build the
    // start-up reports it missing and runs no action.
#ifdef RIVAZAZA_HAS_COMPONENT
    ctx.criaComponente = [](app::Contexto&) {
        return std::shared_ptr<nfse::NFSe_Util_Interface>(component::criaUtil(component::configuracaoPadrao()));
    };
    ctx.basesPortal = component::enderecosPortal();
#endif

    app::TabelaAcoes tabela;
    const int status = static_cast<int>(app::executa(ctx, tabela, args));
    // The invoices are read back only when a result file is asked for.
    if (const std::string arquivo = app::arquivoResultado(); !arquivo.empty())
        app::gravaResultado(arquivo, app::resultadoDaExecucao(ctx, status));
    return status;
}
