// rivazaza COMPANY_DIR ACTION RECORD: one operation for one company.
//
// The program chooses its front-end (frontend::escolheInterface). For the
// desktop it hands the same command line and environment over to
// rivazaza-qt, found next to its own executable, so this program never
// loads Qt. In a terminal it runs the start-up of app/inicio.h itself.
// Exit status: 0 when the action did what was asked, 1 when it did not, 2
// when the start-up error handler ended it (an unusable command line, an
// unreadable configuration) or the desktop front-end cannot start. With
// RIVAZAZA_RESULTADO=FILE the outcome is also written to FILE as JSON
// (app/resultado.h).

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "frontend/terminal.h"
#include "programa.h"
#include "util/sistema.h"

namespace {

// Replaces this process by rivazaza-qt; returns only when that fails.
int entregaAoDesktop(char** argv, const std::vector<std::string>& args) {
    const auto pasta = rivazaza::util::pastaDoPrograma();
    const auto qt = pasta / "rivazaza-qt";
    std::error_code ec;
    if (pasta.empty() || !std::filesystem::is_regular_file(qt, ec))
        return rivazaza::frontEndIndisponivel(
            args, "interface gráfica não instalada (" + (pasta.empty() ? std::string("rivazaza-qt") : qt.string()) +
                      " não encontrado); use RIVAZAZA_INTERFACE=terminal");
    ::execv(qt.c_str(), argv);
    return rivazaza::frontEndIndisponivel(args, "não foi possível iniciar " + qt.string() + ": " +
                                                    std::strerror(errno) + "; use RIVAZAZA_INTERFACE=terminal");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace rivazaza;
    if (auto status = linhaDeComandoSemExecucao(argc, argv)) return *status;
    std::vector<std::string> args(argv + 1, argv + argc);

    if (frontend::escolheInterface() == "qt") return entregaAoDesktop(argv, args);

    frontend::OperadorTerminal operador(std::cin, std::cout, std::cerr);
    app::RelogioSistema relogio;
    return executaPrograma(operador, relogio, args);
}
