#include "util/arquivos.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/caminhos.h"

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

fs::path preservaAnterior(const fs::path& arquivo) {
    const fs::path atual = resolveCaminho(arquivo.string());
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(atual, ec))) return {};
    const fs::path dir = atual.parent_path();
    const std::string stem = atual.stem().string();
    const std::string ext = atual.extension().string();
    for (unsigned long k = 1;; ++k) {
        const fs::path destino = dir / (stem + "_" + std::to_string(k) + ext);
        if (existeArquivo(destino.string())) continue;
        // Never over another file, even one that appeared meanwhile.
        if (::renameat2(AT_FDCWD, atual.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0) return destino;
        int erro = errno;
        if (erro == EEXIST) continue;
        if (erro == EINVAL || erro == ENOSYS) {
            // A file system without the no-replace rename: the name was free a
            // moment ago.
            if (::rename(atual.c_str(), destino.c_str()) == 0) return destino;
            erro = errno;
        }
        throw falha("renomear", atual, erro);
    }
}

}  // namespace rivazaza::util
