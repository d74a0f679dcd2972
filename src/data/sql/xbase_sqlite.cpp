/*
 * Exposes xBase (.dbf) tables to SQLite as read-only virtual tables and runs queries over them.
 * xConnect opens a table and its extra index files and declares one column per field plus a hidden
 * recno column. xBestIndex chooses between recno equality, one tag with equality or range
 * constraints, or a full scan, and packs the choice into idxNum. xFilter turns the bound values
 * into tag keys and collects record numbers, and loadRow then walks either that list or the file
 * in large chunks. xOpen and xClose bracket every run of a statement with beginStatement and
 * endStatement on the table internals. The lazy module resolves a table's path when a statement
 * first names it, attachTable creates a temp virtual table, and consulta runs SQL with bound
 * values, turning text in DATE-declared columns back into dates.
 */
#include "data/sql/xbase_sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "data/xbase/table_impl.h"

namespace rivazaza::sql {

namespace xb = rivazaza::xbase;

namespace {

// idxNum layout: tag index << 8 | flags.
enum : int {
    // The flags sit in the low byte of idxNum and the tag index above it. For example, tag 2 with
    // both bounds gives 2 << 8 | 6 = 518. kRecno is only ever used alone, as idxNum 8, and tag
    // flags never reach 8.
    kEq = 1,
    kLower = 2,
    kUpper = 4,
    kRecno = 8,  // equality on the hidden recno column
};

// base must stay the first member, because SQLite's sqlite3_vtab pointer is cast straight back to
// VTab. recnoColumn is the number of fields, which is the index of the hidden column.
struct VTab {
    sqlite3_vtab base{};
    std::optional<xb::Table> table;
    int recnoColumn = 0;
};

// base is first here too, for the same cast. indexed picks the walk over recs, which are record
// numbers from an index or recno lookup, rather than the chunked scan over the whole file.
struct Cursor {
    sqlite3_vtab_cursor base{};
    VTab* vt = nullptr;
    bool indexed = false;
    std::vector<std::uint32_t> recs;
    std::size_t pos = 0;
    // full scan
    std::uint32_t count = 0;
    // chunk holds chunkCount whole records read in one call, starting at record chunkFirst.
    std::uint32_t chunkFirst = 0, chunkCount = 0;
    std::string chunk;
    std::uint32_t recno = 0;
    const unsigned char* rec = nullptr;
    // one receives a row read by number once the kept cache is full, and each such read overwrites
    // it.
    std::string one;
    // Rows read by record number during this run of the statement: a join
    // looks the same rows of a small table up again for every outer row.
    static constexpr std::size_t kKeptBytes = 1u << 20;
    // kept is capped at kKeptBytes (1 MiB) in total. Rows that would pass the cap are not kept.
    std::unordered_map<std::uint32_t, std::string> kept;
    std::size_t keptBytes = 0;
    // eof starts true, so a cursor reports no rows until xFilter loads one.
    bool eof = true;
};

// Trims spaces, strips one pair of matching quotes and collapses doubled inner quotes. For
// example, 'O''Brien' becomes O'Brien. Text that is not fully quoted is only trimmed.
std::string unquote(std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
        char q = s.front();
        std::string out;
        for (std::size_t i = 1; i + 1 < s.size(); ++i) {
            out += s[i];
            // The i + 2 test skips the second quote of a pair only when it is not the closing
            // quote.
            if (s[i] == q && i + 2 < s.size() && s[i + 1] == q) ++i;
        }
        return out;
    }
    return s;
}

// Doubles embedded double quotes, so a"b becomes "a""b".
std::string quoteIdent(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Builds the single-quoted literals used as module arguments, which unquote turns back into the
// plain path.
std::string quoteText(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

}  // namespace

// Maps xBase field types to SQLite declared types. N and F fields with no decimals are INTEGER,
// and with decimals they are REAL. The DATE type is what consulta checks to turn text back into
// dates. Unknown types become BLOB.
const char* declaredType(const xb::Field& f) {
    switch (f.type) {
        case 'C': case 'V': case 'M': return "TEXT";
        case 'N': case 'F': return f.decimals == 0 ? "INTEGER" : "REAL";
        case 'Y': case 'B': return "REAL";
        case 'I': case 'L': return "INTEGER";
        case 'D': return "DATE";
        case 'T': return "DATETIME";
        default: return "BLOB";
    }
}

namespace {

// The old message is freed first because SQLite owns zErrMsg, which must come from
// sqlite3_mprintf.
void setError(sqlite3_vtab* vt, const std::string& msg) {
    sqlite3_free(vt->zErrMsg);
    vt->zErrMsg = sqlite3_mprintf("%s", msg.c_str());
}

// argv[0..2] are the module, database and table names. argv[3] is the .dbf path and any later
// arguments are index files to open. The same function serves both create and connect.
int xConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    if (argc < 4) {
        *err = sqlite3_mprintf("xbase: give the path of the table: USING xbase('/dir/table.dbf')");
        return SQLITE_ERROR;
    }
    auto vt = std::make_unique<VTab>();
    try {
        // A failure to open the table or any index aborts the connect with the exception text, and
        // the unique_ptr frees the VTab.
        vt->table.emplace(xb::Table::open(unquote(argv[3]), xb::OpenMode::ReadOnly));
        for (int i = 4; i < argc; ++i) vt->table->openIndex(unquote(argv[i]));
    } catch (const std::exception& e) {
        *err = sqlite3_mprintf("%s", e.what());
        return SQLITE_ERROR;
    }
    std::string ddl = "CREATE TABLE x(";
    const auto& fields = vt->table->fields();
    // Columns follow field order with recno last. For example, 3 fields put recno at column 3.
    for (std::size_t i = 0; i < fields.size(); ++i) ddl += quoteIdent(fields[i].name) + " " + declaredType(fields[i]) + ", ";
    ddl += "recno INTEGER HIDDEN)";
    vt->recnoColumn = static_cast<int>(fields.size());
    int rc = sqlite3_declare_vtab(db, ddl.c_str());
    if (rc != SQLITE_OK) {
        *err = sqlite3_mprintf("xbase: %s", sqlite3_errmsg(db));
        return rc;
    }
    *out = &vt.release()->base;
    return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab* v) {
    delete reinterpret_cast<VTab*>(v);
    return SQLITE_OK;
}

bool rangeForm(const xb::TagState& t, char ftype) {
    using F = xb::TagState::Form;
    if (t.form == F::Dtos) return true;
    return t.form == F::Bare && (ftype == 'N' || ftype == 'F' || ftype == 'I' || ftype == 'D');
}

int xBestIndex(sqlite3_vtab* v, sqlite3_index_info* info) {
    auto* vt = reinterpret_cast<VTab*>(v);
    auto& im = vt->table->internals();
    // The floor of 1 keeps log2 and the cost defined on an empty table. A full scan costs the row
    // count.
    const double rows = std::max<double>(1, im.recCount);
    info->estimatedCost = rows;
    info->estimatedRows = static_cast<sqlite3_int64>(rows);
    info->idxNum = 0;

    // Equality on recno reads one row.
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.usable && c.iColumn == vt->recnoColumn && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            info->idxNum = kRecno;
            info->aConstraintUsage[i].argvIndex = 1;
            // omit is 1 here, so SQLite does not test recno again. xFilter returns at most that
            // one row.
            info->aConstraintUsage[i].omit = 1;
            info->estimatedCost = 1;
            info->estimatedRows = 1;
            info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
            return SQLITE_OK;
        }
    }
    double best = rows;
    int bestNum = 0;
    std::vector<int> bestArgs;  // constraint indexes in argv order
    for (std::size_t ti = 0; ti < im.tags.size(); ++ti) {
        const auto& t = im.tags[ti];
        // Tags with no usable form or no field are never chosen.
        if (t.form == xb::TagState::Form::None || t.field < 0) continue;
        const char ftype = im.visible[static_cast<std::size_t>(t.field)].type;
        int eq = -1, lo = -1, hi = -1;
        for (int i = 0; i < info->nConstraint; ++i) {
            const auto& c = info->aConstraint[i];
            if (!c.usable || c.iColumn != t.field) continue;
            switch (c.op) {
                // With several usable constraints of the same kind on the field, the last one seen
                // is used.
                case SQLITE_INDEX_CONSTRAINT_EQ: eq = i; break;
                case SQLITE_INDEX_CONSTRAINT_GT:
                case SQLITE_INDEX_CONSTRAINT_GE:
                    if (rangeForm(t, ftype)) lo = i;
                    break;
                case SQLITE_INDEX_CONSTRAINT_LT:
                case SQLITE_INDEX_CONSTRAINT_LE:
                    if (rangeForm(t, ftype)) hi = i;
                    break;
                default: break;
            }
        }
        double cost;
        int flags = 0;
        std::vector<int> args;
        if (eq >= 0) {
            // Costs: for 1024 rows, equality costs 10 + 10 = 20, both bounds cost 128 + 10 = 138,
            // and one bound costs about 341 + 10 = 351. A tag counts only if it is cheaper than
            // the full-scan cost of 1024.
            cost = 10 + std::log2(rows);
            flags = kEq;
            args = {eq};
        } else if (lo >= 0 || hi >= 0) {
            cost = (lo >= 0 && hi >= 0 ? rows / 8 : rows / 3) + 10;
            if (lo >= 0) {
                flags |= kLower;
                args.push_back(lo);
            }
            if (hi >= 0) {
                flags |= kUpper;
                args.push_back(hi);
            }
        } else {
            continue;
        }
        // A strict less-than means that on a tie the earlier tag wins. If no tag beats the scan,
        // bestNum stays 0. A chosen tag 0 still has nonzero flags, so it is never confused with 0.
        if (cost < best) {
            best = cost;
            bestNum = static_cast<int>(ti) << 8 | flags;
            bestArgs = args;
        }
    }
    if (bestNum != 0) {
        for (std::size_t k = 0; k < bestArgs.size(); ++k) {
            info->aConstraintUsage[bestArgs[k]].argvIndex = static_cast<int>(k) + 1;
            // The recheck matters because the key walk includes keys equal to the upper bound even
            // for LT. Every row within the bounds is returned, and SQLite drops the extra ones.
            info->aConstraintUsage[bestArgs[k]].omit = 0;  // SQLite checks again
        }
        info->idxNum = bestNum;
        info->estimatedCost = best;
        // For equality the row estimate is 4 and not the cost.
        info->estimatedRows = static_cast<sqlite3_int64>((bestNum & kEq) ? 4 : best);
    }
    return SQLITE_OK;
}

// A cursor lives for one run of a statement: the table's record count and
// its indexes are checked once here, under the index lock, and the filter
// calls of the run (one per row of an outer table in a join) use the
// index pages kept since.
int xOpen(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
    auto* vt = reinterpret_cast<VTab*>(v);
    try {
        // If the statement cannot begin, no cursor is created and the error goes onto the table.
        vt->table->internals().beginStatement();
    } catch (const std::exception& e) {
        setError(v, e.what());
        return SQLITE_ERROR;
    }
    auto* c = new Cursor;
    c->vt = vt;
    *out = &c->base;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* cur) {
    auto* c = reinterpret_cast<Cursor*>(cur);
    // This ends the run begun in xOpen, once per cursor.
    c->vt->table->internals().endStatement();
    delete c;
    return SQLITE_OK;
}

// The value a tag is searched with, from an SQL value.
std::optional<xb::Valor> searchValue(const xb::TagState& t, char ftype, sqlite3_value* v) {
    // NULL and BLOB values give no search value, and xFilter then falls back to a full scan.
    xb::Valor valor;
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: valor = xb::Valor(static_cast<std::int64_t>(sqlite3_value_int64(v))); break;
        case SQLITE_FLOAT: valor = xb::Valor(sqlite3_value_double(v)); break;
        case SQLITE_TEXT: {
            const auto* s = sqlite3_value_text(v);
            valor = xb::Valor(s ? std::string(reinterpret_cast<const char*>(s), static_cast<std::size_t>(sqlite3_value_bytes(v)))
                                : std::string());
            break;
        }
        default: return std::nullopt;
    }
    return xb::sqlSearchValue(t, ftype, valor);
}

bool loadRow(Cursor* c);

int xFilter(sqlite3_vtab_cursor* cur, int idxNum, const char*, int argc, sqlite3_value** argv) {
    auto* c = reinterpret_cast<Cursor*>(cur);
    auto& t = *c->vt->table;
    auto& im = t.internals();
    try {
        c->recs.clear();
        c->pos = 0;
        c->indexed = false;
        c->count = im.recCount;
        // The rows read by an earlier filter call of this run stay: a small
        // table scanned once per outer row of a join is read once.
        c->recno = 0;
        // A recno that is not an integer, or is outside 1..recCount (for example 0), leaves recs
        // empty, so no row matches.
        if (idxNum == kRecno && argc == 1) {
            c->indexed = true;
            if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) {
                auto r = sqlite3_value_int64(argv[0]);
                if (r >= 1 && r <= im.recCount) c->recs.push_back(static_cast<std::uint32_t>(r));
            }
        } else if (idxNum != 0) {
            const auto& tag = im.tags[static_cast<std::size_t>(idxNum >> 8)];
            const char ftype = im.visible[static_cast<std::size_t>(tag.field)].type;
            int flags = idxNum & 0xFF;
            int a = 0;
            bool usable = true;
            std::optional<std::string> lo, hi;
            if (flags & kEq) {
                // For equality the bound value is argv[0], since kEq always has the single
                // argument.
                if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
                    // "= NULL" matches nothing
                    c->indexed = true;
                    c->eof = true;
                    return SQLITE_OK;
                }
                auto v = searchValue(tag, ftype, argv[a++]);
                auto k = v ? im.searchKey(tag, *v, true) : std::nullopt;
                // For equality, lo and hi are the same key, so the walk stops as soon as the keys
                // pass it.
                if (k) lo = hi = k;
                else usable = false;
            } else {
                if (flags & kLower) {
                    auto v = searchValue(tag, ftype, argv[a++]);
                    lo = v ? im.searchKey(tag, *v, true) : std::nullopt;
                    if (!lo) usable = false;
                }
                if (flags & kUpper) {
                    auto v = searchValue(tag, ftype, argv[a++]);
                    hi = v ? im.searchKey(tag, *v, true) : std::nullopt;
                    if (!hi) usable = false;
                }
            }
            // When any key could not be built, indexed stays false and the full scan runs. SQLite
            // still applies the constraints, because omit was left at 0.
            if (usable) {
                c->indexed = true;
                const std::optional<std::string> upper = hi;
                // The callback returns 1 for a key above hi and 0 otherwise. With no upper bound,
                // every key gets 0.
                c->recs = im.collect(tag, lo, false, [&](const std::string& key) {
                    if (upper && key.compare(*upper) > 0) return 1;
                    return 0;
                });
                // Sorting and removing duplicates returns the rows in record order and each record
                // once.
                std::sort(c->recs.begin(), c->recs.end());
                c->recs.erase(std::unique(c->recs.begin(), c->recs.end()), c->recs.end());
            }
        }
        // eof is cleared before loadRow, because the recno path may leave recs empty and loadRow
        // then sets it again.
        c->eof = false;
        if (!loadRow(c)) c->eof = true;
    } catch (const std::exception& e) {
        setError(&c->vt->base, e.what());
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

// Moves to the next live row after the current one; false at the end.
bool loadRow(Cursor* c) {
    auto& im = c->vt->table->internals();
    if (c->indexed) {
        while (c->pos < c->recs.size()) {
            std::uint32_t r = c->recs[c->pos++];
            // Record numbers past recCount are skipped, as are 0 values.
            if (r < 1 || r > im.recCount) continue;
            const std::string* row = nullptr;
            if (auto it = c->kept.find(r); it != c->kept.end()) {
                row = &it->second;
            } else if (c->keptBytes + im.recLen <= Cursor::kKeptBytes) {
                std::string buf;
                im.readRaw(r, buf);
                c->keptBytes += buf.size();
                row = &c->kept.emplace(r, std::move(buf)).first->second;
            } else {
                im.readRaw(r, c->one);
                row = &c->one;
            }
            // A first byte of '*' marks a deleted record, which is skipped in both walks.
            if ((*row)[0] == '*') continue;
            c->recno = r;
            c->rec = reinterpret_cast<const unsigned char*>(row->data());
            return true;
        }
        return false;
    }
    const std::size_t rl = im.recLen;
    for (;;) {
        std::uint32_t next = c->recno + 1;
        if (next > c->count) return false;
        if (next >= c->chunkFirst + c->chunkCount || next < c->chunkFirst) {
            // Each read covers about 256 KiB. For example, rl 200 gives 1310 records per read, and
            // the last read is trimmed to count - next + 1.
            std::uint32_t per = static_cast<std::uint32_t>(std::max<std::size_t>(1, (256u << 10) / rl));
            std::uint32_t cnt = std::min(per, c->count - next + 1);
            c->chunk.resize(static_cast<std::size_t>(cnt) * rl);
            std::size_t got = im.dbf.readAt(im.recordOffset(next), c->chunk.data(), c->chunk.size());
            // The count comes from the bytes actually read. A short read ends the scan early, and
            // zero whole records ends it at once.
            cnt = static_cast<std::uint32_t>(got / rl);
            if (cnt == 0) return false;
            c->chunkFirst = next;
            c->chunkCount = cnt;
        }
        c->recno = next;
        // rec points into chunk, so it stays valid only until the next chunk is read.
        c->rec = reinterpret_cast<const unsigned char*>(c->chunk.data() + (next - c->chunkFirst) * rl);
        if (c->rec[0] != '*') return true;
    }
}

int xNext(sqlite3_vtab_cursor* cur) {
    auto* c = reinterpret_cast<Cursor*>(cur);
    try {
        if (!loadRow(c)) c->eof = true;
    } catch (const std::exception& e) {
        setError(&c->vt->base, e.what());
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int xEof(sqlite3_vtab_cursor* cur) { return reinterpret_cast<Cursor*>(cur)->eof ? 1 : 0; }

int xColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int col) {
    auto* c = reinterpret_cast<Cursor*>(cur);
    // The hidden column and xRowid both report the current record number.
    if (col == c->vt->recnoColumn) {
        sqlite3_result_int64(ctx, c->recno);
        return SQLITE_OK;
    }
    auto& im = c->vt->table->internals();
    const auto& f = im.visible[static_cast<std::size_t>(col)];
    try {
        // The type of the decoded variant decides which SQLite type is returned. A null value
        // gives SQL NULL.
        xb::Valor v = im.decode(static_cast<std::size_t>(col), c->rec);
        const auto& var = v.variante();
        if (v.nulo()) {
            sqlite3_result_null(ctx);
        } else if (auto* s = std::get_if<std::string>(&var)) {
            // Fields of type G, Q, W and P are returned as blobs, and other strings as UTF-8 text.
            bool blob = f.type == 'G' || f.type == 'Q' || f.type == 'W' || f.type == 'P';
            if (blob) sqlite3_result_blob64(ctx, s->data(), s->size(), SQLITE_TRANSIENT);
            else sqlite3_result_text64(ctx, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (auto* i = std::get_if<std::int64_t>(&var)) {
            sqlite3_result_int64(ctx, *i);
        } else if (auto* d = std::get_if<double>(&var)) {
            sqlite3_result_double(ctx, *d);
        } else if (auto* dt = std::get_if<dados::Data>(&var)) {
            char buf[16];
            // Dates go out as YYYY-MM-DD text, which consulta turns back into a Data for DATE
            // columns.
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt->ano, dt->mes, dt->dia);
            sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
        } else if (auto* b = std::get_if<bool>(&var)) {
            sqlite3_result_int(ctx, *b ? 1 : 0);
        }
    } catch (const std::exception& e) {
        // A decode failure becomes an error result for that value, and the callback itself still
        // returns OK.
        sqlite3_result_error(ctx, e.what(), -1);
    }
    return SQLITE_OK;
}

int xRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* rowid) {
    *rowid = reinterpret_cast<Cursor*>(cur)->recno;
    return SQLITE_OK;
}

// xCreate and xDestroy reuse the connect and disconnect functions, so dropping the table deletes
// nothing on disk. With no xUpdate, SQLite treats these tables as read-only.
sqlite3_module makeModule() {
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = xConnect;
    m.xConnect = xConnect;
    m.xBestIndex = xBestIndex;
    m.xDisconnect = xDisconnect;
    m.xDestroy = xDisconnect;
    m.xOpen = xOpen;
    m.xClose = xClose;
    m.xFilter = xFilter;
    m.xNext = xNext;
    m.xEof = xEof;
    m.xColumn = xColumn;
    m.xRowid = xRowid;
    return m;
}

const sqlite3_module kModule = makeModule();

// Opens a registered LazyTable when a statement first names it.
int lazyConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    // aux is the heap shared_ptr made in registerLazyTable, and it lives as long as the module.
    auto& lazy = **static_cast<std::shared_ptr<LazyTable>*>(aux);
    std::vector<std::string> args(argv, argv + argc);
    try {
        // Only the module, database and table names are kept, and the resolved path is appended as
        // argv[3]. Any arguments written in SQL are dropped.
        args.resize(3);
        args.push_back(quoteText(lazy.resolve().string()));
    } catch (const std::exception& e) {
        lazy.error = e.what();
        *err = sqlite3_mprintf("%s", e.what());
        return SQLITE_ERROR;
    }
    std::vector<const char*> ptrs;
    for (const auto& a : args) ptrs.push_back(a.c_str());
    int rc = xConnect(db, nullptr, static_cast<int>(ptrs.size()), ptrs.data(), out, err);
    if (rc != SQLITE_OK) {
        // The error is recorded on the LazyTable so its owner can read it. A later successful
        // connect clears it.
        lazy.error = *err ? *err : sqlite3_errmsg(db);
        return rc;
    }
    lazy.error.clear();
    return SQLITE_OK;
}

sqlite3_module makeLazyModule() {
    sqlite3_module m = makeModule();
    m.xCreate = nullptr;  // eponymous only: named, never created
    m.xConnect = lazyConnect;
    return m;
}

const sqlite3_module kLazyModule = makeLazyModule();

// Data values are bound as YYYY-MM-DD text, and a variant of any other kind is bound as NULL.
void bind(sqlite3_stmt* st, int i, const dados::Valor& v) {
    const auto& var = v.variante();
    if (auto* s = std::get_if<std::string>(&var)) sqlite3_bind_text64(st, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else if (auto* n = std::get_if<std::int64_t>(&var)) sqlite3_bind_int64(st, i, *n);
    else if (auto* d = std::get_if<double>(&var)) sqlite3_bind_double(st, i, *d);
    else if (auto* dt = std::get_if<dados::Data>(&var)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt->ano, dt->mes, dt->dia);
        sqlite3_bind_text(st, i, buf, -1, SQLITE_TRANSIENT);
    } else if (auto* b = std::get_if<bool>(&var)) sqlite3_bind_int(st, i, *b ? 1 : 0);
    else sqlite3_bind_null(st, i);
}

}  // namespace

void registerXbase(sqlite3* db) {
    // A second registration on the same connection is refused by SQLite and
    // changes nothing.
    sqlite3_create_module_v2(db, "xbase", &kModule, nullptr, nullptr);
}

void registerLazyTable(sqlite3* db, const std::string& name, std::shared_ptr<LazyTable> table) {
    // The heap shared_ptr keeps the table alive for SQLite, and the destructor lambda deletes it
    // when the module is released.
    auto* aux = new std::shared_ptr<LazyTable>(std::move(table));
    int rc = sqlite3_create_module_v2(db, name.c_str(), &kLazyModule, aux,
                                      [](void* p) { delete static_cast<std::shared_ptr<LazyTable>*>(p); });
    if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

void attachTable(sqlite3* db, const std::string& name, const std::filesystem::path& dbf,
                 const std::vector<std::filesystem::path>& extraIndexes) {
    registerXbase(db);
    // Dropping first lets the same name be attached again with a new file. The temp schema keeps
    // the table on this connection only.
    std::string sqlText = "DROP TABLE IF EXISTS temp." + quoteIdent(name) + ";";
    sqlText += "CREATE VIRTUAL TABLE temp." + quoteIdent(name) + " USING xbase(" + quoteText(dbf.string());
    for (const auto& x : extraIndexes) sqlText += ", " + quoteText(x.string());
    sqlText += ");";
    char* err = nullptr;
    if (sqlite3_exec(db, sqlText.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

Resultado consulta(sqlite3* db, const std::string& sqlText, const std::vector<dados::Valor>& params) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sqlText.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " — SQL: " + sqlText);
    // The guard finalizes the statement even when a bind, a step or a conversion throws.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
    for (std::size_t i = 0; i < params.size(); ++i) bind(st, static_cast<int>(i) + 1, params[i]);
    Resultado r;
    const int n = sqlite3_column_count(st);
    std::vector<bool> isDate(static_cast<std::size_t>(n), false);
    for (int i = 0; i < n; ++i) {
        r.colunas.emplace_back(sqlite3_column_name(st, i));
        const char* dt = sqlite3_column_decltype(st, i);
        // Only columns whose declared type is DATE are candidates. Expressions have no declared
        // type, so they stay text.
        isDate[static_cast<std::size_t>(i)] = dt && sqlite3_stricmp(dt, "DATE") == 0;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<dados::Valor> row;
        row.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(st, i)) {
                case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st, i))); break;
                case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(st, i)); break;
                case SQLITE_TEXT: {
                    std::string s(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
                    int y, m, d;
                    // Only text of exactly 10 characters that parses as three numbers becomes a
                    // Data. Anything else stays a string.
                    if (isDate[static_cast<std::size_t>(i)] && s.size() == 10 &&
                        std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) == 3)
                        row.emplace_back(dados::Data{y, m, d});
                    else
                        row.emplace_back(std::move(s));
                    break;
                }
                case SQLITE_BLOB: {
                    const auto* b = static_cast<const char*>(sqlite3_column_blob(st, i));
                    row.emplace_back(std::string(b ? b : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
                    break;
                }
                // SQL NULL becomes an empty Valor.
                default: row.emplace_back(); break;
            }
        }
        r.linhas.push_back(std::move(row));
    }
    // A step error, including one set by xFilter or xNext, is thrown with the SQL text, and any
    // rows read so far are dropped.
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " — SQL: " + sqlText);
    return r;
}

}  // namespace rivazaza::sql
