/*
 * Reads and changes CDX index files at the page level. PageCache keeps file pages shared between
 * readers and drops them all when the file's size, modification time or header counter changes.
 * Pages sits on one open file: it serves reads from its own copies, then the shared cache, then
 * the file, and collects edits as dirty pages until flush() writes them in an order that keeps
 * pointers valid. Free functions decode and encode tag headers, bit-packed leaves and fixed-width
 * interior nodes. Tree uses them to descend, walk both ways, insert and remove (with splits,
 * merges and separator updates), and buildTree lays out a whole tree from sorted entries.
 */
#include "data/xbase/cdx.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "data/xbase/xbase.h"

namespace rivazaza::xbase::cdx {

namespace {

// Byte helpers: leaf fields, header root, free list and lengths are little-endian, while interior
// entries' record and child numbers and the header counter at byte 8 are big-endian
// (be32/putBe32).
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}
void putLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void putLe16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void putBe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
}

// Bits needed to write v, with 0 counted as 1 so no packed field is ever zero bits wide; for
// example a key length of 10 needs 4 bits.
int bitWidth(std::uint64_t v) { return v == 0 ? 1 : static_cast<int>(std::bit_width(v)); }

// Always throws; the text names the index file and the page offset and tells the operator to
// reindex.
[[noreturn]] void damaged(const std::string& file, std::uint32_t off, const std::string& what) {
    throw Error(file, "O índice " + file + " está danificado (página " + std::to_string(off) + "): " + what +
                          ". Reindexe a tabela.");
}

// Widths of the three packed fields of a leaf entry (duplicate count, trailing count, record
// number) and the whole entry's size in bytes.
struct LeafLayout {
    int dupBits, trailBits, recBits, bytes;
};

// The duplicate and trailing counts each get enough bits to hold keyLen, and the record field
// takes what is left of whole bytes. Example: keyLen 10, maxRec 1000: dup and trail 4 bits each,
// bitWidth(1000) is 10, need is 18, bytes is 3, recBits is 24 - 8 = 16.
LeafLayout layoutFor(int keyLen, std::uint32_t maxRec) {
    LeafLayout l{};
    l.dupBits = l.trailBits = bitWidth(static_cast<std::uint64_t>(keyLen));
    int need = bitWidth(maxRec) + l.dupBits + l.trailBits;
    l.bytes = (need + 7) / 8;
    l.recBits = l.bytes * 8 - l.dupBits - l.trailBits;
    return l;
}

// Number of pad bytes at the end of the key; a key made only of pad bytes gives its full length.
int trailing(const std::string& k, unsigned char pad) {
    int t = 0;
    for (auto it = k.rbegin(); it != k.rend() && static_cast<unsigned char>(*it) == pad; ++it) ++t;
    return t;
}

// Length of the common prefix of the two keys, at most the shorter one.
int common(const std::string& a, const std::string& b) {
    std::size_t n = std::min(a.size(), b.size()), i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return static_cast<int>(i);
}

// Room for entries and keys after the 24-byte leaf header, and for entries after the 12-byte
// interior header (attribute, count, left and right links).
constexpr int kLeafRoom = static_cast<int>(kPage) - 24;
constexpr int kInteriorRoom = static_cast<int>(kPage) - 12;

}  // namespace

// Makes an 8-byte big-endian key that sorts bytewise in numeric order: positive numbers get the
// sign bit set, negative ones have every bit inverted. Example: 1.0 (0x3FF0...) becomes 0xBFF0...,
// -1.0 (0xBFF0...) becomes 0x400F..., so -1 compares below 1.
std::string encodeDouble(double d) {
    // -0 equals 0, so this assignment stores +0 and both zeros give the same key.
    if (d == 0) d = 0;  // -0 keys as +0
    auto bits = std::bit_cast<std::uint64_t>(d);
    if ((bits >> 63) == 0) bits |= 1ull << 63;
    else bits = ~bits;
    std::string k(8, '\0');
    for (int i = 0; i < 8; ++i) k[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (8 * (7 - i)));
    return k;
}

// Undoes encodeDouble: a set high bit marks a number that was positive, which only loses its sign
// bit; otherwise every bit is inverted back.
double decodeDouble(const std::string& k) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8 && i < k.size(); ++i) bits = bits << 8 | static_cast<unsigned char>(k[i]);
    if (bits >> 63) bits &= ~(1ull << 63);
    else bits = ~bits;
    return std::bit_cast<double>(bits);
}

// Adding 0x80000000 flips the sign bit, so INT32_MIN becomes 0, -1 becomes 0x7FFFFFFF and 0
// becomes 0x80000000; written big-endian, bytewise order matches numeric order.
std::string encodeInt(std::int32_t v) {
    std::uint32_t u = static_cast<std::uint32_t>(v) + 0x80000000u;
    std::string k(4, '\0');
    for (int i = 0; i < 4; ++i) k[static_cast<std::size_t>(i)] = static_cast<char>(u >> (8 * (3 - i)));
    return k;
}

// ------------------------------------------------------------ PageCache

const unsigned char* PageCache::find(std::uint32_t off) const {
    // nullptr when the page is not held.
    auto it = pages_.find(off);
    return it == pages_.end() ? nullptr : it->second.get();
}

// Copies the page in, overwriting an entry already held; a new page beyond kLimit is refused with
// nullptr, and the caller keeps its own copy instead.
const unsigned char* PageCache::store(std::uint32_t off, const unsigned char* page) {
    auto it = pages_.find(off);
    if (it == pages_.end()) {
        if (pages_.size() >= kLimit) return nullptr;
        it = pages_.emplace(off, std::make_unique<unsigned char[]>(kPage)).first;
    }
    std::memcpy(it->second.get(), page, kPage);
    return it->second.get();
}

void PageCache::clear() { pages_.clear(); }

// Reads the file's first page on every call and stamps the file by size, modification time and the
// big-endian counter at byte 8; any difference from the last stamp drops every cached page. The
// first page is cached again only when the file holds a whole page.
Stamp PageCache::check(platform::File& f) {
    const auto st = f.state();
    unsigned char head[kPage] = {};
    f.readAt(0, head, kPage);
    ++reads_;
    Stamp now{st.size, st.modified, be32(head + 8)};
    if (now != stamp_) {
        pages_.clear();
        stamp_ = now;
    }
    if (st.size >= kPage) store(0, head);
    return now;
}

// Adopts the file's current stamp without dropping pages, using the cached first page when there
// is one, so a later check() finds the stamp unchanged unless the file changes again.
void PageCache::rewritten(platform::File& f) {
    const auto st = f.state();
    unsigned char head[kPage] = {};
    const unsigned char* h = find(0);
    if (!h) {
        f.readAt(0, head, kPage);
        ++reads_;
        h = head;
    }
    stamp_ = Stamp{st.size, st.modified, be32(h + 8)};
}

// ---------------------------------------------------------------- Pages

Pages::Pages(platform::File& f, PageCache* cache) : f_(f), shared_(cache) {
    // end_ is the file's size (taken from the cache's stamp when shared) rounded up to whole
    // pages; for example 2.5 pages rounds to 3.
    end_ = cache ? cache->stamp().size : f.size();
    end_ = (end_ + kPage - 1) / kPage * kPage;
}

// The hook is moved out and cleared before it runs, so it runs once, before the first real file
// read, and a read made from inside it does not call it again.
void Pages::firstRead() {
    if (beforeRead_) {
        auto fn = std::move(beforeRead_);
        beforeRead_ = nullptr;
        fn();
    }
}

// Lookup order is this object's copies (edits included), then the shared cache, then the file;
// only the file read checks that the offset is page-aligned and inside end_.
const unsigned char* Pages::get(std::uint32_t off) {
    auto it = cache_.find(off);
    if (it != cache_.end()) return it->second.data();
    if (shared_)
        if (const unsigned char* p = shared_->find(off)) return p;
    if (off % kPage != 0 || static_cast<std::uint64_t>(off) + kPage > end_)
        damaged(f_.path().string(), off, "referência fora do arquivo");
    firstRead();
    unsigned char buf[kPage] = {};
    f_.readAt(off, buf, kPage);
    return keep(off, buf);
}

// The shared cache takes the page when there is one with room; otherwise this object keeps a
// private copy.
const unsigned char* Pages::keep(std::uint32_t off, const unsigned char* page) {
    if (shared_) {
        shared_->counted();
        if (const unsigned char* p = shared_->store(off, page)) return p;
    }
    return cache_.emplace(off, std::vector<unsigned char>(page, page + kPage)).first->second.data();
}

// Reads in one call the first run of consecutive pages not yet held, after skipping the held ones
// at the start, bounded by n pages and by end_.
void Pages::prefetch(std::uint32_t off, std::uint32_t n) {
    if (off % kPage != 0) return;
    auto held = [&](std::uint64_t o) {
        return cache_.count(static_cast<std::uint32_t>(o)) != 0 ||
               (shared_ && shared_->find(static_cast<std::uint32_t>(o)) != nullptr);
    };
    const std::uint64_t limit = std::min<std::uint64_t>(end_, static_cast<std::uint64_t>(off) + std::uint64_t{n} * kPage);
    std::uint64_t from = off;
    while (from + kPage <= limit && held(from)) from += kPage;
    std::uint64_t to = from;
    while (to + kPage <= limit && !held(to)) to += kPage;
    // A run shorter than two pages is left to get(), which reads single pages anyway.
    if (to - from < 2 * kPage) return;
    firstRead();
    std::vector<unsigned char> buf(static_cast<std::size_t>(to - from), 0);
    f_.readAt(from, buf.data(), buf.size());
    for (std::uint64_t o = from; o < to; o += kPage) keep(static_cast<std::uint32_t>(o), buf.data() + (o - from));
}

// Returns a writable private copy and marks it dirty; a page that only the shared cache holds is
// copied, so the shared cache keeps the file's bytes until flush() stores the changed ones.
unsigned char* Pages::edit(std::uint32_t off) {
    auto it = cache_.find(off);
    if (it == cache_.end()) {
        // A page of the cache is copied: the cache keeps the file's bytes
        // until the change is written.
        const unsigned char* p = get(off);
        // get() may have kept the page privately (shared cache absent or full), so the private
        // copies are searched again before one is made.
        it = cache_.find(off);
        if (it == cache_.end()) it = cache_.emplace(off, std::vector<unsigned char>(p, p + kPage)).first;
    }
    dirty_.insert(off);
    return it->second.data();
}

// Marks the page as a header so flush() writes it after the pages it points at.
unsigned char* Pages::editHeader(std::uint32_t off) {
    headers_.insert(off);
    return edit(off);
}

// Reuses the head of the free list (header bytes 4..7, each free page's first 4 bytes pointing at
// the next) when it is a page-aligned offset of at least 1024 inside the file; otherwise the file
// grows by one zeroed page. The first page is marked as a header in both cases.
std::uint32_t Pages::alloc() {
    unsigned char* hdr = editHeader(0);
    std::uint32_t head = le32(hdr + 4);
    if (head != 0 && head % kPage == 0 && head >= 1024 && static_cast<std::uint64_t>(head) + kPage <= end_) {
        std::uint32_t next = le32(get(head));
        putLe32(edit(0) + 4, next);
        unsigned char* p = edit(head);
        std::memset(p, 0, kPage);
        return head;
    }
    auto off = static_cast<std::uint32_t>(end_);
    end_ += kPage;
    // A page beyond the old end lives only in the private copies until flush() writes it.
    cache_[off].assign(kPage, 0);
    dirty_.insert(off);
    return off;
}

// Pushes the page on the free list: it is zeroed, its first 4 bytes take the old head, and the
// header points at it.
void Pages::release(std::uint32_t off) {
    unsigned char* hdr = editHeader(0);
    std::uint32_t head = le32(hdr + 4);
    unsigned char* p = edit(off);
    std::memset(p, 0, kPage);
    putLe32(p, head);
    putLe32(edit(0) + 4, off);
}

void Pages::flush() {
    // Pages beyond the old end first (nothing points at them yet), then the
    // changed pages, then the headers that point at them.
    std::uint64_t oldEnd = (f_.size() + kPage - 1) / kPage * kPage;
    std::vector<std::uint32_t> fresh, changed, headers;
    for (auto off : dirty_) {
        if (off >= oldEnd) fresh.push_back(off);
        else if (headers_.count(off) != 0) headers.push_back(off);
        else changed.push_back(off);
    }
    try {
        for (auto* list : {&fresh, &changed, &headers})
            for (auto off : *list) f_.writeAt(off, cache_[off].data(), kPage);
        // Makes the file reach end_, the page-rounded end, when the writes left it shorter.
        if (end_ > f_.size()) f_.truncate(end_);
    } catch (...) {
        // What reached the file is unknown.
        if (shared_) shared_->clear();
        throw;
    }
    // Only after every write succeeded does the shared cache take the new bytes; a failed write
    // leaves the dirty pages in place and the shared cache empty.
    if (shared_)
        for (auto off : dirty_) shared_->store(off, cache_[off].data());
    dirty_.clear();
    headers_.clear();
}

// ----------------------------------------------------------- tag headers

TagHeader readTagHeader(Pages& p, std::uint32_t offset) {
    // A tag header spans two pages: root at 0, free list at 4, big-endian counter at 8, key length
    // at 12, options at 14 and the descending flag at 502 of the first page, then a pool of
    // NUL-terminated key and FOR expressions in the second.
    p.prefetch(offset, 2);
    const unsigned char* a = p.get(offset);
    TagHeader h;
    h.offset = offset;
    h.root = le32(a);
    h.freeList = le32(a + 4);
    h.counter = be32(a + 8);
    h.keyLen = le16(a + 12);
    h.options = a[14];
    const unsigned char* b = p.get(offset + kPage);
    // Second half of the header: 502 descending, 504.. lengths, 512 pool.
    std::uint16_t desc = le16(a + 502);
    h.descending = desc != 0;
    std::string pool(reinterpret_cast<const char*>(b), kPage);
    std::size_t z = pool.find('\0');
    h.keyExpr = pool.substr(0, z);
    // The FOR expression is read only when something follows the key expression's NUL; without a
    // second NUL it takes the rest of the pool.
    if (z != std::string::npos && z + 1 < pool.size()) {
        std::size_t z2 = pool.find('\0', z + 1);
        h.forExpr = pool.substr(z + 1, z2 == std::string::npos ? std::string::npos : z2 - z - 1);
    }
    // Key lengths of 0 or over 240 are treated as damage.
    if (h.keyLen == 0 || h.keyLen > 240) damaged(p.file().path().string(), offset, "tamanho de chave inválido");
    return h;
}

// Writes only the root and, on request, adds one to the counter; the other header fields are left
// as they are. For the header at offset 0 this is the counter PageCache::check compares.
void storeTagHeader(Pages& p, const TagHeader& h, bool bumpCounter) {
    unsigned char* a = p.editHeader(h.offset);
    putLe32(a, h.root);
    if (bumpCounter) putBe32(a + 8, be32(a + 8) + 1);
}

// Builds a new two-page header image with an empty free list and zero counter; the lengths at 504
// (whole pool), 506 (FOR) and 510 (key) each count the expression's NUL. Example: key expression
// "NO_REG" and no FOR expression give 7 at 504 and 510 and 1 at 506.
std::vector<unsigned char> makeTagHeader(const TagHeader& h) {
    std::vector<unsigned char> b(2 * kPage, 0);
    putLe32(b.data(), h.root);
    putLe32(b.data() + 4, 0);
    putBe32(b.data() + 8, 0);
    putLe16(b.data() + 12, h.keyLen);
    b[14] = h.options;
    b[15] = 0x01;
    putLe16(b.data() + 502, h.descending ? 1 : 0);
    auto keyLen = static_cast<std::uint16_t>(h.keyExpr.size() + 1);
    auto forLen = static_cast<std::uint16_t>(h.forExpr.size() + 1);
    putLe16(b.data() + 504, static_cast<std::uint16_t>(keyLen + (h.forExpr.empty() ? 0 : forLen)));
    putLe16(b.data() + 506, forLen);
    putLe16(b.data() + 510, keyLen);
    std::memcpy(b.data() + 512, h.keyExpr.data(), h.keyExpr.size());
    if (!h.forExpr.empty()) std::memcpy(b.data() + 512 + keyLen, h.forExpr.data(), h.forExpr.size());
    return b;
}

// ----------------------------------------------------------------- nodes

LeafCursor::LeafCursor(const unsigned char* pg, int keyLen, unsigned char pad, const std::string& file,
                       std::uint32_t off)
    : pg_(pg), keyLen_(keyLen), pad_(pad), file_(file), off_(off) {
    // Leaf header: count at 2, record mask at 14, duplicate and trailing masks at 18 and 19, bit
    // widths at 20 to 22 and entry size at 23; entries start at byte 24 and key bytes are packed
    // from the end of the page downward.
    count_ = le16(pg + 2);
    recMask_ = le32(pg + 14);
    dupMask_ = pg[18];
    trailMask_ = pg[19];
    recBits_ = pg[20];
    dupBits_ = pg[21];
    bytes_ = pg[23];
    // Record numbers are 32-bit and a key is at most 240 bytes: wider
    // fields are damage (and would shift past the 64-bit entry).
    if (bytes_ < 1 || bytes_ > 8 || recBits_ < 1 || recBits_ > 32 || dupBits_ > 8 || pg[22] > 8 ||
        recBits_ + dupBits_ + pg[22] > bytes_ * 8 || count_ * bytes_ > kLeafRoom)
        damaged(file, off, "folha com cabeçalho inválido");
    // Key bytes are consumed downward from the page end and must never cross floor_, the end of
    // the entry array.
    pos_ = static_cast<int>(kPage);
    floor_ = 24 + count_ * bytes_;
}

// Rebuilds each key from the one before: the first dup bytes are kept from e.key, kl bytes come
// from the page and trail pad bytes follow, so the same Entry must be passed on every call.
// Example: keyLen 8, previous "ABCD    ", dup 3 and trail 4 give kl 1 and, with byte 'X', "ABCX
// ".
bool LeafCursor::next(Entry& e) {
    if (i_ >= count_) return false;
    if (i_ == 0) e.key.clear();
    std::uint64_t v = 0;
    // Entry bytes are little-endian; the masks then cut out the record, duplicate and trailing
    // fields.
    for (int b = bytes_ - 1; b >= 0; --b) v = v << 8 | pg_[24 + i_ * bytes_ + b];
    ++i_;
    e.recno = static_cast<std::uint32_t>(v) & recMask_;
    int dup = static_cast<int>(v >> recBits_) & dupMask_;
    int trail = static_cast<int>(v >> (recBits_ + dupBits_)) & trailMask_;
    int kl = keyLen_ - dup - trail;
    if (kl < 0 || dup > static_cast<int>(e.key.size())) damaged(file_, off_, "chave comprimida inválida");
    pos_ -= kl;
    if (pos_ < floor_) damaged(file_, off_, "chaves sobrepostas");
    e.key.resize(static_cast<std::size_t>(dup));
    e.key.append(reinterpret_cast<const char*>(pg_ + pos_), static_cast<std::size_t>(kl));
    e.key.append(static_cast<std::size_t>(trail), static_cast<char>(pad_));
    return true;
}

// Leaves are decoded through LeafCursor; interior entries have a fixed width of keyLen + 8: the
// key, then big-endian record number and child offset.
Node decodeNode(const unsigned char* pg, int keyLen, unsigned char pad, const std::string& file, std::uint32_t off) {
    Node n;
    n.attr = le16(pg);
    int count = le16(pg + 2);
    n.left = le32(pg + 4);
    n.right = le32(pg + 8);
    if (n.leaf()) {
        LeafCursor leaf(pg, keyLen, pad, file, off);
        n.entries.reserve(static_cast<std::size_t>(count));
        Entry e;
        while (leaf.next(e)) n.entries.push_back(e);
    } else {
        const int step = keyLen + 8;
        if (count * step > kInteriorRoom) damaged(file, off, "nó com número de chaves inválido");
        n.entries.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const unsigned char* e = pg + 12 + i * step;
            Entry en;
            en.key.assign(reinterpret_cast<const char*>(e), static_cast<std::size_t>(keyLen));
            en.recno = be32(e + keyLen);
            en.child = be32(e + keyLen + 4);
            n.entries.push_back(std::move(en));
        }
    }
    return n;
}

// Returns false when the node does not fit a page, with pg already cleared and partly written, so
// callers that must keep the page encode into a scratch buffer first. Each leaf gets its own
// layout from its largest record number.
bool encodeNode(const Node& n, int keyLen, unsigned char pad, unsigned char* pg) {
    std::memset(pg, 0, kPage);
    putLe16(pg, n.attr);
    putLe16(pg + 2, static_cast<std::uint16_t>(n.entries.size()));
    putLe32(pg + 4, n.left);
    putLe32(pg + 8, n.right);
    if (!n.leaf()) {
        const int step = keyLen + 8;
        if (static_cast<int>(n.entries.size()) * step > kInteriorRoom) return false;
        for (std::size_t i = 0; i < n.entries.size(); ++i) {
            unsigned char* e = pg + 12 + static_cast<int>(i) * step;
            std::memcpy(e, n.entries[i].key.data(), static_cast<std::size_t>(keyLen));
            putBe32(e + keyLen, n.entries[i].recno);
            putBe32(e + keyLen + 4, n.entries[i].child);
        }
        return true;
    }
    std::uint32_t maxRec = 0;
    for (const auto& e : n.entries) maxRec = std::max(maxRec, e.recno);
    LeafLayout l = layoutFor(keyLen, maxRec);
    const int count = static_cast<int>(n.entries.size());
    int pos = static_cast<int>(kPage);
    const int floor = 24 + count * l.bytes;
    if (floor > static_cast<int>(kPage)) return false;
    const std::string* prev = nullptr;
    for (int i = 0; i < count; ++i) {
        const Entry& e = n.entries[static_cast<std::size_t>(i)];
        int trail = trailing(e.key, pad);
        // The duplicate prefix is capped so dup + trail never exceeds keyLen. Example: previous
        // "AB  ", key "A   ", pad blank: trail 3, common prefix 1, dup 1, kl 0, no key bytes
        // stored.
        int dup = prev ? std::min(common(*prev, e.key), keyLen - trail) : 0;
        int kl = keyLen - dup - trail;
        pos -= kl;
        if (pos < floor) return false;
        std::memcpy(pg + pos, e.key.data() + dup, static_cast<std::size_t>(kl));
        std::uint64_t v = e.recno | static_cast<std::uint64_t>(dup) << l.recBits |
                          static_cast<std::uint64_t>(trail) << (l.recBits + l.dupBits);
        for (int b = 0; b < l.bytes; ++b) pg[24 + i * l.bytes + b] = static_cast<unsigned char>(v >> (8 * b));
        prev = &e.key;
    }
    // Free bytes left between the entry array and the lowest key byte.
    putLe16(pg + 12, static_cast<std::uint16_t>(pos - floor));
    // A 32-bit record field needs its own mask, since shifting 1u by 32 is undefined.
    putLe32(pg + 14, l.recBits >= 32 ? 0xFFFFFFFFu : ((1u << l.recBits) - 1));
    pg[18] = static_cast<unsigned char>((1u << l.dupBits) - 1);
    pg[19] = static_cast<unsigned char>((1u << l.trailBits) - 1);
    pg[20] = static_cast<unsigned char>(l.recBits);
    pg[21] = static_cast<unsigned char>(l.dupBits);
    pg[22] = static_cast<unsigned char>(l.trailBits);
    pg[23] = static_cast<unsigned char>(l.bytes);
    return true;
}

// ------------------------------------------------------------------ Tree

Tree::Tree(Pages& p, TagHeader& h, unsigned char pad, std::string fileName)
    : p_(p), h_(h), pad_(pad), file_(std::move(fileName)), keyLen_(h.keyLen) {}

// Rejects kNone, misaligned offsets, offsets inside the first page and pages reaching past the
// end.
void Tree::checkPage(std::uint32_t off) {
    if (off == kNone || off % kPage != 0 || off < kPage || static_cast<std::uint64_t>(off) + kPage > p_.end())
        damaged(file_, off, "referência fora do arquivo");
}

const unsigned char* Tree::page(std::uint32_t off) {
    checkPage(off);
    return p_.get(off);
}

Node Tree::load(std::uint32_t off) { return decodeNode(page(off), keyLen_, pad_, file_, off); }

void Tree::store(std::uint32_t off, const Node& n) {
    if (!encodeNode(n, keyLen_, pad_, p_.edit(off))) damaged(file_, off, "nó cheio ao regravar");
}

// Interior nodes are searched where they lie in the page: entries of fixed
// width (key, record number and child, both big-endian), in order.
std::uint32_t Tree::descend(const std::string& key, std::uint32_t recno, std::vector<Step>& path) {
    // Returns the leaf where (key, recno) belongs and fills path with (page, index) for each
    // interior node from the root down; the binary search reads entries straight from the page
    // bytes.
    std::uint32_t off = h_.root;
    const auto kl = static_cast<std::size_t>(keyLen_);
    const std::size_t step = kl + 8;
    const std::size_t cmpLen = std::min(kl, key.size());
    // (entry key, entry recno) against (key, recno), as compareEntry.
    auto before = [&](const unsigned char* e) {
        int c = std::memcmp(e, key.data(), cmpLen);
        if (c != 0) return c < 0;
        // After an equal prefix a search key shorter than the entry keys is never after an entry,
        // so it sorts before entries sharing that prefix.
        if (kl != key.size()) return kl < key.size();
        return be32(e + kl) < recno;
    };
    for (int depth = 0; depth < 64; ++depth) {
        const unsigned char* pg = page(off);
        if (le16(pg) & 0x02) return off;
        const int count = le16(pg + 2);
        if (count == 0) damaged(file_, off, "nó interno vazio");
        if (static_cast<std::size_t>(count) * step > static_cast<std::size_t>(kInteriorRoom))
            damaged(file_, off, "nó com número de chaves inválido");
        // The first entry not before the key; the last one when all are.
        int lo = 0, hi = count;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (before(pg + 12 + static_cast<std::size_t>(mid) * step)) lo = mid + 1;
            else hi = mid;
        }
        // A key after every entry follows the last child, so appends land in the rightmost leaf.
        int idx = lo == count ? count - 1 : lo;
        path.push_back({off, idx});
        off = be32(pg + 12 + static_cast<std::size_t>(idx) * step + kl + 4);
    }
    // Reached after 64 levels, which is taken as a cycle of child pointers.
    damaged(file_, off, "árvore profunda demais (ciclo?)");
}

// Starts at the leaf descend() finds, skips entries below (startKey, startRecno) in that leaf
// only, then follows right links calling fn until it returns false. The guard limits the walk to
// the file's page count plus two leaves, ending a cycle of links.
void Tree::walk(const std::string& startKey, std::uint32_t startRecno, const std::function<bool(const Entry&)>& fn) {
    std::vector<Step> path;
    std::uint32_t off = descend(startKey, startRecno, path);
    Entry e;
    bool started = false;
    std::uint64_t guard = p_.end() / kPage + 2;
    for (;;) {
        const unsigned char* pg = page(off);
        if (!(le16(pg) & 0x02)) damaged(file_, off, "folha aponta para nó interno");
        LeafCursor leaf(pg, keyLen_, pad_, file_, off);
        while (leaf.next(e)) {
            if (!started) {
                if (compareEntry(e.key, e.recno, startKey, startRecno) < 0) continue;
                started = true;
            }
            if (!fn(e)) return;
        }
        started = true;
        std::uint32_t right = le32(pg + 8);
        if (right == kNone || --guard == 0) return;
        off = right;
    }
}

// An empty startKey starts from the very end with an all-0xFF key; otherwise entries whose first
// startKey.size() bytes compare above startKey are skipped in the first leaf, then fn is called
// backward through left links until it returns false.
void Tree::walkBack(const std::string& startKey, const std::function<bool(const Entry&)>& fn) {
    std::vector<Step> path;
    std::string k = startKey.empty() ? std::string(static_cast<std::size_t>(keyLen_), '\xFF') : startKey;
    std::uint32_t off = descend(k, kNone, path);
    Node n = load(off);
    long i = static_cast<long>(n.entries.size()) - 1;
    if (!startKey.empty())
        while (i >= 0 && n.entries[static_cast<std::size_t>(i)].key.compare(0, startKey.size(), startKey) > 0) --i;
    std::uint64_t guard = p_.end() / kPage + 2;
    for (;;) {
        for (; i >= 0; --i)
            if (!fn(n.entries[static_cast<std::size_t>(i)])) return;
        if (n.left == kNone || --guard == 0) return;
        off = n.left;
        n = load(off);
        if (!n.leaf()) damaged(file_, off, "folha aponta para nó interno");
        i = static_cast<long>(n.entries.size()) - 1;
    }
}

// Each interior entry holds its child's last key and record number; when the child's last entry
// changes the separator is rewritten, and upward too while this entry is also the last of its own
// parent. An unchanged separator ends the climb.
void Tree::fixSeparator(std::vector<Step>& path, std::size_t level, const Entry& last) {
    Step s = path[level];
    Node p = load(s.page);
    Entry& e = p.entries[static_cast<std::size_t>(s.index)];
    if (e.key == last.key && e.recno == last.recno) return;
    e.key = last.key;
    e.recno = last.recno;
    store(s.page, p);
    if (level > 0 && static_cast<std::size_t>(s.index) + 1 == p.entries.size()) fixSeparator(path, level - 1, last);
}

// level is the node's depth on path: 0 is the root, path.size() is the leaf, and path[level - 1]
// is its parent. Encoding into a scratch buffer keeps the page intact when the node overflows.
void Tree::save(std::vector<Step>& path, std::size_t level, std::uint32_t off, Node& n) {
    std::vector<unsigned char> buf(kPage);
    if (encodeNode(n, keyLen_, pad_, buf.data())) {
        std::memcpy(p_.edit(off), buf.data(), kPage);
        if (level > 0 && !n.entries.empty()) fixSeparator(path, level - 1, n.entries.back());
        return;
    }
    // Split: the upper half moves to a new page on the right.
    std::size_t mid = n.entries.size() / 2;
    Node a, b;
    // Both halves keep the leaf bit and lose the root bit.
    a.attr = b.attr = static_cast<std::uint16_t>(n.attr & ~1u);
    a.entries.assign(n.entries.begin(), n.entries.begin() + static_cast<long>(mid));
    b.entries.assign(n.entries.begin() + static_cast<long>(mid), n.entries.end());
    std::uint32_t newOff = p_.alloc();
    a.left = n.left;
    a.right = newOff;
    b.left = off;
    b.right = n.right;
    if (n.right != kNone) {
        Node r = load(n.right);
        r.left = newOff;
        store(n.right, r);
    }
    store(off, a);
    store(newOff, b);
    Entry la = a.entries.back(), lb = b.entries.back();
    la.child = off;
    lb.child = newOff;
    // A split root gets a new interior root with the two halves' separators.
    if (level == 0) {
        Node root;
        root.attr = 0x01;
        root.entries = {la, lb};
        std::uint32_t rootOff = p_.alloc();
        store(rootOff, root);
        h_.root = rootOff;
        return;
    }
    // In the parent the old entry takes the left half's separator and the right half's is inserted
    // after it; saving the parent may split it in turn.
    Step s = path[level - 1];
    Node parent = load(s.page);
    auto idx = static_cast<std::size_t>(s.index);
    parent.entries[idx] = la;
    parent.entries.insert(parent.entries.begin() + static_cast<long>(idx) + 1, lb);
    save(path, level - 1, s.page, parent);
}

// The new entry goes before the first entry not below (key, recno) in the leaf descend() chose,
// then save() splits or fixes separators as needed.
void Tree::insert(const std::string& key, std::uint32_t recno) {
    std::vector<Step> path;
    std::uint32_t off = descend(key, recno, path);
    Node n = load(off);
    auto it = std::find_if(n.entries.begin(), n.entries.end(),
                           [&](const Entry& e) { return compareEntry(e.key, e.recno, key, recno) >= 0; });
    Entry e;
    e.key = key;
    e.recno = recno;
    n.entries.insert(it, e);
    save(path, path.size(), off, n);
}

// Removes the entry path[level] from its interior page. A page left empty is unlinked from its
// siblings, freed and removed from its own parent; the root instead becomes an empty root leaf
// (0x03).
void Tree::removeChild(std::vector<Step>& path, std::size_t level) {
    Step s = path[level];
    Node p = load(s.page);
    auto idx = static_cast<std::size_t>(s.index);
    bool wasLast = idx + 1 == p.entries.size();
    p.entries.erase(p.entries.begin() + static_cast<long>(idx));
    if (p.entries.empty()) {
        if (level == 0) {
            // The tree is empty: the root becomes an empty leaf.
            Node leaf;
            leaf.attr = 0x03;
            store(s.page, leaf);
            return;
        }
        if (p.left != kNone) {
            Node l = load(p.left);
            l.right = p.right;
            store(p.left, l);
        }
        if (p.right != kNone) {
            Node r = load(p.right);
            r.left = p.left;
            store(p.right, r);
        }
        p_.release(s.page);
        removeChild(path, level - 1);
        return;
    }
    // A root left with one child is freed and the child, whatever its kind, becomes the root with
    // no sibling links.
    if (level == 0 && p.entries.size() == 1) {
        // A root with one child gives way to the child.
        std::uint32_t child = p.entries[0].child;
        Node c = load(child);
        c.attr |= 0x01;
        c.left = c.right = kNone;
        store(child, c);
        h_.root = child;
        p_.release(s.page);
        return;
    }
    store(s.page, p);
    // When the removed entry was the last, the new last entry becomes the separator above.
    if (wasLast && level > 0) fixSeparator(path, level - 1, p.entries.back());
}

// Only the leaf descend() reaches is searched for the exact (key, recno); false when it is not
// there. An empty root leaf is simply saved empty.
bool Tree::remove(const std::string& key, std::uint32_t recno) {
    std::vector<Step> path;
    std::uint32_t off = descend(key, recno, path);
    Node n = load(off);
    auto it = std::find_if(n.entries.begin(), n.entries.end(),
                           [&](const Entry& e) { return e.key == key && e.recno == recno; });
    if (it == n.entries.end()) return false;
    n.entries.erase(it);
    // An emptied leaf below the root is unlinked, freed and its parent entry removed.
    if (n.entries.empty() && !path.empty()) {
        if (n.left != kNone) {
            Node l = load(n.left);
            l.right = n.right;
            store(n.left, l);
        }
        if (n.right != kNone) {
            Node r = load(n.right);
            r.left = n.left;
            store(n.right, r);
        }
        p_.release(off);
        removeChild(path, path.size() - 1);
        return true;
    }
    if (!path.empty()) {
        // Merge with the right sibling under the same parent when both fit
        // one page.
        Step s = path.back();
        Node parent = load(s.page);
        auto idx = static_cast<std::size_t>(s.index);
        if (idx + 1 < parent.entries.size()) {
            std::uint32_t rOff = parent.entries[idx + 1].child;
            Node r = load(rOff);
            Node m = n;
            m.entries.insert(m.entries.end(), r.entries.begin(), r.entries.end());
            m.right = r.right;
            std::vector<unsigned char> buf(kPage);
            // The merge happens only when the right sibling is a leaf and the joined entries fit
            // one page.
            if (r.leaf() && encodeNode(m, keyLen_, pad_, buf.data())) {
                std::memcpy(p_.edit(off), buf.data(), kPage);
                if (r.right != kNone) {
                    Node rr = load(r.right);
                    rr.left = off;
                    store(r.right, rr);
                }
                p_.release(rOff);
                // The parent's entry for the merged node is the right one's.
                Step rs{s.page, static_cast<int>(idx + 1)};
                path.back() = rs;
                // The right sibling's parent entry, whose separator is already the merged node's
                // last key, is pointed at the merged page, and the merged node's own entry at idx
                // is then removed through removeChild.
                Node p2 = load(s.page);
                p2.entries[idx + 1].child = off;
                store(s.page, p2);
                path.back().index = static_cast<int>(idx);
                removeChild(path, path.size() - 1);
                return true;
            }
        }
    }
    // No merge: the leaf is rewritten and its separator fixed if its last entry changed.
    save(path, path.size(), off, n);
    return true;
}

// Appends every page reachable from the root through child pointers, each once; sibling links,
// headers and free pages are not followed.
void Tree::pages(std::vector<std::uint32_t>& out) {
    std::vector<std::uint32_t> todo{h_.root};
    std::set<std::uint32_t> seen;
    while (!todo.empty()) {
        std::uint32_t off = todo.back();
        todo.pop_back();
        if (!seen.insert(off).second) continue;
        out.push_back(off);
        Node n = load(off);
        if (!n.leaf())
            for (const auto& e : n.entries) todo.push_back(e.child);
    }
}

// ------------------------------------------------------------ bulk build

std::uint32_t buildTree(const std::vector<Entry>& sorted, int keyLen, unsigned char pad, std::uint32_t firstPage,
                        std::vector<unsigned char>& out) {
    // One leaf layout serves every leaf, chosen from the largest record number of all entries.
    std::uint32_t maxRec = 0;
    for (const auto& e : sorted) maxRec = std::max(maxRec, e.recno);
    LeafLayout l = layoutFor(keyLen, maxRec);

    std::vector<Node> level;
    {
        Node cur;
        cur.attr = 0x02;
        int used = 0;
        const std::string* prev = nullptr;
        for (const auto& e : sorted) {
            int trail = trailing(e.key, pad);
            int dup = prev ? std::min(common(*prev, e.key), keyLen - trail) : 0;
            int sz = l.bytes + keyLen - dup - trail;
            // Leaves are filled greedily by entry size plus stored key bytes; an entry opening a
            // new leaf loses its prefix compression, so its size is recomputed with dup 0. An
            // empty input still yields one empty leaf.
            if (!cur.entries.empty() && used + sz > kLeafRoom) {
                level.push_back(std::move(cur));
                cur = Node{};
                cur.attr = 0x02;
                used = 0;
                dup = 0;
                sz = l.bytes + keyLen - trail;
            }
            cur.entries.push_back(e);
            used += sz;
            prev = &e.key;
        }
        level.push_back(std::move(cur));
    }

    std::uint32_t next = firstPage;
    std::vector<std::uint32_t> offs;
    // Gives a level's nodes consecutive pages from next, links neighbours, and appends their
    // images to out; so leaves come first, each interior level follows, and the root is the last
    // page.
    auto emit = [&](std::vector<Node>& nodes, std::vector<std::uint32_t>& at) {
        at.clear();
        for (std::size_t i = 0; i < nodes.size(); ++i) at.push_back(next + static_cast<std::uint32_t>(i) * kPage);
        next += static_cast<std::uint32_t>(nodes.size()) * kPage;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].left = i == 0 ? kNone : at[i - 1];
            nodes[i].right = i + 1 == nodes.size() ? kNone : at[i + 1];
        }
        // A level of one node is the top of the tree and gets the root bit.
        if (nodes.size() == 1) nodes[0].attr |= 0x01;
        std::size_t base = out.size();
        out.resize(base + nodes.size() * kPage);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (!encodeNode(nodes[i], keyLen, pad, out.data() + base + i * kPage))
                throw std::logic_error("bulk index node does not fit");
        }
    };
    emit(level, offs);
    // Interior entries per page at a fixed width of keyLen + 8 bytes; each entry is its child's
    // last entry with the child's offset.
    const std::size_t perNode = static_cast<std::size_t>(kInteriorRoom / (keyLen + 8));
    while (level.size() > 1) {
        std::vector<Node> up;
        for (std::size_t i = 0; i < level.size(); i += perNode) {
            Node n;
            n.attr = 0;
            for (std::size_t j = i; j < std::min(level.size(), i + perNode); ++j) {
                Entry e = level[j].entries.back();
                e.child = offs[j];
                n.entries.push_back(std::move(e));
            }
            up.push_back(std::move(n));
        }
        level = std::move(up);
        emit(level, offs);
    }
    // The root's page offset; with a single leaf it is firstPage.
    return offs[0];
}

}  // namespace rivazaza::xbase::cdx
