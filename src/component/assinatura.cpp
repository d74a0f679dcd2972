#include "component/assinatura.h"

#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keysmngr.h>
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

}  // namespace

void iniciaXmlSec() {
    static std::once_flag uma;
    static bool ok = false;
    std::call_once(uma, [] {
        iniciaXml();
        xmlSecErrorsSetCallback(capturaErro);
        ok = xmlSecInit() >= 0 && xmlSecCheckVersion() == 1 && xmlSecCryptoAppInit(nullptr) >= 0 &&
             xmlSecCryptoInit() >= 0;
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

void assinaElemento(xmlDoc* doc, xmlNode* alvo, const ChaveAssinatura& chave, AlgoritmoAssinatura algoritmo) {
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
    ctx->signKey = xmlSecKeyDuplicate(static_cast<xmlSecKeyPtr>(chave.chave()));
    int r = ctx->signKey ? xmlSecDSigCtxSign(ctx, sig) : -1;
    xmlSecDSigCtxDestroy(ctx);
    if (r < 0) {
        xmlUnlinkNode(sig);
        xmlFreeNode(sig);
        throw ErroAssinatura(pegaErro("falha ao assinar o elemento " + nomeLocal(alvo)));
    }
}

std::vector<std::string> verificaAssinaturas(xmlDoc* doc, int* quantas) {
    iniciaXmlSec();
    std::vector<std::string> erros;
    std::vector<xmlNode*> assinaturas;
    for (xmlNode* n : buscaTodos(xmlDocGetRootElement(doc), "Signature")) {
        if (n->ns && xmlStrEqual(n->ns->href, xmlSecDSigNs)) assinaturas.push_back(n);
    }
    if (quantas) *quantas = static_cast<int>(assinaturas.size());
    if (assinaturas.empty()) return erros;

    xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
    if (!mngr || xmlSecCryptoAppDefaultKeysMngrInit(mngr) < 0) {
        if (mngr) xmlSecKeysMngrDestroy(mngr);
        erros.push_back("Falha da biblioteca criptográfica ao verificar a assinatura");
        return erros;
    }
    int i = 0;
    for (xmlNode* sig : assinaturas) {
        ++i;
        xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(mngr);
        ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
        ultimoErro.clear();
        int r = xmlSecDSigCtxVerify(ctx, sig);
        if (r < 0 || ctx->status != xmlSecDSigStatusSucceeded) {
            std::string onde = sig->parent ? nomeLocal(sig->parent) : std::string("?");
            erros.push_back(pegaErro("assinatura " + std::to_string(i) + " (em " + onde + ") não confere"));
        }
        xmlSecDSigCtxDestroy(ctx);
    }
    xmlSecKeysMngrDestroy(mngr);
    return erros;
}

}  // namespace rivazaza::component
