#include "component/transporte.h"

#include <curl/curl.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace rivazaza::component {

namespace {

void iniciaCurl() {
    static std::once_flag uma;
    std::call_once(uma, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Coleta {
    std::string* corpo;
    std::size_t limite;
    bool excedeu = false;
};

std::size_t escreve(char* dados, std::size_t tam, std::size_t n, void* ud) {
    auto* c = static_cast<Coleta*>(ud);
    std::size_t total = tam * n;
    if (c->corpo->size() + total > c->limite) {
        c->excedeu = true;
        return 0;
    }
    c->corpo->append(dados, total);
    return total;
}

std::string leArquivo(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string bundlePadrao() {
    for (const char* p : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
        std::ifstream f(p);
        if (f) return p;
    }
    return {};
}

}  // namespace

int codigoStatusHttp(long status) {
    if (status >= 200 && status < 300) return 0;
    switch (status) {
        case 404: return 5003;
        case 405: return 5004;
        case 413: return 5007;
        case 500: return 5008;
        case 501: return 5009;
        case 503: return 5010;
        case 505: return 5012;
        default: return 5014;
    }
}

std::string textoFalhaTransporte(int codigoCurl, bool conectou) {
    switch (static_cast<CURLcode>(codigoCurl)) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return "o endereço do servidor não foi encontrado (DNS). Verifique a conexão com a Internet e o endereço "
                   "do WebService.";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "o endereço do proxy não foi encontrado (DNS). Verifique o proxy em nfseConfig.ini.";
        case CURLE_URL_MALFORMAT: return "o endereço do WebService é inválido.";
        case CURLE_OPERATION_TIMEDOUT:
            return conectou ? "tempo esgotado esperando a resposta do servidor."
                            : "tempo esgotado ao tentar conectar ao servidor.";
        case CURLE_COULDNT_CONNECT:
            return "não foi possível conectar ao servidor (conexão recusada ou servidor fora do ar).";
        case CURLE_GOT_NOTHING: return "o servidor encerrou a conexão sem enviar resposta.";
        case CURLE_RECV_ERROR: return "a conexão caiu enquanto a resposta do servidor era recebida.";
        case CURLE_SEND_ERROR: return "a conexão caiu enquanto os dados eram enviados ao servidor.";
        case CURLE_PARTIAL_FILE: return "a resposta do servidor chegou incompleta.";
        case CURLE_PEER_FAILED_VERIFICATION:
            return "o certificado do servidor não é confiável (autoridade não reconhecida, vencido ou emitido para "
                   "outro endereço).";
        case CURLE_SSL_CERTPROBLEM:
            return "o certificado digital da empresa não pôde ser usado na conexão segura.";
        case CURLE_SSL_CONNECT_ERROR: return "falha ao estabelecer a conexão segura (TLS) com o servidor.";
        case CURLE_SSL_CACERT_BADFILE:
            return "o arquivo de autoridades certificadoras não pôde ser lido (RIVAZAZA_CA_BUNDLE ou "
                   "RIVAZAZA_CA_EXTRA).";
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CIPHER: return "falha da biblioteca de criptografia na conexão segura.";
        default:
            return "falha de comunicação (código " + std::to_string(codigoCurl) + " da biblioteca de transporte).";
    }
}

RespostaHttp postaHttp(const PedidoHttp& p, const ConfigTransporte& cfg) {
    iniciaCurl();
    RespostaHttp r;
    CURL* c = curl_easy_init();
    if (!c) {
        r.codigo = 5016;
        r.mensagem = "falha ao iniciar a biblioteca de transporte";
        return r;
    }
    Coleta coleta{&r.corpo, cfg.limiteResposta};
    curl_slist* cab = nullptr;
    if (!p.get) cab = curl_slist_append(cab, ("Content-Type: " + p.contentType).c_str());
    if (p.soap) cab = curl_slist_append(cab, ("SOAPAction: \"" + p.soapAction + "\"").c_str());
    cab = curl_slist_append(cab, "Expect:");

    curl_easy_setopt(c, CURLOPT_URL, p.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (p.get) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, p.corpo.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.corpo.size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, cab);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, escreve);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &coleta);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, cfg.timeoutConexaoMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, cfg.timeoutTotalMs);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cfg.limiteResposta));
    // server verification is never switched off
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    std::string ca;
    curl_blob blobCa{};
    if (!cfg.cadeiaExtra.empty()) {
        std::string base = cfg.caBundle.empty() ? bundlePadrao() : cfg.caBundle;
        ca = (base.empty() ? std::string() : leArquivo(base)) + "\n" + leArquivo(cfg.cadeiaExtra);
        blobCa.data = ca.data();
        blobCa.len = ca.size();
        blobCa.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blobCa);
    } else if (!cfg.caBundle.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, cfg.caBundle.c_str());
    }
    curl_blob blobCert{};
    if (!p.pkcs12.empty()) {
        blobCert.data = const_cast<char*>(p.pkcs12.data());
        blobCert.len = p.pkcs12.size();
        blobCert.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &blobCert);
        curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "P12");
        curl_easy_setopt(c, CURLOPT_KEYPASSWD, p.senhaPkcs12.c_str());
    }
    if (!p.proxy.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, p.proxy.c_str());
        if (!p.proxyUsuario.empty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, p.proxyUsuario.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, p.proxySenha.c_str());
        }
    } else {
        curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy from the environment either
    }

    CURLcode res = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_off_t conectou = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &conectou);
    curl_slist_free_all(cab);
    curl_easy_cleanup(c);

    if (coleta.excedeu || res == CURLE_FILESIZE_EXCEEDED) {
        r.codigo = 5007;
        r.mensagem = "A resposta do WebService passou do limite de " + std::to_string(cfg.limiteResposta) +
                     " bytes e foi descartada.";
        r.corpo.clear();
        return r;
    }
    switch (res) {
        case CURLE_OK: break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_URL_MALFORMAT: r.codigo = 5005; break;
        case CURLE_OPERATION_TIMEDOUT: r.codigo = conectou == 0 ? 5015 : 5006; break;
        case CURLE_COULDNT_CONNECT: r.codigo = 5013; break;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: r.codigo = 5013; break;
        case CURLE_PEER_FAILED_VERIFICATION: r.codigo = 5002; break;
        case CURLE_SSL_CERTPROBLEM: r.codigo = 5001; break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: r.codigo = 5016; break;
        default: r.codigo = 5014; break;
    }
    if (r.codigo != 0) {
        // The library's own text is English: the operator gets ours.
        r.mensagem = "Falha na comunicação com " + p.url + ": " + textoFalhaTransporte(res, conectou != 0);
        return r;
    }
    if (int cs = codigoStatusHttp(r.status); cs != 0) {
        r.codigo = cs;
        r.mensagem = "O WebService respondeu HTTP " + std::to_string(r.status);
        return r;
    }
    if (r.corpo.empty()) {
        r.codigo = 5018;
        r.mensagem = "O WebService respondeu sem nenhum conteúdo.";
    }
    return r;
}

}  // namespace rivazaza::component
