#pragma once
// What both front-end programs (rivazaza in a terminal, rivazaza-qt on the
// desktop) do with a command line once their operator port and clock exist:
// prepare the run's context, run the start-up of app/inicio.h, write the
// result file when one is asked for, and return the exit status.

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/acoes.h"
#include "app/contexto.h"
#include "app/inicio.h"
#include "app/relogio.h"
#include "app/resultado.h"
#include "app/servicos.h"
#include "data/tdm.h"
#include "app/modulo.h"
#include "nfse/NFSe_Util_Interface.h"

namespace rivazaza {

// "--version" and an empty command line end before any front-end starts:
// the status to exit with, or nothing when the run goes on.
inline std::optional<int> linhaDeComandoSemExecucao(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "rivazaza " << RIVAZAZA_VERSION << "\n";
        return 0;
    }
    if (argc >= 2) return std::nullopt;
    std::cerr << "uso: rivazaza DIRETORIO_EMPRESA ACAO REGISTRO\n"
                 "     rivazaza \"?\" 0 0   lista as ações\n";
    app::Resultado r;
    r.status = static_cast<int>(app::Saida::LinhaComando);
    r.erros.push_back("Linha de comando sem argumentos: rivazaza DIRETORIO_EMPRESA ACAO REGISTRO");
    app::gravaResultado(app::arquivoResultado(), r);
    return r.status;
}

// The chosen front-end cannot start: one line on standard error, the same
// in the result file, status 2.
inline int frontEndIndisponivel(const std::vector<std::string>& args, const std::string& mensagem) {
    std::cerr << "rivazaza: " << mensagem << "\n";
    app::Resultado r;
    r.acao = args.size() > 1 ? args[1] : std::string();
    r.registro = args.size() > 2 ? args[2] : std::string();
    r.status = static_cast<int>(app::Saida::LinhaComando);
    r.erros.push_back(mensagem);
    app::gravaResultado(app::arquivoResultado(), r);
    return r.status;
}

// One run: `args` are the arguments after the program's name.
inline int executaPrograma(app::Operador& operador, app::Relogio& relogio, const std::vector<std::string>& args) {
    app::Contexto ctx(operador, relogio);
    const char* drive = std::getenv("RIVAZAZA_DRIVE");
    ctx.drive = drive ? drive : "";
    app::preencheServicos(ctx.servicos);

    dados::TDM dm;
    dm.defineEspera([&relogio](std::chrono::milliseconds ms) { relogio.espera(ms); });
    ctx.dm = &dm;

    // The NFS-e component, a module opened the first time a run calls it:
    // the start-up only checks that it is installed. Without the component
    // part in the build the start-up reports it missing and runs no action.
#ifdef RIVAZAZA_HAS_COMPONENT
    static constexpr const char* kModulo = "librivazaza-componente.so";
    ctx.criaComponente = [](app::Contexto&) {
        using Fabrica = nfse::NFSe_Util_Interface* (*)();
        auto fabrica = reinterpret_cast<Fabrica>(
            app::simboloDoModulo(kModulo, "rivazaza_cria_componente"));
        return std::shared_ptr<nfse::NFSe_Util_Interface>(fabrica());
    };
    ctx.verificaComponente = [] { app::exigeModulo(kModulo); };
    // The portal addresses of the installed endpoints file, read by the
    // module when a portal is first shown.
    ctx.carregaBasesPortal = [] {
        using Leitura = void (*)(std::map<std::string, std::string>*);
        auto le = reinterpret_cast<Leitura>(
            app::simboloDoModulo(kModulo, "rivazaza_enderecos_portal"));
        std::map<std::string, std::string> bases;
        le(&bases);
        return bases;
    };
#endif

    app::TabelaAcoes tabela;
    const int status = static_cast<int>(app::executa(ctx, tabela, args));
    // The invoices are read back only when a result file is asked for.
    if (const std::string arquivo = app::arquivoResultado(); !arquivo.empty())
        app::gravaResultado(arquivo, app::resultadoDaExecucao(ctx, status));
    return status;
}

}  // namespace rivazaza
