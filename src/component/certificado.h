#pragma once
// A1 certificates (PKCS#12 .pfx/.p12 files) in the installation's
// certificate folder. A certificate's name is its file's base name. Its
// password is never stored by the program: it comes from "<name>.senha"
// beside the certificate (a file only its owner may read: mode 0600 or
// 0400) or from the environment variable RIVAZAZA_CERT_SENHA.

#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rivazaza::component {

class ChaveAssinatura;

struct DadosCertificado {
    std::string titular, cnpj, emissor, numeroSerie;
    std::time_t inicio = 0, fim = 0;
};

enum class FalhaCertificado {
    Nenhuma,
    NaoEncontrado,     // no such file in the folder
    SenhaInsegura,     // password file readable by others
    SenhaIncorreta,    // the file does not open with the password given
    SemSenha,          // no password file nor variable, and it does not open without one
    Vencido,           // validity ended
    AindaNaoValido,    // validity not yet begun
};

struct Certificado {
    std::string nome;
    std::filesystem::path arquivo;
    std::string pkcs12;  // the file's bytes
    std::string senha;
    DadosCertificado dados;
    // The key and certificate opened from the file, for every signature
    // made with it (the file is parsed once, when loaded).
    std::shared_ptr<const ChaveAssinatura> chave;
};

// Default folder: $RIVAZAZA_CERTIFICADOS, else $XDG_DATA_HOME/rivazaza/certificados
// (~/.local/share/rivazaza/certificados), else /var/lib/rivazaza/certificados.
std::filesystem::path pastaCertificadosPadrao();

// "dd/mm/yyyy hh:mm:ss" in local time.
std::string dataHoraTexto(std::time_t t);

class RepositorioCertificados {
public:
    explicit RepositorioCertificados(std::filesystem::path pasta) : pasta_(std::move(pasta)) {}
    const std::filesystem::path& pasta() const { return pasta_; }

    // Names of the certificates in the folder, sorted.
    std::vector<std::string> lista() const;

    // Loads and opens the certificate. When exigeValidade, an expired or not
    // yet valid certificate is a failure. Returns Nenhuma on success; the
    // message says what is wrong and what to do otherwise.
    FalhaCertificado carrega(const std::string& nome, bool exigeValidade, Certificado& out,
                             std::string& mensagem) const;

private:
    std::filesystem::path pasta_;
    // The last certificate opened, lent again while its file and password
    // are the same (known by a SHA-256 of both, neither kept here): opening
    // a PKCS#12 file costs more than a whole batch of one RPS. It lives as
    // long as the repository, in memory only.
    struct Aberto {
        std::filesystem::path arquivo;
        std::string impressao;
        std::shared_ptr<const ChaveAssinatura> chave;
    };
    mutable std::mutex trava_;
    mutable Aberto aberto_;
};

}  // namespace rivazaza::component
