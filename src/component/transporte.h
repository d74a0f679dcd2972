#pragma once
// HTTP(S) POST of SOAP messages (and the national service's JSON GET/POST) with libcurl, and the mapping of transport
// failures to the component's result codes:
//   5001 client certificate refused   5002 server chain not trusted
//   5003 HTTP 404                     5004 HTTP 405
//   5005 host not found               5006 time-out waiting for the reply
//   5007 message or reply too large   5008 HTTP 500 (server fault)
//   5009 HTTP 501                     5010 HTTP 503
//   5011 network unreachable          5012 HTTP 505
//   5013 server down / no answer      5014 any other transport failure
//   5015 connection time-out          5016 TLS / crypto library failure
//   5018 empty reply body
// Server verification is always on for HTTPS. Nothing is retried.

#include <string>

namespace rivazaza::component {

struct ConfigTransporte {
    std::string caBundle;        // CA file (empty: the system's)
    std::string cadeiaExtra;     // PEM file of extra trusted certificates
    long timeoutConexaoMs = 15000;
    long timeoutTotalMs = 60000;
    std::size_t limiteResposta = 16u * 1024u * 1024u;
};

struct PedidoHttp {
    std::string url, soapAction, corpo;
    bool get = false;                       // GET (no body) instead of POST
    bool soap = true;                       // sends the SOAPAction header
    std::string contentType = "text/xml; charset=utf-8";
    std::string pkcs12, senhaPkcs12;        // client certificate (https only)
    std::string proxy, proxyUsuario, proxySenha;
};

struct RespostaHttp {
    int codigo = 0;          // 0: an HTTP answer arrived; else the result code
    std::string mensagem;    // what failed
    long status = 0;         // HTTP status
    std::string corpo;
};

RespostaHttp postaHttp(const PedidoHttp& pedido, const ConfigTransporte& cfg);

// Result code for an HTTP status other than 200 (0 for 2xx).
int codigoStatusHttp(long status);

// What a transport failure of the HTTP library (its CURLcode) means, in
// words for the operator; `conectou`: the connection had been made (a
// time-out then waited for the reply). The message of a failed post is
// "Falha na comunicação com <url>: " followed by this text.
std::string textoFalhaTransporte(int codigoCurl, bool conectou);

}  // namespace rivazaza::component
