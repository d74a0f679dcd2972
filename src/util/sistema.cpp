#include "util/sistema.h"

#include <cstdlib>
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
