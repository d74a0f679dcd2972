#include "nfse/retorno_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "nfse/retorno.h"

namespace rivazaza::nfse {

namespace {

// The XML library is opened the first time a reply is read, so that runs
// that never read one (the action list, printing) do not load it and what
// it brings (ICU). Every entry used here is looked up once.
struct LibXml {
    decltype(&::xmlNodeGetContent) xmlNodeGetContent = nullptr;
    decltype(&::xmlNewDoc) xmlNewDoc = nullptr;
    decltype(&::xmlDocCopyNode) xmlDocCopyNode = nullptr;
    decltype(&::xmlFreeDoc) xmlFreeDoc = nullptr;
    decltype(&::xmlDocSetRootElement) xmlDocSetRootElement = nullptr;
    decltype(&::xmlReconciliateNs) xmlReconciliateNs = nullptr;
    decltype(&::xmlDocDumpMemoryEnc) xmlDocDumpMemoryEnc = nullptr;
    decltype(&::xmlReadMemory) xmlReadMemory = nullptr;
    decltype(&::xmlGetLastError) xmlGetLastError = nullptr;
    decltype(&::xmlDocGetRootElement) xmlDocGetRootElement = nullptr;
    xmlFreeFunc xmlFree = nullptr;
};

const LibXml& lx() {
    static LibXml lib;
    static std::once_flag aberta;
    static std::string erro;
    std::call_once(aberta, [] {
        void* h = dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* e = dlerror();
            erro = std::string("biblioteca libxml2 não pôde ser carregada: ") + (e ? e : "") +
                   ". Reinstale o RivaZAZa.";
            return;
        }
        auto simbolo = [&](auto& destino, const char* nome) {
            destino = reinterpret_cast<std::remove_reference_t<decltype(destino)>>(dlsym(h, nome));
            if (!destino && erro.empty()) erro = std::string("biblioteca libxml2 sem a entrada ") + nome + ".";
        };
        simbolo(lib.xmlNodeGetContent, "xmlNodeGetContent");
        simbolo(lib.xmlNewDoc, "xmlNewDoc");
        simbolo(lib.xmlDocCopyNode, "xmlDocCopyNode");
        simbolo(lib.xmlFreeDoc, "xmlFreeDoc");
        simbolo(lib.xmlDocSetRootElement, "xmlDocSetRootElement");
        simbolo(lib.xmlReconciliateNs, "xmlReconciliateNs");
        simbolo(lib.xmlDocDumpMemoryEnc, "xmlDocDumpMemoryEnc");
        simbolo(lib.xmlReadMemory, "xmlReadMemory");
        simbolo(lib.xmlGetLastError, "xmlGetLastError");
        simbolo(lib.xmlDocGetRootElement, "xmlDocGetRootElement");
        auto* liberar = reinterpret_cast<xmlFreeFunc*>(dlsym(h, "xmlFree"));
        if (liberar) lib.xmlFree = *liberar;
        else if (erro.empty()) erro = "biblioteca libxml2 sem a entrada xmlFree.";
    });
    if (!erro.empty()) throw std::runtime_error(erro);
    return lib;
}

bool ehElemento(const xmlNode* n) { return n != nullptr && n->type == XML_ELEMENT_NODE; }

xmlNode* proximoElemento(xmlNode* n) {
    while (n != nullptr && !ehElemento(n)) n = n->next;
    return n;
}

bool mesmoNome(const xmlNode* n, const std::string& nome) {
    return n->name != nullptr && nome == reinterpret_cast<const char*>(n->name);
}

// Looks for "<!DOCTYPE" or "<!ENTITY" outside comments, CDATA and text; a
// markup declaration can only appear in the prolog, so a scan up to the root
// element's start tag is enough.
bool temDeclaracaoDtd(const std::string& xml) {
    std::size_t i = 0;
    while (i < xml.size()) {
        std::size_t lt = xml.find('<', i);
        if (lt == std::string::npos) return false;
        if (xml.compare(lt, 4, "<!--") == 0) {
            std::size_t fim = xml.find("-->", lt + 4);
            if (fim == std::string::npos) return false;
            i = fim + 3;
            continue;
        }
        if (xml.compare(lt, 2, "<?") == 0) {
            std::size_t fim = xml.find("?>", lt + 2);
            if (fim == std::string::npos) return false;
            i = fim + 2;
            continue;
        }
        if (xml.compare(lt, 2, "<!") == 0) return true;  // DOCTYPE, ENTITY, stray declaration
        return false;                                    // root start tag reached
    }
    return false;
}

}  // namespace

std::string ElementoRetorno::nome() const {
    return no_ && no_->name ? reinterpret_cast<const char*>(no_->name) : "";
}

ElementoRetorno ElementoRetorno::filho(const std::string& caminho) const {
    xmlNode* atual = no_;
    std::size_t ini = 0;
    while (atual != nullptr && ini <= caminho.size()) {
        std::size_t barra = caminho.find('/', ini);
        std::string parte = caminho.substr(ini, barra == std::string::npos ? std::string::npos : barra - ini);
        xmlNode* achado = nullptr;
        for (xmlNode* c = atual->children; c != nullptr; c = c->next)
            if (ehElemento(c) && mesmoNome(c, parte)) {
                achado = c;
                break;
            }
        atual = achado;
        if (barra == std::string::npos) break;
        ini = barra + 1;
    }
    return ElementoRetorno(atual);
}

ElementoRetorno ElementoRetorno::primeiroFilho() const {
    return ElementoRetorno(no_ ? proximoElemento(no_->children) : nullptr);
}

ElementoRetorno ElementoRetorno::ultimoFilho() const {
    if (!no_) return {};
    xmlNode* ultimo = nullptr;
    for (xmlNode* c = no_->children; c != nullptr; c = c->next)
        if (ehElemento(c)) ultimo = c;
    return ElementoRetorno(ultimo);
}

ElementoRetorno ElementoRetorno::proximoIrmao() const {
    return ElementoRetorno(no_ ? proximoElemento(no_->next) : nullptr);
}

std::string ElementoRetorno::texto() const {
    if (!no_) return "";
    xmlChar* c = lx().xmlNodeGetContent(no_);
    if (!c) return "";
    std::string s(reinterpret_cast<const char*>(c));
    lx().xmlFree(c);
    return s;
}

std::string ElementoRetorno::documento() const {
    if (!no_) return "";
    xmlDoc* doc = lx().xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc) return "";
    xmlNode* copia = lx().xmlDocCopyNode(no_, doc, 1);
    if (!copia) {
        lx().xmlFreeDoc(doc);
        return "";
    }
    lx().xmlDocSetRootElement(doc, copia);
    // Namespaces declared above the element in the source come along.
    lx().xmlReconciliateNs(doc, copia);
    xmlChar* buf = nullptr;
    int tam = 0;
    lx().xmlDocDumpMemoryEnc(doc, &buf, &tam, "UTF-8");
    std::string s = buf ? std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(tam)) : "";
    if (buf) lx().xmlFree(buf);
    lx().xmlFreeDoc(doc);
    return s;
}

DocumentoRetorno::DocumentoRetorno(const std::string& xml) {
    std::size_t p = xml.find_first_not_of(" \t\r\n");
    if (p == std::string::npos) throw ErroRetorno("resposta vazia do webservice");
    if (temDeclaracaoDtd(xml))
        throw ErroRetorno("resposta com declaração DOCTYPE/ENTITY recusada");
    const int opcoes = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    doc_ = lx().xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "retorno.xml", nullptr, opcoes);
    if (!doc_) {
        const xmlError* e = lx().xmlGetLastError();
        std::string motivo = e && e->message ? e->message : "documento inválido";
        while (!motivo.empty() && (motivo.back() == '\n' || motivo.back() == '\r')) motivo.pop_back();
        throw ErroRetorno("resposta do webservice não é um XML válido: " + motivo);
    }
    if (doc_->intSubset || doc_->extSubset) {
        lx().xmlFreeDoc(doc_);
        doc_ = nullptr;
        throw ErroRetorno("resposta com declaração DOCTYPE/ENTITY recusada");
    }
    if (!lx().xmlDocGetRootElement(doc_)) {
        lx().xmlFreeDoc(doc_);
        doc_ = nullptr;
        throw ErroRetorno("resposta do webservice sem elemento raiz");
    }
}

DocumentoRetorno::~DocumentoRetorno() {
    if (doc_) lx().xmlFreeDoc(doc_);
}

ElementoRetorno DocumentoRetorno::raiz() const { return ElementoRetorno(lx().xmlDocGetRootElement(doc_)); }

std::string DocumentoRetorno::serializa() const {
    xmlChar* buf = nullptr;
    int tam = 0;
    lx().xmlDocDumpMemoryEnc(doc_, &buf, &tam, "UTF-8");
    std::string s = buf ? std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(tam)) : "";
    if (buf) lx().xmlFree(buf);
    return s;
}

std::string normalizaQuebras(const std::string& xml) {
    std::string r;
    r.reserve(xml.size() + 2);
    for (std::size_t i = 0; i < xml.size(); ++i) {
        char c = xml[i];
        if (c == '\r') {
            if (i + 1 < xml.size() && xml[i + 1] == '\n') ++i;
            r += "\r\n";
        } else if (c == '\n') {
            r += "\r\n";
        } else {
            r += c;
        }
    }
    if (r.size() < 2 || r.compare(r.size() - 2, 2, "\r\n") != 0) r += "\r\n";
    return r;
}

bool nomeArquivoSeguro(const std::string& nome) {
    if (nome.empty() || nome == "." || nome == "..") return false;
    for (unsigned char c : nome)
        if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F) return false;
    return true;
}

}  // namespace rivazaza::nfse

namespace rivazaza::nfse {

namespace {
bool dataReal(const dados::Data& d) {
    static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.ano < 1 || d.ano > 9999 || d.mes < 1 || d.mes > 12 || d.dia < 1) return false;
    int max = dias[d.mes - 1];
    if (d.mes == 2 && ((d.ano % 4 == 0 && d.ano % 100 != 0) || d.ano % 400 == 0)) max = 29;
    return d.dia <= max;
}

bool soDigitos(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}
}  // namespace

DataHoraRetorno lerDataHoraRetorno(const std::string& texto) {
    // yyyy-mm-dd, a separator, hh:mm:ss
    DataHoraRetorno r;
    const std::string a = texto.substr(0, 4);
    const std::string m = texto.size() > 5 ? texto.substr(5, 2) : "";
    const std::string d = texto.size() > 8 ? texto.substr(8, 2) : "";
    if (texto.size() < 10 || texto[4] != '-' || texto[7] != '-' || !soDigitos(a) || !soDigitos(m) ||
        !soDigitos(d))
        throw ErroRetorno("data inválida na resposta do webservice: \"" + texto + "\"");
    r.data = dados::Data{std::stoi(a), std::stoi(m), std::stoi(d)};
    if (!dataReal(r.data)) throw ErroRetorno("data inválida na resposta do webservice: \"" + texto + "\"");
    r.hora = texto.size() > 11 ? texto.substr(11, 8) : "";
    return r;
}

std::string textoData(const dados::Data& d) {
    if (d.vazia()) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.dia % 100, d.mes % 100, d.ano % 10000);
    return buf;
}

}  // namespace rivazaza::nfse
