#pragma once
// Inside of xbase::Table, shared with the SQLite module of src/data/sql.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "data/xbase/cdx.h"
#include "data/xbase/codepage.h"
#include "data/xbase/expr.h"
#include "data/xbase/platform.h"
#include "data/xbase/xbase.h"

namespace rivazaza::xbase {

struct TagState {
    cdx::TagHeader hdr;
    TagInfo info;
    std::optional<expr::Expr> key;
    std::optional<expr::Expr> forE;
    unsigned char pad = ' ';
    std::size_t cdx = 0;  // index into Impl::cdxs
    // How SQL may use the tag: the field it indexes and the key's form.
    enum class Form { None, Bare, Upper, Str, Dtos } form = Form::None;
    int field = -1;
    int strLen = 10, strDec = 0;
    bool exact() const { return info.unsupported.empty(); }
};

// The value a tag is searched with for an SQL equality or range on its
// field: `v` as SQL holds it (text, integer, real; dates as 'YYYY-MM-DD').
// nullopt when no key of the tag can equal it (a null, a number for a text
// key, ...): the rows must then be found by a scan.
std::optional<Valor> sqlSearchValue(const TagState& t, char fieldType, const Valor& v);

struct CdxState {
    std::filesystem::path path;
    platform::File file;
    bool structural = false;
    // The file as its tags were last seen to match it (stamp and the tag
    // directory with each tag's header: offset, key, FOR, options). Another
    // program may rebuild the file while the table is open, moving tag
    // headers: under the index lock the file's stamp is compared with this
    // one, and when it differs, the directory too; writes reload the tags.
    cdx::Stamp seen;
    std::string shape;
    // Pages kept from one read or write to the next (see cdx::PageCache).
    cdx::PageCache cache;
};

struct Table::Impl {
    std::filesystem::path path;
    std::string name;
    OpenMode mode = OpenMode::ReadOnly;
    platform::File dbf;
    std::uint8_t version = 0;
    std::uint32_t recCount = 0;
    // The header's record count when recCount was last measured against the
    // file's size.
    std::uint32_t headerCount = 0xFFFFFFFFu;
    std::uint16_t headerLen = 0;
    std::uint16_t recLen = 0;
    std::uint8_t tableFlags = 0;
    std::uint8_t cpMark = 0;
    CodePage cp{1252};

    std::vector<Field> visible;
    std::vector<expr::FieldMeta> metas;  // parallel to visible
    std::vector<int> nullBit;            // per visible field, -1 when none
    std::vector<int> varBit;             // per visible field, -1 when none
    std::vector<int> descriptor;         // per visible field: its descriptor's index
    int nullFlagsOffset = -1;
    int nullFlagsLen = 0;

    enum class MemoKind { None, Dbt3, Dbt4, Fpt } memoKind = MemoKind::None;
    std::optional<platform::File> memo;
    std::uint32_t memoBlock = 512;

    std::vector<CdxState> cdxs;
    std::vector<TagState> tags;
    WaitPolicy wait;
    // Problems found when opening; writes are refused while it is not empty.
    std::vector<std::string> damage;

    // --- reading
    void refreshCount();
    std::uint64_t recordOffset(std::uint32_t recno) const {
        return headerLen + static_cast<std::uint64_t>(recno - 1) * recLen;
    }
    // Reads a record into buf (recLen bytes); throws on a short read.
    void readRaw(std::uint32_t recno, std::string& buf) const;
    Valor decode(std::size_t field, const unsigned char* rec) const;
    std::string readMemo(std::uint32_t block, bool text) const;
    std::uint32_t memoPointer(const Field& f, const unsigned char* rec) const;
    bool isNull(std::size_t field, const unsigned char* rec) const;

    // --- keys
    std::optional<std::string> keyFor(const TagState& t, const unsigned char* rec) const;
    // The search key for a value given by a caller; nullopt when the value
    // cannot be a key of the tag.
    std::optional<std::string> searchKey(const TagState& t, const Valor& v, bool exact) const;
    const TagState& tagNamed(const std::string& name) const;
    // (key, recno) pairs of a tag in tree order, read under the index's
    // shared lock.
    std::vector<std::uint32_t> collect(const TagState& t, const std::optional<std::string>& from, bool back,
                                       const std::function<int(const std::string& key)>& stop) const;
    void loadTags(std::size_t cdxIndex);
    // The same with the index lock already held and the cache checked, from
    // pages read under it.
    void loadTagsFrom(std::size_t cdxIndex, cdx::Pages& pages);
    // With the index lock held: checks the page cache against the file and
    // tells whether the tag directory or a tag's definition differs from
    // what the tags were loaded from.
    bool indexChanged(std::size_t cdxIndex);
    // Drops the tags of one CDX and loads them again (lock held).
    void reloadTagsFrom(std::size_t cdxIndex, cdx::Pages& pages);
    // Reloads the tags of every CDX that another program changed; called
    // before a write plans its key changes.
    void refreshIndexes();
    // The offset of a tag's header in the file as the cache holds it;
    // throws when the tag is gone or was redefined.
    std::uint32_t tagOffset(const TagState& t, cdx::Pages& pages) const;
    // Records the file's stamp after this program wrote it (lock held).
    void wroteIndex(std::size_t cdxIndex);

    // A statement of the SQL module reads the table: the record count is
    // read and every index checked once, when it begins; until it ends,
    // index reads take the lock only when a page is not in the cache.
    // The first statement, when it begins right after the table was opened
    // (within kFreshWindow) and this process has written no file since,
    // reads what the opening read: the record count and tags were measured
    // under the index lock moments before, and another program's write in
    // between is indistinguishable from one made just after.
    void beginStatement();
    void endStatement() { --statements; }
    int statements = 0;
    static constexpr std::chrono::milliseconds kFreshWindow{20};
    std::chrono::steady_clock::time_point openedAt{};
    std::uint64_t writesAtOpen = 0;
    bool freshFromOpen = false;
    // CDX pages read from the files by this handle.
    std::uint64_t indexPagesRead() const;
    void classify(TagState& t) const;

    // --- locking and writing
    // The index lock of a CDX, shared or exclusive, waited for as records are.
    void lockIndex(CdxState& c, bool exclusive);
    void lockOrWait(platform::File& f, std::uint64_t off, std::uint64_t len, bool exclusive,
                    const std::string& busyMessage, std::uint32_t recno);
    std::uint64_t recordLockOffset(std::uint32_t recno) const;
    void requireWritable() const;
    void encode(std::size_t field, const Valor& v, unsigned char* rec, bool& memoWrite);
    std::uint32_t writeMemo(const std::string& data, bool text);
    void blankRecord(std::string& rec) const;
    std::string fieldError(std::size_t field, const std::string& what) const;
};

}  // namespace rivazaza::xbase
