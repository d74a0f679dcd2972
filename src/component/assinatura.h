#pragma once
// Enveloped XML signatures (XMLDSig) with the company's certificate. Each
// element is signed where it stands in the final document: the Signature
// goes right after the signed element, inside the same parent; the Reference
// is "#<Id>" with the transforms enveloped-signature and inclusive C14N, the
// certificate in KeyInfo/X509Data/X509Certificate. xmlsec builds the
// Signature and writes the certificate; the digest and the RSA value are
// computed with OpenSSL from libxml2's canonical form of the same node sets
// xmlsec would canonicalise, so the result is byte for byte xmlsec's own,
// without a signature context per element. Signatures of others are checked
// by xmlsec with the certificate they carry.

#include <libxml/tree.h>
#include <openssl/types.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rivazaza::component {

class ErroAssinatura : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void iniciaXmlSec();

// The private key with its certificate (and the chain the file carries),
// loaded from PKCS#12 bytes once and lent to every signature and check made
// with it.
class ChaveAssinatura {
public:
    // Throws ErroAssinatura (wrong password, damaged file).
    ChaveAssinatura(const std::string& pkcs12, const std::string& senha);
    ~ChaveAssinatura();
    ChaveAssinatura(const ChaveAssinatura&) = delete;
    ChaveAssinatura& operator=(const ChaveAssinatura&) = delete;
    void* chave() const { return chave_; }  // xmlSecKeyPtr
    // The certificate of the private key, owned by the key; null when the
    // file carries none that matches it.
    X509* certificado() const;

private:
    void* chave_ = nullptr;
};

enum class AlgoritmoAssinatura { RsaSha1, RsaSha256 };

// Signs the element (which must carry an Id attribute registered as ID).
void assinaElemento(xmlDoc* doc, xmlNode* alvo, const ChaveAssinatura& chave,
                    AlgoritmoAssinatura algoritmo);

// Checks every Signature element of the document with the certificate it
// carries (integrity only: the chain is the receiver's matter). Returns the
// faults found, empty when all signatures hold; counts them in quantas.
std::vector<std::string> verificaAssinaturas(xmlDoc* doc, int* quantas = nullptr);

// The same check for a document whose every signature was made with chave:
// each is checked with that key, not with the certificate read back from
// it, and must have the form this program gives its signatures.
std::vector<std::string> verificaAssinaturas(xmlDoc* doc, const ChaveAssinatura& chave, int* quantas = nullptr);

}  // namespace rivazaza::component
