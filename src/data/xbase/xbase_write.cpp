// Writes: edit and post one row, append, delete, INDEX ON, reindex, create,
// and the consistency check of the tags against the rows.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "data/xbase/table_impl.h"

namespace rivazaza::xbase {

namespace fs = std::filesystem;

namespace {

// Upper-cases byte by byte through the current C locale's toupper. Each byte is passed as unsigned
// char, so bytes of multibyte UTF-8 never reach toupper as negative values.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
// True only for the three Visual FoxPro version bytes 0x30, 0x31 and 0x32.
bool isVfp(std::uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }
// Types whose record bytes hold a pointer into the memo file. Their values are encoded apart from
// the other fields, after planning and under the header lock.
bool memoType(char t) { return t == 'M' || t == 'G' || t == 'W' || t == 'P'; }
// Little-endian store, the byte order the DBF header and field descriptors use for counts and
// offsets.
void putLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void putLe16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
// Big-endian store, used only for the FPT memo header's first word.
void putBe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
}

// Releases byte-range locks taken during one operation, whatever happens.
struct LockSet {
    // Each entry is the file, offset and length of one locked range. The destructor unlocks them
    // newest first, so a throw anywhere after add() still releases every range taken so far.
    std::vector<std::tuple<platform::File*, std::uint64_t, std::uint64_t>> held;
    void add(platform::File& f, std::uint64_t off, std::uint64_t len) { held.emplace_back(&f, off, len); }
    ~LockSet() {
        for (auto it = held.rbegin(); it != held.rend(); ++it) std::get<0>(*it)->unlock(std::get<1>(*it), std::get<2>(*it));
    }
};

// A tag as rebuildCdx builds it. makeSpec fills in the parsed key and FOR expressions together
// with the key's stored type and length.
struct Spec {
    std::string name, keyExpr, forExpr;
    bool descending = false, unique = false, candidate = false;
    std::uint16_t keyLen = 0;
    char keyType = 'C';
    expr::Expr key;
    std::optional<expr::Expr> forE;
};

}  // namespace

namespace detail {

// Index and table changes of one write, planned before anything is written.
struct WritePlan {
    // The key a row had in a tag and the key it will have. nullopt on either side means no entry,
    // as for a new row or a row that a FOR clause excludes. The tag pointer refers to an entry of
    // the Impl's tag list, so a plan is tied to the tags it was made from.
    struct TagChange {
        const TagState* tag;
        std::optional<std::string> oldKey, newKey;
    };
    std::vector<TagChange> changes;
};

}  // namespace detail

namespace {

// The message used whenever a write would have to change a tag that the engine cannot keep exact.
std::string cannotKeep(const Table::Impl& im, const TagState& t) {
    return "A tabela " + im.name + " não pode ser alterada: o índice " + t.info.name + " (" + t.info.key +
           ") não pode ser mantido por este programa (" + t.info.unsupported + "). Nada foi gravado.";
}

// The lowest record other than `except` whose key for the tag is `key`.
std::optional<std::uint32_t> firstWithKey(const Table::Impl& im, const TagState& t, const std::string& key,
                                          std::uint32_t except) {
    // Scans every physical row from record 1 upward, deleted ones included, so the first match is
    // the lowest record number. rebuildCdx keeps that same row in a unique tag when it builds the
    // tag from stably sorted keys.
    std::string buf;
    for (std::uint32_t r = 1; r <= im.recCount; ++r) {
        if (r == except) continue;
        im.readRaw(r, buf);
        auto k = im.keyFor(t, reinterpret_cast<const unsigned char*>(buf.data()));
        if (k && *k == key) return r;
    }
    return std::nullopt;
}

// Applies planned key changes to the CDX files; `recno` is the row written.
// Under each index's lock the file is compared with what its tags were
// loaded from: when another program rebuilt it meanwhile, the tags are
// loaded again and `replan` plans the changes anew against them, so that no
// key lands at a header offset that now belongs to another tag or a node.
void applyPlan(Table::Impl& im, detail::WritePlan& plan, const std::function<void(detail::WritePlan&)>& replan,
               std::uint32_t recno, LockSet& locks) {
    // One page set per index file touched, keyed by the file's position in im.cdxs. Having an
    // entry also marks the file as already locked and checked.
    std::map<std::size_t, std::unique_ptr<cdx::Pages>> pages;
    // Each file is locked and compared once. Its lock goes into the caller's LockSet and stays
    // held until the write returns, so a file that passed the check cannot be rebuilt by another
    // program before the keys land. A later attempt locks only the files that the new plan reaches
    // and that are not yet held.
    for (int attempt = 0;; ++attempt) {
        if (plan.changes.empty()) return;
        bool reloaded = false;
        for (const auto& ch : plan.changes) {
            std::size_t ci = ch.tag->cdx;
            if (pages.count(ci)) continue;
            CdxState& c = im.cdxs[ci];
            im.lockIndex(c, true);
            locks.add(c.file, cdx::kLockOffset, 1);
            const bool changed = im.indexChanged(ci);
            pages[ci] = std::make_unique<cdx::Pages>(c.file, &c.cache);
            if (changed) {
                im.reloadTagsFrom(ci, *pages[ci]);
                reloaded = true;
            }
        }
        // Without a reload the plan stands. The first three reloads each lead to a fresh plan; a
        // fourth throws before any key is written.
        if (!reloaded) break;
        if (attempt >= 3)
            throw Error(im.path, "Os índices da tabela " + im.name +
                                     " mudaram durante a gravação mais de uma vez. Nada foi gravado; tente de novo.");
        plan.changes.clear();
        replan(plan);
    }
    for (const auto& ch : plan.changes) {
        const TagState& t = *ch.tag;
        CdxState& c = im.cdxs[t.cdx];
        cdx::Pages& pg = *pages[t.cdx];
        cdx::TagHeader h = cdx::readTagHeader(pg, t.hdr.offset);
        cdx::Tree tree(pg, h, t.pad, c.path.filename().string());
        const bool unique = t.info.unique;
        // One descent for the old key and one for the new: nothing is
        // written when the old key is missing.
        if (ch.oldKey) {
            // remove reports whether the (key, recno) entry was present. In a non-unique tag every
            // row with a key has its own entry, so a missing one means the tag is stale. In a
            // unique tag a lower record may hold the key instead, so its absence is normal there.
            bool present = tree.remove(*ch.oldKey, recno);
            if (!present && !unique)
                throw Error(c.path, "O índice " + t.info.name + " da tabela " + im.name + " não contém a chave do registro " +
                                        std::to_string(recno) + "; o índice está desatualizado. Reindexe a tabela. Nada foi gravado.");
            // When this row was the one holding the unique key, the lowest other row with that key
            // takes its place. This keeps the rule that a unique tag points at the lowest record.
            if (present && unique) {
                // Another row with the same key now stands for it.
                if (auto other = firstWithKey(im, t, *ch.oldKey, recno)) tree.insert(*ch.oldKey, *other);
            }
        }
        if (ch.newKey) {
            // Unique and candidate tags look for a row holding the key first.
            std::optional<std::uint32_t> holder;
            // The walk starts at the first entry at or after the new key and stops after a single
            // entry, because the callback returns false. holder is set only when that entry's key
            // is equal to the new key.
            if (unique || t.info.candidate)
                tree.walk(*ch.newKey, 0, [&](const cdx::Entry& e) {
                    if (e.key == *ch.newKey) holder = e.recno;
                    return false;
                });
            // A candidate tag refuses a key that another row already holds. The row that already
            // holds its own key (holder == recno) passes.
            if (t.info.candidate && holder && *holder != recno)
                throw Error(c.path, "A chave do registro " + std::to_string(recno) + " já existe no índice candidato " +
                                        t.info.name + " da tabela " + im.name + ". Nada foi gravado.");
            // A unique key keeps pointing at the lowest record. Example: holder 9 and recno 4
            // replaces the entry for 9 with one for 4. Holder 2 and recno 4 inserts nothing, so
            // row 4 stays out of the tag.
            if (unique && holder) {
                if (*holder > recno) {
                    tree.remove(*ch.newKey, *holder);
                    tree.insert(*ch.newKey, recno);
                }
            } else {
                tree.insert(*ch.newKey, recno);
            }
        }
        // Writes the tag header h back after the tree's changes to this tag.
        cdx::storeTagHeader(pg, h, true);
    }
    for (auto& [ci, p] : pages) {
        // The file header's counter tells readers that the file changed.
        cdx::TagHeader fh = cdx::readTagHeader(*p, 0);
        cdx::storeTagHeader(*p, fh, true);
    }
    // Files are flushed only after every tag of every file has been changed. wroteIndex is then
    // called for each file that was written.
    for (auto& [ci, p] : pages) {
        p->flush();
        im.wroteIndex(ci);
    }
}

// Decides which tags a write touches and their old and new keys. With `all` (append), every tag is
// touched. Otherwise a tag is touched when a field its key or FOR clause reads has changed, or,
// with deleteChanged, when either one reads the deleted flag. A tag whose key did not parse always
// counts as touched. An empty oldRec means a new row that has no old key.
void planTags(const Table::Impl& im, const std::string& oldRec, const std::string& newRec,
              const std::vector<bool>& changed, bool deleteChanged, bool all, detail::WritePlan& plan) {
    for (const auto& t : im.tags) {
        bool affected = all || !t.key;
        if (!affected) {
            for (int f : t.key->fields()) affected = affected || changed[static_cast<std::size_t>(f)];
            if (t.forE)
                for (int f : t.forE->fields()) affected = affected || changed[static_cast<std::size_t>(f)];
            if (deleteChanged && (t.key->usesDeleted() || (t.forE && t.forE->usesDeleted()))) affected = true;
        }
        if (!affected) continue;
        // A touched tag that cannot be kept exact stops the whole write here, before any index is
        // locked and before any byte is written.
        if (!t.exact() || !t.key) throw Error(t.info.file, cannotKeep(im, t));
        std::optional<std::string> ok, nk;
        if (!oldRec.empty()) ok = im.keyFor(t, reinterpret_cast<const unsigned char*>(oldRec.data()));
        nk = im.keyFor(t, reinterpret_cast<const unsigned char*>(newRec.data()));
        // When an existing row keeps the same key, no entry moves. The tag is left out of the plan
        // and its file is not locked.
        if (ok == nk && !oldRec.empty()) continue;
        plan.changes.push_back({&t, ok, nk});
    }
}

// One flush per index file that the write changed.
void syncIndexes(Table::Impl& im, const detail::WritePlan& plan) {
    // Several tags can share one CDX file; the set makes each file sync once.
    std::set<std::size_t> done;
    for (const auto& ch : plan.changes)
        if (done.insert(ch.tag->cdx).second) im.cdxs[ch.tag->cdx].file.sync();
}

// Writes the last-update date to header bytes 1 to 3 as year, month (1 to 12) and day, taken from
// local time. tm_year counts years since 1900. VFP and FoxPro 2 (0xF5) store it modulo 100, while
// other versions store it as it is.
void stampDate(unsigned char* h, std::uint8_t version) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    h[1] = static_cast<unsigned char>(isVfp(version) || version == 0xF5 ? tm.tm_year % 100 : tm.tm_year);
    h[2] = static_cast<unsigned char>(tm.tm_mon + 1);
    h[3] = static_cast<unsigned char>(tm.tm_mday);
}

}  // namespace

// Order matters. Field names are checked before anything is locked. The record lock is taken
// before the row is read. Tags are planned and memo blocks written before applyPlan changes any
// index, and the DBF bytes are written last.
void Table::update(std::uint32_t recno, const Changes& changes) {
    Impl& im = *impl_;
    im.requireWritable();
    std::vector<std::pair<std::size_t, const Valor*>> fields;
    for (const auto& [n, v] : changes) {
        auto i = fieldIndex(n);
        if (!i) throw Error(im.path, "A tabela " + im.name + " não tem o campo " + upper(n) + ". Nada foi gravado.");
        fields.emplace_back(*i, &v);
    }
    // Re-reads the header, so a row that another program has just appended can be updated too.
    im.refreshCount();
    if (recno < 1 || recno > im.recCount)
        throw Error(im.path, "Registro " + std::to_string(recno) + " inexistente na tabela " + im.name + ".");

    LockSet locks;
    // The byte locked for this row. The LockSet releases it on every exit, including throws.
    const std::uint64_t lockOff = im.recordLockOffset(recno);
    im.lockOrWait(im.dbf, lockOff, 1, true,
                  "O registro " + std::to_string(recno) + " da tabela " + im.name +
                      " está em uso por outro programa. Feche-o e tente de novo.",
                  recno);
    locks.add(im.dbf, lockOff, 1);

    std::string old;
    im.readRaw(recno, old);  // after the lock: the row as it is now
    std::string rec = old;
    // r aliases rec's buffer: encode writes the new field bytes into rec and leaves old as it was,
    // for the comparisons below.
    auto* r = reinterpret_cast<unsigned char*>(rec.data());
    bool memoWrite = false;
    std::vector<std::pair<std::size_t, const Valor*>> memos;
    for (auto& [i, v] : fields) {
        // Memo values are held back because encoding one writes to the memo file. That has to wait
        // until planning has shown that the write can go ahead.
        if (memoType(im.visible[i].type)) memos.emplace_back(i, v);
        else im.encode(i, *v, r, memoWrite);
    }
    // A per-field byte comparison of the old and new images. A field set to the value it already
    // holds counts as unchanged and touches no tag.
    std::vector<bool> changed(im.visible.size(), false);
    for (std::size_t i = 0; i < im.visible.size(); ++i) {
        const Field& f = im.visible[i];
        changed[i] = std::memcmp(old.data() + f.offset, rec.data() + f.offset, static_cast<std::size_t>(f.length)) != 0;
    }
    // Refreshes before planning, so the plan is made against tags that another program may have
    // changed.
    im.refreshIndexes();
    detail::WritePlan plan;
    // The same planning rule, reused by applyPlan if it has to reload tags.
    auto replan = [&](detail::WritePlan& p) { planTags(im, old, rec, changed, false, false, p); };
    replan(plan);

    if (!memos.empty()) {
        // Memo writes happen under the same one-byte header range that append and appendRows lock.
        // It is released right after, on success and on a throw alike.
        const std::uint64_t hl = 0x7FFFFFFEull;
        im.lockOrWait(im.dbf, hl, 1, true, "A tabela " + im.name + " está em uso por outro programa. Feche-o e tente de novo.", 0);
        try {
            for (auto& [i, v] : memos) im.encode(i, *v, r, memoWrite);
        } catch (...) {
            im.dbf.unlock(hl, 1);
            throw;
        }
        im.dbf.unlock(hl, 1);
    }

    // Index entries change before the row's bytes do; if this throws, the DBF row is still the old
    // one.
    applyPlan(im, plan, replan, recno, locks);

    // Only the bytes that changed go back to the file.
    std::size_t lo = rec.size(), hi = 0;
    // Finds the first and last bytes that differ. Example: if only bytes 5 and 12 differ, lo is 5
    // and hi is 13, so the 8 bytes 5 to 12 are written. When nothing differs, lo stays at
    // rec.size() and hi at 0, and there is no DBF write or sync.
    for (std::size_t k = 0; k < rec.size(); ++k) {
        if (rec[k] != old[k]) {
            lo = std::min(lo, k);
            hi = k + 1;
        }
    }
    if (lo < hi) im.dbf.writeAt(im.recordOffset(recno) + lo, rec.data() + lo, hi - lo);
    // With sync set, each changed index file is synced first, then the memo file if a memo was
    // written, then the DBF if any byte was written.
    if (im.wait.sync) {
        syncIndexes(im, plan);
        if (memoWrite && im.memo) im.memo->sync();
        if (lo < hi) im.dbf.sync();
    }
}

// The whole append runs under the header lock: reading the count, building the row, updating the
// tags, and writing the row and the header. Two appenders therefore cannot get the same record
// number.
std::uint32_t Table::append(const Changes& values) {
    Impl& im = *impl_;
    im.requireWritable();
    std::vector<std::pair<std::size_t, const Valor*>> fields;
    for (const auto& [n, v] : values) {
        auto i = fieldIndex(n);
        if (!i) throw Error(im.path, "A tabela " + im.name + " não tem o campo " + upper(n) + ". Nada foi gravado.");
        fields.emplace_back(*i, &v);
    }
    LockSet locks;
    const std::uint64_t hl = 0x7FFFFFFEull;
    im.lockOrWait(im.dbf, hl, 1, true,
                  "A tabela " + im.name + " está em uso por outro programa (inclusão de registro). Feche-o e tente de novo.", 0);
    locks.add(im.dbf, hl, 1);
    unsigned char h[32];
    im.dbf.readAt(0, h, 32);
    // The record count from header bytes 4 to 7, little-endian. It is read from the file under the
    // lock rather than from the handle, so rows that others have appended are counted.
    std::uint32_t count = static_cast<std::uint32_t>(h[4] | h[5] << 8 | h[6] << 16) | static_cast<std::uint32_t>(h[7]) << 24;
    std::uint64_t size = im.dbf.size();
    // The file must hold headerLen + count * recLen bytes; a shorter file stops the append before
    // anything is written. Example: headerLen 392, recLen 100 and count 10 need at least 1392
    // bytes.
    if (im.headerLen + static_cast<std::uint64_t>(count) * im.recLen > size)
        throw Error(im.path, "A tabela " + im.name + " está danificada (registros faltando no arquivo). Nada foi gravado.");
    const std::uint32_t recno = count + 1;
    std::string rec;
    // Every field starts with its blank value; fields that are not named keep it.
    im.blankRecord(rec);
    auto* r = reinterpret_cast<unsigned char*>(rec.data());
    bool memoWrite = false;
    std::vector<std::pair<std::size_t, const Valor*>> memos;
    // Autoincrement fields not given take the next value of their descriptor.
    std::vector<std::pair<std::size_t, std::uint32_t>> autoinc;
    std::vector<Valor> autoValues;
    // fields stores pointers to the elements of autoValues, so the vector must not reallocate. At
    // most one value is added per visible field, which this reservation covers.
    autoValues.reserve(im.visible.size());
    for (std::size_t i = 0; i < im.visible.size(); ++i) {
        const Field& f = im.visible[i];
        if ((f.flags & FieldAutoincrement) != FieldAutoincrement || f.type != 'I') continue;
        bool given = std::any_of(fields.begin(), fields.end(), [&](const auto& p) { return p.first == i; });
        if (given) continue;
        unsigned char d[5];
        // Field descriptors are 32 bytes each, after the 32-byte header. Bytes 19 to 22 of a
        // descriptor hold the next value and byte 23 holds the step. descriptor[i] gives the
        // descriptor slot of visible field i.
        const std::uint64_t at = 32 + 32 * static_cast<std::uint64_t>(im.descriptor[i]) + 19;
        im.dbf.readAt(at, d, 5);
        std::uint32_t next = static_cast<std::uint32_t>(d[0] | d[1] << 8 | d[2] << 16) | static_cast<std::uint32_t>(d[3]) << 24;
        autoValues.emplace_back(static_cast<std::int64_t>(static_cast<std::int32_t>(next)));
        fields.emplace_back(i, &autoValues.back());
        // A step of 0 is taken as 1. Example: next 7 with step 0 gives the row 7, and the
        // descriptor will then hold 8.
        autoinc.emplace_back(i, next + (d[4] ? d[4] : 1));
    }
    for (auto& [i, v] : fields) {
        if (memoType(im.visible[i].type)) memos.emplace_back(i, v);
        else im.encode(i, *v, r, memoWrite);
    }
    im.refreshIndexes();
    detail::WritePlan plan;
    // Every field counts as changed and every tag as touched, and no old key exists.
    const std::vector<bool> all(im.visible.size(), true);
    auto replan = [&](detail::WritePlan& p) { planTags(im, "", rec, all, true, true, p); };
    replan(plan);
    // Memo blocks are written only after planning has succeeded, under the header lock already
    // held.
    for (auto& [i, v] : memos) im.encode(i, *v, r, memoWrite);
    applyPlan(im, plan, replan, recno, locks);

    // The new row is followed by the 0x1A end-of-file byte, written in the same call.
    std::string out = rec + "\x1A";
    im.dbf.writeAt(im.recordOffset(recno), out.data(), out.size());
    // Header bytes 0 to 7 (version, date and count) are written after the row, so a reader sees
    // the new count only once the row is in the file.
    putLe32(h + 4, recno);
    stampDate(h, im.version);
    im.dbf.writeAt(0, h, 8);
    // Counters advance only after the row has been written with their values.
    for (const auto& [i, next] : autoinc) {
        unsigned char d[4];
        putLe32(d, next);
        im.dbf.writeAt(32 + 32 * static_cast<std::uint64_t>(im.descriptor[i]) + 19, d, 4);
    }
    im.recCount = recno;
    if (im.wait.sync) {
        syncIndexes(im, plan);
        if (memoWrite && im.memo) im.memo->sync();
        im.dbf.sync();
    }
    return recno;
}

// Rows are built in one buffer and written in large pieces right after the last existing record.
// Tags are not changed row by row; reindex rebuilds them at the end, still under the header lock.
std::uint32_t Table::appendRows(const std::function<bool(Row&)>& next) {
    Impl& im = *impl_;
    im.requireWritable();
    // Every tag must be rebuildable before any row is written; otherwise reindex would fail after
    // the rows were already in the file.
    for (const auto& t : im.tags)
        if (!t.exact() || !t.key) throw Error(t.info.file, cannotKeep(im, t));
    LockSet locks;
    const std::uint64_t hl = 0x7FFFFFFEull;
    im.lockOrWait(im.dbf, hl, 1, true,
                  "A tabela " + im.name + " está em uso por outro programa (inclusão de registro). Feche-o e tente de novo.", 0);
    locks.add(im.dbf, hl, 1);
    unsigned char h[32];
    im.dbf.readAt(0, h, 32);
    std::uint32_t count = static_cast<std::uint32_t>(h[4] | h[5] << 8 | h[6] << 16) | static_cast<std::uint32_t>(h[7]) << 24;
    std::string blank;
    im.blankRecord(blank);
    std::string buf;
    Row row(im.visible.size());
    std::uint32_t n = count;
    // The first new row goes at the offset of record count + 1, over the old end-of-file byte.
    std::uint64_t at = im.recordOffset(count + 1);
    bool memoWrite = false;
    auto flush = [&]() {
        if (buf.empty()) return;
        im.dbf.writeAt(at, buf.data(), buf.size());
        at += buf.size();
        buf.clear();
    };
    for (;;) {
        // Every value is reset to null before next fills the row. Null values are skipped, so
        // their fields keep the blank bytes.
        for (auto& v : row) v = Valor();
        if (!next(row)) break;
        std::size_t base = buf.size();
        buf += blank;
        // buf can reallocate on each += blank, so r is taken after the append and used only for
        // this row.
        auto* r = reinterpret_cast<unsigned char*>(buf.data() + base);
        for (std::size_t i = 0; i < row.size(); ++i)
            if (!row[i].nulo()) im.encode(i, row[i], r, memoWrite);
        ++n;
        // Buffered rows are written once 4 MiB (4 << 20 bytes) have piled up; flush moves `at`
        // past what it wrote.
        if (buf.size() >= (4u << 20)) flush();
    }
    // The end-of-file byte follows the last row. When next returns false at once, only this byte
    // is written, at record count + 1.
    buf += '\x1A';
    flush();
    putLe32(h + 4, n);
    stampDate(h, im.version);
    im.dbf.writeAt(0, h, 8);
    im.recCount = n;
    if (im.wait.sync) {
        if (memoWrite && im.memo) im.memo->sync();
        im.dbf.sync();
    }
    // reindex runs while this function's LockSet still holds the header lock.
    if (!im.tags.empty()) reindex();
    // The last row's record number, or the old count when no row was added.
    return n;
}

// Only the delete flag at byte 0 changes: '*' marks the row deleted and a blank recalls it. If the
// row already has that state, the function returns without planning, locking an index or writing
// anything.
void Table::remove(std::uint32_t recno, bool del) {
    Impl& im = *impl_;
    im.requireWritable();
    im.refreshCount();
    if (recno < 1 || recno > im.recCount)
        throw Error(im.path, "Registro " + std::to_string(recno) + " inexistente na tabela " + im.name + ".");
    LockSet locks;
    const std::uint64_t lockOff = im.recordLockOffset(recno);
    im.lockOrWait(im.dbf, lockOff, 1, true,
                  "O registro " + std::to_string(recno) + " da tabela " + im.name +
                      " está em uso por outro programa. Feche-o e tente de novo.",
                  recno);
    locks.add(im.dbf, lockOff, 1);
    std::string old;
    im.readRaw(recno, old);
    std::string rec = old;
    rec[0] = del ? '*' : ' ';
    if (rec == old) return;
    im.refreshIndexes();
    detail::WritePlan plan;
    const std::vector<bool> none(im.visible.size(), false);
    // No field changes here, so only tags whose key or FOR clause reads the deleted flag are
    // touched.
    auto replan = [&](detail::WritePlan& p) { planTags(im, old, rec, none, true, false, p); };
    replan(plan);
    applyPlan(im, plan, replan, recno, locks);
    // Only the flag byte is written back.
    im.dbf.writeAt(im.recordOffset(recno), rec.data(), 1);
    if (im.wait.sync) {
        syncIndexes(im, plan);
        im.dbf.sync();
    }
}

// ============================================================ index build

namespace {

// Validates and parses one tag. The name must be 1 to 10 characters and is upper-cased. The key
// and FOR expressions are parsed against the field metadata, and the FOR clause must be logical.
// Parse errors become an Error that names the tag and the table.
Spec makeSpec(const Table::Impl& im, const std::string& name, const std::string& keyExpr, const std::string& forExpr,
              bool descending, bool unique, bool candidate, const fs::path& file) {
    Spec s;
    s.name = upper(name);
    s.keyExpr = keyExpr;
    s.forExpr = forExpr;
    s.descending = descending;
    s.unique = unique;
    s.candidate = candidate;
    if (s.name.empty() || s.name.size() > 10)
        throw Error(file, "Nome de índice inválido '" + name + "' (até 10 caracteres).");
    try {
        s.key = expr::Expr::parse(keyExpr, im.metas);
        if (!forExpr.empty()) s.forE = expr::Expr::parse(forExpr, im.metas);
    } catch (const expr::ParseError& e) {
        throw Error(file, "Índice " + s.name + " da tabela " + im.name + ": " + e.what());
    }
    if (s.forE && s.forE->type() != expr::Type::Bool)
        throw Error(file, "Índice " + s.name + " da tabela " + im.name + ": a condição FOR não é lógica.");
    // bareField is a field index when the key is one field alone and negative otherwise. The
    // field's type decides how a numeric key is stored.
    int bf = s.key.bareField();
    char ft = bf >= 0 ? im.visible[static_cast<std::size_t>(bf)].type : 0;
    switch (s.key.type()) {
        case expr::Type::Str:
            s.keyType = 'C';
            // A text key needs a known width between 1 and 240 bytes; that width becomes the
            // stored key length.
            if (s.key.width() <= 0 || s.key.width() > 240)
                throw Error(file, "Índice " + s.name + " da tabela " + im.name +
                                      ": não foi possível determinar o tamanho da chave (1 a 240).");
            s.keyLen = static_cast<std::uint16_t>(s.key.width());
            break;
        case expr::Type::Num:
            if (ft == 'Y') throw Error(file, "Índice " + s.name + ": chave de tipo moeda não suportada.");
            s.keyType = ft == 'I' ? 'I' : 'N';
            s.keyLen = ft == 'I' ? 4 : 8;
            break;
        // Dates and datetimes use 8-byte keys, and logical keys use one byte.
        case expr::Type::Date: s.keyType = 'D'; s.keyLen = 8; break;
        case expr::Type::DateTime: s.keyType = 'T'; s.keyLen = 8; break;
        case expr::Type::Bool: s.keyType = 'L'; s.keyLen = 1; break;
    }
    return s;
}

std::string keyOfSpec(const Spec& s, const unsigned char* rec) {
    expr::RecordView rv{rec};
    expr::Val v = s.key.eval(rv);
    switch (s.keyType) {
        case 'C': v.s.resize(s.keyLen, ' '); return v.s;
        case 'I': return cdx::encodeInt(static_cast<std::int32_t>(v.n));
        case 'L': return std::string(1, v.b ? 'T' : 'F');
        default: return cdx::encodeDouble(v.n);
    }
}

// Rewrites a whole CDX file from the rows: directory, then each tag's
// header and its nodes built bottom-up from sorted keys.
void rebuildCdx(Table::Impl& im, std::size_t ci, std::vector<Spec>& specs) {
    // The index lock is held for the whole rebuild, and `locks` releases it on any throw.
    // refreshCount makes sure rows appended by others are included.
    CdxState& c = im.cdxs[ci];
    LockSet locks;
    im.lockIndex(c, true);
    locks.add(c.file, cdx::kLockOffset, 1);
    im.refreshCount();

    std::vector<std::vector<cdx::Entry>> entries(specs.size());
    for (auto& e : entries) e.reserve(im.recCount);
    const std::size_t rl = im.recLen;
    // Rows are read about 1 MiB at a time. Example: recLen 200 gives 5242 rows per read. A record
    // wider than 1 MiB is still read one row at a time.
    const std::size_t per = std::max<std::size_t>(1, (1u << 20) / rl);
    std::string chunk;
    for (std::uint32_t first = 1; first <= im.recCount; first += static_cast<std::uint32_t>(per)) {
        auto cnt = static_cast<std::uint32_t>(std::min<std::uint64_t>(per, im.recCount - first + 1));
        chunk.resize(cnt * rl);
        // A short read means the file ends before the header's count says it should.
        if (im.dbf.readAt(im.recordOffset(first), chunk.data(), chunk.size()) != chunk.size())
            throw Error(im.path, "A tabela " + im.name + " está truncada.");
        for (std::uint32_t k = 0; k < cnt; ++k) {
            const auto* rec = reinterpret_cast<const unsigned char*>(chunk.data() + k * rl);
            for (std::size_t s = 0; s < specs.size(); ++s) {
                // Deleted rows are keyed like live ones; only a FOR clause keeps a row out of a
                // tag.
                if (specs[s].forE && !specs[s].forE->eval(expr::RecordView{rec}).b) continue;
                cdx::Entry e;
                e.key = keyOfSpec(specs[s], rec);
                e.recno = first + k;
                entries[s].push_back(std::move(e));
            }
        }
    }
    for (std::size_t s = 0; s < specs.size(); ++s) {
        auto& v = entries[s];
        // A stable sort keeps equal keys in record order, so the first entry of each run is the
        // lowest record.
        std::stable_sort(v.begin(), v.end(), [](const cdx::Entry& a, const cdx::Entry& b) { return a.key < b.key; });
        // A unique tag keeps the first entry of each run of equal keys. A candidate tag throws,
        // naming the first two records that share a key; the file is only written at the end, so
        // it stays as it was.
        if (specs[s].unique || specs[s].candidate) {
            std::vector<cdx::Entry> u;
            for (auto& e : v) {
                if (!u.empty() && u.back().key == e.key) {
                    if (specs[s].candidate)
                        throw Error(c.path, "Índice candidato " + specs[s].name + " da tabela " + im.name +
                                                ": há chaves repetidas (registros " + std::to_string(u.back().recno) + " e " +
                                                std::to_string(e.recno) + ").");
                    continue;
                }
                u.push_back(std::move(e));
            }
            v = std::move(u);
        }
    }
    std::vector<std::size_t> order(specs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Tags are laid out, and listed in the directory, in name order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return specs[a].name < specs[b].name; });

    // The directory's size depends on the offsets it holds; reserve for the
    // widest ones.
    std::vector<cdx::Entry> dir;
    // Directory keys are tag names padded with blanks to 10 bytes.
    for (std::size_t i : order) {
        cdx::Entry e;
        e.key = specs[i].name;
        e.key.resize(10, ' ');
        e.recno = 0x7FFFFE00u;
        dir.push_back(e);
    }
    std::vector<unsigned char> scratch;
    cdx::buildTree(dir, 10, ' ', 1024, scratch);
    const std::uint32_t dirBytes = static_cast<std::uint32_t>(scratch.size());

    std::vector<unsigned char> body;
    // Tag bodies start after the 1024-byte file header and the directory, each one at the current
    // value of `at`.
    std::uint32_t at = 1024 + dirBytes;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const Spec& s = specs[order[n]];
        // A directory entry's recno holds the offset of its tag's header.
        dir[n].recno = at;
        std::vector<unsigned char> pages;
        // Nodes are placed from at + 1024, right after the tag header. Text keys are padded with
        // blanks and other keys with zero bytes.
        std::uint32_t root = cdx::buildTree(entries[order[n]], s.keyLen, s.keyType == 'C' ? ' ' : 0, at + 1024, pages);
        cdx::TagHeader h;
        h.root = root;
        h.keyLen = s.keyLen;
        h.options = static_cast<std::uint8_t>(cdx::OptCompact | cdx::OptCompound | (s.unique ? cdx::OptUnique : 0) |
                                              (s.candidate ? cdx::OptCandidate : 0) | (s.forE ? cdx::OptFor : 0));
        h.descending = s.descending;
        h.keyExpr = s.keyExpr;
        h.forExpr = s.forExpr;
        auto hb = cdx::makeTagHeader(h);
        body.insert(body.end(), hb.begin(), hb.end());
        body.insert(body.end(), pages.begin(), pages.end());
        at += static_cast<std::uint32_t>(hb.size() + pages.size());
    }
    std::vector<unsigned char> dirPages;
    // The directory is built again with the real offsets. Padding it to dirBytes keeps every tag
    // offset computed above correct.
    std::uint32_t dirRoot = cdx::buildTree(dir, 10, ' ', 1024, dirPages);
    dirPages.resize(dirBytes, 0);
    cdx::TagHeader fh;
    fh.root = dirRoot;
    fh.keyLen = 10;
    fh.options = cdx::OptCompact | cdx::OptCompound | cdx::OptStructure;
    auto file = cdx::makeTagHeader(fh);
    file.insert(file.end(), dirPages.begin(), dirPages.end());
    file.insert(file.end(), body.begin(), body.end());
    // The page cache is dropped before the file is overwritten. The file is then cut to the new
    // length, so no old bytes remain past the end.
    c.cache.clear();
    c.file.writeAt(0, file.data(), file.size());
    c.file.truncate(file.size());
    if (im.wait.sync) c.file.sync();
}

// Rebuilds Specs from the loaded tags of one CDX, skipping the tag named `except`. A tag that
// cannot be kept exact throws, so a rebuild never drops a tag without saying so.
std::vector<Spec> specsOf(const Table::Impl& im, std::size_t ci, const std::string& except) {
    std::vector<Spec> out;
    for (const auto& t : im.tags) {
        if (t.cdx != ci || t.info.name == except) continue;
        if (!t.key || !t.exact()) throw Error(t.info.file, cannotKeep(im, t));
        out.push_back(makeSpec(im, t.info.name, t.info.key, t.info.forExpr, t.info.descending, t.info.unique,
                               t.info.candidate, t.info.file));
    }
    return out;
}

// Drops the tags of file ci from the Impl's list and loads them again from the file as it now is.
void reloadTags(Table::Impl& im, std::size_t ci) {
    im.tags.erase(std::remove_if(im.tags.begin(), im.tags.end(), [&](const TagState& t) { return t.cdx == ci; }),
                  im.tags.end());
    im.loadTags(ci);
}

}  // namespace

void Table::indexOn(const std::string& tagName, const std::string& keyExpr, const std::string& forExpr,
                    bool descending, bool unique, bool candidate) {
    // Adds a single tag through the batch form.
    indexOn(std::vector<TagSpec>{{tagName, keyExpr, forExpr, descending, unique, candidate}});
}

void Table::indexOn(const std::vector<TagSpec>& tags) {
    Impl& im = *impl_;
    im.requireWritable();
    if (tags.empty()) return;
    // The last structural CDX in the list receives the tags. When none is open, a new one is
    // created beside the table with the table's stem, and the case of its extension follows the
    // last character of the table's extension: SINFES.DBF gives SINFES.CDX, and sinfes.dbf gives
    // sinfes.cdx.
    std::size_t ci = im.cdxs.size();
    for (std::size_t i = 0; i < im.cdxs.size(); ++i)
        if (im.cdxs[i].structural) ci = i;
    fs::path cdxPath = ci < im.cdxs.size() ? im.cdxs[ci].path : fs::path();
    if (ci == im.cdxs.size()) {
        std::string ext = im.path.extension().string();
        bool upperExt = !ext.empty() && std::isupper(static_cast<unsigned char>(ext.back()));
        cdxPath = im.path.parent_path() / (im.path.stem().string() + (upperExt ? ".CDX" : ".cdx"));
    }
    std::vector<Spec> fresh;
    // Every new tag is parsed and checked before any file is created, and a name given twice in
    // one call is refused.
    for (const auto& t : tags) {
        fresh.push_back(makeSpec(im, t.name, t.key, t.forExpr, t.descending, t.unique, t.candidate, cdxPath));
        for (std::size_t k = 0; k + 1 < fresh.size(); ++k)
            if (fresh[k].name == fresh.back().name)
                throw Error(cdxPath, "Índice " + fresh.back().name + " repetido na tabela " + im.name + ".");
    }
    std::vector<Spec> specs;
    // Existing tags stay unless a new tag with the same name replaces them, and each one must
    // still be a tag the engine can rebuild.
    if (ci < im.cdxs.size()) {
        for (auto& s : specsOf(im, ci, "")) {
            bool replaced = false;
            for (const auto& f : fresh) replaced = replaced || f.name == s.name;
            if (!replaced) specs.push_back(std::move(s));
        }
    }
    for (auto& f : fresh) specs.push_back(std::move(f));
    if (ci == im.cdxs.size()) {
        CdxState c;
        c.path = cdxPath;
        c.file = platform::File(cdxPath, true, true);
        c.structural = true;
        im.cdxs.push_back(std::move(c));
        // The table now has a structural index.
        unsigned char flag = 0;
        // Only bit 0x01 of header byte 28 is set; the other flag bits are read and kept.
        im.dbf.readAt(28, &flag, 1);
        flag |= 0x01;
        im.dbf.writeAt(28, &flag, 1);
        im.tableFlags = flag;
    }
    // The whole file is rewritten with old and new tags together, and the tag list is then loaded
    // from it.
    rebuildCdx(im, ci, specs);
    reloadTags(im, ci);
}

void Table::reindex() {
    Impl& im = *impl_;
    // requireWritable is only reached for a handle that is not read-write.
    if (im.mode != OpenMode::ReadWrite) im.requireWritable();
    // Tags another program added or redefined since the open are kept; a
    // directory too damaged to read is rebuilt from the tags known.
    try {
        im.refreshIndexes();
    } catch (const LockedError&) {
        throw;
    } catch (const Error&) {
    }
    // Each open CDX file is rewritten whole, one after another.
    for (std::size_t ci = 0; ci < im.cdxs.size(); ++ci) {
        auto specs = specsOf(im, ci, "");
        rebuildCdx(im, ci, specs);
        reloadTags(im, ci);
    }
}

// ================================================================= check

std::vector<std::string> Table::check() const {
    // Problems recorded when the table was opened are listed first, each prefixed with the table
    // name.
    const Impl& im = *impl_;
    std::vector<std::string> out;
    for (const auto& d : im.damage) out.push_back(im.name + ": " + d);
    // Re-reads the header, so rows appended since the open are checked too.
    impl_->refreshCount();
    std::string buf;
    // Memo pointers.
    if (im.memo) {
        const std::uint64_t msize = im.memo->size();
        for (std::uint32_t r = 1; r <= im.recCount; ++r) {
            im.readRaw(r, buf);
            const auto* rec = reinterpret_cast<const unsigned char*>(buf.data());
            for (std::size_t i = 0; i < im.visible.size(); ++i) {
                if (!memoType(im.visible[i].type) || im.isNull(i, rec)) continue;
                std::uint32_t b = im.memoPointer(im.visible[i], rec);
                // A nonzero pointer is past the end when block × block size reaches the memo
                // file's size. Example: block size 64 and pointer 100 give 6400, so a memo file of
                // 6400 bytes or less is reported.
                if (b != 0 && static_cast<std::uint64_t>(b) * im.memoBlock >= msize)
                    out.push_back(im.name + ": registro " + std::to_string(r) + ", campo " + im.visible[i].name +
                                  ": o memo aponta além do fim de " + im.memo->path().filename().string());
            }
        }
    }
    for (const auto& t : im.tags) {
        const std::string where = t.info.file.filename().string() + " tag " + t.info.name;
        // Tags the engine cannot keep are reported but not compared.
        if (!t.key || !t.exact()) {
            out.push_back(where + ": não verificável (" + t.info.unsupported + ")");
            continue;
        }
        // The expected entries, built the way rebuildCdx builds them: every row that has a key,
        // stably sorted, and for unique and candidate tags only the lowest record of each key.
        std::vector<cdx::Entry> want;
        for (std::uint32_t r = 1; r <= im.recCount; ++r) {
            im.readRaw(r, buf);
            auto k = im.keyFor(t, reinterpret_cast<const unsigned char*>(buf.data()));
            if (k) want.push_back({*k, r, 0});
        }
        std::stable_sort(want.begin(), want.end(), [](const cdx::Entry& a, const cdx::Entry& b) { return a.key < b.key; });
        if (t.info.unique || t.info.candidate) {
            std::vector<cdx::Entry> u;
            for (auto& e : want)
                if (u.empty() || u.back().key != e.key) u.push_back(e);
            want = std::move(u);
        }
        std::vector<cdx::Entry> have;
        std::size_t before = out.size();
        // The tree is walked under a shared index lock, which is released when `locks` leaves the
        // try block. Any Error while reading it becomes one line for this tag.
        try {
            auto& c = const_cast<CdxState&>(im.cdxs[t.cdx]);
            const_cast<Impl&>(im).lockIndex(c, false);
            LockSet locks;
            locks.add(c.file, cdx::kLockOffset, 1);
            const_cast<Impl&>(im).indexChanged(t.cdx);
            cdx::Pages pages(c.file, &c.cache);
            cdx::TagHeader h = cdx::readTagHeader(pages, im.tagOffset(t, pages));
            cdx::Tree tree(pages, h, t.pad, c.path.filename().string());
            tree.walk("", 0, [&](const cdx::Entry& e) {
                have.push_back(e);
                // The walk stops after recCount + 16 entries, so a damaged tree that repeats
                // entries cannot run forever.
                return have.size() <= static_cast<std::size_t>(im.recCount) + 16;
            });
        } catch (const Error& e) {
            out.push_back(where + ": " + e.what());
            continue;
        }
        // Only the first out-of-order pair is reported.
        for (std::size_t i = 1; i < have.size(); ++i) {
            if (cdx::compareEntry(have[i - 1].key, have[i - 1].recno, have[i].key, have[i].recno) >= 0) {
                out.push_back(where + ": chaves fora de ordem (registros " + std::to_string(have[i - 1].recno) + " e " +
                              std::to_string(have[i].recno) + ")");
                break;
            }
        }
        // Matching by record number finds missing, wrong and extra keys whatever their order. A
        // record seen twice in the tree is reported, and its later key is the one compared.
        std::map<std::uint32_t, std::string> wantBy, haveBy;
        for (const auto& e : want) wantBy[e.recno] = e.key;
        for (const auto& e : have) {
            if (haveBy.count(e.recno))
                out.push_back(where + ": o registro " + std::to_string(e.recno) + " aparece mais de uma vez");
            haveBy[e.recno] = e.key;
        }
        for (const auto& [r, k] : wantBy) {
            auto it = haveBy.find(r);
            if (it == haveBy.end()) out.push_back(where + ": falta a chave do registro " + std::to_string(r));
            else if (it->second != k) out.push_back(where + ": a chave do registro " + std::to_string(r) + " está errada");
            // From here on each tag adds at most about 20 lines, counted across both loops.
            if (out.size() - before > 20) break;
        }
        for (const auto& [r, k] : haveBy) {
            if (out.size() - before > 20) break;
            if (!wantBy.count(r)) {
                out.push_back(where + ": entrada para o registro " + std::to_string(r) +
                              (r > im.recCount ? ", que não existe" : ", que não deveria estar no índice"));
            }
        }
    }
    return out;
}

// ================================================================ create

Table Table::create(const fs::path& path, const std::vector<FieldSpec>& specs, Version version, std::uint8_t codePageMark) {
    // Builds the header in memory and writes it, together with an empty memo file when any memo
    // field exists, then opens the new table read-write.
    const auto v = static_cast<std::uint8_t>(version);
    const bool vfp = isVfp(v);
    const std::string tname = upper(path.stem().string());
    if (specs.empty()) throw Error(path, "A tabela " + tname + " precisa de pelo menos um campo.");
    std::vector<Field> fields;
    // Starts at 1 because byte 0 of each record is the delete flag.
    int offset = 1;
    int nullBits = 0;
    bool memo = false;
    for (const auto& s : specs) {
        Field f;
        f.name = upper(s.name);
        f.type = static_cast<char>(std::toupper(static_cast<unsigned char>(s.type)));
        f.length = s.length;
        f.decimals = s.decimals;
        // Field flags are kept only for VFP versions.
        f.flags = vfp ? s.flags : 0;
        auto bad = [&](const std::string& why) {
            return Error(path, "Campo " + f.name + " da tabela " + tname + ": " + why + ".");
        };
        // Names must be 1 to 10 letters, digits or underscores, after upper-casing.
        if (f.name.empty() || f.name.size() > 10) throw bad("nome inválido");
        for (char c : f.name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') throw bad("nome inválido");
        switch (f.type) {
            case 'C':
                if (f.length < 1 || f.length > 254) throw bad("tamanho de 1 a 254");
                f.decimals = 0;
                break;
            case 'N':
            case 'F':
                // Example: N(5,2) passes and N(5,4) fails, since 4 > 5 - 2. Zero decimals are
                // allowed at any length from 1 to 20.
                if (f.length < 1 || f.length > 20 || f.decimals < 0 || (f.decimals > 0 && f.decimals > f.length - 2))
                    throw bad("tamanho ou decimais inválidos");
                break;
            case 'D': f.length = 8; f.decimals = 0; break;
            case 'L': f.length = 1; f.decimals = 0; break;
            case 'M':
            case 'G':
                // VFP keeps the memo pointer in 4 bytes, other versions in 10.
                f.length = vfp ? 4 : 10;
                f.decimals = 0;
                memo = true;
                break;
            case 'I':
            case 'B':
            case 'T':
            case 'Y':
                if (!vfp) throw bad("tipo disponível só em tabelas Visual FoxPro");
                f.length = f.type == 'I' ? 4 : 8;
                f.decimals = f.type == 'Y' ? 4 : (f.type == 'B' ? s.decimals : 0);
                break;
            case 'V':
            case 'Q':
                if (v != 0x32) throw bad("tipo disponível só na versão 0x32");
                if (f.length < 1 || f.length > 254) throw bad("tamanho de 1 a 254");
                // V and Q each take a null-flag bit of their own, plus a second one when they are
                // also nullable.
                ++nullBits;
                break;
            default:
                throw bad(std::string("tipo '") + f.type + "' não suportado");
        }
        if (f.flags & FieldNullable) ++nullBits;
        f.offset = offset;
        offset += f.length;
        fields.push_back(f);
    }
    if (nullBits > 0) {
        Field nf;
        nf.name = "_NULLFLAGS";
        nf.type = '0';
        // One bit per flag, rounded up to whole bytes: 9 bits need 2 bytes.
        nf.length = (nullBits + 7) / 8;
        nf.flags = FieldSystem | FieldBinary;
        nf.offset = offset;
        offset += nf.length;
        fields.push_back(nf);
    }
    // offset is now the record length (delete flag plus every field), which must fit the header's
    // 16-bit field.
    if (offset > 65535) throw Error(path, "Registro grande demais para a tabela " + tname + ".");
    // Example: VFP with 3 fields and no null flags gives 32 + 96 + 1 + 263 = 392.
    const std::size_t headerLen = 32 + 32 * fields.size() + 1 + (vfp ? 263 : 0);
    // One byte beyond the header holds the 0x1A end-of-file mark, so the new table has zero rows
    // followed by the end marker.
    std::vector<unsigned char> h(headerLen + 1, 0);
    h[0] = v;
    stampDate(h.data(), v);
    putLe16(h.data() + 8, static_cast<std::uint16_t>(headerLen));
    putLe16(h.data() + 10, static_cast<std::uint16_t>(offset));
    // Byte 28 is 0x02 for a VFP table with memo fields; otherwise it is 0.
    h[28] = static_cast<unsigned char>(vfp && memo ? 0x02 : 0x00);
    h[29] = codePageMark;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        unsigned char* d = h.data() + 32 + 32 * i;
        const Field& f = fields[i];
        // The hidden field is stored under the mixed-case name _NullFlags.
        std::string n = f.type == '0' ? std::string("_NullFlags") : f.name;
        std::memcpy(d, n.data(), std::min<std::size_t>(n.size(), 10));
        d[11] = static_cast<unsigned char>(f.type);
        // Only VFP descriptors carry the field's offset in the record.
        if (vfp) putLe32(d + 12, static_cast<std::uint32_t>(f.offset));
        d[16] = static_cast<unsigned char>(f.length);
        d[17] = static_cast<unsigned char>(f.decimals);
        d[18] = f.flags;
    }
    h[32 + 32 * fields.size()] = 0x0D;
    h[headerLen] = 0x1A;
    {
        platform::File f(path, true, true);
        f.writeAt(0, h.data(), h.size());
        if (memo) {
            std::string ext = path.extension().string();
            bool upperExt = !ext.empty() && std::isupper(static_cast<unsigned char>(ext.back()));
            bool fpt = vfp || v == 0xF5;
            // VFP and FoxPro 2 tables get an FPT memo file and other versions a DBT. The
            // extension's case follows the table's extension.
            fs::path mp = path.parent_path() / (path.stem().string() + (fpt ? (upperExt ? ".FPT" : ".fpt") : (upperExt ? ".DBT" : ".dbt")));
            std::vector<unsigned char> mh(512, 0);
            if (fpt) {
                putBe32(mh.data(), 8);  // 512-byte header = 8 blocks of 64
                // Bytes 6 and 7 hold the block size, 64, big-endian.
                mh[6] = 0;
                mh[7] = 64;
            } else {
                // A DBT starts with next free block 1, right after its 512-byte header. dBase IV
                // (0x8B) also records a block length of 512 at byte 20.
                putLe32(mh.data(), 1);
                if (v == 0x8B) putLe16(mh.data() + 20, 512);
            }
            platform::File m(mp, true, true);
            m.writeAt(0, mh.data(), mh.size());
        }
    }
    // Both files are closed at the end of the block above, before open reads them.
    return open(path, OpenMode::ReadWrite);
}

}  // namespace rivazaza::xbase
