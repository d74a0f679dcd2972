#pragma once
// CDX compact compound index files: the tag directory, tag headers, interior
// and compressed leaf nodes, B-tree inserts and deletes with splits and
// merges, the free-page list, and building tags bottom-up from sorted keys.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/xbase/platform.h"

namespace rivazaza::xbase::cdx {

constexpr std::uint32_t kPage = 512;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint64_t kLockOffset = 0x7FFFFFFEull;

// Tag options byte.
enum : std::uint8_t {
    OptUnique = 0x01,
    OptCandidate = 0x04,
    OptFor = 0x08,
    OptCompact = 0x20,
    OptCompound = 0x40,
    OptStructure = 0x80,
};

struct TagHeader {
    std::string name;            // from the directory, upper case, trimmed
    std::uint32_t offset = 0;    // of the 1024-byte header
    std::uint32_t root = 0;
    std::uint32_t freeList = 0;
    std::uint32_t counter = 0;
    std::uint16_t keyLen = 0;
    std::uint8_t options = 0;
    bool descending = false;
    std::string keyExpr;
    std::string forExpr;
};

struct Entry {
    std::string key;
    std::uint32_t recno = 0;
    std::uint32_t child = 0;  // interior nodes only
};

// Orders (key, recno) pairs as the tree keeps them.
inline int compareEntry(const std::string& ak, std::uint32_t ar, const std::string& bk, std::uint32_t br) {
    int c = ak.compare(bk);
    if (c != 0) return c < 0 ? -1 : 1;
    return ar < br ? -1 : (ar > br ? 1 : 0);
}

struct Node {
    std::uint16_t attr = 0;
    std::uint32_t left = kNone;
    std::uint32_t right = kNone;
    std::vector<Entry> entries;
    bool leaf() const { return (attr & 0x02) != 0; }
    bool root() const { return (attr & 0x01) != 0; }
};

// The encodings of key values, byte-exact with FoxPro-style engines.
std::string encodeDouble(double d);
double decodeDouble(const std::string& k);
std::string encodeInt(std::int32_t v);

// What tells whether a CDX file changed: its size, its modification time and
// the change counter of its file header (every writer moves at least one).
struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified = -1;
    std::uint32_t counter = 0;
    bool operator==(const Stamp&) const = default;
};

// Pages of one CDX file kept from one operation to the next. They stand for
// the file only while it keeps the stamp they were read under: users check
// the stamp under the index lock (check()) before trusting them, and a
// writer hands back the pages it wrote.
class PageCache {
public:
    // At most this many pages are kept (4 MB); later ones are read per
    // operation. Interior nodes, read first, are the ones that stay.
    static constexpr std::size_t kLimit = 8192;

    const unsigned char* find(std::uint32_t off) const;
    // Keeps a copy of a page (replacing an older one); nullptr when full.
    const unsigned char* store(std::uint32_t off, const unsigned char* page);
    void clear();
    std::size_t size() const { return pages_.size(); }

    // Reads the file header (lock held) and compares the file with the stamp
    // the pages were read under; a changed file empties the cache. Returns
    // the file's stamp now.
    Stamp check(platform::File& f);
    const Stamp& stamp() const { return stamp_; }
    // After this program wrote the file (lock still held): the pages it
    // holds are the file's, under the file's new stamp.
    void rewritten(platform::File& f);
    // Pages read from the file through this cache (header checks included).
    std::uint64_t reads() const { return reads_; }
    void counted() { ++reads_; }

private:
    std::unordered_map<std::uint32_t, std::unique_ptr<unsigned char[]>> pages_;
    Stamp stamp_;
    std::uint64_t reads_ = 0;
};

// Pages of one CDX file read and changed during one operation; nothing
// reaches the file until flush(). With a cache, pages come from it and pages
// read go into it; the cache must already be checked against the file.
class Pages {
public:
    explicit Pages(platform::File& f, PageCache* cache = nullptr);
    const unsigned char* get(std::uint32_t off);
    // The pages of [off, off + n pages) that are not held yet, when two or
    // more follow each other, read with one read into the cache (a tag
    // header's two halves, the directory's pages at the start of the file).
    void prefetch(std::uint32_t off, std::uint32_t n);
    unsigned char* edit(std::uint32_t off);
    // A header page: written after the node pages it points at.
    unsigned char* editHeader(std::uint32_t off);
    // A new page (from the free list or the end of the file), zeroed.
    std::uint32_t alloc();
    void release(std::uint32_t off);
    // Writes new pages first, then changed ones, then the file header; the
    // cache gets the pages as written.
    void flush();
    bool dirty() const { return !dirty_.empty(); }
    platform::File& file() { return f_; }
    std::uint64_t end() const { return end_; }
    // Runs once, before the first page that has to come from the file
    // (readers take the index lock there when the cache had all they needed
    // so far).
    void beforeRead(std::function<void()> fn) { beforeRead_ = std::move(fn); }

private:
    // Runs the beforeRead hook, once.
    void firstRead();
    // A page just read from the file, kept in the shared cache (counted as
    // a read) or, when it is full or absent, in this object's own pages.
    const unsigned char* keep(std::uint32_t off, const unsigned char* page);

    platform::File& f_;
    PageCache* shared_;
    std::function<void()> beforeRead_;
    std::map<std::uint32_t, std::vector<unsigned char>> cache_;
    std::set<std::uint32_t> dirty_;
    std::set<std::uint32_t> headers_;
    std::uint64_t end_;
};

TagHeader readTagHeader(Pages& p, std::uint32_t offset);
// Writes root, free list and counter (+1) of a header back into the pages.
void storeTagHeader(Pages& p, const TagHeader& h, bool bumpCounter);
// A full 1024-byte tag header.
std::vector<unsigned char> makeTagHeader(const TagHeader& h);

Node decodeNode(const unsigned char* page, int keyLen, unsigned char pad, const std::string& file, std::uint32_t off);

// The entries of a leaf decoded one at a time, in order, into one reused
// entry: a walk decodes only the keys it visits.
class LeafCursor {
public:
    LeafCursor(const unsigned char* page, int keyLen, unsigned char pad, const std::string& file, std::uint32_t off);
    int count() const { return count_; }
    // The next entry into e (its key holds the previous one's); false at
    // the end of the leaf.
    bool next(Entry& e);

private:
    const unsigned char* pg_;
    int keyLen_;
    unsigned char pad_;
    const std::string& file_;
    std::uint32_t off_;
    int count_, i_ = 0, pos_, floor_;
    std::uint32_t recMask_;
    int dupMask_, trailMask_, recBits_, dupBits_, bytes_;
};
// false when the entries do not fit one page.
bool encodeNode(const Node& n, int keyLen, unsigned char pad, unsigned char* page);

// One tag's B-tree over a Pages set.
class Tree {
public:
    Tree(Pages& p, TagHeader& h, unsigned char pad, std::string fileName);
    // Walks entries in ascending order from the first (key,recno) >= start
    // (start key "" = from the beginning); fn returns false to stop.
    void walk(const std::string& startKey, std::uint32_t startRecno,
              const std::function<bool(const Entry&)>& fn);
    // Walks backwards from the last entry whose key <= startKey (or from the
    // end when startKey is empty).
    void walkBack(const std::string& startKey, const std::function<bool(const Entry&)>& fn);
    // One descent each; remove is false (nothing changed) when the entry is
    // not in the tree.
    void insert(const std::string& key, std::uint32_t recno);
    bool remove(const std::string& key, std::uint32_t recno);
    // Every page of the tree (for releasing a dropped tag).
    void pages(std::vector<std::uint32_t>& out);

private:
    struct Step {
        std::uint32_t page;
        int index;
    };
    Node load(std::uint32_t off);
    const unsigned char* page(std::uint32_t off);
    void store(std::uint32_t off, const Node& n);
    std::uint32_t descend(const std::string& key, std::uint32_t recno, std::vector<Step>& path);
    void save(std::vector<Step>& path, std::size_t level, std::uint32_t off, Node& n);
    void fixSeparator(std::vector<Step>& path, std::size_t level, const Entry& last);
    void removeChild(std::vector<Step>& path, std::size_t level);
    void checkPage(std::uint32_t off);

    Pages& p_;
    TagHeader& h_;
    unsigned char pad_;
    std::string file_;
    int keyLen_;
};

// Builds a tag's nodes from entries sorted by (key, recno), as pages that
// start at `firstPage`; returns the root offset and the page bytes.
std::uint32_t buildTree(const std::vector<Entry>& sorted, int keyLen, unsigned char pad,
                        std::uint32_t firstPage, std::vector<unsigned char>& out);

}  // namespace rivazaza::xbase::cdx
