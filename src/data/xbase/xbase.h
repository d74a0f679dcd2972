#pragma once
// The xBase table engine: DBF tables (dBase III/IV, FoxPro 2.x, Visual
// FoxPro) with their DBT/FPT memo files and CDX compound indexes, read and
// changed in place while the business application keeps using them.
//
// Values are `dados::Valor` (src/data/dataset.h); text is UTF-8 in memory and
// converted from and to the table's code page. How each field type reads:
//
//   C, V        text, trailing blanks removed (V: its stored length)
//   M           memo text ("" when the field points at no block)
//   G, Q, blob  the raw bytes as a string
//   N, F        int64 when the field has no decimals and fits, else double;
//               all blanks read as null
//   Y           double (currency, 4 decimals)
//   B           double;  I  int64
//   D           dados::Data; an empty date reads as null
//   L           bool; "?" or blank reads as null
//   T           text "YYYY-MM-DD HH:MM:SS"; an empty datetime reads as null
//   any field whose null bit is set in _NullFlags reads as null
//
// Writing: a null writes the field's blank value (and sets its null bit when
// the field is nullable); text longer than a C field is cut to the field's
// width, as xBase engines do; a number that does not fit an N/F field is an
// error (nothing is written). D accepts dados::Data or text "YYYY-MM-DD" /
// "YYYYMMDD"; T accepts text "YYYY-MM-DD[ HH:MM[:SS]]"; L accepts bool.
//
// Record numbers start at 1. Deleted rows are hidden by every scan, seek and
// locate; read() of a deleted row still works (deleted() tells).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"

namespace rivazaza::xbase {

using dados::Valor;

// Every failure of the engine. what() is the operator message, in
// Portuguese, naming the file and saying what is wrong; file() is the path.
class Error : public std::runtime_error {
public:
    Error(std::filesystem::path file, const std::string& message)
        : std::runtime_error(message), file_(std::move(file)) {}
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

// The record (or the table's header, for an append) is locked by another
// program and stayed locked for the whole wait.
class LockedError : public Error {
public:
    LockedError(std::filesystem::path file, const std::string& message, std::uint32_t recno)
        : Error(std::move(file), message), recno_(recno) {}
    // 0 when the header/append lock or the index lock was the one held.
    std::uint32_t recno() const { return recno_; }

private:
    std::uint32_t recno_;
};

enum class OpenMode { ReadOnly, ReadWrite };

// Version byte of the DBF header.
enum class Version : std::uint8_t {
    DBase3 = 0x03,        // no memo
    VisualFoxPro = 0x30,
    VisualFoxProAutoinc = 0x31,
    VisualFoxProVarchar = 0x32,
    DBase3Memo = 0x83,    // DBT memo
    DBase4Memo = 0x8B,    // DBT memo
    FoxPro2Memo = 0xF5,   // FPT memo
};

// Field flags as the VFP field descriptor keeps them.
enum FieldFlags : std::uint8_t {
    FieldSystem = 0x01,
    FieldNullable = 0x02,
    FieldBinary = 0x04,
    FieldAutoincrement = 0x0C,
};

struct Field {
    std::string name;        // as stored, upper case in practice
    char type = 'C';         // C N F D L M I B T Y V Q G, '0' for _NullFlags
    int length = 0;
    int decimals = 0;
    std::uint8_t flags = 0;
    // Position in the record (after the delete flag at 0).
    int offset = 0;
    // Long name from a database container, "" for a free table.
    std::string longName;
    bool nullable() const { return (flags & FieldNullable) != 0; }
};

// A field to create: name (up to 10 characters), type, length, decimals,
// flags (FieldNullable, FieldBinary). Lengths of fixed-size types (D L I B T
// Y M G) may be given as 0.
struct FieldSpec {
    std::string name;
    char type = 'C';
    int length = 0;
    int decimals = 0;
    std::uint8_t flags = 0;
};

// One tag of a CDX file.
struct TagInfo {
    std::string name;             // upper case
    std::string key;              // key expression as stored
    std::string forExpr;          // "" when the tag has no FOR clause
    bool descending = false;
    bool unique = false;
    bool candidate = false;
    int keyLength = 0;
    char keyType = 'C';           // type of the key expression: C N D I T L
    std::filesystem::path file;   // the CDX file that holds the tag
    // Empty when the engine keeps the tag exact on writes; otherwise why it
    // cannot (a collation other than MACHINE, an expression it cannot
    // evaluate). Reads and seeks still work where the keys can be built.
    std::string unsupported;
};

enum class SeekMode { Exact, Prefix };

// Field changes of one row: field name (any case) and its new value.
using Changes = std::vector<std::pair<std::string, Valor>>;
// The values of a row in field order (the hidden _NullFlags field excluded).
using Row = std::vector<Valor>;

// How long a locked record is retried. `sleep` is called between attempts;
// tests replace it so that nothing sleeps for real.
struct WaitPolicy {
    std::chrono::milliseconds total{5000};
    std::chrono::milliseconds step{100};
    std::function<void(std::chrono::milliseconds)> sleep;  // default: real sleep
    bool sync = true;  // fdatasync table and index after a write
};

// Finds an existing file without regard to case: `dir/name` with any casing
// of the name (and of `ext` when given, e.g. ".dbf"; a name without an
// extension is looked for with `ext` first, then as it is). Returns nullopt
// when there is none.
std::optional<std::filesystem::path> findFile(const std::filesystem::path& dir,
                                              const std::string& name,
                                              const std::string& ext = "");

class Table {
public:
    // Opens a table by path; the extension may be left out and the name's
    // case does not matter ("dir/sinfes" finds "dir/SINFES.DBF"). The
    // structural CDX (same base name) and the memo file are found the same
    // way. Throws Error when the table is missing or damaged.
    static Table open(const std::filesystem::path& path, OpenMode mode = OpenMode::ReadOnly);

    // Creates a new, empty table (fails if the file exists). `codePageMark`
    // is the header byte (0x03 cp1252, 0x01 cp437, 0x02 cp850, 0 unmarked).
    // A VFP version gets a structural CDX as soon as a tag is created.
    static Table create(const std::filesystem::path& path, const std::vector<FieldSpec>& fields,
                        Version version = Version::VisualFoxPro, std::uint8_t codePageMark = 0x03);

    Table(Table&&) noexcept;
    Table& operator=(Table&&) noexcept;
    ~Table();

    const std::filesystem::path& path() const;
    // Upper-case base name without extension ("SINFES"), used in messages.
    const std::string& name() const;
    Version version() const;
    std::uint8_t codePageMark() const;
    // Windows code page used for text: 1252, 437, 850, 1250, 1251, ...
    int codePage() const;
    // The visible fields (the hidden _NullFlags field excluded).
    const std::vector<Field>& fields() const;
    // Index of a field by its DBF name or container long name, any case.
    std::optional<std::size_t> fieldIndex(const std::string& name) const;
    // Physical record count, deleted rows included. Re-reads the header, so
    // rows appended by other programs become visible.
    std::uint32_t recordCount() const;

    bool deleted(std::uint32_t recno) const;
    Row read(std::uint32_t recno) const;
    Valor value(std::uint32_t recno, const std::string& field) const;
    // Live rows in physical order; the callback returns false to stop.
    void scan(const std::function<bool(std::uint32_t recno, const Row& row)>& fn) const;

    // Opens another CDX file (an extra index such as SICODNFS.CDX); its tags
    // join tags() and are kept exact on writes like the structural ones.
    void openIndex(const std::filesystem::path& cdx);
    std::vector<TagInfo> tags() const;
    std::optional<TagInfo> tag(const std::string& name) const;

    // First live row, in tag order, whose key equals `key` (Exact; text keys
    // are padded with blanks to the key length) or begins with it (Prefix).
    // The key is given as the key expression's value: text for C keys, a
    // number for N/I keys, dados::Data for D keys.
    std::optional<std::uint32_t> seek(const std::string& tag, const Valor& key,
                                      SeekMode mode = SeekMode::Exact) const;
    // Every live row that seek would find, in tag order.
    std::vector<std::uint32_t> seekAll(const std::string& tag, const Valor& key,
                                       SeekMode mode = SeekMode::Exact) const;
    // Live rows in tag order (descending tags backwards), starting at the
    // first key >= `from` (<= for descending tags) when given.
    void scanTag(const std::string& tag, const std::function<bool(std::uint32_t recno)>& fn,
                 const std::optional<Valor>& from = std::nullopt) const;

    // First live row whose fields equal the values (text compared without
    // trailing blanks, case-sensitive), answered from a tag whose key reads
    // only those fields (e.g. STR(NO_RPS,10)+SERIE_RPS for NO_RPS;SERIE_RPS),
    // else by a scan.
    std::optional<std::uint32_t> locate(const Changes& fieldsAndValues) const;

    // Edit and post one row: lock the record (retrying per the WaitPolicy),
    // re-read it, write the changed fields, keep every tag exact, flush and
    // unlock. Nothing is written when any check fails.
    void update(std::uint32_t recno, const Changes& changes);
    // Appends a row (fields not named are blank) under the header lock and
    // adds its keys to every tag; returns its record number.
    std::uint32_t append(const Changes& values);
    // Appends many rows in one go under the header lock: `next` fills a Row
    // (field order, every visible field) and returns false when done. Tags
    // are rebuilt once at the end. For creating tables and fixtures.
    std::uint32_t appendRows(const std::function<bool(Row& row)>& next);
    // Marks a row deleted (or recalls it), under the record lock; keys stay
    // in the tags unless a FOR clause excludes deleted rows.
    void remove(std::uint32_t recno, bool deleted = true);

    // INDEX ON key TAG name [FOR expr] [DESCENDING] [UNIQUE|CANDIDATE] into
    // the structural CDX (created when missing), built from sorted keys.
    // Replaces a tag of the same name.
    void indexOn(const std::string& tag, const std::string& keyExpr,
                 const std::string& forExpr = "", bool descending = false,
                 bool unique = false, bool candidate = false);
    // Several INDEX ON at once: the CDX is built in one pass over the rows.
    struct TagSpec {
        std::string name, key, forExpr;
        bool descending = false, unique = false, candidate = false;
    };
    void indexOn(const std::vector<TagSpec>& tags);
    // Rebuilds every tag of every open CDX from the rows.
    void reindex();
    // Checks every tag against the rows (every key present, in order,
    // pointing at the right row, nothing extra); one line per problem.
    std::vector<std::string> check() const;

    void setWaitPolicy(WaitPolicy policy);

    // The key of a row for a tag, as stored in the index (for tools/tests).
    std::optional<std::string> keyOf(const std::string& tag, std::uint32_t recno) const;
    // Pages this handle has read from its CDX files so far; pages kept from
    // earlier reads and writes are not read again while the file is
    // unchanged (for benchmarks and tests).
    std::uint64_t indexPagesRead() const;

    struct Impl;
    // The engine's inside, for the SQLite module of this library pair.
    Impl& internals() const { return *impl_; }

private:
    explicit Table(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rivazaza::xbase
