#include "sandbox/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <random>
#include <stdexcept>

namespace rivazaza::sandbox {

namespace {

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sandbox store: ") + sqlite3_errmsg(db));
    }
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& bind(int i, const std::string& v) {
    sqlite3_bind_text(st_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sandbox store: ") +
                             sqlite3_errmsg(sqlite3_db_handle(st_)));
  }
  int stepRc() { return sqlite3_step(st_); }
  std::string s(int i) {
    auto* t = sqlite3_column_text(st_, i);
    return t != nullptr ? reinterpret_cast<const char*>(t) : "";
  }
  int64_t n(int i) { return sqlite3_column_int64(st_, i); }

 private:
  sqlite3_stmt* st_ = nullptr;
};

constexpr const char* kColsLote =
    "id, servico, protocolo, numero_lote, cnpj, inscricao, razao, recebido, consultas, "
    "necessarias, com_erros, situacao, quantidade";
constexpr const char* kColsRps =
    "id, servico, cnpj, inscricao, numero, serie, tipo, lote, xml, data_emissao, nfse, codigo, "
    "emitida, cancelamento, cancelada_em, codigo_cancelamento, erro_codigo, erro_mensagem";

Lote leLote(Stmt& s) {
  Lote l;
  l.id = s.n(0);
  l.servico = s.s(1);
  l.protocolo = s.s(2);
  l.numeroLote = s.s(3);
  l.cnpj = s.s(4);
  l.inscricao = s.s(5);
  l.razao = s.s(6);
  l.recebido = s.s(7);
  l.consultas = static_cast<int>(s.n(8));
  l.necessarias = static_cast<int>(s.n(9));
  l.comErros = s.n(10) != 0;
  l.situacao = static_cast<int>(s.n(11));
  l.quantidade = static_cast<int>(s.n(12));
  return l;
}

Rps leRps(Stmt& s) {
  Rps r;
  r.id = s.n(0);
  r.servico = s.s(1);
  r.cnpj = s.s(2);
  r.inscricao = s.s(3);
  r.numero = s.s(4);
  r.serie = s.s(5);
  r.tipo = s.s(6);
  r.lote = s.n(7);
  r.xml = s.s(8);
  r.dataEmissao = s.s(9);
  r.nfse = s.n(10);
  r.codigo = s.s(11);
  r.emitida = s.s(12);
  r.cancelamento = s.s(13);
  r.canceladaEm = s.s(14);
  r.codigoCancelamento = s.s(15);
  r.erroCodigo = s.s(16);
  r.erroMensagem = s.s(17);
  return r;
}

std::string codigoVerificacao() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char* hex = "0123456789ABCDEF";
  std::string c;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) c += '-';
    c += hex[gen() % 16];
  }
  return c;
}

std::string normalizaCodigo(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '-' || std::isspace(static_cast<unsigned char>(c))) continue;
    r += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return r;
}

}  // namespace

std::string agoraIso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  return b;
}

Store::Store(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto arq = (dir / "sandbox.db").string();
  if (sqlite3_open_v2(arq.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                             SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string m = db_ != nullptr ? sqlite3_errmsg(db_) : "sem memória";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("não foi possível abrir " + arq + ": " + m);
  }
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  exec(
      "CREATE TABLE IF NOT EXISTS lote(id INTEGER PRIMARY KEY, servico TEXT NOT NULL, "
      "protocolo TEXT NOT NULL, numero_lote TEXT, cnpj TEXT, inscricao TEXT, razao TEXT, "
      "recebido TEXT, consultas INTEGER, necessarias INTEGER, com_erros INTEGER, "
      "situacao INTEGER, quantidade INTEGER, UNIQUE(servico, protocolo));"
      "CREATE TABLE IF NOT EXISTS sequencia(nome TEXT PRIMARY KEY, valor INTEGER);");
  // An RPS is unique per provider while it stands; one of a batch processed
  // with errors (erro_codigo set) may be sent again in a new batch.
  const std::string tabelaRps =
      "CREATE TABLE rps(id INTEGER PRIMARY KEY, servico TEXT NOT NULL, "
      "cnpj TEXT NOT NULL, inscricao TEXT, numero TEXT NOT NULL, serie TEXT NOT NULL, "
      "tipo TEXT NOT NULL, lote INTEGER NOT NULL, xml TEXT, data_emissao TEXT, "
      "nfse INTEGER DEFAULT 0, codigo TEXT DEFAULT '', emitida TEXT DEFAULT '', "
      "cancelamento TEXT DEFAULT '', cancelada_em TEXT DEFAULT '', "
      "codigo_cancelamento TEXT DEFAULT '', erro_codigo TEXT DEFAULT '', "
      "erro_mensagem TEXT DEFAULT '')";
  std::string existente;
  {
    Stmt s(db_, "SELECT sql FROM sqlite_master WHERE type='table' AND name='rps'");
    if (s.step()) existente = s.s(0);
  }
  if (existente.empty()) {
    exec(tabelaRps.c_str());
  } else if (existente.find("UNIQUE(servico, cnpj, numero, serie, tipo)") != std::string::npos) {
    // a state directory of an earlier version: same columns, table-wide key
    exec("BEGIN IMMEDIATE");
    exec("ALTER TABLE rps RENAME TO rps_anterior");
    exec(tabelaRps.c_str());
    exec("INSERT INTO rps SELECT * FROM rps_anterior; DROP TABLE rps_anterior; COMMIT");
  }
  exec(
      "CREATE UNIQUE INDEX IF NOT EXISTS rps_chave ON rps(servico, cnpj, numero, serie, tipo) "
      "WHERE erro_codigo='';"
      "CREATE INDEX IF NOT EXISTS rps_lote ON rps(lote);"
      "CREATE INDEX IF NOT EXISTS rps_nfse ON rps(cnpj, nfse);");
}

Store::~Store() { sqlite3_close(db_); }

void Store::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err != nullptr ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("sandbox store: " + m);
  }
}

namespace {
int64_t proximo(sqlite3* db, const std::string& nome, int64_t inicio) {
  int64_t v = inicio;
  {
    Stmt s(db, "SELECT valor FROM sequencia WHERE nome = ?");
    s.bind(1, nome);
    if (s.step()) v = s.n(0) + 1;
  }
  Stmt u(db, "INSERT OR REPLACE INTO sequencia(nome, valor) VALUES(?, ?)");
  u.bind(1, nome).bind(2, v);
  u.step();
  return v;
}
}  // namespace

std::optional<std::string> Store::novoLote(Lote& lote, std::vector<Rps>& rps) {
  std::lock_guard<std::mutex> lk(mtx_);
  exec("BEGIN IMMEDIATE");
  try {
    for (auto& r : rps) {
      Stmt s(db_,
             "SELECT 1 FROM rps WHERE servico=? AND cnpj=? AND numero=? AND serie=? AND tipo=? "
             "AND erro_codigo=''");
      s.bind(1, r.servico).bind(2, r.cnpj).bind(3, r.numero).bind(4, r.serie).bind(5, r.tipo);
      if (s.step()) {
        exec("ROLLBACK");
        return r.numero + "/" + r.serie + "/" + r.tipo;
      }
    }
    // a protocol an imported batch already has is skipped
    for (bool livre = false; !livre;) {
      int64_t seq = proximo(db_, "protocolo", 1);
      if (lote.servico == "dsf") {
        lote.protocolo = std::to_string(seq);
        lote.numeroLote = lote.protocolo;
      } else if (lote.servico == "isse") {
        // ISS.e protocols are plain sequence numbers: clients keep them in
        // numeric batch fields of 10 digits.
        lote.protocolo = std::to_string(seq);
      } else {
        char b[32];
        std::snprintf(b, sizeof b, "%s%010lld", lote.recebido.substr(0, 4).c_str(),
                      static_cast<long long>(seq));
        lote.protocolo = b;
      }
      Stmt s(db_, "SELECT 1 FROM lote WHERE servico=? AND protocolo=?");
      s.bind(1, lote.servico).bind(2, lote.protocolo);
      livre = !s.step();
    }
    {
      Stmt s(db_,
             "INSERT INTO lote(servico, protocolo, numero_lote, cnpj, inscricao, razao, recebido, "
             "consultas, necessarias, com_erros, situacao, quantidade) "
             "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
      s.bind(1, lote.servico).bind(2, lote.protocolo).bind(3, lote.numeroLote).bind(4, lote.cnpj);
      s.bind(5, lote.inscricao).bind(6, lote.razao).bind(7, lote.recebido);
      s.bind(8, int64_t{lote.consultas}).bind(9, int64_t{lote.necessarias});
      s.bind(10, int64_t{lote.comErros ? 1 : 0}).bind(11, int64_t{lote.situacao});
      s.bind(12, int64_t{lote.quantidade});
      s.step();
      lote.id = sqlite3_last_insert_rowid(db_);
    }
    for (auto& r : rps) {
      Stmt s(db_,
             "INSERT INTO rps(servico, cnpj, inscricao, numero, serie, tipo, lote, xml, "
             "data_emissao) VALUES(?,?,?,?,?,?,?,?,?)");
      s.bind(1, r.servico).bind(2, r.cnpj).bind(3, r.inscricao).bind(4, r.numero).bind(5, r.serie);
      s.bind(6, r.tipo).bind(7, lote.id).bind(8, r.xml).bind(9, r.dataEmissao);
      if (s.stepRc() != SQLITE_DONE) {
        exec("ROLLBACK");
        return r.numero + "/" + r.serie + "/" + r.tipo;
      }
      r.id = sqlite3_last_insert_rowid(db_);
      r.lote = lote.id;
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return std::nullopt;
}

std::optional<Lote> Store::lote(const std::string& servico, const std::string& protocolo) {
  std::lock_guard<std::mutex> lk(mtx_);
  Stmt s(db_, (std::string("SELECT ") + kColsLote + " FROM lote WHERE servico=? AND protocolo=?").c_str());
  s.bind(1, servico).bind(2, protocolo);
  if (!s.step()) return std::nullopt;
  return leLote(s);
}

std::optional<Lote> Store::loteId(int64_t id) {
  std::lock_guard<std::mutex> lk(mtx_);
  Stmt s(db_, (std::string("SELECT ") + kColsLote + " FROM lote WHERE id=?").c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return leLote(s);
}

Lote Store::consulta(int64_t id) {
  std::lock_guard<std::mutex> lk(mtx_);
  exec("BEGIN IMMEDIATE");
  try {
    Lote l;
    {
      Stmt s(db_, (std::string("SELECT ") + kColsLote + " FROM lote WHERE id=?").c_str());
      s.bind(1, id);
      if (!s.step()) throw std::runtime_error("lote desconhecido");
      l = leLote(s);
    }
    if (l.situacao == 2) {
      if (l.necessarias >= 0 && l.consultas >= l.necessarias) {
        std::string agora = agoraIso();
        if (l.comErros) {
          l.situacao = 3;
          Stmt u(db_,
                 "UPDATE rps SET erro_codigo='E180', erro_mensagem='Erro de processamento simulado "
                 "pelo sandbox.' WHERE lote=?");
          u.bind(1, id);
          u.step();
        } else {
          l.situacao = 4;
          std::vector<int64_t> ids;
          {
            Stmt s(db_, "SELECT id FROM rps WHERE lote=? ORDER BY id");
            s.bind(1, id);
            while (s.step()) ids.push_back(s.n(0));
          }
          for (int64_t rid : ids) {
            int64_t n = proximo(db_, "nfse:" + l.servico + ":" + l.cnpj, 1);
            Stmt u(db_, "UPDATE rps SET nfse=?, codigo=?, emitida=? WHERE id=?");
            u.bind(1, n).bind(2, codigoVerificacao()).bind(3, agora).bind(4, rid);
            u.step();
          }
        }
      } else {
        l.consultas++;
      }
      Stmt u(db_, "UPDATE lote SET consultas=?, situacao=? WHERE id=?");
      u.bind(1, int64_t{l.consultas}).bind(2, int64_t{l.situacao}).bind(3, id);
      u.step();
    }
    exec("COMMIT");
    return l;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<Rps> Store::rpsDoLote(int64_t id) {
  std::lock_guard<std::mutex> lk(mtx_);
  Stmt s(db_, (std::string("SELECT ") + kColsRps + " FROM rps WHERE lote=? ORDER BY id").c_str());
  s.bind(1, id);
  std::vector<Rps> r;
  while (s.step()) r.push_back(leRps(s));
  return r;
}

std::optional<Rps> Store::rps(const std::string& servico, const std::string& cnpj,
                              const std::string& numero, const std::string& serie,
                              const std::string& tipo) {
  std::lock_guard<std::mutex> lk(mtx_);
  Stmt s(db_, (std::string("SELECT ") + kColsRps +
               " FROM rps WHERE servico=? AND cnpj=? AND numero=? AND serie=? AND tipo=? "
               "ORDER BY id DESC")
                  .c_str());
  s.bind(1, servico).bind(2, cnpj).bind(3, numero).bind(4, serie).bind(5, tipo);
  if (!s.step()) return std::nullopt;
  return leRps(s);
}

std::optional<Rps> Store::rpsPorNumeroSerie(const std::string& servico, const std::string& cnpj,
                                            const std::string& numero) {
  std::lock_guard<std::mutex> lk(mtx_);
  Stmt s(db_, (std::string("SELECT ") + kColsRps +
               " FROM rps WHERE servico=? AND cnpj=? AND numero=? ORDER BY id DESC")
                  .c_str());
  s.bind(1, servico).bind(2, cnpj).bind(3, numero);
  if (!s.step()) return std::nullopt;
  return leRps(s);
}

std::optional<Rps> Store::nfse(const std::string& servico, const std::string& cnpj, int64_t numero) {
  std::lock_guard<std::mutex> lk(mtx_);
  Stmt s(db_, (std::string("SELECT ") + kColsRps +
               " FROM rps WHERE servico=? AND cnpj=? AND nfse=? AND nfse<>0")
                  .c_str());
  s.bind(1, servico).bind(2, cnpj).bind(3, numero);
  if (!s.step()) return std::nullopt;
  return leRps(s);
}

std::optional<Rps> Store::nfsePortal(const std::string& cnpj, int64_t numero,
                                     const std::string& codigo) {
  std::lock_guard<std::mutex> lk(mtx_);
  Stmt s(db_, (std::string("SELECT ") + kColsRps + " FROM rps WHERE cnpj=? AND nfse=? AND nfse<>0")
                  .c_str());
  s.bind(1, cnpj).bind(2, numero);
  const std::string alvo = normalizaCodigo(codigo);
  while (s.step()) {
    Rps r = leRps(s);
    if (normalizaCodigo(r.codigo) == alvo) return r;
  }
  return std::nullopt;
}

std::vector<Rps> Store::nfsesPeriodo(const std::string& servico, const std::string& cnpj,
                                     const std::string& de, const std::string& ate,
                                     int64_t numero) {
  std::lock_guard<std::mutex> lk(mtx_);
  Stmt s(db_, (std::string("SELECT ") + kColsRps +
               " FROM rps WHERE servico=? AND cnpj=? AND nfse<>0 AND (?=0 OR nfse=?) "
               "AND (?='' OR substr(emitida,1,10)>=?) AND (?='' OR substr(emitida,1,10)<=?) "
               "ORDER BY nfse")
                  .c_str());
  s.bind(1, servico).bind(2, cnpj).bind(3, numero).bind(4, numero);
  s.bind(5, de).bind(6, de).bind(7, ate).bind(8, ate);
  std::vector<Rps> r;
  while (s.step()) r.push_back(leRps(s));
  return r;
}

bool Store::cancela(int64_t rpsId, const std::string& pedidoXml, const std::string& codigo,
                    const std::string& quando) {
  std::lock_guard<std::mutex> lk(mtx_);
  Stmt s(db_,
         "UPDATE rps SET cancelamento=?, codigo_cancelamento=?, cancelada_em=? "
         "WHERE id=? AND cancelada_em=''");
  s.bind(1, pedidoXml).bind(2, codigo).bind(3, quando).bind(4, rpsId);
  s.step();
  return sqlite3_changes(db_) == 1;
}

ResultadoImportacao Store::importa(std::vector<Importada>& notas) {
  std::lock_guard<std::mutex> lk(mtx_);
  ResultadoImportacao res;
  exec("BEGIN IMMEDIATE");
  try {
    std::map<std::string, int64_t> lotes;  // servico + protocolo -> id
    for (auto& im : notas) {
      Rps& r = im.rps;
      const std::string rotulo = "RPS " + r.numero + " série " + r.serie + " (NFS-e " +
                                 std::to_string(r.nfse) + ")";
      {
        Stmt s(db_,
               "SELECT nfse FROM rps WHERE servico=? AND cnpj=? AND numero=? AND serie=? AND tipo=? "
               "AND erro_codigo=''");
        s.bind(1, r.servico).bind(2, r.cnpj).bind(3, r.numero).bind(4, r.serie).bind(5, r.tipo);
        if (s.step()) {
          res.ignoradas.push_back(rotulo + ": RPS já conhecido");
          continue;
        }
      }
      {
        Stmt s(db_, "SELECT 1 FROM rps WHERE servico=? AND cnpj=? AND nfse=?");
        s.bind(1, r.servico).bind(2, r.cnpj).bind(3, r.nfse);
        if (s.step()) {
          res.ignoradas.push_back(rotulo + ": número de NFS-e já usado por esse prestador");
          continue;
        }
      }
      const std::string chave = r.servico + "\n" + r.cnpj + "\n" + im.protocolo;
      auto it = lotes.find(chave);
      if (it == lotes.end()) {
        Lote l;
        l.servico = r.servico;
        l.cnpj = r.cnpj;
        l.inscricao = r.inscricao;
        l.recebido = r.emitida;
        l.numeroLote = im.numeroLote;
        l.protocolo = im.protocolo;
        auto tomado = [&](const std::string& p) {
          Stmt s(db_, "SELECT 1 FROM lote WHERE servico=? AND protocolo=?");
          s.bind(1, l.servico).bind(2, p);
          return s.step();
        };
        if (l.servico == "dsf") {
          // the DSF batch number is the protocol: a number of up to 9 digits
          auto numero = [](const std::string& p) {
            return !p.empty() && p.size() <= 9 && p.find_first_not_of("0123456789") == std::string::npos;
          };
          if (!numero(l.protocolo)) l.protocolo = numero(l.numeroLote) ? l.numeroLote : std::string{};
          while (l.protocolo.empty() || tomado(l.protocolo)) {
            l.protocolo = std::to_string(proximo(db_, "protocolo", 1));
          }
          l.numeroLote = l.protocolo;
        } else if (l.protocolo.empty() || tomado(l.protocolo)) {
          // no protocol of its own (or one already taken): a protocol no
          // service of the sandbox hands out
          l.protocolo = "IMPORTADO" + std::to_string(proximo(db_, "importacao", 1));
        }
        if (l.numeroLote.empty()) l.numeroLote = l.protocolo;
        Stmt s(db_,
               "INSERT INTO lote(servico, protocolo, numero_lote, cnpj, inscricao, razao, recebido, "
               "consultas, necessarias, com_erros, situacao, quantidade) "
               "VALUES(?,?,?,?,?,'',?,0,0,0,4,0)");
        s.bind(1, l.servico).bind(2, l.protocolo).bind(3, l.numeroLote).bind(4, l.cnpj);
        s.bind(5, l.inscricao).bind(6, l.recebido);
        s.step();
        it = lotes.emplace(chave, sqlite3_last_insert_rowid(db_)).first;
      }
      r.lote = it->second;
      {
        Stmt s(db_,
               "INSERT INTO rps(servico, cnpj, inscricao, numero, serie, tipo, lote, xml, data_emissao, "
               "nfse, codigo, emitida, cancelamento, cancelada_em, codigo_cancelamento) "
               "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        s.bind(1, r.servico).bind(2, r.cnpj).bind(3, r.inscricao).bind(4, r.numero).bind(5, r.serie);
        s.bind(6, r.tipo).bind(7, r.lote).bind(8, r.xml).bind(9, r.dataEmissao).bind(10, r.nfse);
        s.bind(11, r.codigo).bind(12, r.emitida).bind(13, r.cancelamento).bind(14, r.canceladaEm);
        s.bind(15, r.codigoCancelamento);
        s.step();
        r.id = sqlite3_last_insert_rowid(db_);
      }
      {
        Stmt u(db_, "UPDATE lote SET quantidade = quantidade + 1 WHERE id=?");
        u.bind(1, r.lote);
        u.step();
      }
      {
        // the provider's next NFS-e comes after the highest it has
        const std::string seq = "nfse:" + r.servico + ":" + r.cnpj;
        Stmt u(db_,
               "INSERT INTO sequencia(nome, valor) VALUES(?, ?) "
               "ON CONFLICT(nome) DO UPDATE SET valor = max(valor, excluded.valor)");
        u.bind(1, seq).bind(2, r.nfse);
        u.step();
      }
      ++res.importadas;
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return res;
}

int Store::contaLotes() {
  std::lock_guard<std::mutex> lk(mtx_);
  Stmt s(db_, "SELECT count(*) FROM lote");
  s.step();
  return static_cast<int>(s.n(0));
}

}  // namespace rivazaza::sandbox
