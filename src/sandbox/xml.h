// XML helpers of the municipal sandbox: safe parsing, tree navigation by local
// name, schema validation and XML signatures (libxml2 + xmlsec1/OpenSSL).
#pragma once

#include <libxml/tree.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rivazaza::sandbox {

// Once per process: libxml2, xmlsec and an entity loader that never touches
// the network (only local files can be read, for schema includes).
void iniciaXml();

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Parses text from outside: no network, no entity substitution, no DTD
// loading; a document with a DOCTYPE (and so any entity declaration) is
// refused. On failure returns null and sets `erro`. `codificacao` overrides
// the document's declaration: text taken out of another XML document is
// already UTF-8 whatever its declaration says.
Doc parseSeguro(std::string_view texto, std::string& erro, const char* codificacao = nullptr);

// Navigation by local name (namespaces ignored), element nodes only.
xmlNode* filho(xmlNode* pai, std::string_view nome);
std::vector<xmlNode*> filhos(xmlNode* pai, std::string_view nome = {});
xmlNode* primeiroFilho(xmlNode* pai);
// Path of local names separated by '/', from `no` (not including it).
xmlNode* caminho(xmlNode* no, std::string_view path);
std::string texto(xmlNode* no);  // content, empty for null
std::string textoEm(xmlNode* no, std::string_view path);
std::string nomeLocal(xmlNode* no);
std::string ns(xmlNode* no);
std::string atributo(xmlNode* no, const char* nome);
// First element (depth first, `no` included) with that local name.
xmlNode* procura(xmlNode* no, std::string_view nome);
void procuraTodos(xmlNode* no, std::string_view nome, std::vector<xmlNode*>& out);

// Whole document as text (UTF-8 with declaration).
std::string serializa(xmlDoc* doc);
// One element as a standalone document text (namespaces reconciled).
std::string serializaNo(xmlNode* no);
std::string escapaXml(std::string_view s);
// A JSON string literal of the control API: quotes and backslashes escaped,
// control characters as blanks.
std::string jsonStr(const std::string& s);

// Building helpers.
xmlNode* novoFilho(xmlNode* pai, xmlNs* n, const char* nome, const std::string& conteudo = {},
                   bool comTexto = false);
inline xmlNode* novoTexto(xmlNode* pai, xmlNs* n, const char* nome, const std::string& conteudo) {
  return novoFilho(pai, n, nome, conteudo, true);
}
// Deep copy of `origem` (from any document) appended under `pai`.
xmlNode* copiaPara(xmlNode* pai, xmlNode* origem);
// Deep copy with another name (children and attributes kept).
xmlNode* copiaRenomeada(xmlNode* pai, xmlNode* origem, const char* nome);

// XSD validation, schemas compiled once per file.
class Esquemas {
 public:
  explicit Esquemas(std::filesystem::path raiz);
  ~Esquemas();
  Esquemas(const Esquemas&) = delete;
  Esquemas& operator=(const Esquemas&) = delete;

  const std::filesystem::path& raiz() const { return raiz_; }
  // Validates against the schema of the root element (by namespace and
  // name). Empty result = valid; else the validator's messages.
  std::string valida(xmlDoc* doc);
  // The schema file for a root element, empty when unknown.
  std::filesystem::path arquivoPara(const std::string& nsRaiz, const std::string& nome) const;

 private:
  struct Compilado;
  Compilado* compila(const std::filesystem::path& arquivo, std::string& erro);
  std::filesystem::path raiz_;
  std::mutex mtx_;
  std::map<std::string, std::unique_ptr<Compilado>> cache_;
};

// Registers every attribute named Id as an XML ID; false (with `erro`) when
// two elements share one Id.
bool registraIds(xmlDoc* doc, std::string& erro);

// Verifies one enveloped signature: it must reference, by "#Id", an element
// that is a sibling of the signature, and carry its key in an X.509
// certificate. Empty = valid, else the reason.
std::string verificaAssinatura(xmlDoc* doc, xmlNode* assinatura);

// The sandbox's own key and certificate, used to sign what it issues.
class Assinador {
 public:
  // Loads `dir`/sandbox-key.pem and sandbox-cert.pem, making them first when
  // missing.
  explicit Assinador(const std::filesystem::path& dir);
  ~Assinador();
  Assinador(const Assinador&) = delete;
  Assinador& operator=(const Assinador&) = delete;
  // Signs `alvo` (by its Id attribute) with an enveloped signature placed as
  // the last child of `pai`, or right after `alvo` when `pai` is null.
  void assina(xmlDoc* doc, xmlNode* alvo, xmlNode* pai);

 private:
  std::mutex mtx_;
  void* chave_ = nullptr;  // xmlSecKeyPtr
};

}  // namespace rivazaza::sandbox
