#include "sandbox/sandbox.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <optional>
#include <thread>
#include <variant>

#include "sandbox/json.h"
#include "sandbox/nacional.h"
#include "sandbox/servicos.h"

namespace rivazaza::sandbox {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kTempuri = "http://tempuri.org/";

// ------------------------------------------------------------ control JSON

using Valor = std::variant<std::nullptr_t, bool, double, std::string>;

// The control body: one JSON object of plain values.
std::map<std::string, Valor> objetoDeControle(const std::string& corpo) {
  const J raiz = Leitor(corpo).documento();
  if (raiz.tipo != J::Objeto) throw std::invalid_argument("JSON: esperado '{'");
  std::map<std::string, Valor> r;
  for (const auto& [k, v] : raiz.o) {
    switch (v.tipo) {
      case J::Nulo: r[k] = nullptr; break;
      case J::Logico: r[k] = v.b; break;
      case J::Numero: r[k] = v.n; break;
      case J::Texto: r[k] = v.s; break;
      default: throw std::invalid_argument("JSON: valor inválido em " + k);
    }
  }
  return r;
}

int inteiro(const Valor& v, const std::string& k) {
  if (!std::holds_alternative<double>(v)) throw std::invalid_argument(k + " deve ser um número");
  double d = std::get<double>(v);
  if (d < 0 || d > 1e9 || d != static_cast<double>(static_cast<long long>(d))) {
    throw std::invalid_argument(k + " deve ser um inteiro não negativo");
  }
  return static_cast<int>(d);
}

bool logico(const Valor& v, const std::string& k) {
  if (!std::holds_alternative<bool>(v)) throw std::invalid_argument(k + " deve ser true ou false");
  return std::get<bool>(v);
}

std::string textoJ(const Valor& v, const std::string& k) {
  if (std::holds_alternative<std::nullptr_t>(v)) return {};
  if (!std::holds_alternative<std::string>(v)) throw std::invalid_argument(k + " deve ser texto");
  return std::get<std::string>(v);
}

// ------------------------------------------------------------ SOAP

struct Envelope {
  std::string op, opNs, msg, erro;
  bool versao = false;  // SOAP version mismatch
};

std::string semAspas(std::string s) {
  while (!s.empty() && (s.front() == '"' || s.front() == ' ')) s.erase(s.begin());
  while (!s.empty() && (s.back() == '"' || s.back() == ' ')) s.pop_back();
  return s;
}

bool terminaCom(const std::string& s, const std::string& fim) {
  return s.size() >= fim.size() && s.compare(s.size() - fim.size(), fim.size(), fim) == 0;
}

Envelope leEnvelope(const std::string& servico, const std::string& corpo, const std::string& acao) {
  Envelope e;
  std::string erro;
  Doc d = parseSeguro(corpo, erro);
  if (!d) {
    e.erro = "Envelope SOAP ilegível: " + erro;
    return e;
  }
  xmlNode* env = xmlDocGetRootElement(d.get());
  if (nomeLocal(env) != "Envelope" || (ns(env) != kSoap11 && ns(env) != kSoap12)) {
    e.erro = "O corpo não é um envelope SOAP 1.1.";
    return e;
  }
  if (ns(env) == kSoap12) {
    e.versao = true;
    e.erro = "Somente SOAP 1.1 é aceito.";
    return e;
  }
  xmlNode* body = filho(env, "Body");
  xmlNode* op = primeiroFilho(body);
  if (op == nullptr || ns(body) != kSoap11) {
    e.erro = "Envelope sem Body ou sem operação.";
    return e;
  }
  e.op = nomeLocal(op);
  e.opNs = ns(op);
  if (!operacaoConhecida(servico, e.op)) {
    e.erro = "Operação desconhecida: " + e.op + ".";
    return e;
  }
  const std::string a = semAspas(acao);
  const char* nomeParam = "msg";
  if (servico == "webiss") {
    if (e.opNs != kTempuri) {
      e.erro = "A operação deve estar no namespace http://tempuri.org/.";
      return e;
    }
    if (!a.empty() && a != std::string("http://tempuri.org/INfseServices/") + e.op) {
      e.erro = "SOAPAction '" + a + "' não corresponde à operação " + e.op + ".";
      return e;
    }
    xmlNode* cabec = filho(op, "cabec");
    if (cabec != nullptr && primeiroFilho(cabec) != nullptr) {
      e.erro = "cabec deve conter o XML do cabeçalho como texto (escapado).";
      return e;
    }
    std::string tc = texto(cabec);
    if (tc.find_first_not_of(" \t\r\n") != std::string::npos) {
      Doc cd = parseSeguro(tc, erro, "UTF-8");
      if (!cd || nomeLocal(xmlDocGetRootElement(cd.get())) != "cabecalho") {
        e.erro = "cabec não contém um cabecalho válido" + (cd ? std::string(".") : ": " + erro);
        return e;
      }
    }
  } else {
    nomeParam = servico == "isse" ? "xml" : "mensagemXml";
    if (!a.empty() && a != e.op && !terminaCom(a, "#" + e.op) && !terminaCom(a, "/" + e.op)) {
      e.erro = "SOAPAction '" + a + "' não corresponde à operação " + e.op + ".";
      return e;
    }
  }
  xmlNode* p = filho(op, nomeParam);
  if (p == nullptr) {
    e.erro = std::string("Parâmetro ") + nomeParam + " ausente em " + e.op + ".";
    return e;
  }
  if (primeiroFilho(p) != nullptr) {
    e.erro = std::string("O parâmetro ") + nomeParam +
             " deve conter a mensagem XML como texto (escapado), não como elementos.";
    return e;
  }
  e.msg = texto(p);
  return e;
}

std::string falhaSoap(const std::string& msg, bool versao) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") +
         "<s:Envelope xmlns:s=\"" + kSoap11 + "\"><s:Body><s:Fault><faultcode>s:" +
         (versao ? "VersionMismatch" : "Client") + "</faultcode><faultstring xml:lang=\"pt-BR\">" +
         escapaXml(msg) + "</faultstring></s:Fault></s:Body></s:Envelope>";
}

std::string embrulha(const std::string& servico, const Envelope& e, const std::string& resposta) {
  const std::string esc = escapaXml(resposta);
  if (servico == "webiss") {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + "<s:Envelope xmlns:s=\"" +
           kSoap11 + "\"><s:Body><" + e.op + "Response xmlns=\"" + kTempuri + "\"><" + e.op +
           "Result>" + esc + "</" + e.op + "Result></" + e.op + "Response></s:Body></s:Envelope>";
  }
  const std::string ret = servico == "isse" ? "return" : e.op + "Return";
  const std::string env = servico == "isse" ? "SOAP-ENV" : "soapenv";
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + "<" + env +
         ":Envelope xmlns:" + env + "=\"" + kSoap11 +
         "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><" + env + ":Body><ns1:" + e.op +
         "Response " + env + ":encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:ns1=\"" +
         escapaXml(e.opNs) + "\"><" + ret + " xsi:type=\"xsd:string\">" + esc + "</" + ret + "></ns1:" +
         e.op + "Response></" + env + ":Body></" + env + ":Envelope>";
}

std::string estadoJson(const Ajustes& a, int lotes) {
  return std::string("{") + "\"fault\":" + jsonStr(a.falha) +
         ",\"fault_times\":" + std::to_string(a.falhaVezes) +
         ",\"fault_operation\":" + jsonStr(a.falhaOperacao) +
         ",\"delay_ms\":" + std::to_string(a.atrasoMs) +
         ",\"status_queries\":" + std::to_string(a.consultasStatus) +
         ",\"process_with_errors\":" + (a.processarComErros ? "true" : "false") +
         ",\"stay_processing\":" + (a.ficarProcessando ? "true" : "false") +
         ",\"check_rps_hash\":" + (a.conferirHashDsf ? "true" : "false") +
         ",\"batches\":" + std::to_string(lotes) + "}";
}

Ajustes aplica(Ajustes a, const std::string& corpo) {
  static const std::set<std::string> falhas = {"none",  "delay",   "http500", "http503",
                                               "drop",  "empty",   "not_xml", "msg203",
                                               "accept_then_drop", "http429"};
  auto obj = objetoDeControle(corpo);
  for (const auto& [k, v] : obj) {
    if (k == "fault") {
      std::string f = textoJ(v, k);
      if (f.empty()) f = "none";
      if (falhas.count(f) == 0) throw std::invalid_argument("fault desconhecida: " + f);
      a.falha = f;
    } else if (k == "fault_times") {
      a.falhaVezes = inteiro(v, k);
    } else if (k == "fault_operation") {
      a.falhaOperacao = textoJ(v, k);
    } else if (k == "delay_ms") {
      a.atrasoMs = inteiro(v, k);
    } else if (k == "status_queries") {
      a.consultasStatus = inteiro(v, k);
    } else if (k == "process_with_errors") {
      a.processarComErros = logico(v, k);
    } else if (k == "stay_processing") {
      a.ficarProcessando = logico(v, k);
    } else if (k == "check_rps_hash") {
      a.conferirHashDsf = logico(v, k);
    } else {
      throw std::invalid_argument("chave desconhecida: " + k);
    }
  }
  return a;
}

// Closes the request's connection without a reply: the socket whose local
// and peer ports are the request's is shut down, so the client sees the
// connection end before any byte of an answer (what a client sees when the
// service kept a batch but its reply was lost). The server's own write of
// the reply then fails, and its SIGPIPE is blocked in this thread.
void derrubaConexao(const httplib::Request& req) {
  sigset_t sinal;
  sigemptyset(&sinal);
  sigaddset(&sinal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &sinal, nullptr);
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    char* fim = nullptr;
    const long fd = std::strtol(e->d_name, &fim, 10);
    if (fim == e->d_name || *fim != '\0' || fd == dirfd(d)) continue;
    sockaddr_storage local{}, par{};
    socklen_t nl = sizeof local, np = sizeof par;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &nl) != 0 ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&par), &np) != 0) {
      continue;
    }
    auto porta = [](const sockaddr_storage& a) -> int {
      if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
      if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
      return -1;
    };
    if (porta(local) == req.local_port && porta(par) == req.remote_port) {
      shutdown(static_cast<int>(fd), SHUT_RDWR);
      break;
    }
  }
  closedir(d);
}

}  // namespace

std::string Controle::falhaPara(const std::string& operacao, int& atrasoMs) {
  std::lock_guard<std::mutex> lk(mtx_);
  if (a_.falha == "none") return "none";
  if (!a_.falhaOperacao.empty() && a_.falhaOperacao != operacao) return "none";
  if (a_.falha == "msg203" && !operacaoDeConsulta(operacao)) return "none";
  std::string f = a_.falha;
  atrasoMs = a_.atrasoMs;
  if (a_.falhaVezes > 0 && --a_.falhaVezes == 0) a_.falha = "none";
  return f;
}

void Controle::paraNovoLote(int& necessarias, bool& comErros) {
  std::lock_guard<std::mutex> lk(mtx_);
  necessarias = a_.ficarProcessando ? -1 : a_.consultasStatus;
  comErros = a_.processarComErros;
}

void Controle::loteAceito(bool comErros) {
  std::lock_guard<std::mutex> lk(mtx_);
  if (comErros) a_.processarComErros = false;
}

fs::path defaultSchemas(const fs::path& programDir) {
  std::error_code ec;
  if (!programDir.empty() && fs::is_directory(programDir / "schemas", ec)) {
    return programDir / "schemas";
  }
  // installed: <prefix>/bin/rivazaza-sandbox and <prefix>/share/rivazaza/schemas
  if (!programDir.empty() && fs::is_directory(programDir / ".." / "share" / "rivazaza" / "schemas", ec)) {
    return (programDir / ".." / "share" / "rivazaza" / "schemas").lexically_normal();
  }
#ifdef RIVAZAZA_SANDBOX_REPO_SCHEMAS
  if (fs::is_directory(RIVAZAZA_SANDBOX_REPO_SCHEMAS "/WebISS", ec)) {
    return RIVAZAZA_SANDBOX_REPO_SCHEMAS;
  }
#endif
#ifdef RIVAZAZA_SANDBOX_SCHEMAS
  return RIVAZAZA_SANDBOX_SCHEMAS;
#else
  return "schemas";
#endif
}

struct Server::Impl {
  Options o;
  std::unique_ptr<Store> store;
  std::unique_ptr<Esquemas> esquemas;
  std::unique_ptr<Assinador> assinador;
  Controle controle;
  std::unique_ptr<ServicoNacional> nacional;
  std::unique_ptr<httplib::Server> http;
  std::thread th;
  int porta = 0;
  bool tls = false;
  std::mutex m;
  std::condition_variable cv;
  bool parando = false;
  bool rodando = false;

  Ctx ctx() { return Ctx{*store, *esquemas, *assinador, controle}; }

  void espera(int ms) {
    std::unique_lock<std::mutex> lk(m);
    cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return parando; });
  }

  void servico(const std::string& nome, const httplib::Request& req, httplib::Response& res) {
    // SOAP 1.1 travels as text/xml; a SOAP 1.2 media type is refused as the
    // services do
    std::string tipo = req.get_header_value("Content-Type");
    for (char& ch : tipo) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (tipo.rfind("text/xml", 0) != 0) {
      res.status = 415;
      res.set_content(falhaSoap("Content-Type '" + req.get_header_value("Content-Type") +
                                    "' não aceito; use text/xml (SOAP 1.1).",
                                false),
                      "text/xml; charset=utf-8");
      return;
    }
    Envelope e = leEnvelope(nome, req.body, req.get_header_value("SOAPAction"));
    if (!e.erro.empty()) {
      res.status = 500;
      res.set_content(falhaSoap(e.erro, e.versao), "text/xml; charset=utf-8");
      return;
    }
    int atraso = 0;
    const std::string falha = controle.falhaPara(e.op, atraso);
    if (falha == "delay") espera(atraso);
    if (falha == "http500" || falha == "http503") {
      res.status = falha == "http500" ? 500 : 503;
      res.set_content(falha == "http500" ? "Internal Server Error" : "Service Unavailable",
                      "text/plain; charset=utf-8");
      return;
    }
    if (falha == "drop") {
      res.set_content_provider(
          4096, "text/xml; charset=utf-8",
          [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (falha == "empty") {
      res.status = 200;
      res.set_content("", "text/xml; charset=utf-8");
      return;
    }
    if (falha == "not_xml") {
      res.status = 200;
      res.set_content("<html><body><h1>Servi\xc3\xa7o temporariamente indispon\xc3\xadvel</h1>"
                      "<p>Tente novamente mais tarde.<br></body></html>",
                      "text/html; charset=utf-8");
      return;
    }
    const bool msg203 = falha == "msg203";
    try {
      Ctx c = ctx();
      std::string resposta;
      if (nome == "webiss") {
        resposta = servicoWebiss(c, e.op, e.msg, msg203);
      } else if (nome == "isse") {
        resposta = servicoIsse(c, e.op, e.msg, msg203);
      } else {
        resposta = servicoDsf(c, e.op, e.msg, msg203);
      }
      if (falha == "accept_then_drop") {
        // the operation took effect; its reply is lost
        derrubaConexao(req);
        return;
      }
      res.status = 200;
      res.set_content(embrulha(nome, e, resposta), "text/xml; charset=utf-8");
    } catch (const std::exception& ex) {
      res.status = 500;
      res.set_content(falhaSoap(std::string("Erro interno do serviço: ") + ex.what(), false),
                      "text/xml; charset=utf-8");
    }
  }

  void nacionalReq(const httplib::Request& req, httplib::Response& res) {
    ClienteTls cliente;
    if (req.ssl != nullptr) {
      if (X509* x = SSL_get1_peer_certificate(req.ssl)) {
        unsigned char* der = nullptr;
        const int n = i2d_X509(x, &der);
        if (n > 0) cliente.certificadoDer.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
        OPENSSL_free(der);
        X509_free(x);
        cliente.verificado = !o.tlsCa.empty() && SSL_get_verify_result(req.ssl) == X509_V_OK;
      }
    }
    RespostaRest r = nacional->atende(req.method, req.path, req.body, cliente);
    res.status = r.status;
    res.set_content(r.corpo, r.tipo);
  }

  void controleReq(const httplib::Request& req, httplib::Response& res, bool reset) {
    try {
      Ajustes a = reset ? Ajustes{} : controle.ajustes();
      if (!reset && req.method == "POST") a = aplica(a, req.body);
      if (reset || req.method == "POST") controle.define(a);
      res.set_content(estadoJson(controle.ajustes(), store->contaLotes()), "application/json");
    } catch (const std::exception& ex) {
      res.status = 400;
      res.set_content(std::string("{\"error\":") + jsonStr(ex.what()) + "}", "application/json");
    }
  }

  void importaReq(const httplib::Request& req, httplib::Response& res) {
    try {
      res.set_content(importaJson(*store, req.body), "application/json");
    } catch (const std::invalid_argument& ex) {
      res.status = 400;
      res.set_content(std::string("{\"error\":") + jsonStr(ex.what()) + "}", "application/json");
    } catch (const std::exception& ex) {
      res.status = 500;
      res.set_content(std::string("{\"error\":") + jsonStr(ex.what()) + "}", "application/json");
    }
  }

  void portalReq(const httplib::Request& req, httplib::Response& res) {
    try {
      Ctx c = ctx();
      auto p = portal(c, req.path, req.params);
      if (!p) {
        res.status = 404;
        res.set_content("Não encontrado: " + req.path, "text/plain; charset=utf-8");
        return;
      }
      res.status = p->status;
      if (!p->anexo.empty())
        res.set_header("Content-Disposition", "attachment; filename=\"" + p->anexo + "\"");
      res.set_content(p->html, p->tipo);
    } catch (const std::exception& ex) {
      res.status = 500;
      res.set_content(std::string("Erro interno: ") + ex.what(), "text/plain; charset=utf-8");
    }
  }

  // A POST body read as it streams in: a body past o.maxBody is refused
  // with 413 as soon as it passes the limit, chunked or not, and never held
  // whole. Returns the request with its body, or nullopt when answered.
  std::optional<httplib::Request> comCorpo(const httplib::Request& q, httplib::Response& r,
                                           const httplib::ContentReader& leitor) {
    httplib::Request c = q;
    c.body.clear();
    bool excedeu = false;
    bool ok = leitor([&](const char* d, size_t n) {
      if (c.body.size() + n > o.maxBody) {
        excedeu = true;
        return false;
      }
      c.body.append(d, n);
      return true;
    });
    if (excedeu || r.status == 413) {
      r.status = 413;
      r.set_header("Connection", "close");
      r.set_content("Payload Too Large: o corpo passa de " + std::to_string(o.maxBody) + " bytes",
                    "text/plain; charset=utf-8");
      return std::nullopt;
    }
    if (!ok) {
      r.status = 400;
      r.set_header("Connection", "close");
      r.set_content("Bad Request: corpo incompleto", "text/plain; charset=utf-8");
      return std::nullopt;
    }
    // A form is read into the parameters, as for a body read whole.
    if (c.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
      httplib::detail::parse_query_text(c.body, c.params);
    return c;
  }

  template <class F>
  httplib::Server::HandlerWithContentReader lendoCorpo(F f) {
    return [this, f](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& leitor) {
      if (auto c = comCorpo(q, r, leitor)) f(*c, r);
    };
  }

  void rotas() {
    auto& s = *http;
    s.set_payload_max_length(o.maxBody);
    // Slow clients: a connection that sends nothing for a second is closed,
    // and enough workers serve the others (and the control API) meanwhile.
    s.set_read_timeout(1, 0);
    s.set_write_timeout(5, 0);
    s.set_keep_alive_timeout(2);
    s.new_task_queue = [] { return new httplib::ThreadPool(64); };
    s.Post(R"(/webiss/NfseServices\.svc/?)",
           lendoCorpo([this](const httplib::Request& q, httplib::Response& r) { servico("webiss", q, r); }));
    s.Post(R"(/isse/v2\.01/?)",
           lendoCorpo([this](const httplib::Request& q, httplib::Response& r) { servico("isse", q, r); }));
    s.Post(R"(/dsf/WsNFe2/LoteRps\.jws/?)",
           lendoCorpo([this](const httplib::Request& q, httplib::Response& r) { servico("dsf", q, r); }));
    s.Get("/_sandbox",
          [this](const httplib::Request& q, httplib::Response& r) { controleReq(q, r, false); });
    s.Post("/_sandbox",
           lendoCorpo([this](const httplib::Request& q, httplib::Response& r) { controleReq(q, r, false); }));
    s.Post("/_sandbox/reset",
           lendoCorpo([this](const httplib::Request& q, httplib::Response& r) { controleReq(q, r, true); }));
    s.Post("/_sandbox/importar",
           lendoCorpo([this](const httplib::Request& q, httplib::Response& r) { importaReq(q, r); }));
    auto rest = [this](const httplib::Request& q, httplib::Response& r) { nacionalReq(q, r); };
    s.Post(R"(/nfse(/[0-9]+/eventos)?)", lendoCorpo(rest));
    s.Get(R"(/nfse/[0-9]+(/eventos)?)", rest);
    s.Get(R"(/danfse/[0-9]+)", rest);
    s.Get(R"(.*)", [this](const httplib::Request& q, httplib::Response& r) { portalReq(q, r); });
    s.Post(R"(.*)", lendoCorpo([this](const httplib::Request& q, httplib::Response& r) { portalReq(q, r); }));
  }
};

Server::Server(Options o) : impl_(std::make_unique<Impl>()) { impl_->o = std::move(o); }

Server::~Server() { stop(); }

void Server::start() {
  Impl& i = *impl_;
  if (i.rodando) return;
  if (i.o.dir.empty()) throw std::invalid_argument("diretório de estado não informado (--dir)");
  if (i.o.schemas.empty()) i.o.schemas = defaultSchemas({});
  if (!fs::is_directory(i.o.schemas / "WebISS" / "1.00")) {
    throw std::runtime_error("esquemas não encontrados em " + i.o.schemas.string() +
                             " (esperado WebISS/1.00, ISSe/2.01, ISSDSF/1.00)");
  }
  fs::create_directories(i.o.dir);
  i.store = std::make_unique<Store>(i.o.dir);
  i.esquemas = std::make_unique<Esquemas>(i.o.schemas);
  i.assinador = std::make_unique<Assinador>(i.o.dir);
  i.nacional = std::make_unique<ServicoNacional>(i.o.dir, *i.esquemas, *i.assinador, i.controle);
  i.tls = !i.o.tlsCert.empty() || !i.o.tlsKey.empty();
  if (i.tls) {
    const std::string cert = i.o.tlsCert, key = i.o.tlsKey, ca = i.o.tlsCa;
    auto s = std::make_unique<httplib::SSLServer>([cert, key, ca](SSL_CTX& ctx) {
      SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
      if (SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) != 1) return false;
      if (SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) return false;
      if (SSL_CTX_check_private_key(&ctx) != 1) return false;
      // the national service's test CA: its verdict is kept for that service
      if (!ca.empty() && SSL_CTX_load_verify_locations(&ctx, ca.c_str(), nullptr) != 1) return false;
      // ask for the client's certificate, as the municipalities do; any is
      // taken (the national service refuses one the test CA did not issue)
      SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
      return true;
    });
    if (!s->is_valid()) {
      throw std::runtime_error("certificado ou chave TLS inválidos: " + cert + ", " + key);
    }
    i.http = std::move(s);
  } else {
    i.http = std::make_unique<httplib::Server>();
  }
  i.rotas();
  if (i.o.port == 0) {
    i.porta = i.http->bind_to_any_port(i.o.bind);
    if (i.porta <= 0) throw std::runtime_error("não foi possível abrir uma porta em " + i.o.bind);
  } else {
    if (!i.http->bind_to_port(i.o.bind, i.o.port)) {
      throw std::runtime_error("não foi possível abrir a porta " + std::to_string(i.o.port) +
                               " em " + i.o.bind);
    }
    i.porta = i.o.port;
  }
  {
    std::lock_guard<std::mutex> lk(i.m);
    i.parando = false;
  }
  i.th = std::thread([&i] { i.http->listen_after_bind(); });
  i.rodando = true;
}

void Server::stop() {
  Impl& i = *impl_;
  if (!i.rodando) return;
  {
    std::lock_guard<std::mutex> lk(i.m);
    i.parando = true;
  }
  i.cv.notify_all();
  i.http->stop();
  if (i.th.joinable()) i.th.join();
  i.rodando = false;
}

int Server::port() const { return impl_->porta; }

std::string Server::baseUrl() const {
  return std::string(impl_->tls ? "https" : "http") + "://" + impl_->o.bind + ":" +
         std::to_string(impl_->porta);
}

}  // namespace rivazaza::sandbox
