#include "component/assinatura.h"
#include "util/xmlsec_inicio.h"

#include <libxml/c14n.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keyinfo.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/strings.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <map>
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

// The part of a document a signature covers: the subtree of raiz less the
// subtree of fora (the enveloped signature, when it lies inside), without
// comments. This is the node set of a same-document Reference "#Id" after
// the enveloped-signature transform, and of SignedInfo for its own
// canonical form; xmlsec hands libxml2's canonicaliser the same set.
struct Recorte {
    const xmlNode* raiz;
    const xmlNode* fora;
};

int visivel(void* dados, xmlNode* no, xmlNode* pai) {
    const auto* r = static_cast<const Recorte*>(dados);
    if (no->type == XML_COMMENT_NODE) return 0;
    // a namespace node has no parent of its own: it is the element's
    const xmlNode* n = no->type == XML_NAMESPACE_DECL ? pai : no;
    for (; n; n = n->parent) {
        if (n == r->fora) return 0;
        if (n == r->raiz) return 1;
    }
    return 0;
}

int acrescenta(void* destino, const char* bytes, int n) {
    static_cast<std::string*>(destino)->append(bytes, static_cast<std::size_t>(n));
    return n;
}

// Inclusive C14N 1.0 without comments of that part of the document.
std::string canonico(xmlDoc* doc, const xmlNode* raiz, const xmlNode* fora) {
    std::string out;
    Recorte r{raiz, fora};
    xmlOutputBuffer* buf = xmlOutputBufferCreateIO(acrescenta, nullptr, &out, nullptr);
    if (!buf) throw ErroAssinatura("falha de memória ao canonicalizar");
    int n = xmlC14NExecute(doc, visivel, &r, XML_C14N_1_0, nullptr, 0, buf);
    int f = xmlOutputBufferClose(buf);
    if (n < 0 || f < 0) throw ErroAssinatura("falha ao canonicalizar o elemento " + nomeLocal(raiz));
    return out;
}

const EVP_MD* resumo(AlgoritmoAssinatura a) {
    return a == AlgoritmoAssinatura::RsaSha256 ? EVP_sha256() : EVP_sha1();
}

std::string base64(const unsigned char* dados, std::size_t n) {
    xmlChar* b = xmlSecBase64Encode(dados, static_cast<xmlSecSize>(n), xmlSecBase64GetDefaultLineSize());
    if (!b) throw ErroAssinatura("falha de memória ao codificar a assinatura");
    std::string s(reinterpret_cast<const char*>(b));
    xmlFree(b);
    return s;
}

std::string digere(const std::string& dados, AlgoritmoAssinatura a) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(dados.data(), dados.size(), md, &n, resumo(a), nullptr) != 1) {
        throw ErroAssinatura("falha ao calcular o resumo");
    }
    return std::string(reinterpret_cast<const char*>(md), n);
}

EVP_PKEY* chavePrivada(const ChaveAssinatura& chave) {
    xmlSecKeyDataPtr valor = xmlSecKeyGetValue(static_cast<xmlSecKeyPtr>(chave.chave()));
    EVP_PKEY* k = valor ? xmlSecOpenSSLEvpKeyDataGetEvp(valor) : nullptr;
    if (!k || EVP_PKEY_get_base_id(k) != EVP_PKEY_RSA) throw ErroAssinatura("a chave do certificado não é RSA");
    return k;
}

struct LiberaMdCtx {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string assinaBytes(const std::string& dados, const ChaveAssinatura& chave, AlgoritmoAssinatura a) {
    std::unique_ptr<EVP_MD_CTX, LiberaMdCtx> c(EVP_MD_CTX_new());
    std::size_t n = 0;
    if (!c || EVP_DigestSignInit(c.get(), nullptr, resumo(a), nullptr, chavePrivada(chave)) != 1 ||
        EVP_DigestSign(c.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) != 1) {
        throw ErroAssinatura("falha ao assinar com a chave do certificado");
    }
    std::string sig(n, '\0');
    if (EVP_DigestSign(c.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) != 1) {
        throw ErroAssinatura("falha ao assinar com a chave do certificado");
    }
    sig.resize(n);
    return sig;
}

bool confereBytes(const std::string& dados, const std::string& sig, EVP_PKEY* chave, AlgoritmoAssinatura a) {
    std::unique_ptr<EVP_MD_CTX, LiberaMdCtx> c(EVP_MD_CTX_new());
    return c && EVP_DigestVerifyInit(c.get(), nullptr, resumo(a), nullptr, chave) == 1 &&
           EVP_DigestVerify(c.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
}

void poeTexto(xmlNode* no, const std::string& texto) {
    if (!no) throw ErroAssinatura("modelo de assinatura incompleto");
    xmlNodeAddContentLen(no, BAD_CAST texto.data(), static_cast<int>(texto.size()));
}

// Fills the template sig (already in place after alvo) as xmlsec's signing
// does: the digest of alvo's canonical form, the certificate in KeyInfo,
// then the RSA signature of SignedInfo's canonical form. The key is only
// read; nothing of it is copied.
void preencheAssinatura(xmlDoc* doc, xmlNode* alvo, xmlNode* sig, const ChaveAssinatura& chave,
                        AlgoritmoAssinatura algoritmo) {
    std::string d = digere(canonico(doc, alvo, sig), algoritmo);
    xmlNode* info = filho(sig, "SignedInfo");
    poeTexto(busca(info, "DigestValue"), base64(reinterpret_cast<const unsigned char*>(d.data()), d.size()));

    xmlNode* ki = filho(sig, "KeyInfo");
    xmlSecKeyInfoCtx kctx;
    if (!ki || xmlSecKeyInfoCtxInitialize(&kctx, nullptr) < 0) throw ErroAssinatura(pegaErro("falha ao preparar o KeyInfo"));
    kctx.mode = xmlSecKeyInfoModeWrite;
    kctx.keyReq.keyType = xmlSecKeyDataTypePublic;  // only public data goes out
    int r = xmlSecKeyInfoNodeWrite(ki, static_cast<xmlSecKeyPtr>(chave.chave()), &kctx);
    xmlSecKeyInfoCtxFinalize(&kctx);
    if (r < 0) throw ErroAssinatura(pegaErro("falha ao gravar o certificado na assinatura"));

    std::string v = assinaBytes(canonico(doc, info, nullptr), chave, algoritmo);
    poeTexto(filho(sig, "SignatureValue"), base64(reinterpret_cast<const unsigned char*>(v.data()), v.size()));
}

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
    try {
        preencheAssinatura(doc, alvo, sig, chave, algoritmo);
    } catch (const ErroAssinatura& e) {
        xmlUnlinkNode(sig);
        xmlFreeNode(sig);
        throw ErroAssinatura(std::string(e.what()) + " (elemento " + nomeLocal(alvo) + ")");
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

std::string atributo(xmlNode* no, const char* nome) {
    xmlChar* v = no ? xmlGetProp(no, BAD_CAST nome) : nullptr;
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

bool eh(const std::string& href, const xmlChar* esperado) { return href == reinterpret_cast<const char*>(esperado); }

std::string decodifica(xmlNode* no) {
    xmlChar* c = no ? xmlNodeGetContent(no) : nullptr;
    if (!c) return {};
    xmlSecSize n = 0;
    int r = xmlSecBase64DecodeInPlace(c, &n);
    std::string out = r < 0 ? std::string() : std::string(reinterpret_cast<const char*>(c), n);
    xmlFree(c);
    return out;
}

xmlNode* unicoFilho(xmlNode* pai, const char* nome) {
    xmlNode* f = primeiroFilho(pai);
    if (!f || nomeLocal(f) != nome) return nullptr;
    for (xmlNode* n = f->next; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) return nullptr;
    }
    return f;
}

// A signature in the form this program gives its signatures: one Reference
// "#Id" with the transforms enveloped-signature then inclusive C14N (and
// nothing else to check), inclusive C14N for SignedInfo, RSA with SHA-1 or
// SHA-256.
struct Forma {
    xmlNode* info = nullptr;
    xmlNode* ref = nullptr;
    std::string id;
    AlgoritmoAssinatura algoritmo = AlgoritmoAssinatura::RsaSha1, resumo = AlgoritmoAssinatura::RsaSha1;
};

bool leForma(xmlNode* sig, Forma& f) {
    f.info = filho(sig, "SignedInfo");
    f.ref = filho(f.info, "Reference");
    xmlNode* transformes = filho(f.ref, "Transforms");
    xmlNode* t1 = primeiroFilho(transformes);
    xmlNode* t2 = t1 ? t1->next : nullptr;
    while (t2 && t2->type != XML_ELEMENT_NODE) t2 = t2->next;
    std::string metodo = atributo(filho(f.info, "SignatureMethod"), "Algorithm");
    std::string metodoResumo = atributo(filho(f.ref, "DigestMethod"), "Algorithm");
    std::string uri = atributo(f.ref, "URI");
    if (!eh(atributo(filho(f.info, "CanonicalizationMethod"), "Algorithm"), xmlSecHrefC14N) ||
        !(eh(metodo, xmlSecHrefRsaSha1) || eh(metodo, xmlSecHrefRsaSha256)) ||
        !(eh(metodoResumo, xmlSecHrefSha1) || eh(metodoResumo, xmlSecHrefSha256)) || uri.size() < 2 ||
        uri[0] != '#' || !eh(atributo(t1, "Algorithm"), xmlSecHrefEnveloped) ||
        !eh(atributo(t2, "Algorithm"), xmlSecHrefC14N)) {
        return false;
    }
    for (xmlNode* n : {t2->next, f.ref->next}) {
        for (; n; n = n->next) {
            if (n->type == XML_ELEMENT_NODE) return false;
        }
    }
    f.id = uri.substr(1);
    f.algoritmo = eh(metodo, xmlSecHrefRsaSha256) ? AlgoritmoAssinatura::RsaSha256 : AlgoritmoAssinatura::RsaSha1;
    f.resumo = eh(metodoResumo, xmlSecHrefSha256) ? AlgoritmoAssinatura::RsaSha256 : AlgoritmoAssinatura::RsaSha1;
    return true;
}

struct LiberaX509 {
    void operator()(X509* x) const { X509_free(x); }
};

// The certificates carried by the signatures of one document, read once each.
using Certificados = std::map<std::string, std::unique_ptr<X509, LiberaX509>>;

// The public key of the one certificate in KeyInfo/X509Data; null when
// KeyInfo holds anything else.
EVP_PKEY* chaveLevada(xmlNode* sig, Certificados& certs) {
    xmlNode* cert = unicoFilho(unicoFilho(filho(sig, "KeyInfo"), "X509Data"), "X509Certificate");
    if (!cert) return nullptr;
    std::string der = decodifica(cert);
    auto it = certs.find(der);
    if (it == certs.end()) {
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        std::unique_ptr<X509, LiberaX509> x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        if (!x) throw ErroAssinatura("o certificado da assinatura não pôde ser lido");
        it = certs.emplace(der, std::move(x)).first;
    }
    EVP_PKEY* k = X509_get0_pubkey(it->second.get());
    if (!k || EVP_PKEY_get_base_id(k) != EVP_PKEY_RSA) throw ErroAssinatura("a chave do certificado da assinatura não é RSA");
    return k;
}

// One signature of the form above checked with the public key given: the
// digest of the element, then the RSA signature of SignedInfo. Empty when
// it holds, else what is wrong.
std::string confere(xmlNode* sig, EVP_PKEY* chave) {
    xmlDoc* doc = sig->doc;
    xmlNode* sigAqui = sig;
    Esqueleto e;
    if (!naRaiz(sig)) {
        e = esqueleto(sig->parent);
        if (!e.doc) return "falha ao copiar o elemento assinado";
        doc = e.doc.get();
        sigAqui = filhoN(e.copia, indice(sig));
    }
    Forma f;
    if (!leForma(sigAqui, f)) return "a assinatura não tem a forma das que o programa faz";
    xmlAttr* id = xmlGetID(doc, BAD_CAST f.id.c_str());
    if (!id || !id->parent) return "o elemento #" + f.id + " não está no documento";
    // On a copy only the subtree of the signature's parent is whole.
    bool inteiro = !e.doc;
    for (xmlNode* n = id->parent; n && !inteiro; n = n->parent) inteiro = n == e.copia;
    if (!inteiro) return "o elemento #" + f.id + " não está junto da assinatura";
    if (digere(canonico(doc, id->parent, sigAqui), f.resumo) != decodifica(filho(f.ref, "DigestValue"))) {
        return "o elemento #" + f.id + " mudou depois de assinado";
    }
    if (!confereBytes(canonico(doc, f.info, nullptr), decodifica(filho(sigAqui, "SignatureValue")), chave,
                      f.algoritmo)) {
        return "o valor da assinatura não confere com a chave";
    }
    return {};
}

// One signature checked by xmlsec with the certificate it carries; false
// when the library itself fails (the fault is then in erros).
bool verificaPeloXmlsec(xmlNode* sig, int i, const std::string& onde, std::vector<std::string>& erros) {
    xmlSecKeysMngrPtr mngr = gerenciadorLeitura();
    xmlSecDSigCtxPtr ctx = mngr ? xmlSecDSigCtxCreate(mngr) : nullptr;
    if (!ctx) {
        erros.push_back("Falha da biblioteca criptográfica ao verificar a assinatura");
        return false;
    }
    ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
    ultimoErro.clear();
    xmlNode* alvo = sig;
    Esqueleto e;
    if (!naRaiz(sig)) {
        e = esqueleto(sig->parent);
        alvo = e.doc ? filhoN(e.copia, indice(sig)) : nullptr;
    }
    int r = alvo ? xmlSecDSigCtxVerify(ctx, alvo) : -1;
    if (r < 0 || ctx->status != xmlSecDSigStatusSucceeded) {
        erros.push_back(pegaErro("assinatura " + std::to_string(i) + " (em " + onde + ") não confere"));
    }
    xmlSecDSigCtxDestroy(ctx);
    return true;
}

// Checks the signatures with the certificate each carries (chave null) or,
// for the program's own signatures, with the key given. Signatures of the
// program's form are checked straight (see confere); others, by a
// certificate only, go to xmlsec.
std::vector<std::string> verifica(xmlDoc* doc, const ChaveAssinatura* chave, int* quantas) {
    iniciaXmlSec();
    std::vector<std::string> erros;
    std::vector<xmlNode*> assinaturas;
    for (xmlNode* n : buscaTodos(xmlDocGetRootElement(doc), "Signature")) {
        if (n->ns && xmlStrEqual(n->ns->href, xmlSecDSigNs)) assinaturas.push_back(n);
    }
    if (quantas) *quantas = static_cast<int>(assinaturas.size());
    Certificados certs;
    int i = 0;
    for (xmlNode* sig : assinaturas) {
        ++i;
        std::string onde = sig->parent ? nomeLocal(sig->parent) : std::string("?");
        std::string falta;
        try {
            Forma forma;
            bool nossa = leForma(sig, forma);
            EVP_PKEY* k = !nossa ? nullptr : chave ? chavePrivada(*chave) : chaveLevada(sig, certs);
            if (k) {
                falta = confere(sig, k);
            } else if (chave) {
                falta = "a assinatura não tem a forma das que o programa faz";
            } else if (!verificaPeloXmlsec(sig, i, onde, erros)) {
                return erros;
            }
        } catch (const ErroAssinatura& e) {
            falta = e.what();
        }
        if (!falta.empty()) erros.push_back("assinatura " + std::to_string(i) + " (em " + onde + ") não confere (" + falta + ")");
    }
    return erros;
}

}  // namespace

std::vector<std::string> verificaAssinaturas(xmlDoc* doc, int* quantas) { return verifica(doc, nullptr, quantas); }

std::vector<std::string> verificaAssinaturas(xmlDoc* doc, const ChaveAssinatura& chave, int* quantas) {
    return verifica(doc, &chave, quantas);
}

}  // namespace rivazaza::component
