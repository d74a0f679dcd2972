#pragma once
// SQL over the live xBase tables: an SQLite virtual-table module "xbase".
//
//   CREATE VIRTUAL TABLE temp.SINFES USING xbase('/path/to/sinfes.dbf')
//   CREATE VIRTUAL TABLE temp.SINFES USING xbase('/dir/sinfes.dbf', '/dir/SICODNFS.CDX')
//
// or attachTable(db, "SINFES", path). Nothing is copied: every query reads
// the DBF (and its CDX) as it is at that moment. Deleted rows never appear.
// Read-only: writes go through xbase::Table.
//
// Column names are the DBF field names (SQLite compares them without regard
// to case). Column types:
//   C, V, M          TEXT, trailing blanks removed (so `nf_can = 'S'` and
//                    `PROTOCOLO = ''` read naturally; leading blanks kept)
//   N, F, Y, B       REAL; INTEGER when the field has no decimals; NULL when
//                    the field is blank
//   I                INTEGER
//   D                TEXT 'YYYY-MM-DD' (declared type DATE); NULL when empty
//   L                INTEGER 0/1; NULL for '?' or blank
//   T                TEXT 'YYYY-MM-DD HH:MM:SS' (declared type DATETIME)
//   G, Q, blob       BLOB
// A hidden column `recno` holds the record number.
//
// An equality on a column that a tag indexes (a tag whose key is the field
// itself, or UPPER/STR/DTOS of it; no FOR clause other than !DELETED(); not
// UNIQUE) is answered from the tag, and so is a range (<, <=, >, >=) on an
// N, I or D column whose tag key is the field or DTOS of it. SQLite checks
// every constraint again on the rows the tag yields, so the results are
// those of a scan. Other queries scan the table.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"

struct sqlite3;

namespace rivazaza::xbase {
class Table;
struct Field;
}

namespace rivazaza::sql {

// The declared type of a field's column: "TEXT", "INTEGER", "REAL", "DATE",
// "DATETIME" or "BLOB", as in the table above.
const char* declaredType(const xbase::Field& f);

// Registers the "xbase" module on a connection (once per connection).
void registerXbase(sqlite3* db);

// Registers the module if needed and creates `temp.<name>` over the DBF at
// `dbf` (found without regard to case; extension optional). An existing
// temp table of that name is replaced. Throws xbase::Error or
// std::runtime_error with SQLite's message.
// `extraIndexes` are further CDX files (e.g. SICODNFS.CDX) whose tags the
// module may use besides the structural ones.
void attachTable(sqlite3* db, const std::string& name, const std::filesystem::path& dbf,
                 const std::vector<std::filesystem::path>& extraIndexes = {});

// A table the connection opens only when a statement first names it
// ("FROM SINFES"), with no CREATE statement: nothing is read before then, and
// a table no statement names is never opened. It stays open until the
// connection closes.
struct LazyTable {
    // The DBF to open; throws (its message becomes the statement's error,
    // kept in `error`) when there is none.
    std::function<std::filesystem::path()> resolve;
    std::string error;  // why the last opening failed
};
void registerLazyTable(sqlite3* db, const std::string& name, std::shared_ptr<LazyTable> table);

// The rows of a query. Columns as SQLite names them. Values: NULL → null,
// INTEGER → int64, REAL → double, TEXT → text, except columns whose declared
// type is DATE, which read as dados::Data.
struct Resultado {
    std::vector<std::string> colunas;
    std::vector<std::vector<dados::Valor>> linhas;
};

// Runs one statement with positional parameters (?1, ?2, ...). Throws
// std::runtime_error carrying SQLite's message and the SQL on failure.
Resultado consulta(sqlite3* db, const std::string& sqlText,
                   const std::vector<dados::Valor>& params = {});

// The same rows as a dados::Dataset (for code that links the core).
inline dados::Dataset paraDataset(Resultado r) {
    dados::Dataset ds(std::move(r.colunas));
    for (auto& l : r.linhas) ds.adicionaLinha(std::move(l));
    return ds;
}

}  // namespace rivazaza::sql
