#include "component/soap.h"

#include "component/texto.h"
#include "component/xml.h"

namespace rivazaza::component {

namespace {

constexpr const char* kSoapEnv = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoapEnc = "http://schemas.xmlsoap.org/soap/encoding/";

std::string semBarraFinal(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string operacaoSoap(Padrao p, Mensagem m) {
    switch (p) {
        case Padrao::WebIss:
            switch (m) {
                case Mensagem::EnvioLote: return "RecepcionarLoteRps";
                case Mensagem::SituacaoLote: return "ConsultarSituacaoLoteRps";
                case Mensagem::ConsultaLote: return "ConsultarLoteRps";
                case Mensagem::ConsultaRps: return "ConsultarNfsePorRps";
                case Mensagem::ConsultaPeriodo: return "ConsultarNfse";
                case Mensagem::Cancelamento: return "CancelarNfse";
            }
            break;
        case Padrao::Isse:
            switch (m) {
                case Mensagem::EnvioLote: return "EnviarLoteRps";
                case Mensagem::SituacaoLote:
                case Mensagem::ConsultaLote: return "ConsultarLoteRps";
                case Mensagem::ConsultaRps: return "ConsultarNfseRps";
                case Mensagem::ConsultaPeriodo: return "ConsultarNfseServicoPrestado";
                case Mensagem::Cancelamento: return "CancelarNfse";
            }
            break;
        case Padrao::Dsf:
            switch (m) {
                case Mensagem::EnvioLote: return "enviar";
                case Mensagem::SituacaoLote:
                case Mensagem::ConsultaLote: return "consultarLote";
                case Mensagem::ConsultaRps: return "consultarNFSeRps";
                case Mensagem::ConsultaPeriodo: return "consultarNota";
                case Mensagem::Cancelamento: return "cancelar";
            }
            break;
    }
    return {};
}

EnvelopeSoap envelopaSoap(const Municipio& m, const std::string& url, Mensagem msg, const std::string& xml) {
    std::string op = operacaoSoap(m.padrao, msg);
    EnvelopeSoap e;
    std::string abre = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"") +
                       kSoapEnv + "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"" +
                       " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soapenv:Body>";
    std::string fechaEnv = "</soapenv:Body></soapenv:Envelope>";
    switch (m.padrao) {
        case Padrao::WebIss: {
            std::string cabec = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cabecalho xmlns=\"http://www.abrasf.org.br/nfse\" "
                                "versao=\"1\"><versaoDados>1</versaoDados></cabecalho>";
            e.soapAction = "http://tempuri.org/INfseServices/" + op;
            e.corpo = abre + "<" + op + " xmlns=\"http://tempuri.org/\"><cabec>" + escapaXml(cabec) + "</cabec><msg>" +
                      escapaXml(xml) + "</msg></" + op + ">" + fechaEnv;
            break;
        }
        case Padrao::Isse: {
            std::string ns = m.namespaceSoap.empty() ? semBarraFinal(url) : m.namespaceSoap;
            e.soapAction = ns + "#" + op;
            e.corpo = abre + "<v2:" + op + " xmlns:v2=\"" + escapaXml(ns) + "\" soapenv:encodingStyle=\"" + kSoapEnc +
                      "\"><xml xsi:type=\"xsd:string\">" + escapaXml(xml) + "</xml></v2:" + op + ">" + fechaEnv;
            break;
        }
        case Padrao::Dsf: {
            std::string ns = m.namespaceSoap.empty() ? semBarraFinal(url) : m.namespaceSoap;
            e.soapAction = "";
            e.corpo = abre + "<ns1:" + op + " xmlns:ns1=\"" + escapaXml(ns) + "\" soapenv:encodingStyle=\"" + kSoapEnc +
                      "\"><mensagemXml xsi:type=\"xsd:string\">" + escapaXml(xml) + "</mensagemXml></ns1:" + op + ">" +
                      fechaEnv;
            break;
        }
    }
    return e;
}

int desenvelopaSoap(const std::string& corpo, std::string& xml, std::string& mensagem) {
    xml.clear();
    std::string erro;
    Documento env = parseXml(corpo, erro);
    if (!env) {
        mensagem = "A resposta do WebService não é XML: " + erro;
        return 5101;
    }
    xmlNode* raiz = xmlDocGetRootElement(env.get());
    if (nomeLocal(raiz) != "Envelope") {
        mensagem = "A resposta do WebService não é um envelope SOAP (raiz " + nomeLocal(raiz) + ").";
        return 5104;
    }
    xmlNode* body = filho(raiz, "Body");
    xmlNode* resposta = primeiroFilho(body);
    if (!resposta) {
        mensagem = "A resposta do WebService não tem corpo SOAP.";
        return 5104;
    }
    if (nomeLocal(resposta) == "Fault") {
        std::string f = texto(filho(resposta, "faultstring"));
        if (f.empty()) f = textoDe(resposta, "Text");
        mensagem = "O WebService devolveu uma falha SOAP: " + f;
        return 5008;
    }
    xmlNode* resultado = primeiroFilho(resposta);
    if (!resultado) {
        mensagem = "A resposta do WebService não tem o elemento de resultado em " + nomeLocal(resposta) + ".";
        return 5104;
    }
    if (xmlNode* literal = primeiroFilho(resultado)) {
        xml = serializaNo(literal);
        return 0;
    }
    xml = apara(texto(resultado));
    if (xml.empty()) {
        mensagem = "O WebService não devolveu nenhum resultado.";
        return 5105;
    }
    Documento interno = parseXml(xml, erro);
    if (!interno) {
        mensagem = "O resultado devolvido pelo WebService não é XML: " + erro;
        return 5101;
    }
    return 0;
}

}  // namespace rivazaza::component
