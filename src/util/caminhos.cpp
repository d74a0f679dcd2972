#include "util/caminhos.h"

#include <stdexcept>
#include <system_error>

#include "util/texto.h"

namespace fs = std::filesystem;

namespace rivazaza::util {

std::string barrasNormais(std::string_view caminho) {
    std::string r(caminho);
    for (auto& c : r)
        if (c == '\\') c = '/';
    return r;
}

fs::path resolveCaminho(std::string_view caminho) {
    std::string t = barrasNormais(caminho);
    if (t.empty()) return {};
    fs::path atual = t.front() == '/' ? fs::path("/") : fs::path();
    bool procurando = true;
    std::size_t i = 0;
    while (i < t.size()) {
        auto fim = t.find('/', i);
        if (fim == std::string::npos) fim = t.size();
        std::string comp = t.substr(i, fim - i);
        i = fim + 1;
        if (comp.empty()) continue;
        if (comp == "." || comp == ".." || !procurando) {
            atual /= comp;
            continue;
        }
        std::error_code ec;
        fs::path exato = atual / comp;
        if (fs::exists(exato, ec)) {
            atual = exato;
            continue;
        }
        fs::path dir = atual.empty() ? fs::path(".") : atual;
        std::string alvo = caixaAlta(comp);
        bool achou = false;
        for (fs::directory_iterator it(dir, ec), fimIt; !ec && it != fimIt; it.increment(ec)) {
            if (caixaAlta(it->path().filename().string()) == alvo) {
                atual /= it->path().filename();
                achou = true;
                break;
            }
        }
        if (!achou) {
            atual = exato;
            procurando = false;
        }
    }
    return atual;
}

bool existeArquivo(std::string_view caminho) {
    std::error_code ec;
    return fs::is_regular_file(resolveCaminho(caminho), ec);
}

bool existeDiretorio(std::string_view caminho) {
    std::error_code ec;
    return fs::is_directory(resolveCaminho(caminho), ec);
}

bool componenteValido(std::string_view nome) {
    if (nome.empty() || nome == "." || nome == "..") return false;
    for (char c : nome) {
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 32 || u == 127) return false;
    }
    return true;
}

std::string componenteSeguro(std::string_view nome) {
    if (!componenteValido(nome))
        throw std::invalid_argument("Nome de arquivo inválido: \"" + std::string(nome) +
                                    "\" (vazio ou com separador de diretório)");
    return std::string(nome);
}

}  // namespace rivazaza::util
