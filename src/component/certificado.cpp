/*
 * Finds a PKCS#12 certificate by name in a folder, gets its password, opens it as a signing key
 * and reads the holder, issuer, CNPJ, serial number and validity dates from its certificate. The
 * password comes from a file beside the certificate, kept for its owner only, or else from the
 * environment. OpenSSL's providers are loaded once before the first opening.
 * RepositorioCertificados keeps the last key it opened, under trava_, keyed by the file path and a
 * fingerprint of password and bytes, so a repeated load with the same file and password reuses
 * that key without parsing it again.
 */
#include "component/certificado.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "component/assinatura.h"
#include "component/texto.h"

namespace fs = std::filesystem;

namespace rivazaza::component {

namespace {

// Older A1 files use algorithms OpenSSL 3 keeps in its legacy provider.
// Both providers stay loaded for the life of the process and are unloaded
// at its end.
struct Provedores {
    OSSL_PROVIDER* legado = nullptr;
    OSSL_PROVIDER* padrao = nullptr;
    // Once any provider is loaded explicitly, OpenSSL no longer falls back to the default one on
    // its own, so the default provider is loaded here as well as the legacy one.
    Provedores() {
        legado = OSSL_PROVIDER_load(nullptr, "legacy");
        padrao = OSSL_PROVIDER_load(nullptr, "default");
        // A failed load, for example when the legacy module is absent, leaves errors on OpenSSL's
        // queue; clearing them keeps a later, unrelated call from reading them as its own.
        ERR_clear_error();
    }
    ~Provedores() {
        if (legado) OSSL_PROVIDER_unload(legado);
        if (padrao) OSSL_PROVIDER_unload(padrao);
    }
    Provedores(const Provedores&) = delete;
    Provedores& operator=(const Provedores&) = delete;
};

// A function-local static is built on the first call, with thread-safe initialisation, and
// destroyed at process exit, which unloads both providers.
void carregaProvedores() { static const Provedores provedores; }

// Returns the first commonName entry converted to UTF-8. It is empty when the name is null, has no
// CN, or the conversion fails.
std::string nomeX509(X509_NAME* n) {
    if (!n) return {};
    int i = X509_NAME_get_index_by_NID(n, NID_commonName, -1);
    if (i < 0) return {};
    ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(n, i));
    unsigned char* u = nullptr;
    int len = ASN1_STRING_to_UTF8(&u, s);
    if (len < 0) return {};
    std::string r(reinterpret_cast<char*>(u), static_cast<std::size_t>(len));
    OPENSSL_free(u);
    return r;
}

// ASN1_TIME is read as UTC, so timegm is used rather than mktime. A null or unreadable time gives
// 0, and callers take 0 as "no date".
std::time_t tempo(const ASN1_TIME* t) {
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    return timegm(&tm);
}

// Reads the whole file as bytes. A missing or unreadable file gives an empty string rather than an
// error.
std::string leArquivo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// SHA-256 of the password and the file's bytes: tells whether a certificate
// already opened is the one asked for without keeping either.
std::string impressao(const std::string& senha, const std::string& pkcs12) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    // The zero byte separates password from file, so password "ab" with a file starting "c" hashes
    // differently from password "a" with a file starting "bc". On any failure the result is empty,
    // which turns the cache off.
    bool ok = c && EVP_DigestInit_ex(c, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(c, senha.data(), senha.size()) == 1 && EVP_DigestUpdate(c, "", 1) == 1 &&
              EVP_DigestUpdate(c, pkcs12.data(), pkcs12.size()) == 1 && EVP_DigestFinal_ex(c, md, &n) == 1;
    EVP_MD_CTX_free(c);
    return ok ? std::string(reinterpret_cast<const char*>(md), n) : std::string();
}

// Rejects names that could point outside the folder through separators or dot entries, and names
// with an embedded NUL.
bool nomeSeguro(const std::string& nome) {
    return !nome.empty() && nome.find('/') == std::string::npos && nome.find('\\') == std::string::npos &&
           nome != "." && nome != ".." && nome.find('\0') == std::string::npos;
}

}  // namespace

// Order of preference: the explicit variable, then XDG_DATA_HOME, then HOME, then a fixed system
// folder.
fs::path pastaCertificadosPadrao() {
    if (const char* e = std::getenv("RIVAZAZA_CERTIFICADOS"); e && *e) return e;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return fs::path(x) / "rivazaza" / "certificados";
    if (const char* h = std::getenv("HOME"); h && *h) {
        return fs::path(h) / ".local" / "share" / "rivazaza" / "certificados";
    }
    return "/var/lib/rivazaza/certificados";
}

std::string dataHoraTexto(std::time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%d/%m/%Y %H:%M:%S", &tm);
    return b;
}

// Matches extensions without regard to case. Sorting and unique drop the duplicate stem when, say,
// a.pfx and a.P12 both exist. A missing folder sets ec and gives an empty list.
std::vector<std::string> RepositorioCertificados::lista() const {
    std::vector<std::string> nomes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pasta_, ec)) {
        if (!e.is_regular_file(ec)) continue;
        std::string ext = paraMaiusculas(e.path().extension().string());
        if (ext == ".PFX" || ext == ".P12") nomes.push_back(e.path().stem().string());
    }
    std::sort(nomes.begin(), nomes.end());
    nomes.erase(std::unique(nomes.begin(), nomes.end()), nomes.end());
    return nomes;
}

FalhaCertificado RepositorioCertificados::carrega(const std::string& nomeDado, bool exigeValidade, Certificado& out,
                                                  std::string& mensagem) const {
    carregaProvedores();
    // A trailing .pfx or .p12 is removed, so "empresa.pfx" and "empresa" name the same file.
    std::string nome = apara(nomeDado);
    {
        std::string ext = paraMaiusculas(fs::path(nome).extension().string());
        if (ext == ".PFX" || ext == ".P12") nome = fs::path(nome).stem().string();
    }
    out = Certificado{};
    if (!nomeSeguro(nome)) {
        mensagem = "Certificado digital não informado ou com nome inválido (\"" + nomeDado + "\").";
        return FalhaCertificado::NaoEncontrado;
    }
    fs::path arquivo;
    std::error_code ec;
    // The first existing variant wins, with lowercase tried before uppercase.
    for (const char* ext : {".pfx", ".p12", ".PFX", ".P12"}) {
        fs::path p = pasta_ / (nome + ext);
        if (fs::is_regular_file(p, ec)) {
            arquivo = p;
            break;
        }
    }
    if (arquivo.empty()) {
        mensagem = "Certificado digital \"" + nome + "\" não encontrado em " + pasta_.string() +
                   " (copie o arquivo " + nome + ".pfx para essa pasta).";
        return FalhaCertificado::NaoEncontrado;
    }

    std::string senha;
    fs::path arqSenha = pasta_ / (nome + ".senha");
    // Where the password came from, for the message when it does not open.
    std::string origemSenha;
    struct stat st {};
    // The password file, if it exists at all, takes precedence over RIVAZAZA_CERT_SENHA.
    if (::stat(arqSenha.c_str(), &st) == 0) {
        origemSenha = "lida de " + arqSenha.string();
        // The file must be a regular file owned by the effective user, with no group or other bits
        // set: mode 0640 fails because 0640 & 077 is 040.
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            mensagem = "O arquivo de senha " + arqSenha.string() +
                       " pode ser lido por outros usuários: deixe-o só para o dono (chmod 600).";
            return FalhaCertificado::SenhaInsegura;
        }
        // Trailing line ends are stripped, so a file written with "senha\r\n" gives "senha".
        senha = leArquivo(arqSenha);
        while (!senha.empty() && (senha.back() == '\n' || senha.back() == '\r')) senha.pop_back();
    } else if (const char* e = std::getenv("RIVAZAZA_CERT_SENHA")) {
        senha = e;
        origemSenha = "da variável RIVAZAZA_CERT_SENHA";
    }

    std::string bytes = leArquivo(arquivo);
    std::shared_ptr<const ChaveAssinatura> chave;
    try {
        iniciaXmlSec();
    } catch (const ErroAssinatura& e) {
        mensagem = e.what();
        return FalhaCertificado::SenhaIncorreta;
    }
    std::string marca = impressao(senha, bytes);
    {
        std::lock_guard<std::mutex> t(trava_);
        // The cached key is used only when the path and the whole fingerprint match. The
        // fingerprint is compared in constant time.
        if (aberto_.chave && !marca.empty() && aberto_.arquivo == arquivo && aberto_.impressao.size() == marca.size() &&
            CRYPTO_memcmp(aberto_.impressao.data(), marca.data(), marca.size()) == 0) {
            chave = aberto_.chave;
        }
    }
    if (!chave) {
        try {
            // A construction failure is swallowed here. The missing key is reported below as a
            // missing or wrong password.
            chave = std::make_shared<const ChaveAssinatura>(bytes, senha);
        } catch (const ErroAssinatura&) {
        }
        // Clears whatever OpenSSL left queued from parsing, successful or not.
        ERR_clear_error();
        // Only keys that carry a certificate, and only when the fingerprint was computed, replace
        // the cached entry.
        if (chave && chave->certificado() && !marca.empty()) {
            std::lock_guard<std::mutex> t(trava_);
            aberto_ = Aberto{arquivo, marca, chave};
        }
    }
    X509* cert = chave ? chave->certificado() : nullptr;  // owned by the key
    if (!cert) {
        // With no password source an empty password was still tried. Failing that, the message
        // asks for a password instead of calling it wrong.
        if (origemSenha.empty()) {
            mensagem = "Falta a senha do certificado digital \"" + nome + "\": grave-a no arquivo " +
                       arqSenha.string() + ", só para o dono (chmod 600), ou na variável RIVAZAZA_CERT_SENHA.";
            return FalhaCertificado::SemSenha;
        }
        mensagem = "O certificado digital \"" + nome + "\" não abriu com a senha " + origemSenha +
                   ": senha incorreta ou arquivo danificado.";
        return FalhaCertificado::SenhaIncorreta;
    }
    DadosCertificado d;
    d.titular = nomeX509(X509_get_subject_name(cert));
    d.emissor = nomeX509(X509_get_issuer_name(cert));
    // The CNPJ is the text after the last colon of the holder's name, kept only when it is exactly
    // 14 digits, as in "NOME:00000000000000".
    if (auto p = d.titular.rfind(':'); p != std::string::npos) {
        std::string c = d.titular.substr(p + 1);
        if (c.size() == 14 && soDigitos(c)) d.cnpj = c;
    }
    // The serial number is kept as the hexadecimal text from BN_bn2hex, empty when the conversion
    // fails.
    if (BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)) {
        char* h = BN_bn2hex(bn);
        d.numeroSerie = h ? h : "";
        OPENSSL_free(h);
        BN_free(bn);
    }
    d.inicio = tempo(X509_get0_notBefore(cert));
    d.fim = tempo(X509_get0_notAfter(cert));

    out.nome = nome;
    out.arquivo = arquivo;
    out.pkcs12 = std::move(bytes);
    out.senha = std::move(senha);
    out.dados = d;
    out.chave = std::move(chave);
    // out is already filled, so a caller gets the certificate data even on Vencido or
    // AindaNaoValido. A date of 0 skips its check.
    if (exigeValidade) {
        std::time_t agora = std::time(nullptr);
        if (d.fim != 0 && agora > d.fim) {
            mensagem = "O certificado digital \"" + nome + "\" venceu em " + dataHoraTexto(d.fim) +
                       ": instale um certificado válido.";
            return FalhaCertificado::Vencido;
        }
        if (d.inicio != 0 && agora < d.inicio) {
            mensagem = "O certificado digital \"" + nome + "\" só é válido a partir de " + dataHoraTexto(d.inicio) + ".";
            return FalhaCertificado::AindaNaoValido;
        }
    }
    return FalhaCertificado::Nenhuma;
}

}  // namespace rivazaza::component
