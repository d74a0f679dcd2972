#include "sandbox/xml.h"
#include "util/xmlsec_inicio.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlschemas.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keys.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace rivazaza::sandbox {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

// Only local files (schema includes); anything with a scheme other than
// file: is refused, so no request ever leaves the machine.
xmlParserInputPtr carregaEntidade(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  (void)id;
  if (url == nullptr) return nullptr;
  std::string u = url;
  if (u.find("://") != std::string::npos && u.rfind("file://", 0) != 0) {
    return nullptr;
  }
  return xmlNewInputFromFile(ctxt, url);
}

void silencio(void*, const char*, ...) {}
void semErrosXmlsec(const char*, int, const char*, const char*, const char*, int, const char*) {}
void silencioEstruturado(void*, xmlErrorPtr) {}

}  // namespace

void iniciaXml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(carregaEntidade);
    xmlSetGenericErrorFunc(nullptr, silencio);
    xmlSetStructuredErrorFunc(nullptr, silencioEstruturado);
    // failures are reported in the replies, not on the server's stderr
    xmlSecErrorsSetCallback(semErrosXmlsec);
    xmlSecErrorsDefaultCallbackEnableOutput(0);
    if (!rivazaza::util::iniciaXmlsecUmaVez()) throw std::runtime_error("xmlsec: initialisation failed");
  });
}

Doc parseSeguro(std::string_view texto, std::string& erro, const char* codificacao) {
  iniciaXml();
  if (texto.size() > static_cast<size_t>(INT32_MAX)) {
    erro = "documento grande demais";
    return nullptr;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) {
    erro = "sem memória";
    return nullptr;
  }
  const int opcoes = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDoc* d = xmlCtxtReadMemory(ctxt, texto.data(), static_cast<int>(texto.size()), "mensagem.xml",
                                codificacao, opcoes);
  if (d == nullptr) {
    xmlErrorPtr e = xmlCtxtGetLastError(ctxt);
    erro = "XML mal formado";
    if (e != nullptr && e->message != nullptr) {
      std::string m = e->message;
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      erro += " (linha " + std::to_string(e->line) + ": " + m + ")";
    }
    xmlFreeParserCtxt(ctxt);
    return nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  Doc doc(d);
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
    erro = "DOCTYPE e declarações de entidade não são aceitos";
    return nullptr;
  }
  if (xmlDocGetRootElement(doc.get()) == nullptr) {
    erro = "documento sem elemento raiz";
    return nullptr;
  }
  return doc;
}

std::string nomeLocal(xmlNode* no) {
  return no != nullptr && no->name != nullptr ? reinterpret_cast<const char*>(no->name) : "";
}

std::string ns(xmlNode* no) {
  return no != nullptr && no->ns != nullptr && no->ns->href != nullptr
             ? reinterpret_cast<const char*>(no->ns->href)
             : "";
}

xmlNode* primeiroFilho(xmlNode* pai) {
  if (pai == nullptr) return nullptr;
  for (xmlNode* c = pai->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) return c;
  }
  return nullptr;
}

xmlNode* filho(xmlNode* pai, std::string_view nome) {
  if (pai == nullptr) return nullptr;
  for (xmlNode* c = pai->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && nomeLocal(c) == nome) return c;
  }
  return nullptr;
}

std::vector<xmlNode*> filhos(xmlNode* pai, std::string_view nome) {
  std::vector<xmlNode*> r;
  if (pai == nullptr) return r;
  for (xmlNode* c = pai->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && (nome.empty() || nomeLocal(c) == nome)) r.push_back(c);
  }
  return r;
}

xmlNode* caminho(xmlNode* no, std::string_view path) {
  while (no != nullptr && !path.empty()) {
    auto p = path.find('/');
    no = filho(no, path.substr(0, p));
    path = p == std::string_view::npos ? std::string_view{} : path.substr(p + 1);
  }
  return no;
}

std::string texto(xmlNode* no) {
  if (no == nullptr) return {};
  xmlChar* c = xmlNodeGetContent(no);
  if (c == nullptr) return {};
  std::string r = reinterpret_cast<const char*>(c);
  xmlFree(c);
  return r;
}

std::string textoEm(xmlNode* no, std::string_view path) { return texto(caminho(no, path)); }

std::string atributo(xmlNode* no, const char* nome) {
  if (no == nullptr) return {};
  xmlChar* v = xmlGetProp(no, reinterpret_cast<const xmlChar*>(nome));
  if (v == nullptr) return {};
  std::string r = reinterpret_cast<const char*>(v);
  xmlFree(v);
  return r;
}

xmlNode* procura(xmlNode* no, std::string_view nome) {
  if (no == nullptr) return nullptr;
  if (no->type == XML_ELEMENT_NODE && nomeLocal(no) == nome) return no;
  for (xmlNode* c = no->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (xmlNode* r = procura(c, nome)) return r;
  }
  return nullptr;
}

void procuraTodos(xmlNode* no, std::string_view nome, std::vector<xmlNode*>& out) {
  if (no == nullptr) return;
  if (no->type == XML_ELEMENT_NODE && nomeLocal(no) == nome) out.push_back(no);
  for (xmlNode* c = no->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) procuraTodos(c, nome, out);
  }
}

std::string serializa(xmlDoc* doc) {
  xmlChar* buf = nullptr;
  int len = 0;
  xmlDocDumpFormatMemoryEnc(doc, &buf, &len, "utf-8", 0);
  std::string r(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  xmlFree(buf);
  return r;
}

std::string serializaNo(xmlNode* no) {
  Doc d(xmlNewDoc(BAD_CAST "1.0"));
  xmlNode* c = xmlDocCopyNode(no, d.get(), 1);
  // the copy already declares on itself what it uses from above; a
  // reconciliation would hoist nested declarations under made-up prefixes
  // and so break the signatures inside
  xmlDocSetRootElement(d.get(), c);
  return serializa(d.get());
}

std::string escapaXml(std::string_view s) {
  std::string r;
  r.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#39;"; break;
      case '\r': r += "&#13;"; break;
      default: r += c;
    }
  }
  return r;
}

xmlNode* novoFilho(xmlNode* pai, xmlNs* n, const char* nome, const std::string& conteudo,
                   bool comTexto) {
  xmlNode* e = xmlNewDocNode(pai->doc, n, BAD_CAST nome, nullptr);
  xmlAddChild(pai, e);
  if (comTexto || !conteudo.empty()) {
    xmlNodeAddContentLen(e, BAD_CAST conteudo.data(), static_cast<int>(conteudo.size()));
  }
  return e;
}

namespace {
void trocaNs(xmlNode* n, xmlNs* de, xmlNs* para) {
  if (n->ns == de) n->ns = para;
  for (xmlAttr* a = n->properties; a != nullptr; a = a->next) {
    if (a->ns == de) a->ns = para;
  }
  for (xmlNode* f = n->children; f != nullptr; f = f->next) {
    if (f->type == XML_ELEMENT_NODE) trocaNs(f, de, para);
  }
}
}  // namespace

xmlNode* copiaPara(xmlNode* pai, xmlNode* origem) {
  xmlNode* c = xmlDocCopyNode(origem, pai->doc, 1);
  xmlAddChild(pai, c);
  // The copy declares the namespaces it uses on itself; drop those that the
  // new parent already has in scope, so the reply reads as one document.
  xmlNs** pp = &c->nsDef;
  while (*pp != nullptr) {
    xmlNs* d = *pp;
    xmlNs* amb = xmlSearchNs(pai->doc, pai, d->prefix);
    if (amb != nullptr && xmlStrEqual(amb->href, d->href)) {
      trocaNs(c, d, amb);
      *pp = d->next;
      d->next = nullptr;
      xmlFreeNs(d);
    } else {
      pp = &d->next;
    }
  }
  return c;
}

xmlNode* copiaRenomeada(xmlNode* pai, xmlNode* origem, const char* nome) {
  xmlNode* c = copiaPara(pai, origem);
  xmlNodeSetName(c, BAD_CAST nome);
  return c;
}

// ---------------------------------------------------------------- schemas

struct Esquemas::Compilado {
  xmlSchemaPtr schema = nullptr;
  std::mutex mtx;
  ~Compilado() {
    if (schema != nullptr) xmlSchemaFree(schema);
  }
};

Esquemas::Esquemas(fs::path raiz) : raiz_(std::move(raiz)) { iniciaXml(); }
Esquemas::~Esquemas() = default;

fs::path Esquemas::arquivoPara(const std::string& nsRaiz, const std::string& nome) const {
  static const std::map<std::string, std::string> webiss = {
      {"EnviarLoteRpsEnvio", "servico_enviar_lote_rps_envio.xsd"},
      {"EnviarLoteRpsResposta", "servico_enviar_lote_rps_resposta.xsd"},
      {"ConsultarSituacaoLoteRpsEnvio", "servico_consultar_situacao_lote_rps_envio.xsd"},
      {"ConsultarSituacaoLoteRpsResposta", "servico_consultar_situacao_lote_rps_resposta.xsd"},
      {"ConsultarLoteRpsEnvio", "servico_consultar_lote_rps_envio.xsd"},
      {"ConsultarLoteRpsResposta", "servico_consultar_lote_rps_resposta.xsd"},
      {"ConsultarNfseRpsEnvio", "servico_consultar_nfse_rps_envio.xsd"},
      {"ConsultarNfseRpsResposta", "servico_consultar_nfse_rps_resposta.xsd"},
      {"ConsultarNfseEnvio", "servico_consultar_nfse_envio.xsd"},
      {"ConsultarNfseResposta", "servico_consultar_nfse_resposta.xsd"},
      {"CancelarNfseEnvio", "servico_cancelar_nfse_envio.xsd"},
      {"CancelarNfseResposta", "servico_cancelar_nfse_resposta.xsd"},
  };
  if (nsRaiz == "http://www.abrasf.org.br/nfse") {
    auto it = webiss.find(nome);
    return it == webiss.end() ? fs::path{} : raiz_ / "WebISS" / "1.00" / it->second;
  }
  if (nsRaiz == "http://www.abrasf.org.br/nfse.xsd") return raiz_ / "ISSe" / "2.01" / "nfse.xsd";
  if (nsRaiz == "http://www.sped.fazenda.gov.br/nfse") {
    if (nome == "DPS") return raiz_ / "Nacional" / "1.01" / "DPS_v1.01.xsd";
    if (nome == "pedRegEvento") return raiz_ / "Nacional" / "1.01" / "pedRegEvento_v1.01.xsd";
    return {};
  }
  if (nsRaiz == "http://localhost:8080/WsNFe2/lote") {
    fs::path p = raiz_ / "ISSDSF" / "1.00" / (nome + ".xsd");
    return fs::exists(p) ? p : fs::path{};
  }
  return {};
}

Esquemas::Compilado* Esquemas::compila(const fs::path& arquivo, std::string& erro) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = cache_.find(arquivo.string());
  if (it != cache_.end()) return it->second.get();
  xmlSchemaParserCtxtPtr pc = xmlSchemaNewParserCtxt(arquivo.string().c_str());
  if (pc == nullptr) {
    erro = "esquema ilegível: " + arquivo.string();
    return nullptr;
  }
  xmlSchemaSetParserStructuredErrors(pc, silencioEstruturado, nullptr);
  xmlSchemaPtr s = xmlSchemaParse(pc);
  xmlSchemaFreeParserCtxt(pc);
  if (s == nullptr) {
    erro = "esquema não compila: " + arquivo.string();
    return nullptr;
  }
  auto c = std::make_unique<Compilado>();
  c->schema = s;
  Compilado* r = c.get();
  cache_[arquivo.string()] = std::move(c);
  return r;
}

namespace {
void juntaErro(void* ctx, xmlErrorPtr e) {
  auto* out = static_cast<std::string*>(ctx);
  if (e == nullptr || e->message == nullptr || out->size() > 2000) return;
  std::string m = e->message;
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  if (!out->empty()) *out += "; ";
  *out += "linha " + std::to_string(e->line) + ": " + m;
}
}  // namespace

std::string Esquemas::valida(xmlDoc* doc) {
  xmlNode* raiz = xmlDocGetRootElement(doc);
  fs::path arq = arquivoPara(ns(raiz), nomeLocal(raiz));
  if (arq.empty()) return "elemento raiz desconhecido: {" + ns(raiz) + "}" + nomeLocal(raiz);
  std::string erro;
  Compilado* c = compila(arq, erro);
  if (c == nullptr) return erro;
  std::lock_guard<std::mutex> lk(c->mtx);
  xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(c->schema);
  std::string msgs;
  xmlSchemaSetValidStructuredErrors(vc, juntaErro, &msgs);
  int rc = xmlSchemaValidateDoc(vc, doc);
  xmlSchemaFreeValidCtxt(vc);
  if (rc == 0) return {};
  return msgs.empty() ? std::string("documento inválido") : msgs;
}

// ------------------------------------------------------------- signatures

bool registraIds(xmlDoc* doc, std::string& erro) {
  std::set<std::string> vistos;
  bool ok = true;
  auto visita = [&](auto&& self, xmlNode* no) -> void {
    for (; no != nullptr; no = no->next) {
      if (no->type != XML_ELEMENT_NODE) continue;
      for (xmlAttr* a = no->properties; a != nullptr; a = a->next) {
        if (a->ns == nullptr && xmlStrEqual(a->name, BAD_CAST "Id")) {
          xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
          std::string id = v != nullptr ? reinterpret_cast<const char*>(v) : "";
          if (!vistos.insert(id).second) {
            ok = false;
            erro = "Id repetido: " + id;
          } else if (xmlGetID(doc, v) == nullptr) {
            xmlAddID(nullptr, doc, v, a);
          }
          xmlFree(v);
        }
      }
      self(self, no->children);
    }
  };
  visita(visita, xmlDocGetRootElement(doc));
  return ok;
}

std::string verificaAssinatura(xmlDoc* doc, xmlNode* sig) {
  iniciaXml();
  if (sig == nullptr || sig->doc != doc) return "assinatura fora do documento";
  if (ns(sig) != kDsigNs) return "assinatura fora do namespace XMLDSig";
  std::vector<xmlNode*> refs = filhos(filho(sig, "SignedInfo"), "Reference");
  if (refs.size() != 1) return "a assinatura deve ter exatamente uma referência";
  std::string uri = atributo(refs[0], "URI");
  if (uri.size() < 2 || uri[0] != '#') return "referência da assinatura deve ser #Id";
  std::string id = uri.substr(1);
  xmlNode* alvo = nullptr;
  for (xmlNode* irmao : filhos(sig->parent)) {
    if (irmao != sig && atributo(irmao, "Id") == id) alvo = irmao;
  }
  if (alvo == nullptr) return "a assinatura não cobre o elemento ao qual pertence (Id " + id + ")";
  if (caminho(sig, "KeyInfo/X509Data/X509Certificate") == nullptr) {
    return "assinatura sem certificado X509 em KeyInfo";
  }

  // One keys manager per thread: making one loads the system's CA store,
  // which costs more than the verification itself.
  struct Gerente {
    xmlSecKeysMngrPtr p = nullptr;
    ~Gerente() {
      if (p != nullptr) xmlSecKeysMngrDestroy(p);
    }
  };
  thread_local Gerente g;
  if (g.p == nullptr) {
    xmlSecKeysMngrPtr novo = xmlSecKeysMngrCreate();
    if (novo == nullptr || xmlSecCryptoAppDefaultKeysMngrInit(novo) < 0) {
      if (novo != nullptr) xmlSecKeysMngrDestroy(novo);
      return "falha interna ao verificar assinatura";
    }
    g.p = novo;
  }
  xmlSecKeysMngrPtr mngr = g.p;
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(mngr);
  std::string r;
  if (ctx == nullptr) {
    r = "falha interna ao verificar assinatura";
  } else {
    ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
    ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformEnvelopedId);
    xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformInclC14NId);
    xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformInclC14NWithCommentsId);
    xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformExclC14NId);
    xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformSha1Id);
    xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformSha256Id);
    xmlSecDSigCtxEnableSignatureTransform(ctx, xmlSecTransformInclC14NId);
    xmlSecDSigCtxEnableSignatureTransform(ctx, xmlSecTransformExclC14NId);
    xmlSecDSigCtxEnableSignatureTransform(ctx, xmlSecTransformRsaSha1Id);
    xmlSecDSigCtxEnableSignatureTransform(ctx, xmlSecTransformRsaSha256Id);
    if (xmlSecDSigCtxVerify(ctx, sig) < 0) {
      r = "assinatura ilegível";
    } else if (ctx->status != xmlSecDSigStatusSucceeded) {
      r = "assinatura inválida (o conteúdo assinado foi alterado ou a chave não confere)";
    }
    xmlSecDSigCtxDestroy(ctx);
  }
  return r;
}

namespace {

void gravaAtomico(const fs::path& destino, const std::string& conteudo) {
  fs::path tmp = destino;
  tmp += ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << conteudo;
    o.flush();
    if (!o) throw std::runtime_error("não foi possível gravar " + tmp.string());
  }
  fs::rename(tmp, destino);
}

std::string bioTexto(BIO* b) {
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  return std::string(p, static_cast<size_t>(n));
}

void geraChave(const fs::path& chave, const fs::path& cert) {
  EVP_PKEY* pk = EVP_RSA_gen(2048);
  if (pk == nullptr) throw std::runtime_error("não foi possível gerar a chave RSA do sandbox");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 10L * 365 * 24 * 3600);
  X509_set_pubkey(x, pk);
  X509_NAME* nome = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(nome, "C", MBSTRING_ASC, BAD_CAST "BR", -1, -1, 0);
  X509_NAME_add_entry_by_txt(nome, "O", MBSTRING_ASC, BAD_CAST "Sandbox municipal NFS-e", -1, -1, 0);
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, BAD_CAST "sandbox.nfse.local", -1, -1, 0);
  X509_set_issuer_name(x, nome);
  X509_sign(x, pk, EVP_sha256());
  BIO* bk = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bk, pk, nullptr, nullptr, 0, nullptr, nullptr);
  BIO* bc = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bc, x);
  std::string k = bioTexto(bk), c = bioTexto(bc);
  BIO_free(bk);
  BIO_free(bc);
  X509_free(x);
  EVP_PKEY_free(pk);
  gravaAtomico(chave, k);
  fs::permissions(chave, fs::perms::owner_read | fs::perms::owner_write);
  gravaAtomico(cert, c);
}

}  // namespace

Assinador::Assinador(const fs::path& dir) {
  iniciaXml();
  fs::path k = dir / "sandbox-key.pem", c = dir / "sandbox-cert.pem";
  if (!fs::exists(k) || !fs::exists(c)) geraChave(k, c);
  xmlSecKeyPtr key = xmlSecCryptoAppKeyLoad(k.string().c_str(), xmlSecKeyDataFormatPem, nullptr,
                                            nullptr, nullptr);
  if (key == nullptr) throw std::runtime_error("chave do sandbox ilegível: " + k.string());
  if (xmlSecCryptoAppKeyCertLoad(key, c.string().c_str(), xmlSecKeyDataFormatPem) < 0) {
    xmlSecKeyDestroy(key);
    throw std::runtime_error("certificado do sandbox ilegível: " + c.string());
  }
  chave_ = key;
}

Assinador::~Assinador() {
  if (chave_ != nullptr) xmlSecKeyDestroy(static_cast<xmlSecKeyPtr>(chave_));
}

void Assinador::assina(xmlDoc* doc, xmlNode* alvo, xmlNode* pai) {
  std::string id = atributo(alvo, "Id");
  std::string erro;
  registraIds(doc, erro);
  xmlNode* sig = xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id,
                                           nullptr);
  if (pai != nullptr) {
    xmlAddChild(pai, sig);
  } else {
    xmlAddNextSibling(alvo, sig);
  }
  std::string uri = "#" + id;
  xmlNode* ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha1Id, nullptr,
                                                 BAD_CAST uri.c_str(), nullptr);
  xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId);
  xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId);
  xmlNode* ki = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
  xmlNode* x509 = xmlSecTmplKeyInfoAddX509Data(ki);
  xmlSecTmplX509DataAddCertificate(x509);
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  {
    std::lock_guard<std::mutex> lk(mtx_);
    ctx->signKey = xmlSecKeyDuplicate(static_cast<xmlSecKeyPtr>(chave_));
  }
  int rc = xmlSecDSigCtxSign(ctx, sig);
  xmlSecDSigCtxDestroy(ctx);
  if (rc < 0) throw std::runtime_error("falha ao assinar " + id);
}

std::string jsonStr(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      r += ' ';
    } else {
      r += c;
    }
  }
  return r + "\"";
}

}  // namespace rivazaza::sandbox
