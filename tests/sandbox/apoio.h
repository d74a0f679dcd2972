// Test support for the sandbox: a server in a temporary directory, request
// builders for the three services, signing with the xmlsec1 tool (or
// in-process for the load test) and schema checks with xmllint.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "sandbox/xml.h"

namespace rivazaza::sandbox::teste {

namespace fs = std::filesystem;

// The copy of the published schemas kept in the repository.
inline const fs::path kEsquemas = fs::path(RIVAZAZA_SOURCE_DIR) / "data" / "schemas";
inline const std::string kCnpj = "11222333000181";
inline const std::string kCnpj2 = "11444777000161";
inline const std::string kIm = "12345";

struct DirTemp {
  fs::path p;
  DirTemp();
  ~DirTemp();
};

// Runs a shell command; returns its exit status, output in `saida`.
int roda(const std::string& cmd, std::string* saida = nullptr);

// A throw-away RSA key and self-signed certificate made with openssl.
class Certificado {
 public:
  explicit Certificado(const fs::path& dir);
  std::string chave, cert;
};

// Message text with "<!--SIG:Id-->" marks where each signature goes (inner
// ones first). Signs each mark with the xmlsec1 command-line tool.
std::string assinaXmlsec(const std::string& comMarcas, const Certificado& c, const fs::path& dir);
// Same, in-process (the sandbox's signer with a key of its own).
std::string assinaInterno(const std::string& comMarcas, Assinador& a);
// Removes the marks, leaving the message unsigned.
std::string semAssinatura(const std::string& comMarcas);

// xmllint --schema check of a document; empty = valid, else the output.
std::string xmllint(const std::string& xml, const fs::path& esquema, const fs::path& dir);

// ---- builders
std::string rpsWebiss(const std::string& numero, const std::string& cnpj = kCnpj,
                      const std::string& im = kIm);
std::string loteWebiss(const std::string& numeroLote, const std::vector<std::string>& rps,
                       const std::string& cnpj = kCnpj, const std::string& im = kIm, int qtd = -1);
std::string consultaWebiss(const std::string& raiz, const std::string& protocolo,
                           const std::string& cnpj = kCnpj);
std::string porRpsWebiss(const std::string& numero, const std::string& cnpj = kCnpj);
std::string cancelaWebiss(const std::string& nfse, const std::string& cnpj = kCnpj);

std::string rpsIsse(const std::string& numero, const std::string& cnpj = kCnpj);
std::string loteIsse(const std::string& numeroLote, const std::vector<std::string>& rps,
                     const std::string& cnpj = kCnpj);
std::string consultaLoteIsse(const std::string& protocolo, const std::string& cnpj = kCnpj);
std::string porRpsIsse(const std::string& numero, const std::string& cnpj = kCnpj);
std::string cancelaIsse(const std::string& nfse, const std::string& cnpj = kCnpj);

// `hash` empty: the correct SHA-1; otherwise that value.
std::string rpsDsf(const std::string& numero, const std::string& hash = {});
std::string loteDsf(const std::vector<std::string>& rps, const std::string& cnpj = kCnpj);
std::string consultaLoteDsf(const std::string& lote, const std::string& cnpj = kCnpj);
std::string porRpsDsf(const std::string& numero, const std::string& cnpj = kCnpj);
std::string notasDsf(const std::string& de, const std::string& ate, const std::string& cnpj = kCnpj);
std::string cancelaDsf(const std::string& nota, const std::string& codigo,
                       const std::string& cnpj = kCnpj);
extern const std::string kImDsf;

// ---- SOAP
std::string envelope(const std::string& servico, const std::string& op, const std::string& msg);
std::string caminhoServico(const std::string& servico);
std::string soapAction(const std::string& servico, const std::string& op);

struct Resposta {
  int status = 0;         // 0 = no HTTP answer
  std::string corpo;      // raw body
  std::string xml;        // reply message, unescaped
  Doc doc;                // parsed reply message (null when none)
  xmlNode* raiz() const { return doc ? xmlDocGetRootElement(doc.get()) : nullptr; }
  std::string em(const std::string& path) const { return textoEm(raiz(), path); }
  // Codigo of every MensagemRetorno / Erro in the reply.
  std::vector<std::string> codigos() const;
};

Resposta chama(httplib::Client& cli, const std::string& servico, const std::string& op,
               const std::string& msg);

// A sandbox in a temporary directory, started on a free port.
class Sandbox {
 public:
  Sandbox();
  explicit Sandbox(const fs::path& dir);
  ~Sandbox();
  std::unique_ptr<httplib::Client> cliente(int timeoutSeg = 20) const;
  Resposta chama(const std::string& servico, const std::string& op, const std::string& msg) const;
  // POSTs a JSON object to /_sandbox; returns the HTTP status.
  int controle(const std::string& json) const;
  void reinicia();
  const fs::path& dir() const { return dir_; }
  Server& servidor() { return *srv_; }

 private:
  std::unique_ptr<DirTemp> tmp_;
  fs::path dir_;
  std::unique_ptr<Server> srv_;
};

}  // namespace rivazaza::sandbox::teste
