#pragma once
// XML helpers of the component on libxml2: a small writer for the messages
// we build, a parser that refuses DTDs and never touches the network, XSD
// validation with cached schemas, and lookups by local name.

#include <libxml/tree.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rivazaza::component {

std::string escapaXml(std::string_view s);

// Builds a message element by element (UTF-8, no indentation).
class EscritorXml {
public:
    EscritorXml();
    using Atributos = std::vector<std::pair<std::string, std::string>>;
    void abre(std::string_view nome, const Atributos& atributos = {});
    void fecha();
    void campo(std::string_view nome, std::string_view valor);    // always written
    void opcional(std::string_view nome, std::string_view valor); // skipped when empty
    std::string resultado();

private:
    std::string out_;
    std::vector<std::string> pilha_;
};

struct LiberaDoc {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Documento = std::unique_ptr<xmlDoc, LiberaDoc>;

void iniciaXml();

// Parses without network, without entity substitution and without a DTD:
// a document that declares one is refused. Returns null and sets erro.
Documento parseXml(std::string_view xml, std::string& erro);

// Declares every attribute named "Id" as an XML ID, so that signature
// references ("#id") find their element.
void registraIds(xmlDoc* doc);

std::string serializa(xmlDoc* doc);      // with the XML declaration
std::string serializaNo(xmlNode* no);    // one element, as it stands

// Validates against the XSD file; returns the validator's messages (empty
// when valid). Schemas are compiled once per process.
std::vector<std::string> validaXsd(xmlDoc* doc, const std::filesystem::path& xsd);

std::string nomeLocal(const xmlNode* no);
xmlNode* filho(xmlNode* pai, std::string_view nome);          // first child element
xmlNode* primeiroFilho(xmlNode* pai);                          // first child element
xmlNode* busca(xmlNode* raiz, std::string_view nome);          // first descendant (or self)
std::vector<xmlNode*> buscaTodos(xmlNode* raiz, std::string_view nome);
std::string texto(const xmlNode* no);                          // trimmed content, "" for null
std::string textoDe(xmlNode* raiz, std::string_view nome);     // texto(busca(raiz, nome))

}  // namespace rivazaza::component
