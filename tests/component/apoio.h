/*
 * Helpers shared by the component tests. PastaTemporaria makes a uniquely named folder that is
 * deleted with it. geraCertificado writes one fresh RSA key into a folder as .pfx, .pem and .key,
 * and gravaSenha adds the matching .senha file that the component reads. Linha builds fixed-width
 * text records by position, and roda runs a shell command and captures its combined output and
 * exit status.
 */
#pragma once
// Test support of the component: a temporary folder, throw-away certificates
// (RSA key, self-signed certificate, PKCS#12) and the municipal text lines.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace rivazaza::component::teste {

namespace fs = std::filesystem;

class PastaTemporaria {
public:
    PastaTemporaria() {
        std::random_device rd;
        // The name combines the pid with a random_device draw, so two folders in the same process
        // differ. An existing folder of that name is not cleared first.
        caminho_ = fs::temp_directory_path() / ("rz_comp_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
        fs::create_directories(caminho_);
    }
    ~PastaTemporaria() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        fs::remove_all(caminho_, ec);
    }
    const fs::path& caminho() const { return caminho_; }

private:
    fs::path caminho_;
};

inline void gravaArquivo(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary);
    f << s;
}

inline std::string leArquivo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A self-signed certificate "<nome>.pfx" (+ "<nome>.pem" with the
// certificate) in pasta, valid from inicioDias to fimDias relative to now.
// With ipLocal the certificate also names 127.0.0.1 (for a TLS server).
inline void geraCertificado(const fs::path& pasta, const std::string& nome, const std::string& senha,
                            long inicioDias = -1, long fimDias = 365,
                            const std::string& cn = "EMPRESA TESTE LTDA:11222333000181", bool ipLocal = false) {
    EVP_PKEY* chave = EVP_RSA_gen(2048);
    X509* x = X509_new();
    X509_set_version(x, 2);
    // One counter for the whole test program, so each certificate made gets a distinct serial
    // number, starting at 1001.
    static long serie = 1000;
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serie);
    // Day offsets become seconds from now. The defaults -1 and 365 give validity from yesterday to
    // a year ahead, while -400 and -30 give a certificate that expired a month ago.
    X509_gmtime_adj(X509_getm_notBefore(x), inicioDias * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(x), fimDias * 86400L);
    X509_set_pubkey(x, chave);
    X509_NAME* n = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // The issuer is the subject itself, and the signature below uses the certificate's own key,
    // which makes it self-signed.
    X509_set_issuer_name(x, n);
    if (ipLocal) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // Both issuer and subject in the context are the certificate itself, so the subjectAltName
        // extension is built against it.
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(x, chave, EVP_sha256());
    // nome becomes the friendly name inside the PKCS#12. The zeros select the library's default
    // algorithms, iteration count and MAC settings.
    PKCS12* p12 = PKCS12_create(senha.c_str(), nome.c_str(), chave, x, nullptr, 0, 0, 0, 0, 0);
    if (!p12) throw std::runtime_error("PKCS12_create falhou");
    FILE* f = std::fopen((pasta / (nome + ".pfx")).c_str(), "wb");
    i2d_PKCS12_fp(f, p12);
    std::fclose(f);
    f = std::fopen((pasta / (nome + ".pem")).c_str(), "wb");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen((pasta / (nome + ".key")).c_str(), "wb");
    // The .key file holds the private key in PEM without encryption.
    PEM_write_PrivateKey(f, chave, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    PKCS12_free(p12);
    X509_free(x);
    EVP_PKEY_free(chave);
}

// Writes the password file beside the certificate with the given mode.
inline void gravaSenha(const fs::path& pasta, const std::string& nome, const std::string& senha,
                       mode_t modo = 0600) {
    fs::path p = pasta / (nome + ".senha");
    // A trailing newline follows the password. The mode is applied after writing, so passing 0644
    // leaves a file that other users can read.
    gravaArquivo(p, senha + "\n");
    ::chmod(p.c_str(), modo);
}

// A fixed-width line filled with blanks; poe() writes at a 1-based position.
class Linha {
public:
    explicit Linha(std::size_t tamanho) : s_(tamanho, ' ') {}
    Linha& poe(std::size_t pos, const std::string& v) {
        // Overwrites exactly v.size() characters, so the record keeps its length while v fits
        // inside it. For example, poe(3, "AB") on five blanks gives "  AB ".
        s_.replace(pos - 1, v.size(), v);
        return *this;
    }
    Linha& num(std::size_t pos, std::size_t largura, long long v) {
        std::string d = std::to_string(v);
        // Pads the number with zeros on the left up to largura. For example, num(1, 5, 42) writes
        // "00042" at position 1.
        return poe(pos, std::string(largura - d.size(), '0') + d);
    }
    const std::string& str() const { return s_; }

private:
    std::string s_;
};

inline int roda(const std::string& comando, std::string* saida = nullptr) {
    // Redirects stderr into the pipe, so saida holds both streams in the order they were written.
    std::string cmd = comando + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int r = ::pclose(p);
    if (saida) *saida = out;
    // Converts pclose's wait status into the command's exit code.
    return WEXITSTATUS(r);
}

}  // namespace rivazaza::component::teste
