// The sandbox's state: batches, RPS and the NFS-e issued for them, kept in
// one SQLite database in the state directory, so that a batch sent in one
// run is found by the next. Every change is one transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace rivazaza::sandbox {

struct Lote {
  int64_t id = 0;
  std::string servico;     // "webiss", "isse", "dsf"
  std::string protocolo;   // our protocol (DSF: the batch number we gave)
  std::string numeroLote;  // the client's batch number (DSF: = protocolo)
  std::string cnpj, inscricao, razao;
  std::string recebido;   // yyyy-mm-ddThh:mm:ss
  int consultas = 0;      // status queries made so far
  int necessarias = 1;    // queries before it is processed; -1 = never
  bool comErros = false;  // ends processed with errors
  int situacao = 2;       // 2 not processed, 3 with errors, 4 processed
  int quantidade = 0;
};

struct Rps {
  int64_t id = 0;
  std::string servico, cnpj, inscricao;
  std::string numero, serie, tipo;
  int64_t lote = 0;
  std::string xml;         // the RPS element as sent, standalone
  std::string dataEmissao;  // of the RPS, as sent
  int64_t nfse = 0;         // 0 = none yet
  std::string codigo, emitida;  // verification code, issue date-time
  std::string cancelamento;     // the cancellation request element, standalone
  std::string canceladaEm, codigoCancelamento;
  std::string erroCodigo, erroMensagem;  // batch processed with errors
};

// One NFS-e issued elsewhere (by the real service, before the sandbox knew
// the company), taken into the store as if the sandbox had issued it.
struct Importada {
  Rps rps;                // servico, cnpj, inscricao, numero, serie, tipo, xml,
                          // dataEmissao, nfse, codigo, emitida, cancelamento...
  std::string protocolo;  // of its batch; empty: the batch of this import
  std::string numeroLote;
};

struct ResultadoImportacao {
  int importadas = 0;
  std::vector<std::string> ignoradas;  // one reason each
};

class Store {
 public:
  explicit Store(const std::filesystem::path& dir);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds a batch and its RPS; fails (returns the RPS already known, as
  // "numero/serie/tipo") when any RPS was sent before, unless every earlier
  // batch of that RPS was processed with errors. Sets ids and protocol.
  std::optional<std::string> novoLote(Lote& lote, std::vector<Rps>& rps);
  std::optional<Lote> lote(const std::string& servico, const std::string& protocolo);
  std::optional<Lote> loteId(int64_t id);
  // One status query of the batch: a pending batch that has had the queries
  // it needs is processed now (NFS-e numbered, or errors set), else the
  // query is counted. Returns the batch as the query leaves it; its
  // `situacao` is the answer (2 pending, 3 with errors, 4 processed).
  Lote consulta(int64_t loteId);
  std::vector<Rps> rpsDoLote(int64_t loteId);
  // The RPS as last sent (an earlier one may have ended with errors).
  std::optional<Rps> rps(const std::string& servico, const std::string& cnpj,
                         const std::string& numero, const std::string& serie,
                         const std::string& tipo);
  std::optional<Rps> rpsPorNumeroSerie(const std::string& servico, const std::string& cnpj,
                                       const std::string& numero);
  std::optional<Rps> nfse(const std::string& servico, const std::string& cnpj, int64_t numero);
  // NFS-e of any service by provider, number and code (code compared
  // without blanks and hyphens, case-insensitive).
  std::optional<Rps> nfsePortal(const std::string& cnpj, int64_t numero, const std::string& codigo);
  std::vector<Rps> nfsesPeriodo(const std::string& servico, const std::string& cnpj,
                                const std::string& de, const std::string& ate, int64_t numero);
  // Marks the NFS-e cancelled; false when it already was.
  bool cancela(int64_t rpsId, const std::string& pedidoXml, const std::string& codigo,
               const std::string& quando);
  int contaLotes();
  // Takes NFS-e issued elsewhere: each lands in a processed batch (one per
  // protocol given, or one for the rest), and the numbering of the
  // provider's next NFS-e goes on after the highest one. An NFS-e whose RPS
  // is already standing, or whose number the provider already has, is left
  // out with the reason.
  ResultadoImportacao importa(std::vector<Importada>& notas);

 private:
  void exec(const char* sql);
  sqlite3* db_ = nullptr;
  std::mutex mtx_;
};

std::string agoraIso();  // local time, yyyy-mm-ddThh:mm:ss

}  // namespace rivazaza::sandbox
