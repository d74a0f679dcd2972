#include "util/sistema.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "util/cp1252.h"
#include "util/ini.h"

namespace fs = std::filesystem;

namespace rivazaza::util {

namespace {
// The key used when the installation sets none.
constexpr const char* chavePadrao = "RivaZAZa.NFSe:chave-padrao-de-embaralhamento#2026!";

std::string ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? std::string(v) : std::string();
}

std::vector<fs::path> arquivosInstalacao() {
    std::vector<fs::path> r;
    std::string xdg = ambiente("XDG_CONFIG_HOME");
    std::string home = ambiente("HOME");
    if (!xdg.empty())
        r.emplace_back(fs::path(xdg) / "rivazaza" / "instalacao.ini");
    else if (!home.empty())
        r.emplace_back(fs::path(home) / ".config" / "rivazaza" / "instalacao.ini");
    r.emplace_back("/etc/rivazaza/instalacao.ini");
    return r;
}

// Walks the key in step with the input: positions 1..n, then 2..n again.
template <typename F>
std::string percorre(std::string_view texto, std::string_view chave, F op) {
    std::string entrada = utf8ParaCp1252(texto);
    std::string k = utf8ParaCp1252(chave);
    if (k.empty()) throw std::invalid_argument("chave de embaralhamento vazia");
    std::string saida;
    std::size_t pos = 0;
    for (char c : entrada) {
        int b = static_cast<unsigned char>(c);
        int kb = static_cast<unsigned char>(k[pos]);
        saida.push_back(static_cast<char>(op(b, kb)));
        ++pos;
        if (pos >= k.size()) pos = k.size() > 1 ? 1 : 0;
    }
    return cp1252ParaUtf8(saida);
}
}  // namespace

std::string versaoPrograma() { return RIVAZAZA_VERSION; }

std::string versaoArquivo(const fs::path& arquivo) {
    std::error_code ec;
    fs::path proprio = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && fs::equivalent(arquivo, proprio, ec) && !ec) return versaoPrograma();
    return {};
}

fs::path pastaDoPrograma() {
    std::error_code ec;
    fs::path proprio = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : proprio.parent_path();
}

std::string pastaCacheInternet() {
    std::string v = ambiente("RIVAZAZA_CACHE_INTERNET");
    if (!v.empty()) return v;
    std::string xdg = ambiente("XDG_CACHE_HOME");
    if (!xdg.empty()) return (fs::path(xdg) / "rivazaza" / "downloads").string();
    std::string home = ambiente("HOME");
    if (!home.empty()) return (fs::path(home) / ".cache" / "rivazaza" / "downloads").string();
    throw std::runtime_error("Diretório não Encontrado");
}

fs::path programaVizinho(std::string_view nome) {
    const fs::path pasta = pastaDoPrograma();
    if (pasta.empty()) return {};
    fs::path p = pasta / std::string(nome);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec) || ::access(p.c_str(), X_OK) != 0) return {};
    return p;
}

SaidaPrograma executaPrograma(const fs::path& programa, const std::vector<std::string>& argumentos,
                              const std::vector<std::string>& ambienteExtra, std::chrono::milliseconds limite) {
    int saida[2], erros[2];
    if (::pipe2(saida, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(erros, O_CLOEXEC) != 0) {
        ::close(saida[0]);
        ::close(saida[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);
    posix_spawn_file_actions_adddup2(&acoes, erros[1], 2);

    std::vector<std::string> textos{programa.string()};
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);
    std::vector<std::string> amb;
    for (char** e = environ; *e; ++e) amb.emplace_back(*e);
    amb.insert(amb.end(), ambienteExtra.begin(), ambienteExtra.end());
    std::vector<char*> envp;
    for (auto& t : amb) envp.push_back(t.data());
    envp.push_back(nullptr);

    // A process group of its own: a time-out ends the program and every
    // helper process it started.
    posix_spawnattr_t atributos;
    posix_spawnattr_init(&atributos);
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&atributos, 0);
    pid_t pid = 0;
    int erro = ::posix_spawn(&pid, programa.c_str(), &acoes, &atributos, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    posix_spawnattr_destroy(&atributos);
    ::close(saida[1]);
    ::close(erros[1]);
    if (erro != 0) {
        ::close(saida[0]);
        ::close(erros[0]);
        throw std::runtime_error("não foi possível iniciar " + programa.string() + ": " + std::strerror(erro));
    }

    SaidaPrograma r;
    const auto fim = std::chrono::steady_clock::now() + limite;
    pollfd fds[2] = {{saida[0], POLLIN, 0}, {erros[0], POLLIN, 0}};
    std::string* destino[2] = {&r.saida, &r.erros};
    int abertos = 2;
    while (abertos > 0) {
        auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
        if (resta.count() <= 0) {
            r.esgotado = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(resta.count(), 1000)));
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t lidos = ::read(fds[i].fd, buf, sizeof buf);
            if (lidos > 0) {
                destino[i]->append(buf, static_cast<std::size_t>(lidos));
            } else if (lidos == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --abertos;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string configuracaoInstalacao(std::string_view secao, std::string_view chave, std::string_view padrao) {
    for (const auto& arquivo : arquivosInstalacao()) {
        std::error_code ec;
        if (!fs::exists(arquivo, ec)) continue;
        ArquivoIni ini(arquivo);
        if (auto v = ini.procura(secao, chave); v && !v->empty()) return *v;
    }
    return std::string(padrao);
}

std::string chaveEmbaralhamento() { return configuracaoInstalacao("SEGURANCA", "CHAVE_SENHA", chavePadrao); }

std::string desembaralha(std::string_view embaralhado, std::string_view chave) {
    return percorre(embaralhado, chave, [](int b, int k) {
        int r = b - k;
        return r < 0 ? r + 256 : r;
    });
}

std::string desembaralha(std::string_view embaralhado) { return desembaralha(embaralhado, chaveEmbaralhamento()); }

std::string embaralha(std::string_view texto, std::string_view chave) {
    return percorre(texto, chave, [](int b, int k) {
        int r = b + k;
        return r > 255 ? r - 256 : r;
    });
}

}  // namespace rivazaza::util
