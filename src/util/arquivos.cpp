#include "util/arquivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace rivazaza::util {

namespace {
std::runtime_error falha(const std::string& acao, const fs::path& arquivo, int erro) {
    return std::runtime_error("Não foi possível " + acao + " o arquivo " + arquivo.string() + ": " +
                              std::strerror(erro));
}

bool escreveTudo(int fd, std::string_view dados) {
    while (!dados.empty()) {
        ssize_t n = ::write(fd, dados.data(), dados.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        dados.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}
}  // namespace

std::string leArquivo(const fs::path& arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    if (!in) throw falha("ler", arquivo, errno);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw falha("ler", arquivo, errno);
    return ss.str();
}

fs::path preservaAnterior(const fs::path& arquivo) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(arquivo, ec))) return {};
    const std::string stem = arquivo.stem().string(), ext = arquivo.extension().string();
    for (unsigned k = 1; k < 1000000; ++k) {
        fs::path novo = arquivo.parent_path() / (stem + "_" + std::to_string(k) + ext);
        if (fs::exists(fs::symlink_status(novo, ec))) continue;
        // link + unlink never replaces a name another writer took meanwhile.
        if (::link(arquivo.c_str(), novo.c_str()) != 0) {
            if (errno == EEXIST) continue;
            throw falha("guardar", arquivo, errno);
        }
        if (::unlink(arquivo.c_str()) != 0) throw falha("guardar", arquivo, errno);
        return novo;
    }
    throw falha("guardar", arquivo, EEXIST);
}

void gravaArquivoAtomico(const fs::path& arquivo, std::string_view conteudo) {
    struct stat st {};
    mode_t modo = 0;
    if (::stat(arquivo.c_str(), &st) == 0) {
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(arquivo.c_str(), W_OK) != 0)
            throw falha("gravar", arquivo, EACCES);
        modo = st.st_mode & 07777;
    } else {
        mode_t mascara = ::umask(0);
        ::umask(mascara);
        modo = 0666 & ~mascara;
    }
    fs::path dir = arquivo.parent_path();
    std::string modelo = (dir.empty() ? fs::path(".") : dir).string() + "/." +
                         arquivo.filename().string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(modelo.data());
    if (fd < 0) throw falha("gravar", arquivo, errno);
    bool ok = escreveTudo(fd, conteudo) && ::fchmod(fd, modo) == 0 && ::fsync(fd) == 0;
    int erro = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        erro = errno;
    }
    if (ok && ::rename(modelo.c_str(), arquivo.c_str()) != 0) {
        ok = false;
        erro = errno;
    }
    if (!ok) {
        ::unlink(modelo.c_str());
        throw falha("gravar", arquivo, erro);
    }
}

void acrescentaArquivo(const fs::path& arquivo, std::string_view conteudo) {
    int fd = ::open(arquivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw falha("gravar", arquivo, errno);
    bool ok = escreveTudo(fd, conteudo);
    int erro = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        erro = errno;
    }
    if (!ok) throw falha("gravar", arquivo, erro);
}

void marcaSomenteLeitura(const fs::path& arquivo) {
    std::error_code ec;
    fs::permissions(arquivo,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
    if (ec) throw std::runtime_error("Não foi possível marcar " + arquivo.string() + " como somente leitura: " + ec.message());
}

}  // namespace rivazaza::util
