/*
 * Builds an e-mail carrying a batch XML and sends it over SMTP with libcurl. enviaEmail first
 * splits and checks the recipient lists and reads the attachment. It then has montaMensagemEmail
 * compose a multipart/mixed message whose text body and attachment are both base64. The finished
 * text is streamed to libcurl by the le callback, while depura keeps the server's last reply line
 * for the error message. The TLS mode comes from the port and the ssl flag, and the outcome is
 * returned as a code from 7100 to 7103, with mensagem filled on every path.
 */
#include "component/email.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "component/texto.h"

namespace fs = std::filesystem;

namespace rivazaza::component {

namespace {

// Base64 over groups of three bytes, with '=' for the missing ones: "Ma" gives v = 0x4D6100 and
// the output "TWE=". With quebra, a CRLF follows every 76 output characters (57 input bytes) and
// also ends the last partial line, as MIME bodies need. Without it the output stays on one line,
// for encoded header words.
std::string base64(const std::string& s, bool quebra) {
    static constexpr char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t col = 0;
    for (std::size_t i = 0; i < s.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(s[i]) << 16;
        if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
        if (i + 2 < s.size()) v |= static_cast<unsigned char>(s[i + 2]);
        out.push_back(t[(v >> 18) & 63]);
        out.push_back(t[(v >> 12) & 63]);
        out.push_back(i + 1 < s.size() ? t[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < s.size() ? t[v & 63] : '=');
        col += 4;
        if (quebra && col >= 76) {
            out += "\r\n";
            col = 0;
        }
    }
    if (quebra && col > 0) out += "\r\n";
    return out;
}

// Header texts lose line breaks (no header injection).
std::string linhaUnica(const std::string& s) {
    std::string o;
    for (char c : s) o.push_back(c == '\r' || c == '\n' ? ' ' : c);
    return apara(o);
}

// A single byte at or above 0x80 turns the whole one-line text into one UTF-8 base64 encoded word.
// Pure ASCII text is returned as it is.
std::string cabecalhoCodificado(const std::string& s) {
    std::string l = linhaUnica(s);
    for (char c : l) {
        if (static_cast<unsigned char>(c) >= 0x80) return "=?UTF-8?B?" + base64(l, false) + "?=";
    }
    return l;
}

// This checks only the shape: one to 254 characters, an '@' that is neither first nor last, and
// none of the characters that would break the angle-bracket envelope or split a list. "a@b"
// passes, while "@b" and "a@" do not.
bool enderecoValido(const std::string& a) {
    if (a.empty() || a.size() > 254) return false;
    auto arroba = a.find('@');
    if (arroba == std::string::npos || arroba == 0 || arroba + 1 >= a.size()) return false;
    for (char c : a) {
        if (c == '<' || c == '>' || c == '\r' || c == '\n' || c == ' ' || c == ',' || c == ';' || c == '"') return false;
    }
    return true;
}

// The appended ';' flushes the last piece. Both ';' and ',' separate addresses and blank pieces
// are dropped, so "a@x, b@y;;" gives two addresses and an empty or all-blank list gives none.
std::vector<std::string> enderecos(const std::string& lista) {
    std::vector<std::string> out;
    std::string atual;
    for (char c : lista + ";") {
        if (c == ';' || c == ',') {
            std::string a = apara(atual);
            if (!a.empty()) out.push_back(a);
            atual.clear();
        } else {
            atual.push_back(c);
        }
    }
    return out;
}

// Read position over the message for the upload callback; the string it points to must outlive
// curl_easy_perform.
struct Leitura {
    const std::string* dados;
    std::size_t pos = 0;
};

// libcurl read callback that copies at most tam * n bytes from the current position. Returning 0
// once everything is copied tells libcurl the upload has ended.
std::size_t le(char* buf, std::size_t tam, std::size_t n, void* ud) {
    auto* l = static_cast<Leitura*>(ud);
    std::size_t k = std::min(tam * n, l->dados->size() - l->pos);
    std::copy_n(l->dados->data() + l->pos, k, buf);
    l->pos += k;
    return k;
}

// With CURLOPT_VERBOSE on, libcurl passes each line the server sends. The last non-blank one is
// kept in the string given as ud, so a failure can quote the server's final answer. A debug
// callback must return 0.
int depura(CURL*, curl_infotype tipo, char* dados, std::size_t n, void* ud) {
    if (tipo == CURLINFO_HEADER_IN) {
        std::string linha = apara(std::string(dados, n));
        if (!linha.empty()) *static_cast<std::string*>(ud) = linha;
    }
    return 0;
}

// The 12 random bytes make the boundary unlikely to repeat. '_' is not in the base64 alphabet, so
// no line of an encoded part can equal the boundary.
std::string fronteira() {
    unsigned char r[12];
    RAND_bytes(r, sizeof r);
    return "=_rivazaza_" + hex(r, sizeof r);
}

}  // namespace

// Headers come first, then each part opened by "--boundary", and the message is closed by
// "--boundary--". Only destinatario is written in To, so enviaEmail passes a copy holding the
// first address; copy recipients appear only in the SMTP envelope. The Date header uses local time
// with its offset.
std::string montaMensagemEmail(const EmailNfse& e, const std::string& conteudo, const std::string& nomeAnexo) {
    std::string b = fronteira();
    std::time_t agora = std::time(nullptr);
    struct tm tm {};
    localtime_r(&agora, &tm);
    char data[64];
    std::strftime(data, sizeof data, "%a, %d %b %Y %H:%M:%S %z", &tm);
    std::string m;
    std::string nome = linhaUnica(e.nomeRemetente);
    // The sender name is quoted and encoded when needed; without a name only the bracketed address
    // is written.
    m += "From: " + (nome.empty() ? "" : "\"" + cabecalhoCodificado(nome) + "\" ") + "<" + linhaUnica(e.remetente) + ">\r\n";
    m += "To: <" + linhaUnica(e.destinatario) + ">\r\n";
    m += "Subject: " + cabecalhoCodificado(e.assunto) + "\r\n";
    m += std::string("Date: ") + data + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n";
    m += "--" + b + "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    m += base64(e.corpo, true);
    if (!nomeAnexo.empty()) {
        std::string n = linhaUnica(nomeAnexo);
        // Quotes and backslashes would end or escape the quoted filename, so they become '_'.
        for (char& c : n) {
            if (c == '"' || c == '\\') c = '_';
        }
        m += "--" + b + "\r\nContent-Type: application/xml; name=\"" + n +
             "\"\r\nContent-Disposition: attachment; filename=\"" + n +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        m += base64(conteudo, true);
    }
    m += "--" + b + "--\r\n";
    return m;
}

int enviaEmail(const EmailNfse& e, std::string& mensagem) {
    mensagem.clear();
    // The checks come before any file is read or connection opened, each failing with 7103: first
    // an empty To list or a bad sender, then each To address, then each copy address.
    std::vector<std::string> para = enderecos(e.destinatario);
    std::vector<std::string> copia = enderecos(e.copia);
    if (para.empty() || !enderecoValido(e.remetente)) {
        mensagem = "Endereço de e-mail inválido (remetente \"" + e.remetente + "\", destinatário \"" + e.destinatario + "\").";
        return 7103;
    }
    for (const auto& a : para) {
        if (!enderecoValido(a)) {
            mensagem = "Endereço de e-mail inválido: \"" + a + "\".";
            return 7103;
        }
    }
    for (const auto& a : copia) {
        if (!enderecoValido(a)) {
            mensagem = "Endereço de cópia inválido: \"" + a + "\".";
            return 7103;
        }
    }
    std::string conteudo;
    std::string nomeAnexo;
    if (!e.anexo.empty()) {
        // Backslashes become slashes so a Windows-style path opens here and filename() finds the
        // base name: "C:\lote\x.xml" is attached as "x.xml".
        std::string caminho = e.anexo;
        for (char& c : caminho) {
            if (c == '\\') c = '/';
        }
        std::ifstream f(caminho, std::ios::binary);
        if (!f) {
            mensagem = "Anexo não encontrado: " + e.anexo;
            return 7102;
        }
        std::ostringstream s;
        s << f.rdbuf();
        conteudo = s.str();
        nomeAnexo = fs::path(caminho).filename().string();
    }
    EmailNfse e2 = e;
    e2.destinatario = para.front();
    std::string texto = montaMensagemEmail(e2, conteudo, nomeAnexo);

    // A blank port means 587. Anything that is not all digits is refused with 7101 before libcurl
    // is touched.
    std::string porta = apara(e.porta).empty() ? std::string("587") : apara(e.porta);
    if (!soDigitos(porta)) {
        mensagem = "Porta SMTP inválida: \"" + e.porta + "\".";
        return 7101;
    }
    std::string host = apara(e.servidor);
    std::string ssl = paraMaiusculas(apara(e.ssl));
    // A blank ssl flag counts as on, so TLS is the default; any value other than those listed
    // means off.
    bool comSsl = ssl.empty() || ssl == "1" || ssl == "S" || ssl == "SIM" || ssl == "TRUE";
    // implicit TLS unless the submission port, which always starts plain
    // and switches with STARTTLS
    bool implicito = comSsl && porta != "587" && porta != "25";
    // Loopback hosts are the only ones allowed to fall back to plain text below.
    bool loopback = host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1";
    std::string url = std::string(implicito ? "smtps://" : "smtp://") + host + ":" + porta;

    CURL* c = curl_easy_init();
    if (!c) {
        mensagem = "Falha ao iniciar a biblioteca de transporte.";
        return 7101;
    }
    // Every To address and every copy address is an envelope recipient, even though the header
    // lists only the first.
    curl_slist* rcpt = nullptr;
    for (const auto& a : para) rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
    for (const auto& a : copia) rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
    Leitura leitura{&texto, 0};
    std::string ultimaResposta;
    char erroCurl[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Restricts the transfer to SMTP so no other scheme can be used.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, ("<" + e.remetente + ">").c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, le);
    curl_easy_setopt(c, CURLOPT_READDATA, &leitura);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(texto.size()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erroCurl);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, e.timeoutMs);
    // The connection phase waits at most 15 s, or the whole time-out when that is shorter.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(e.timeoutMs, 15000L));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // CURLUSESSL_ALL makes the transfer fail when TLS cannot be set up. CURLUSESSL_TRY is used
    // only for ssl off towards loopback, and it goes on in plain text when the server offers no
    // STARTTLS.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(!comSsl && loopback ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    std::string ca;
    curl_blob blobCa{};
    // With an extra chain, the base bundle (the given one or the usual system file) and the extra
    // PEM are joined into one blob so both sets of authorities are trusted. CURL_BLOB_NOCOPY makes
    // libcurl read ca in place, so ca lives in this scope until after curl_easy_perform.
    if (!e.cadeiaExtra.empty()) {
        std::ifstream b(e.caBundle.empty() ? "/etc/ssl/certs/ca-certificates.crt" : e.caBundle, std::ios::binary);
        std::ifstream x(e.cadeiaExtra, std::ios::binary);
        std::ostringstream s;
        s << b.rdbuf() << "\n" << x.rdbuf();
        ca = s.str();
        blobCa.data = ca.data();
        blobCa.len = ca.size();
        blobCa.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blobCa);
    } else if (!e.caBundle.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, e.caBundle.c_str());
    }
    // Authentication is set only when a login is given; the password is then passed as it is.
    if (!apara(e.login).empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, e.login.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, e.senha.c_str());
    }
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, depura);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &ultimaResposta);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    CURLcode r = curl_easy_perform(c);
    // The recipient list and the handle are released before the result is examined. erroCurl is a
    // local array, so it stays readable afterwards.
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(c);
    if (r == CURLE_OK) {
        mensagem = "E-mail enviado para " + e.destinatario;
        return 7100;
    }
    // libcurl's detailed error buffer is preferred over the generic text for the code.
    mensagem = "Não foi possível enviar o e-mail: " + std::string(erroCurl[0] ? erroCurl : curl_easy_strerror(r));
    if (!ultimaResposta.empty()) mensagem += " (servidor: " + ultimaResposta + ")";
    return 7101;
}

}  // namespace rivazaza::component
