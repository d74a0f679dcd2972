#pragma once
// The data module: the company's xBase tables (company directory) and the
// shared reference tables SICEP and TBCNAE (the directory above it), opened
// for record-level work (Locate, Edit, Post) and for read-only SQL through one
// SQLite connection on which the tables are attached as virtual tables.
//
// Usage:
//   dados::TDM dm;
//   dm.abreDadosEmpresa("/dados/FIRMA1", "/dados/");     // opening the company data
//   auto& s = dm.IBDSinfes();
//   if (s.locate("NO_RPS;SERIE_RPS", {dados::Valor(15), dados::Valor("A")})) {
//       s.edit();
//       s.setField("PROTOCOLO", dados::Valor("12345"));
//       s.setField("MENSAGEM", dados::Valor("EM PROCESSAMENTO"));
//       s.post();                          // record lock, indexes kept exact
//   }
//   dados::Dataset r = dm.consulta("SELECT NO_REG FROM SINFES WHERE LOTE = ?", {dados::Valor(7)});
//
// Expected failures (a missing table or column, a record in use by another
// program, a value that does not fit its column) throw ErroDados whose text is
// the operator's message: it names the table or column and says what to do.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"

struct sqlite3;
struct sqlite3_stmt;

namespace rivazaza::xbase {
class Table;
}

namespace rivazaza::dados {

// A date written "YYYY-MM-DD", "YYYYMMDD" or "DD/MM/YYYY"; nullopt otherwise.
std::optional<Data> textoComoData(const std::string& texto);

class ErroDados : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One table component (IBDSinfes, ibdSinfserv, ...): a cursor over the live
// rows of a DBF in physical order. Deleted rows are never visited.
class Tabela {
public:
    ~Tabela();
    Tabela(const Tabela&) = delete;
    Tabela& operator=(const Tabela&) = delete;

    const std::string& nome() const;     // upper-case table name, e.g. "SINFES"
    const std::string& caminho() const;  // the DBF file
    bool temCampo(const std::string& campo) const;
    std::vector<std::string> campos() const;  // field names as the table has them
    std::size_t recordCount() const;          // physical records, deleted included

    // Cursor. After first()/locate()/next()/prior() the current row is read;
    // eof() is true past the last row (and on an empty table), bof() before
    // the first.
    void first();
    void last();
    void next();
    void prior();
    bool eof() const;
    bool bof() const;
    std::uint32_t recNo() const;  // physical record number of the current row, 0 when none

    // Locate on one field ("NO_REG") or several separated by ';'
    // ("NO_RPS;SERIE_RPS"), one value per field. Text compares without the
    // trailing blanks of the field, numbers by value, dates by day. Uses a CDX
    // tag whose key is exactly those fields (one field, or a concatenation of
    // them) and scans the table otherwise. Found: the row becomes current and
    // the answer is true. Not found: false and the cursor stays where it was.
    // An unknown field throws ErroDados.
    bool locate(const std::string& campos, const std::vector<Valor>& valores);

    // Value of a field of the current row (texts without trailing blanks,
    // UTF-8). During an edit, the value set last. Unknown field: ErroDados.
    Valor fieldByName(const std::string& campo) const;

    // Edit and post one row: edit() starts on the current row, setField()
    // records the new values, post() writes them through the engine (record
    // lock, re-read, changed index keys, flush, unlock); cancel() drops them.
    // A record another program holds locked makes post() throw ErroDados with
    // the engine's message; nothing is written then.
    void edit();
    void setField(const std::string& campo, Valor v);
    void post();
    void cancel();
    bool editando() const;

    // Reads the current row again from the file (after another writer).
    void refresh();

    // The engine's table behind the component, for tag scans and seeks that
    // the cursor does not offer.
    xbase::Table& motor();

    struct Impl;
    explicit Tabela(std::unique_ptr<Impl> p);

private:
    std::optional<std::uint32_t> localizaPorTag(const std::vector<std::pair<std::string, Valor>>& chave);
    std::unique_ptr<Impl> p_;
};

class TDM {
public:
    TDM();
    ~TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    // Opening the company data: points the table engine and the SQL
    // connection at the company directory (full path) and the shared
    // directory (full path of `drive` + `auxDir`; empty means the parent of
    // the company directory). Closes whatever was open before. Throws
    // ErroDados when the company directory does not exist.
    void abreDadosEmpresa(const std::string& dirEmpresa, const std::string& dirCompartilhado);
    // Disconnects: closes the tables and the SQL connection.
    void desconecta();
    bool conectado() const;

    const std::string& dirEmpresa() const;
    const std::string& dirCompartilhado() const;

    // The DBF file of a table ("SINFES", "sicep"): in the shared directory for
    // SICEP and TBCNAE, in the company directory otherwise; found without
    // regard to case. Empty when the file does not exist.
    std::string caminhoTabela(const std::string& nome) const;
    bool existeTabela(const std::string& nome) const { return !caminhoTabela(nome).empty(); }

    // Table components, opened at first use and kept open. A missing table
    // throws ErroDados naming it.
    Tabela& tabela(const std::string& nome);
    Tabela& IBDEmpresa() { return tabela("DADOSSIS"); }
    Tabela& IBDSinfes() { return tabela("SINFES"); }
    Tabela& ibdSinfserv() { return tabela("SINFSERV"); }
    Tabela& ibdCobranca() { return tabela("COBRANCA"); }
    // Closes one table component (it is reopened, fresh, at the next use).
    void fechaTabela(const std::string& nome);

    // How post() waits for a record that another program holds locked:
    // `dorme` is called between attempts (the program passes its clock port,
    // tests a recorder), for at most `total`. Applies to every table, open or
    // opened later. Without it the engine's own wait (5 s, real sleeps) holds.
    void defineEspera(std::function<void(std::chrono::milliseconds)> dorme,
                      std::chrono::milliseconds total = std::chrono::milliseconds(5000));

    // The SINFES rows written in this data module's life (NO_REG as text,
    // in the order of their first write), whatever table component wrote them.
    const std::vector<std::string>& notasGravadas() const;

    // The SQL connection (con1), opened at its first use. Read-only. Tables are known by their
    // upper-case names ("SINFES", "SICEP") and opened the first time a
    // statement names them; a table never named is never opened. anexa()
    // makes a table outside the catalogue known (a statement naming an
    // unknown table does it too).
    sqlite3* con1();
    void anexa(const std::string& nome);
    // The engine's table opened for reading only (the file SQL reads), for
    // tag reads and queries answered without SQL; opened at first use, kept
    // until the data module disconnects. A missing table throws ErroDados
    // naming it, a damaged one ErroDados with the engine's message.
    xbase::Table& tabelaLeitura(const std::string& nome);

    // Runs one read-only statement with bound parameters (values are never
    // pasted into the text) and returns its rows; column names as the
    // statement gives them. Tables named in it are opened as needed.
    // INTEGER values come back as integers, REAL as doubles, TEXT as UTF-8
    // text (dates as the virtual tables give them, 'YYYY-MM-DD'), NULL as a
    // null Valor. Errors throw ErroDados with SQLite's message.
    Dataset consulta(const std::string& sql, const std::vector<Valor>& parametros = {});

    // The same in two steps: a statement is prepared once per connection
    // (the same text gives the same statement, kept until the connection
    // closes) and run as many times as needed with new values.
    sqlite3_stmt* prepara(const std::string& sql);
    Dataset executa(sqlite3_stmt* st, const std::vector<Valor>& parametros = {});

private:
    struct Impl;
    std::unique_ptr<Impl> p_;
};

}  // namespace rivazaza::dados
