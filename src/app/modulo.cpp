#include "app/modulo.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

#include "util/sistema.h"

namespace fs = std::filesystem;

namespace rivazaza::app {

std::vector<fs::path> locaisDoModulo(const std::string& arquivo) {
    std::vector<fs::path> locais;
    if (fs::path pasta = util::pastaDoPrograma(); !pasta.empty()) {
        locais.push_back(pasta / arquivo);
        locais.push_back((pasta / ".." / "lib" / "rivazaza" / arquivo).lexically_normal());
    }
    return locais;
}

fs::path localizaModulo(const std::string& arquivo) {
    for (const auto& p : locaisDoModulo(arquivo)) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return {};
}

namespace {

// Where the module is, or the error naming every place it was looked for.
fs::path localOuErro(const std::string& arquivo) {
    fs::path local = localizaModulo(arquivo);
    if (!local.empty()) return local;
    std::string onde;
    for (const auto& p : locaisDoModulo(arquivo)) onde += (onde.empty() ? "" : ", ") + p.string();
    throw std::runtime_error("Módulo " + arquivo + " não encontrado (procurado em " + onde +
                             "). Reinstale o RivaZAZa.");
}

}  // namespace

void exigeModulo(const std::string& arquivo) { localOuErro(arquivo); }

void* simboloDoModulo(const std::string& arquivo, const char* simbolo) {
    static std::mutex trava;
    std::lock_guard<std::mutex> lock(trava);
    const fs::path local = localOuErro(arquivo);
    // Opened by its full path only: never through the library search path.
    void* handle = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        throw std::runtime_error("Módulo " + local.string() + " não pôde ser carregado: " +
                                 (e ? e : "erro desconhecido") + ". Reinstale o RivaZAZa.");
    }
    dlerror();
    void* endereco = dlsym(handle, simbolo);
    if (!endereco)
        throw std::runtime_error("Módulo " + local.string() + " não tem a entrada " + simbolo +
                                 ". Reinstale o RivaZAZa.");
    return endereco;
}

}  // namespace rivazaza::app
