#pragma once
// The system around the program: its version text, the user's folders, the
// installation settings, the password unscramble of the product family.

#include <chrono>
#include <filesystem>
#include <vector>
#include <string>
#include <string_view>

namespace rivazaza::util {

// "%d.%d.%d.%d" of the program's version (major, minor, release, build).
std::string versaoPrograma();
// The version of a program file: this program's own file gives
// versaoPrograma(); other files carry no version resource here: "".
std::string versaoArquivo(const std::filesystem::path& arquivo);

// The folder of this program's executable file (/proc/self/exe), empty when
// it cannot be read. Programs and modules that ship with it are found there
// first.
std::filesystem::path pastaDoPrograma();

// The folder where the portal's web engine leaves downloaded files (the
// Internet cache of the original platform): $RIVAZAZA_CACHE_INTERNET when
// set, else $XDG_CACHE_HOME/rivazaza/downloads, else
// $HOME/.cache/rivazaza/downloads. Throws std::runtime_error
// "Diretório não Encontrado" when none can be given.
std::string pastaCacheInternet();

// Another program of this installation: `nome` in the folder of the running
// program (/proc/self/exe). Empty when it is not there or not executable.
std::filesystem::path programaVizinho(std::string_view nome);

// Runs `programa` with `argumentos` (an argument vector: no shell reads
// them), its environment this one's plus `ambienteExtra` ("NAME=value"),
// standard input from /dev/null, and collects its standard output and error.
// After `limite` the program is killed and `esgotado` is set. Throws
// std::runtime_error when it cannot be started.
struct SaidaPrograma {
    int status = -1;        // exit status; -1 when it ended by a signal
    bool esgotado = false;
    std::string saida;
    std::string erros;
};
SaidaPrograma executaPrograma(const std::filesystem::path& programa, const std::vector<std::string>& argumentos,
                              const std::vector<std::string>& ambienteExtra, std::chrono::milliseconds limite);

// Installation settings: $XDG_CONFIG_HOME/rivazaza/instalacao.ini (or
// $HOME/.config/rivazaza/instalacao.ini) first, then
// /etc/rivazaza/instalacao.ini; the first file that holds the key wins.
// The value or `padrao`.
std::string configuracaoInstalacao(std::string_view secao, std::string_view chave,
                                   std::string_view padrao);

// The 50-character key text of the password scramble: the installation
// setting [SEGURANCA] CHAVE_SENHA, or the built-in default.
std::string chaveEmbaralhamento();

// Unscrambles an SMTP password stored by the product family: the input is
// read as Windows-1252 bytes, each minus the paired key byte (+256 when
// negative); the key walks positions 1..50, then 2..50 again and again.
// Input and output are UTF-8 in memory.
std::string desembaralha(std::string_view embaralhado, std::string_view chave);
std::string desembaralha(std::string_view embaralhado);
// The scrambling direction (used by tests and tools; the program never
// stores a new password).
std::string embaralha(std::string_view texto, std::string_view chave);

}  // namespace rivazaza::util
