/*
 * Builds outgoing XML as text and reads incoming XML through libxml2. EscritorXml appends tags to
 * one string, and a stack of open element names lets fecha and resultado close them in the right
 * order. parseXml yields a Documento that registraIds, validaXsd, serializa and the lookup
 * functions then work on. Compiled schemas are kept in a process-wide map guarded by a mutex, and
 * iniciaXml initialises the parser once, before any parsing or validation. Lookups compare the
 * node's local name only, so namespace prefixes play no part.
 */
#include "component/xml.h"

#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <map>
#include <mutex>

#include "component/texto.h"

namespace rivazaza::component {

// Replaces the four markup characters with entities, so "a<b" becomes "a&lt;b". The same result
// serves as text content and as a double-quoted attribute value.
std::string escapaXml(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // control characters are not allowed in XML 1.0 text
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    out.push_back(' ');
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

// The declaration goes first, so every result starts with it.
EscritorXml::EscritorXml() { out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"; }

// Only attribute values are escaped; element and attribute names are written as given. The name is
// pushed so that fecha can write the matching end tag.
void EscritorXml::abre(std::string_view nome, const Atributos& atributos) {
    out_ += '<';
    out_ += nome;
    for (const auto& [k, v] : atributos) {
        out_ += ' ';
        out_ += k;
        out_ += "=\"";
        out_ += escapaXml(v);
        out_ += '"';
    }
    out_ += '>';
    pilha_.emplace_back(nome);
}

// Closes the element opened most recently and expects at least one element to be open.
void EscritorXml::fecha() {
    out_ += "</";
    out_ += pilha_.back();
    out_ += '>';
    pilha_.pop_back();
}

// Writes a complete leaf element and leaves pilha_ untouched, so it can go inside whatever element
// is currently open.
void EscritorXml::campo(std::string_view nome, std::string_view valor) {
    out_ += '<';
    out_ += nome;
    out_ += '>';
    out_ += escapaXml(valor);
    out_ += "</";
    out_ += nome;
    out_ += '>';
}

void EscritorXml::opcional(std::string_view nome, std::string_view valor) {
    if (!valor.empty()) campo(nome, valor);
}

// Closes any elements still open, innermost first, then moves the buffer out instead of copying
// it.
std::string EscritorXml::resultado() {
    while (!pilha_.empty()) fecha();
    return std::move(out_);
}

// std::call_once runs xmlInitParser once per process, even when several threads call this at the
// same time.
void iniciaXml() {
    static std::once_flag uma;
    std::call_once(uma, [] { xmlInitParser(); });
}

Documento parseXml(std::string_view xml, std::string& erro) {
    iniciaXml();
    erro.clear();
    // xmlReadMemory takes an int length, so a larger size would not fit into it.
    if (xml.size() > static_cast<std::size_t>(INT32_MAX)) {
        erro = "documento grande demais";
        return nullptr;
    }
    // Clearing the error first makes xmlGetLastError report this parse and not an earlier one.
    xmlResetLastError();
    // NOERROR and NOWARNING stop libxml2 from printing, so messages are read back below. Without
    // XML_PARSE_NOENT, entities are not substituted. NOCDATA merges CDATA sections into plain text
    // nodes.
    Documento doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "mensagem.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                    XML_PARSE_NOCDATA));
    if (!doc) {
        const xmlError* e = xmlGetLastError();
        erro = e && e->message ? apara(e->message) : "não é um XML bem formado";
        // The line number is prefixed whenever an error record exists, for example "linha 3: ...".
        if (e) erro = "linha " + std::to_string(e->line) + ": " + erro;
        return nullptr;
    }
    // The parser accepts a DTD, so it is refused here after the fact, whether it is internal or
    // external.
    if (doc->intSubset || doc->extSubset) {
        erro = "o XML declara um DTD, o que não é aceito";
        return nullptr;
    }
    if (!xmlDocGetRootElement(doc.get())) {
        erro = "o XML não tem elemento raiz";
        return nullptr;
    }
    return doc;
}

namespace {

// Walks the siblings and recurses into their children. Only an un-namespaced "Id" attribute
// counts, and a value already registered is skipped, so the first element in document order keeps
// that ID.
void registra(xmlDoc* doc, xmlNode* no) {
    for (xmlNode* n = no; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        for (xmlAttr* a = n->properties; a; a = a->next) {
            if (a->ns == nullptr && xmlStrEqual(a->name, BAD_CAST "Id")) {
                xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
                if (v && xmlGetID(doc, v) == nullptr) xmlAddID(nullptr, doc, v, a);
                xmlFree(v);
            }
        }
        registra(doc, n->children);
    }
}

struct LiberaSchema {
    void operator()(xmlSchema* s) const { xmlSchemaFree(s); }
};

// Maps the schema path, as a string, to its compiled schema. The mutex guards the map.
struct CacheSchemas {
    std::mutex m;
    std::map<std::string, std::shared_ptr<xmlSchema>> schemas;
};

CacheSchemas& cache() {
    static CacheSchemas c;
    return c;
}

// Stops at 50 messages, so a badly broken document cannot grow the list without bound.
void coletaErro(void* dados, const xmlError* e) {
    auto* v = static_cast<std::vector<std::string>*>(dados);
    if (!e || !e->message || v->size() >= 50) return;
    std::string m = apara(e->message);
    if (e->line > 0) m = "linha " + std::to_string(e->line) + ": " + m;
    v->push_back(m);
}

// libxml2 2.9 declares the structured handler with a non-const error.
void coletaErroNc(void* dados, xmlError* e) { coletaErro(dados, e); }

}  // namespace

void registraIds(xmlDoc* doc) { registra(doc, xmlDocGetRootElement(doc)); }

// The length comes from n, not from a terminator. Trailing line breaks left by the dump are
// removed.
std::string serializa(xmlDoc* doc) {
    xmlChar* buf = nullptr;
    int n = 0;
    xmlDocDumpMemoryEnc(doc, &buf, &n, "UTF-8");
    std::string s(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    xmlFree(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string serializaNo(xmlNode* no) {
    // copied into a document of its own, so that namespaces declared on
    // the ancestors come along
    Documento d(xmlNewDoc(BAD_CAST "1.0"));
    // The 1 requests a deep copy of the node's whole subtree.
    xmlNode* copia = xmlDocCopyNode(no, d.get(), 1);
    if (!copia) return {};
    xmlDocSetRootElement(d.get(), copia);
    // Adds to the copy the namespace declarations it uses but that lived on ancestors in the
    // source tree.
    xmlReconciliateNs(d.get(), copia);
    return serializa(d.get());
}

// The lock is held while a schema is compiled, so concurrent callers wait rather than compile it
// twice. A missing or unreadable schema is not cached and is retried on the next call. The
// shared_ptr keeps the schema alive during validation, which runs outside the lock with its own
// context on each call.
std::vector<std::string> validaXsd(xmlDoc* doc, const std::filesystem::path& xsd) {
    iniciaXml();
    std::vector<std::string> erros;
    std::shared_ptr<xmlSchema> schema;
    {
        auto& c = cache();
        std::lock_guard<std::mutex> trava(c.m);
        auto it = c.schemas.find(xsd.string());
        if (it != c.schemas.end()) {
            schema = it->second;
        } else {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(xsd, ec)) {
                erros.push_back("schema " + xsd.string() + " não encontrado");
                return erros;
            }
            xmlSchemaParserCtxt* pc = xmlSchemaNewParserCtxt(xsd.string().c_str());
            xmlSchemaSetParserStructuredErrors(pc, coletaErroNc, &erros);
            xmlSchema* s = xmlSchemaParse(pc);
            xmlSchemaFreeParserCtxt(pc);
            if (!s) {
                // The summary goes ahead of the parser's own messages.
                erros.insert(erros.begin(), "schema " + xsd.string() + " não pôde ser lido");
                return erros;
            }
            schema.reset(s, LiberaSchema{});
            c.schemas.emplace(xsd.string(), schema);
        }
    }
    xmlSchemaValidCtxt* vc = xmlSchemaNewValidCtxt(schema.get());
    xmlSchemaSetValidStructuredErrors(vc, coletaErroNc, &erros);
    int r = xmlSchemaValidateDoc(vc, doc);
    xmlSchemaFreeValidCtxt(vc);
    // Guarantees that a failed validation never returns an empty list, even when the validator
    // reported nothing.
    if (r != 0 && erros.empty()) erros.push_back("o XML não é válido pelo schema " + xsd.filename().string());
    return erros;
}

// libxml2 stores the name without its prefix, so "ns:Nota" reads as "Nota".
std::string nomeLocal(const xmlNode* no) {
    return no && no->name ? reinterpret_cast<const char*>(no->name) : "";
}

// Looks at direct children only and returns the first element whose local name matches.
xmlNode* filho(xmlNode* pai, std::string_view nome) {
    if (!pai) return nullptr;
    for (xmlNode* n = pai->children; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && nomeLocal(n) == nome) return n;
    }
    return nullptr;
}

xmlNode* primeiroFilho(xmlNode* pai) {
    if (!pai) return nullptr;
    for (xmlNode* n = pai->children; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) return n;
    }
    return nullptr;
}

// Depth-first in document order, and raiz itself is checked first.
xmlNode* busca(xmlNode* raiz, std::string_view nome) {
    if (!raiz) return nullptr;
    if (raiz->type == XML_ELEMENT_NODE && nomeLocal(raiz) == nome) return raiz;
    for (xmlNode* n = raiz->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlNode* r = busca(n, nome)) return r;
    }
    return nullptr;
}

namespace {
void buscaRec(xmlNode* raiz, std::string_view nome, std::vector<xmlNode*>& out) {
    for (xmlNode* n = raiz->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (nomeLocal(n) == nome) out.push_back(n);
        buscaRec(n, nome, out);
    }
}
}  // namespace

// Results follow document order, and an element nested inside another match is included as well.
std::vector<xmlNode*> buscaTodos(xmlNode* raiz, std::string_view nome) {
    std::vector<xmlNode*> out;
    if (!raiz) return out;
    if (raiz->type == XML_ELEMENT_NODE && nomeLocal(raiz) == nome) out.push_back(raiz);
    buscaRec(raiz, nome, out);
    return out;
}

// xmlNodeGetContent joins the text of every descendant, so a parent's value includes its
// children's text.
std::string texto(const xmlNode* no) {
    if (!no) return {};
    xmlChar* c = xmlNodeGetContent(no);
    std::string s = c ? apara(reinterpret_cast<const char*>(c)) : std::string();
    xmlFree(c);
    return s;
}

std::string textoDe(xmlNode* raiz, std::string_view nome) { return texto(busca(raiz, nome)); }

}  // namespace rivazaza::component
