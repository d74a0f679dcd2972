#include "component/assinatura.h"
#include "util/xmlsec_inicio.h"

#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <mutex>

#include "component/xml.h"

namespace rivazaza::component {

namespace {

thread_local std::string ultimoErro;

void capturaErro(const char* file, int line, const char* func, const char* errorObject,
                 const char* errorSubject, int reason, const char* msg) {
    (void)file;
    (void)line;
    (void)func;
    (void)errorObject;
    (void)reason;
    std::string m;
    if (errorSubject) m += std::string(errorSubject) + ": ";
    if (msg) m += msg;
    if (!m.empty()) ultimoErro = m;
}

std::string pegaErro(const std::string& padrao) {
    std::string e = ultimoErro.empty() ? padrao : padrao + " (" + ultimoErro + ")";
    ultimoErro.clear();
    return e;
}

// A document holding only the ancestors of the element (each without its
// other children) and a copy of the element's parent subtree. Inclusive C14N
// of the element reads the same there as in the whole document (the same
// namespaces and xml: attributes are in scope), but costs only the subtree:
// signing or checking every RPS in place would walk the whole batch each time.
struct Esqueleto {
    Documento doc;
    xmlNode* copia = nullptr;  // the copy of the parent given
};

Esqueleto esqueleto(xmlNode* pai) {
    Esqueleto e;
    e.doc.reset(xmlNewDoc(BAD_CAST "1.0"));
    std::vector<xmlNode*> ancestrais;
    for (xmlNode* p = pai->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent) ancestrais.push_back(p);
    xmlNode* atual = nullptr;
    for (auto it = ancestrais.rbegin(); it != ancestrais.rend(); ++it) {
        xmlNode* c = nullptr;
        if (xmlDOMWrapCloneNode(nullptr, pai->doc, *it, &c, e.doc.get(), atual, 0, 0) != 0 || !c) return Esqueleto{};
        if (atual) {
            xmlAddChild(atual, c);
        } else {
            xmlDocSetRootElement(e.doc.get(), c);
        }
        atual = c;
    }
    xmlNode* c = nullptr;
    if (xmlDOMWrapCloneNode(nullptr, pai->doc, pai, &c, e.doc.get(), atual, 1, 0) != 0 || !c) return Esqueleto{};
    if (atual) {
        xmlAddChild(atual, c);
    } else {
        xmlDocSetRootElement(e.doc.get(), c);
    }
    e.copia = c;
    registraIds(e.doc.get());
    return e;
}

// Position of a child element among its parent's element children.
int indice(xmlNode* no) {
    int i = 0;
    for (xmlNode* n = no->parent->children; n && n != no; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) ++i;
    }
    return i;
}

xmlNode* filhoN(xmlNode* pai, int i) {
    for (xmlNode* n = pai->children; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && i-- == 0) return n;
    }
    return nullptr;
}

bool naRaiz(xmlNode* no) { return !no->parent || no->parent->type != XML_ELEMENT_NODE || !no->parent->parent ||
                                  no->parent->parent->type != XML_ELEMENT_NODE; }

}  // namespace

void iniciaXmlSec() {
    static std::once_flag uma;
    static bool ok = false;
    std::call_once(uma, [] {
        iniciaXml();
        xmlSecErrorsSetCallback(capturaErro);
        ok = util::iniciaXmlsecUmaVez();
        xmlSecErrorsSetCallback(capturaErro);
    });
    if (!ok) throw ErroAssinatura("Falha da biblioteca criptográfica ao iniciar a assinatura XML");
}

ChaveAssinatura::ChaveAssinatura(const std::string& pkcs12, const std::string& senha) {
    iniciaXmlSec();
    ultimoErro.clear();
    xmlSecKeyPtr k = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(pkcs12.data()),
                                                  static_cast<xmlSecSize>(pkcs12.size()),
                                                  xmlSecKeyDataFormatPkcs12, senha.c_str(), nullptr, nullptr);
    if (!k) throw ErroAssinatura(pegaErro("não foi possível abrir a chave do certificado (senha incorreta ou arquivo danificado)"));
    chave_ = k;
}

ChaveAssinatura::~ChaveAssinatura() {
    if (chave_) xmlSecKeyDestroy(static_cast<xmlSecKeyPtr>(chave_));
}

X509* ChaveAssinatura::certificado() const {
    xmlSecKeyDataPtr x509 = xmlSecKeyGetData(static_cast<xmlSecKeyPtr>(chave_), xmlSecOpenSSLKeyDataX509Id);
    return x509 ? xmlSecOpenSSLKeyDataX509GetKeyCert(x509) : nullptr;
}

namespace {

void assinaNoLugar(xmlDoc* doc, xmlNode* alvo, const ChaveAssinatura& chave, AlgoritmoAssinatura algoritmo) {
    iniciaXmlSec();
    xmlChar* id = xmlGetProp(alvo, BAD_CAST "Id");
    if (!id) throw ErroAssinatura("o elemento " + nomeLocal(alvo) + " a assinar não tem Id");
    std::string uri = std::string("#") + reinterpret_cast<const char*>(id);
    xmlFree(id);

    bool sha256 = algoritmo == AlgoritmoAssinatura::RsaSha256;
    xmlNodePtr sig = xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId,
                                               sha256 ? xmlSecTransformRsaSha256Id : xmlSecTransformRsaSha1Id,
                                               nullptr);
    if (!sig) throw ErroAssinatura(pegaErro("falha ao criar o modelo da assinatura"));
    if (!xmlAddNextSibling(alvo, sig)) {
        xmlFreeNode(sig);
        throw ErroAssinatura("falha ao inserir a assinatura");
    }
    xmlNodePtr ref = xmlSecTmplSignatureAddReference(sig, sha256 ? xmlSecTransformSha256Id : xmlSecTransformSha1Id,
                                                     nullptr, BAD_CAST uri.c_str(), nullptr);
    bool ok = ref && xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) &&
              xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId);
    xmlNodePtr ki = ok ? xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr) : nullptr;
    xmlNodePtr x509 = ki ? xmlSecTmplKeyInfoAddX509Data(ki) : nullptr;
    ok = x509 && xmlSecTmplX509DataAddCertificate(x509);
    if (!ok) {
        xmlUnlinkNode(sig);
        xmlFreeNode(sig);
        throw ErroAssinatura(pegaErro("falha ao montar a assinatura"));
    }

    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
    if (!ctx) {
        xmlUnlinkNode(sig);
        xmlFreeNode(sig);
        throw ErroAssinatura(pegaErro("falha ao preparar a assinatura"));
    }
    // The key is lent to the context, which only reads it: taken back
    // before the context goes, so that it does not free it.
    ctx->signKey = static_cast<xmlSecKeyPtr>(chave.chave());
    int r = xmlSecDSigCtxSign(ctx, sig);
    ctx->signKey = nullptr;
    xmlSecDSigCtxDestroy(ctx);
    if (r < 0) {
        xmlUnlinkNode(sig);
        xmlFreeNode(sig);
        throw ErroAssinatura(pegaErro("falha ao assinar o elemento " + nomeLocal(alvo)));
    }
}

}  // namespace

void assinaElemento(xmlDoc* doc, xmlNode* alvo, const ChaveAssinatura& chave, AlgoritmoAssinatura algoritmo) {
    if (naRaiz(alvo)) {
        assinaNoLugar(doc, alvo, chave, algoritmo);
        return;
    }
    Esqueleto e = esqueleto(alvo->parent);
    if (!e.doc) throw ErroAssinatura("falha ao copiar o elemento " + nomeLocal(alvo) + " para assinar");
    xmlNode* alvoCopia = filhoN(e.copia, indice(alvo));
    assinaNoLugar(e.doc.get(), alvoCopia, chave, algoritmo);
    xmlNode* sig = alvoCopia->next;
    while (sig && sig->type != XML_ELEMENT_NODE) sig = sig->next;
    xmlNode* volta = nullptr;
    if (!sig || xmlDOMWrapCloneNode(nullptr, e.doc.get(), sig, &volta, doc, alvo->parent, 1, 0) != 0 || !volta) {
        throw ErroAssinatura("falha ao inserir a assinatura de " + nomeLocal(alvo));
    }
    xmlAddNextSibling(alvo, volta);
}

namespace {

// The keys manager that reads each signature's certificate from its KeyInfo.
// Setting one up loads the system's trusted certificates, so each thread
// makes it once and keeps it; checks only read it.
xmlSecKeysMngrPtr gerenciadorLeitura() {
    struct Gerenciador {
        xmlSecKeysMngrPtr m = nullptr;
        ~Gerenciador() {
            if (m) xmlSecKeysMngrDestroy(m);
        }
    };
    thread_local Gerenciador g;
    if (!g.m) {
        xmlSecKeysMngrPtr m = xmlSecKeysMngrCreate();
        if (!m) return nullptr;
        if (xmlSecCryptoAppDefaultKeysMngrInit(m) < 0) {
            xmlSecKeysMngrDestroy(m);
            return nullptr;
        }
        g.m = m;
    }
    return g.m;
}

// Checks the signatures with the manager's certificates (chave null) or
// with the key given.
std::vector<std::string> verifica(xmlDoc* doc, const ChaveAssinatura* chave, int* quantas) {
    iniciaXmlSec();
    std::vector<std::string> erros;
    std::vector<xmlNode*> assinaturas;
    for (xmlNode* n : buscaTodos(xmlDocGetRootElement(doc), "Signature")) {
        if (n->ns && xmlStrEqual(n->ns->href, xmlSecDSigNs)) assinaturas.push_back(n);
    }
    if (quantas) *quantas = static_cast<int>(assinaturas.size());
    if (assinaturas.empty()) return erros;

    xmlSecKeysMngrPtr mngr = chave ? nullptr : gerenciadorLeitura();
    if (!chave && !mngr) {
        erros.push_back("Falha da biblioteca criptográfica ao verificar a assinatura");
        return erros;
    }
    int i = 0;
    for (xmlNode* sig : assinaturas) {
        ++i;
        xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(mngr);
        if (!ctx) {
            erros.push_back("Falha da biblioteca criptográfica ao verificar a assinatura");
            return erros;
        }
        ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
        // lent as in signing: a preset key is used in place of KeyInfo
        if (chave) ctx->signKey = static_cast<xmlSecKeyPtr>(chave->chave());
        ultimoErro.clear();
        xmlNode* alvo = sig;
        Esqueleto e;
        if (!naRaiz(sig)) {
            e = esqueleto(sig->parent);
            if (e.doc) alvo = filhoN(e.copia, indice(sig));
        }
        int r = alvo ? xmlSecDSigCtxVerify(ctx, alvo) : -1;
        if (r < 0 || ctx->status != xmlSecDSigStatusSucceeded) {
            std::string onde = sig->parent ? nomeLocal(sig->parent) : std::string("?");
            erros.push_back(pegaErro("assinatura " + std::to_string(i) + " (em " + onde + ") não confere"));
        }
        // Only a lent key is taken back; one read from KeyInfo goes with the context.
        if (chave) ctx->signKey = nullptr;
        xmlSecDSigCtxDestroy(ctx);
    }
    return erros;
}

}  // namespace

std::vector<std::string> verificaAssinaturas(xmlDoc* doc, int* quantas) { return verifica(doc, nullptr, quantas); }

std::vector<std::string> verificaAssinaturas(xmlDoc* doc, const ChaveAssinatura& chave, int* quantas) {
    return verifica(doc, &chave, quantas);
}

}  // namespace rivazaza::component
