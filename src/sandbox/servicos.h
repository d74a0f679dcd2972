// Inside the sandbox: the three municipal services and the portal, sharing
// the store, the schemas, the signing key and the on-demand behaviour.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sandbox/store.h"
#include "sandbox/xml.h"

namespace rivazaza::sandbox {

// Behaviour set through /_sandbox.
struct Ajustes {
  std::string falha = "none";  // none delay http500 http503 drop empty not_xml msg203
                               // accept_then_drop
  int falhaVezes = 0;          // 0 = until reset
  std::string falhaOperacao;   // empty = any
  int atrasoMs = 5000;
  int consultasStatus = 1;
  bool processarComErros = false;
  bool ficarProcessando = false;
  bool conferirHashDsf = true;
};

class Controle {
 public:
  Ajustes ajustes() {
    std::lock_guard<std::mutex> lk(mtx_);
    return a_;
  }
  void define(const Ajustes& a) {
    std::lock_guard<std::mutex> lk(mtx_);
    a_ = a;
  }
  // The fault for one request of `operacao` (counting it down), or "none".
  std::string falhaPara(const std::string& operacao, int& atrasoMs);
  // For a new batch: queries needed and whether it ends with errors.
  void paraNovoLote(int& necessarias, bool& comErros);
  // A batch was stored: "process with errors" served it (one batch only).
  void loteAceito(bool comErros);

 private:
  std::mutex mtx_;
  Ajustes a_;
};

struct Ctx {
  Store& store;
  Esquemas& esquemas;
  Assinador& assinador;
  Controle& controle;
};

struct Erro {
  std::string codigo, mensagem, correcao;
};

// Each returns the reply message XML (a document text) for the message XML.
std::string servicoWebiss(Ctx& c, const std::string& op, const std::string& msg, bool msg203);
std::string servicoIsse(Ctx& c, const std::string& op, const std::string& msg, bool msg203);
std::string servicoDsf(Ctx& c, const std::string& op, const std::string& msg, bool msg203);
bool operacaoConhecida(const std::string& servico, const std::string& op);
bool operacaoDeConsulta(const std::string& op);

// Portal page for a GET/POST; empty when the path is not a portal page.
struct Pagina {
  Pagina(int s, std::string corpo, std::string t = "text/html; charset=utf-8", std::string a = {})
      : status(s), html(std::move(corpo)), tipo(std::move(t)), anexo(std::move(a)) {}
  int status = 200;
  std::string html;                                // the body
  std::string tipo = "text/html; charset=utf-8";  // its media type
  std::string anexo;                               // a download's file name
};
std::optional<Pagina> portal(Ctx& c, const std::string& path,
                             const std::multimap<std::string, std::string>& params);

// POST /_sandbox/importar: takes a company's NFS-e issued elsewhere (JSON,
// see README.md); returns the JSON answer; std::invalid_argument for a bad
// body.
std::string importaJson(Store& store, const std::string& corpo);

// Shared checks.
bool cnpjValido(const std::string& cnpj);
std::string dataDe(const std::string& isoDateTime);  // yyyy-mm-dd part
std::string ufDe(const std::string& codigoIbge);

}  // namespace rivazaza::sandbox
