#pragma once
// A reply XML read by element paths. Parsed by libxml2 with no network, no
// DTD loading and no entity substitution; a document with a DOCTYPE is
// refused. Element names compare by local name, namespaces ignored.

#include <memory>
#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace rivazaza::nfse {

class DocumentoRetorno;

// A (possibly missing) element; reading a missing element gives "".
class ElementoRetorno {
public:
    ElementoRetorno() = default;
    explicit ElementoRetorno(_xmlNode* n) : no_(n) {}

    bool existe() const { return no_ != nullptr; }
    std::string nome() const;
    // Child element by local name; a path "A/B/C" walks down.
    ElementoRetorno filho(const std::string& caminho) const;
    bool temFilho(const std::string& nome) const { return filho(nome).existe(); }
    ElementoRetorno primeiroFilho() const;
    ElementoRetorno ultimoFilho() const;
    ElementoRetorno proximoIrmao() const;
    // Text content of the element (all its text, entities left as written).
    std::string texto() const;
    // Text of a child path, "" when missing.
    std::string texto(const std::string& caminho) const { return filho(caminho).texto(); }
    // The element alone as a UTF-8 XML document (declaration first), every
    // namespace it uses declared on it; "" for a missing element.
    std::string documento() const;

private:
    _xmlNode* no_ = nullptr;
};

class DocumentoRetorno {
public:
    // Parses the reply; throws ErroRetorno (retorno.h) with a reason when it is
    // empty, not XML, has a DOCTYPE or has no root element.
    explicit DocumentoRetorno(const std::string& xml);
    ~DocumentoRetorno();
    DocumentoRetorno(const DocumentoRetorno&) = delete;
    DocumentoRetorno& operator=(const DocumentoRetorno&) = delete;

    ElementoRetorno raiz() const;
    // The document as parsed, UTF-8, with an XML declaration.
    std::string serializa() const;

private:
    _xmlDoc* doc_ = nullptr;
};

// Line breaks made CR LF, with one at the end (the reply as it is parsed and saved).
std::string normalizaQuebras(const std::string& xml);

// True when `nome` can be used as one file name inside the RPSxml tree
// (not empty, no path separator, not "." or "..", no control character).
bool nomeArquivoSeguro(const std::string& nome);

}  // namespace rivazaza::nfse
