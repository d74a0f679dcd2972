/*
 * Reads and writes DBF tables with their memo files and CDX indexes. Table::open parses the header
 * and field descriptors into an Impl, attaches the memo file and any structural CDX, and records
 * the open-time state that beginStatement's fresh window relies on. Reads go through readRaw and
 * then decode for each field. Index lookups build a key with searchKey or keyFor, walk the tag
 * tree with collect under the index's shared lock, then drop record numbers that are out of range
 * or deleted. Before any tag is trusted, indexChanged compares each CDX's stamp and tag shape with
 * what loadTagsFrom saw. encode, writeMemo and blankRecord prepare record bytes for writers, which
 * requireWritable gates.
 */
#include "data/xbase/xbase.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "data/xbase/table_impl.h"

namespace rivazaza::xbase {

namespace fs = std::filesystem;

namespace {

// Names of fields and tags are kept in uppercase, so comparing an uppercased argument makes
// lookups such as tagNamed and fieldIndex case-insensitive.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
// Fixed-width fields and CDX keys may be padded with blanks or NUL bytes, so both are stripped
// from the end.
std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}
// DBF headers and dBase memo headers are little-endian; FPT memo headers are read with be32 and
// written with putBe32.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}
void putLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void putBe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
}

// Only these version bytes make open read the field flags byte, assign null and varlength bits,
// and look for a database-container back-link.
bool isVfp(std::uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }
bool knownVersion(std::uint8_t v) {
    return v == 0x03 || v == 0x30 || v == 0x31 || v == 0x32 || v == 0x83 || v == 0x8B || v == 0xF5;
}
// Fields of these types hold a block pointer into the memo file, not the value itself.
bool memoType(char t) { return t == 'M' || t == 'G' || t == 'W' || t == 'P'; }
std::string textOf(const Valor& v) {
    if (auto* s = std::get_if<std::string>(&v.variante())) return *s;
    return {};
}
// Anything that is not numeric gives -1, and readDbcNames only accepts a table id of 0 or more, so
// a missing id never matches a real one.
std::int64_t intOf(const Valor& v) {
    if (auto* i = std::get_if<std::int64_t>(&v.variante())) return *i;
    if (auto* d = std::get_if<double>(&v.variante())) return static_cast<std::int64_t>(*d);
    return -1;
}

// A value quoted in a message: its first 60 bytes (cut at a character),
// so that a huge value does not make a huge message.
std::string cite(const std::string& v) {
    // A 100-byte value is cut to its first 60 bytes plus "...". If byte 60 is a UTF-8 continuation
    // byte (top bits 10), end steps back to the lead byte, so no character is split.
    if (v.size() <= 60) return v;
    std::size_t end = 60;
    while (end > 0 && (static_cast<unsigned char>(v[end]) & 0xC0) == 0x80) --end;
    return v.substr(0, end) + "...";
}

// The widest key a CDX tag holds.
constexpr std::int64_t kMaxKey = 240;

// Three forms are accepted: YYYY-MM-DD with anything after the tenth character ignored (so a
// datetime string gives its date), exactly eight digits YYYYMMDD, and DD/MM/YYYY. The parsed
// numbers are not range-checked here; callers do that.
bool parseIsoDate(const std::string& s, int& y, int& m, int& d) {
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') return std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) == 3;
    if (s.size() == 8) return std::sscanf(s.c_str(), "%4d%2d%2d", &y, &m, &d) == 3;
    if (s.size() >= 10 && s[2] == '/' && s[5] == '/') return std::sscanf(s.c_str(), "%2d/%2d/%4d", &d, &m, &y) == 3;
    return false;
}


}  // namespace

std::optional<fs::path> findFile(const fs::path& dir, const std::string& name, const std::string& ext) {
    // A name without extension is looked for with it first: that is the
    // file nearly every caller means.
    if (!ext.empty() && fs::path(name).extension().empty()) {
        fs::path p = platform::findNoCase(dir, name + ext);
        if (!p.empty()) return p;
    }
    // For a name with no extension and ext ".dbf", "clientes" is first looked up as "clientes.dbf"
    // in any case. Only after that is the bare name tried, and an empty result from findNoCase
    // means absent.
    fs::path p = platform::findNoCase(dir, name);
    if (!p.empty()) return p;
    return std::nullopt;
}

// ================================================================ reading

void Table::Impl::refreshCount() {
    // Only the first 8 header bytes are reread. When the stored count differs from the last one
    // seen, it is clamped to the whole records the file holds, so readRaw never gets a number
    // whose bytes are missing. Example: headerLen 264, recLen 50, file size 1264, header count 25
    // gives fits 20 and recCount 20. A short header read leaves recCount unchanged.
    unsigned char h[8];
    if (dbf.readAt(0, h, 8) == 8) {
        std::uint32_t n = le32(h + 4);
        // The count read last time was already measured against the file.
        if (n == headerCount) return;
        headerCount = n;
        std::uint64_t size = dbf.size();
        std::uint64_t fits = size > headerLen ? (size - headerLen) / recLen : 0;
        recCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, fits));
    }
}

// Valid numbers are 1..recCount. recCount only moves when refreshCount runs, so a record another
// program appends is out of range here until the count is refreshed.
void Table::Impl::readRaw(std::uint32_t recno, std::string& buf) const {
    if (recno < 1 || recno > recCount)
        throw Error(path, "Registro " + std::to_string(recno) + " inexistente na tabela " + name + ".");
    buf.resize(recLen);
    if (dbf.readAt(recordOffset(recno), buf.data(), recLen) != recLen)
        throw Error(path, "A tabela " + name + " está truncada: o registro " + std::to_string(recno) +
                              " não está completo no arquivo.");
}

// Bits are numbered from the low bit of the first _NullFlags byte: bit 10 is byte 1, mask 0x04.
// nullBit is -1 for fields that cannot be null, and also for every field when the table has no
// flags field.
bool Table::Impl::isNull(std::size_t field, const unsigned char* rec) const {
    int bit = nullBit[field];
    if (bit < 0 || nullFlagsOffset < 0) return false;
    return (rec[nullFlagsOffset + bit / 8] >> (bit % 8)) & 1;
}

// A 4-byte pointer is a binary little-endian number, which blankRecord zeroes. Wider pointers are
// ASCII digits padded with blanks. strtoul skips leading blanks and stops at the first non-digit,
// so an all-blank pointer reads as block 0, an empty memo.
std::uint32_t Table::Impl::memoPointer(const Field& f, const unsigned char* rec) const {
    const unsigned char* p = rec + f.offset;
    if (f.length == 4) return le32(p);
    std::string s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(f.length));
    return static_cast<std::uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
}

// Block 0 means an empty memo and is returned without touching the file. Otherwise the memo starts
// at block * memoBlock and is read in one of three layouts: FPT (big-endian type and length),
// dBase IV (marker plus a length that includes its 8 header bytes), or dBase III (text up to a
// 0x1A byte).
std::string Table::Impl::readMemo(std::uint32_t block, bool text) const {
    if (block == 0) return {};
    if (!memo) throw Error(path, "O arquivo de memo da tabela " + name + " não foi encontrado.");
    const std::string mname = memo->path().filename().string();
    std::uint64_t size = memo->size();
    // Example: block 3 with 64-byte blocks starts at byte 192. A block past the end of the file is
    // reported as damage rather than read as empty.
    std::uint64_t off = static_cast<std::uint64_t>(block) * memoBlock;
    auto past = [&]() {
        return Error(memo->path(), "O memo " + mname + " está danificado: o bloco " + std::to_string(block) +
                                       " aponta além do fim do arquivo.");
    };
    if (off >= size) throw past();
    std::string data;
    if (memoKind == MemoKind::Fpt) {
        unsigned char h[8];
        if (memo->readAt(off, h, 8) != 8) throw past();
        std::uint32_t type = be32(h), len = be32(h + 4);
        // The whole memo must lie inside the file before len bytes are allocated, so a corrupt
        // length cannot request a buffer larger than the file.
        if (off + 8 + len > size) throw past();
        data.resize(len);
        memo->readAt(off + 8, data.data(), len);
        // In an FPT file only a block of type 1 is text. Any other type is returned as raw bytes,
        // even from a text field.
        if (type != 1) text = false;
    } else {
        unsigned char h[8] = {};
        memo->readAt(off, h, 8);
        if (memoKind == MemoKind::Dbt4 && h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00) {
            std::uint32_t len = le32(h + 4);
            // The stored length counts the 8-byte header too, so a value under 8 means damage and
            // the data is len - 8 bytes long.
            if (len < 8 || off + len > size) throw past();
            data.resize(len - 8);
            memo->readAt(off + 8, data.data(), len - 8);
        } else {
            // dBase III: text up to the 0x1A terminator.
            std::string chunk(512, '\0');
            // The text is read 512 bytes at a time. The loop ends at the first 0x1A, at a short
            // chunk (end of file), or when the offset passes the file size.
            for (std::uint64_t at = off; at < size; at += 512) {
                std::size_t n = memo->readAt(at, chunk.data(), 512);
                std::size_t z = std::string_view(chunk.data(), n).find('\x1A');
                data.append(chunk.data(), z == std::string::npos ? n : z);
                if (z != std::string::npos || n < 512) break;
            }
        }
    }
    // Text memos are converted from the table's code page to UTF-8; binary memos come back byte
    // for byte.
    return text ? cp.toUtf8(data) : data;
}

// A set null bit wins over the stored bytes. Otherwise each type has its own layout, and an empty
// Valor stands for null, a blank value, or bytes that cannot be read as the type.
Valor Table::Impl::decode(std::size_t i, const unsigned char* rec) const {
    const Field& f = visible[i];
    if (isNull(i, rec)) return {};
    const unsigned char* p = rec + f.offset;
    const auto len = static_cast<std::size_t>(f.length);
    switch (f.type) {
        // Trailing blanks and NULs are dropped. Example: a 20-byte field holding "ABC" and 17
        // blanks compares bytes 12–19 and then 4–11 as one word each (n becomes 4), then byte 3 in
        // the byte loop, leaving n = 3.
        case 'C': {
            std::size_t n = len;
            // eight blanks at a time, then byte by byte
            constexpr std::uint64_t blanks = 0x2020202020202020ull;
            while (n >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p + n - 8, 8);
                if (w != blanks) break;
                n -= 8;
            }
            while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
            std::string_view s(reinterpret_cast<const char*>(p), n);
            // Binary-flagged character fields skip code page conversion.
            if (f.flags & FieldBinary) return Valor(std::string(s));
            return Valor(cp.toUtf8(s));
        }
        // When the field's varlength bit is set, the last byte holds the used length, capped at
        // len - 1. Otherwise the whole width is used. Example: V(10) written with "ABC" has last
        // byte 3 and reads back as "ABC". Q and binary V come back raw; text V is trimmed of
        // trailing blanks only.
        case 'V':
        case 'Q': {
            std::size_t n = len;
            int bit = varBit[i];
            if (bit >= 0 && nullFlagsOffset >= 0 && ((rec[nullFlagsOffset + bit / 8] >> (bit % 8)) & 1))
                n = std::min<std::size_t>(p[len - 1], len - 1);
            std::string_view s(reinterpret_cast<const char*>(p), n);
            if (f.type == 'Q' || (f.flags & FieldBinary)) return Valor(std::string(s));
            std::size_t e = s.find_last_not_of(' ');
            s = e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
            return Valor(cp.toUtf8(s));
        }
        // The fast path handles leading blanks, an optional '-', up to 18 digits and an optional
        // point with up to 6 fraction digits, provided it consumes the whole field. Example: "
        // -12.50" with 2 decimals gives v 12, w 1250 and frac 2, hence -1250/100 = -12.5. A '+',
        // an exponent or trailing blanks fall through to the slow path below.
        case 'N':
        case 'F': {
            // Fast path: an optionally signed integer, right-aligned.
            {
                std::size_t k = 0;
                while (k < len && p[k] == ' ') ++k;
                // An all-blank number field is null.
                if (k == len) return {};
                bool neg = false;
                if (p[k] == '-') {
                    neg = true;
                    ++k;
                }
                std::int64_t v = 0;
                std::size_t digits = 0;
                // Stopping at 18 digits keeps v inside int64; a longer run is left to strtod.
                while (k < len && p[k] >= '0' && p[k] <= '9' && digits < 18) {
                    v = v * 10 + (p[k] - '0');
                    ++k;
                    ++digits;
                }
                if (k == len && digits > 0) {
                    if (f.decimals == 0) return Valor(neg ? -v : v);
                    return Valor(static_cast<double>(neg ? -v : v));
                }
                // With fewer than 15 digits in all, w is exactly representable as a double.
                // Dividing it once by an exact power of ten therefore gives the correctly rounded
                // value.
                if (k < len && p[k] == '.' && digits > 0 && digits < 16) {
                    // d.ddd: integer and fraction, exact as a double when short
                    std::size_t frac = 0;
                    ++k;
                    std::int64_t w = v;
                    while (k < len && p[k] >= '0' && p[k] <= '9' && frac < 6 && digits + frac < 15) {
                        w = w * 10 + (p[k] - '0');
                        ++k;
                        ++frac;
                    }
                    static const double pow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
                    if (k == len) return Valor((neg ? -1.0 : 1.0) * static_cast<double>(w) / pow10[frac]);
                }
            }
            // The slow path copies at most 63 bytes, NUL-terminated. strtoll is only tried for
            // fields without decimals and text without point or exponent. If it overflows (errno
            // set), the value is reparsed with strtod. Text that does not begin a number is null.
            char buf[64];
            std::size_t n = std::min<std::size_t>(len, 63);
            std::memcpy(buf, p, n);
            buf[n] = 0;
            char* b = buf;
            while (*b == ' ') ++b;
            if (*b == 0) return {};
            char* end = nullptr;
            if (f.decimals == 0 && !std::strchr(b, '.') && !std::strchr(b, 'e') && !std::strchr(b, 'E')) {
                errno = 0;
                long long v = std::strtoll(b, &end, 10);
                if (end != b && errno == 0) return Valor(static_cast<std::int64_t>(v));
            }
            double d = std::strtod(b, &end);
            if (end == b) return {};
            return Valor(d);
        }
        // Dates are eight ASCII digits YYYYMMDD. Any non-digit, including the blanks encode writes
        // for an empty date, gives null, as do year 0 and a month or day out of range. The day is
        // not checked against its month.
        case 'D': {
            int digits[8];
            for (int k = 0; k < 8; ++k) {
                if (p[k] < '0' || p[k] > '9') return {};
                digits[k] = p[k] - '0';
            }
            int y = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
            int m = digits[4] * 10 + digits[5], d = digits[6] * 10 + digits[7];
            if (y == 0 || m < 1 || m > 12 || d < 1 || d > 31) return {};
            return Valor(dados::Data{y, m, d});
        }
        // Only T, Y, F and N in either case are read; any other byte, such as a blank or '?', is
        // null.
        case 'L':
            switch (p[0]) {
                case 'T': case 't': case 'Y': case 'y': return Valor(true);
                case 'F': case 'f': case 'N': case 'n': return Valor(false);
                default: return {};
            }
        // The integer, double and currency types are copied with memcpy and so read in host byte
        // order. Currency is stored scaled by 10000: a raw 123450 reads as 12.345.
        case 'I': {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return Valor(static_cast<std::int64_t>(v));
        }
        case 'B': {
            double v;
            std::memcpy(&v, p, 8);
            return Valor(v);
        }
        case 'Y': {
            std::int64_t v;
            std::memcpy(&v, p, 8);
            return Valor(static_cast<double>(v) / 10000.0);
        }
        // The first int32 is a Julian day and the second is milliseconds after midnight; both zero
        // is null. Example: ms 45299600 gives 45299 s, and the remainder 600 rounds up to 45300 s,
        // which is 12:35:00.
        case 'T': {
            std::int32_t jd, ms;
            std::memcpy(&jd, p, 4);
            std::memcpy(&ms, p + 4, 4);
            if (jd == 0 && ms == 0) return {};
            int y, m, d;
            expr::fromJulian(jd, y, m, d);
            int secs = ms / 1000;
            // milliseconds are rounded to the second, as FoxPro shows them
            if (ms % 1000 >= 500) ++secs;
            char buf[32];
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, secs / 3600 % 24, secs / 60 % 60,
                          secs % 60);
            return Valor(std::string(buf));
        }
        case 'M':
        case 'G':
        case 'W':
        case 'P': {
            // Without its memo file a table still reads; its memos read as null.
            if (!memo) return {};
            std::uint32_t block = memoPointer(f, rec);
            bool text = f.type == 'M' && !(f.flags & FieldBinary);
            return Valor(readMemo(block, text));
        }
        default:
            return {};
    }
}

// =================================================================== keys

std::optional<std::string> Table::Impl::keyFor(const TagState& t, const unsigned char* rec) const {
    // A record the FOR condition rejects has no key, so it is not in the tag. Callers must only
    // pass tags whose key parsed, because t.key is dereferenced without a check.
    expr::RecordView rv{rec};
    if (t.forE && !t.forE->eval(rv).b) return std::nullopt;
    expr::Val v = t.key->eval(rv);
    const std::size_t kl = t.hdr.keyLen;
    switch (t.info.keyType) {
        // Character keys are padded with blanks or cut to the header's key length, matching how
        // stored keys compare.
        case 'C': {
            std::string s = std::move(v.s);
            s.resize(kl, ' ');
            return s;
        }
        case 'I': return cdx::encodeInt(static_cast<std::int32_t>(v.n));
        case 'L': return std::string(1, v.b ? 'T' : 'F');
        // Numeric, date and datetime keys all go through encodeDouble of the evaluated number.
        default: return cdx::encodeDouble(v.n);
    }
}

// The SQL value is turned into the value the tag's key expression would produce. Example: for
// STR(AMT,8,2), integer 5 becomes xstr(5.0, 8, 2), and for DTOS(DT), the text "YYYY-MM-DD" loses
// its dashes.
std::optional<Valor> sqlSearchValue(const TagState& t, char ftype, const Valor& v) {
    using F = TagState::Form;
    const auto& var = v.variante();
    const auto* text = std::get_if<std::string>(&var);
    const bool number = std::holds_alternative<std::int64_t>(var) || std::holds_alternative<double>(var);
    switch (t.form) {
        case F::Bare:
            // A bare character or date field only matches text, since SQL holds dates as text. A
            // bare numeric field only matches integers and reals.
            if (ftype == 'C' || ftype == 'D') return text ? std::optional<Valor>(v) : std::nullopt;
            return number ? std::optional<Valor>(v) : std::nullopt;
        case F::Upper: {
            if (!text) return std::nullopt;
            std::string s = *text;
            // Only ASCII letters are uppercased; bytes of 0x80 and above, including every byte of
            // a multibyte UTF-8 character, stay as given.
            for (auto& ch : s)
                if (static_cast<unsigned char>(ch) < 0x80) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return Valor(s);
        }
        case F::Str:
            if (!number) return std::nullopt;
            if (const auto* i = std::get_if<std::int64_t>(&var)) return Valor(expr::xstr(static_cast<double>(*i), t.strLen, t.strDec));
            return Valor(expr::xstr(std::get<double>(var), t.strLen, t.strDec));
        case F::Dtos:
            // At least ten characters with dashes at positions 4 and 7 are required. Any time part
            // after the date is ignored.
            if (!text || text->size() < 10 || (*text)[4] != '-' || (*text)[7] != '-') return std::nullopt;
            return Valor(text->substr(0, 4) + text->substr(5, 2) + text->substr(8, 2));
        default:
            return std::nullopt;
    }
}

// Builds the bytes a caller's value would have as a key of the tag, in the tag's own encoding. The
// exact flag decides whether a character key is padded to full length or left as a prefix.
std::optional<std::string> Table::Impl::searchKey(const TagState& t, const Valor& v, bool exact) const {
    const auto& var = v.variante();
    // A number may come from a double, an integer or a string whose start strtod can parse, so
    // "12abc" gives 12. Other types, and text with no leading number, give none.
    auto number = [&]() -> std::optional<double> {
        if (auto* d = std::get_if<double>(&var)) return *d;
        if (auto* i = std::get_if<std::int64_t>(&var)) return static_cast<double>(*i);
        if (auto* s = std::get_if<std::string>(&var)) {
            char* e = nullptr;
            double d = std::strtod(s->c_str(), &e);
            if (e != s->c_str()) return d;
        }
        return std::nullopt;
    };
    switch (t.info.keyType) {
        case 'C': {
            std::string s;
            // Text is converted to the table's code page. Dates become YYYYMMDD, integers decimal
            // text and bools T or F. Null becomes an empty string, which an exact search pads to
            // an all-blank key. Doubles and any other type cannot be a character key.
            if (auto* str = std::get_if<std::string>(&var)) s = cp.fromUtf8(*str);
            else if (auto* d = std::get_if<dados::Data>(&var)) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%04d%02d%02d", d->ano, d->mes, d->dia);
                s = buf;
            } else if (auto* i = std::get_if<std::int64_t>(&var)) s = std::to_string(*i);
            else if (auto* b = std::get_if<bool>(&var)) s = *b ? "T" : "F";
            else if (v.nulo()) s = "";
            else return std::nullopt;
            // Example: with key length 10, "ABC" followed by 9 blanks is cut to 10 bytes, because
            // everything past the tenth byte is blank. "ABCDEFGHIJK" has a non-blank byte there,
            // so no key of the tag can equal it.
            if (s.size() > t.hdr.keyLen) {
                if (rtrim(s.substr(t.hdr.keyLen)).empty()) s.resize(t.hdr.keyLen);
                else return std::nullopt;
            }
            // An exact search pads to full key length to equal stored keys byte for byte. A prefix
            // search leaves the key short, so seekAll compares only that many bytes.
            if (exact) s.resize(t.hdr.keyLen, ' ');
            return s;
        }
        case 'N': {
            auto d = number();
            if (!d) return std::nullopt;
            return cdx::encodeDouble(*d);
        }
        case 'I': {
            auto d = number();
            if (!d) return std::nullopt;
            return cdx::encodeInt(static_cast<std::int32_t>(*d));
        }
        case 'D':
        // The key is the Julian day encoded as a double, and null gives 0. Only a date is read: a
        // time after it in a string is ignored by parseIsoDate.
        case 'T': {
            int y = 0, m = 0, d = 0;
            if (auto* dt = std::get_if<dados::Data>(&var)) {
                y = dt->ano;
                m = dt->mes;
                d = dt->dia;
            } else if (auto* s = std::get_if<std::string>(&var)) {
                if (!parseIsoDate(*s, y, m, d)) return std::nullopt;
            } else if (!v.nulo()) {
                return std::nullopt;
            }
            double jd = y == 0 ? 0 : static_cast<double>(expr::julianDay(y, m, d));
            return cdx::encodeDouble(jd);
        }
        case 'L': {
            if (auto* b = std::get_if<bool>(&var)) return std::string(1, *b ? 'T' : 'F');
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Tag names are stored in uppercase by readDirectory, so any casing of the name finds the tag; an
// unknown name throws.
const TagState& Table::Impl::tagNamed(const std::string& n) const {
    std::string u = upper(n);
    for (const auto& t : tags)
        if (t.info.name == u) return t;
    throw Error(path, "A tabela " + name + " não tem o índice " + u + ".");
}

namespace {
// The cache changed under a reader that had already used some of its pages.
struct CacheMoved {};
}  // namespace

void Table::Impl::lockIndex(CdxState& c, bool exclusive) {
    // One byte at cdx::kLockOffset serves as the index lock. One immediate try is made before
    // lockOrWait applies the table's WaitPolicy. Record number 0 marks the LockedError as being
    // about an index rather than a record.
    if (c.file.tryLock(cdx::kLockOffset, 1, exclusive)) return;
    lockOrWait(c.file, cdx::kLockOffset, 1, exclusive,
               "O índice " + c.path.filename().string() + " da tabela " + name +
                   " está em uso por outro programa. Feche-o e tente de novo.",
               0);
}

std::vector<std::uint32_t> Table::Impl::collect(const TagState& t, const std::optional<std::string>& from, bool back,
                                                 const std::function<int(const std::string&)>& stop) const {
    // The method is logically a read, but locking and filling the page cache change the Impl,
    // hence the const_cast.
    auto* self = const_cast<Table::Impl*>(this);
    auto& c = self->cdxs[t.cdx];
    std::vector<std::uint32_t> out;
    // Outside a statement the index is locked and checked first. Inside one
    // it was checked when the statement began: pages in the cache are read
    // without the lock, and the lock is taken when a page has to come from
    // the file, which must then still be the one the cache holds (else the
    // walk starts again, checked first).
    bool lazy = statements > 0;
    for (;;) {
        bool locked = false;
        auto lock = [&]() {
            self->lockIndex(c, false);
            locked = true;
        };
        try {
            if (!lazy) {
                lock();
                self->indexChanged(t.cdx);
            }
            // held is the stamp the cache carried when the walk began. In lazy mode, the first
            // page that must come from the file takes the lock and rechecks the file. A different
            // stamp means pages already used may be stale.
            const cdx::Stamp held = c.cache.stamp();
            cdx::Pages pages(c.file, &c.cache);
            if (lazy)
                pages.beforeRead([&]() {
                    lock();
                    // Once taken here, the lock stays held for the rest of the walk and is
                    // released below on every path.
                    if (c.cache.check(c.file) != held) throw CacheMoved{};
                });
            out.clear();
            cdx::TagHeader h = cdx::readTagHeader(pages, tagOffset(t, pages));
            cdx::Tree tree(pages, h, t.pad, c.path.filename().string());
            // stop returns a positive value to end the walk, 0 to take the entry's record, and a
            // negative value to skip it and go on.
            auto fn = [&](const cdx::Entry& e) {
                int s = stop ? stop(e.key) : 0;
                if (s > 0) return false;
                if (s == 0) out.push_back(e.recno);
                return true;
            };
            if (back) tree.walkBack(from.value_or(""), fn);
            else tree.walk(from.value_or(""), 0, fn);
        } catch (const CacheMoved&) {
            // CacheMoved is only thrown after lock() succeeded, so this unlock is paired. The
            // retry runs non-lazily, locking and checking the index before reading any page.
            c.file.unlock(cdx::kLockOffset, 1);
            lazy = false;
            continue;
        } catch (...) {
            if (locked) c.file.unlock(cdx::kLockOffset, 1);
            throw;
        }
        if (locked) c.file.unlock(cdx::kLockOffset, 1);
        return out;
    }
}

void Table::Impl::beginStatement() {
    // The fresh window applies only to the first statement after open, and only once. If this
    // process wrote nothing since open and less than kFreshWindow has passed, the count and tags
    // measured by open stand.
    if (freshFromOpen) {
        freshFromOpen = false;
        if (platform::File::writesInProcess() == writesAtOpen &&
            std::chrono::steady_clock::now() - openedAt < kFreshWindow) {
            ++statements;
            return;
        }
    }
    refreshCount();
    // Each CDX is checked under its shared lock. A true result from indexChanged is not acted on
    // here: seen stays behind the cache's stamp, so tagOffset later finds the tag again in the
    // directory, or throws.
    for (std::size_t ci = 0; ci < cdxs.size(); ++ci) {
        CdxState& c = cdxs[ci];
        lockIndex(c, false);
        try {
            indexChanged(ci);
        } catch (...) {
            c.file.unlock(cdx::kLockOffset, 1);
            throw;
        }
        c.file.unlock(cdx::kLockOffset, 1);
    }
    // While statements is above zero, collect reads cached pages without taking the lock;
    // endStatement decrements it.
    ++statements;
}

std::uint64_t Table::Impl::indexPagesRead() const {
    std::uint64_t n = 0;
    // Sums the page-read counters of every CDX's cache.
    for (const auto& c : cdxs) n += c.cache.reads();
    return n;
}

// Sets form and field only for tags SQL can use directly. The tag must be exact, have a parsed
// key, not be unique, and have either no FOR or exactly !DELETED() or .NOT.DELETED() (case and
// spaces ignored). Its key must be a bare field, UPPER(char field), DTOS(date field) or
// STR(numeric field[,len[,dec]]).
void Table::Impl::classify(TagState& t) const {
    t.form = TagState::Form::None;
    if (!t.exact() || !t.key || t.info.unique) return;
    if (!t.info.forExpr.empty()) {
        std::string f = upper(t.info.forExpr);
        f.erase(std::remove(f.begin(), f.end(), ' '), f.end());
        if (f != "!DELETED()" && f != ".NOT.DELETED()") return;
    }
    // Spaces are removed, so "STR(AMT, 8, 2)" becomes "STR(AMT,8,2)" before matching.
    std::string k = upper(t.info.key);
    k.erase(std::remove(k.begin(), k.end(), ' '), k.end());
    // An alias prefix is stripped, and what remains must be only letters, digits and underscores,
    // or it is no field.
    auto ident = [](std::string x) -> std::string {
        // alias.FIELD or alias->FIELD: the field
        if (auto a = x.rfind("->"); a != std::string::npos) x = x.substr(a + 2);
        else if (auto d = x.rfind('.'); d != std::string::npos) x = x.substr(d + 1);
        if (x.empty()) return {};
        for (char c : x)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return {};
        return x;
    };
    // Both the short descriptor name and the long name from the database container are accepted;
    // both are stored in uppercase.
    auto fieldOf = [&](const std::string& n) {
        if (n.empty()) return -1;
        for (std::size_t i = 0; i < metas.size(); ++i)
            if (metas[i].name == n || metas[i].longName == n) return static_cast<int>(i);
        return -1;
    };
    auto call = [&](const char* fn, std::string& inner) {
        std::string f = std::string(fn) + "(";
        // The whole key must be the call: it must start with "FN(" and end with ")". Example:
        // "UPPER(A)+UPPER(B)" passes this test with inner "A)+UPPER(B", but ident rejects that, so
        // the form stays None.
        if (k.size() <= f.size() || k.compare(0, f.size(), f) != 0 || k.back() != ')') return false;
        inner = k.substr(f.size(), k.size() - f.size() - 1);
        return true;
    };
    auto digits = [](const std::string& x) {
        return !x.empty() && x.size() < 4 && std::all_of(x.begin(), x.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string inner;
    // A bare key is a plain identifier with no parenthesis at all.
    if (!ident(k).empty() && k.find('(') == std::string::npos) {
        t.field = fieldOf(ident(k));
        if (t.field >= 0) t.form = TagState::Form::Bare;
    } else if (call("UPPER", inner)) {
        t.field = fieldOf(ident(inner));
        if (t.field >= 0 && visible[static_cast<std::size_t>(t.field)].type == 'C') t.form = TagState::Form::Upper;
    } else if (call("DTOS", inner)) {
        t.field = fieldOf(ident(inner));
        if (t.field >= 0 && visible[static_cast<std::size_t>(t.field)].type == 'D') t.form = TagState::Form::Dtos;
    } else if (call("STR", inner)) {
        std::vector<std::string> parts;
        std::size_t from = 0;
        // The arguments are split at commas. Example: "AMT,8,2" gives parts AMT, 8 and 2, so
        // strLen is 8 and strDec 2. Lengths and decimals must be one to three digits; omitted ones
        // default to 10 and 0.
        for (std::size_t c; (c = inner.find(',', from)) != std::string::npos; from = c + 1) parts.push_back(inner.substr(from, c - from));
        parts.push_back(inner.substr(from));
        bool ok = parts.size() <= 3 && (parts.size() < 2 || digits(parts[1])) && (parts.size() < 3 || digits(parts[2]));
        t.field = ok ? fieldOf(ident(parts[0])) : -1;
        t.strLen = parts.size() > 1 && ok ? std::stoi(parts[1]) : 10;
        t.strDec = parts.size() > 2 && ok ? std::stoi(parts[2]) : 0;
        if (t.field >= 0 && std::string("NFIBY").find(visible[static_cast<std::size_t>(t.field)].type) != std::string::npos)
            t.form = TagState::Form::Str;
    }
    // Bare keys are only used on character, numeric, float, date and integer fields. A bare
    // logical or memo key leaves the form None.
    if (t.form == TagState::Form::Bare) {
        char ty = visible[static_cast<std::size_t>(t.field)].type;
        if (std::string("CNFDI").find(ty) == std::string::npos) t.form = TagState::Form::None;
    }
}

namespace {

// The tag directory of a CDX: (tag name, header offset) in directory order.
std::vector<std::pair<std::string, std::uint32_t>> readDirectory(cdx::Pages& pages, const fs::path& file) {
    // The directory is itself a tag at offset 0: its keys are tag names and its record numbers are
    // the offsets of the tag headers. A file shorter than 1024 bytes plus one page cannot hold it.
    const std::string fname = file.filename().string();
    const std::uint64_t size = pages.file().size();
    if (size < 1024 + cdx::kPage)
        throw Error(file, "O índice " + fname + " está truncado ou vazio. Reindexe a tabela.");
    std::vector<std::pair<std::string, std::uint32_t>> dir;
    // The structural header, the directory's root and, as a file is usually
    // written, the first tag's header open the file: one read.
    pages.prefetch(0, 5);
    cdx::TagHeader d = cdx::readTagHeader(pages, 0);
    cdx::Tree tree(pages, d, ' ', fname);
    tree.walk("", 0, [&](const cdx::Entry& e) {
        dir.emplace_back(upper(rtrim(e.key)), e.recno);
        return true;
    });
    // Each header offset must be page-aligned, with 1024 bytes of header inside the file, before
    // anyone reads the header there.
    for (auto& [tname, off] : dir) {
        if (off % cdx::kPage != 0 || static_cast<std::uint64_t>(off) + 1024 > size)
            throw Error(file, "O índice " + fname + " está danificado: a tag " + tname +
                                  " aponta para fora do arquivo. Reindexe a tabela.");
    }
    return dir;
}

// What identifies the file's tags: each directory entry with its header's
// key length, options, order and expressions.
std::string shapeOf(cdx::Pages& pages, const std::vector<std::pair<std::string, std::uint32_t>>& dir) {
    // One header is read per tag. Each tag contributes its name, offset, key length, options,
    // direction, key and FOR, separated by 0x01 and closed by 0x02. Equal strings mean no tag
    // moved, appeared, vanished or was redefined.
    std::string out;
    for (const auto& [tname, off] : dir) {
        cdx::TagHeader h = cdx::readTagHeader(pages, off);
        out += tname + '\x01' + std::to_string(off) + '\x01' + std::to_string(h.keyLen) + '\x01' +
               std::to_string(h.options) + (h.descending ? "D" : "A") + h.keyExpr + '\x01' + h.forExpr + '\x02';
    }
    return out;
}

}  // namespace

void Table::Impl::loadTags(std::size_t ci) {
    // The cache is checked against the file under the shared lock before any page is used. The
    // lock is released whether loading succeeds or throws.
    CdxState& c = cdxs[ci];
    lockIndex(c, false);
    try {
        c.cache.check(c.file);
        cdx::Pages pages(c.file, &c.cache);
        loadTagsFrom(ci, pages);
    } catch (...) {
        c.file.unlock(cdx::kLockOffset, 1);
        throw;
    }
    c.file.unlock(cdx::kLockOffset, 1);
}

bool Table::Impl::indexChanged(std::size_t ci) {
    CdxState& c = cdxs[ci];
    // The caller holds the index lock. An unchanged stamp answers at once with no page read.
    const cdx::Stamp now = c.cache.check(c.file);
    if (now == c.seen) return false;
    cdx::Pages pages(c.file, &c.cache);
    if (pages.file().size() < 1024 + cdx::kPage) return true;
    // The same shape means another program wrote only keys, not the tags: the new stamp is
    // accepted as seen and the loaded offsets keep serving.
    if (shapeOf(pages, readDirectory(pages, c.path)) != c.shape) return true;
    // Written by another program, its tags where they were.
    c.seen = now;
    return false;
}

void Table::Impl::reloadTagsFrom(std::size_t ci, cdx::Pages& pages) {
    // Tags of other CDXs keep their order and this CDX's tags are appended at the end. References
    // into tags, such as those tagNamed returns, are invalidated by the erase.
    tags.erase(std::remove_if(tags.begin(), tags.end(), [&](const TagState& t) { return t.cdx == ci; }), tags.end());
    loadTagsFrom(ci, pages);
}

void Table::Impl::refreshIndexes() {
    // Each CDX is checked under its shared lock. Only one that another program rebuilt has its
    // tags reloaded, from the pages read under that same lock.
    for (std::size_t ci = 0; ci < cdxs.size(); ++ci) {
        CdxState& c = cdxs[ci];
        lockIndex(c, false);
        try {
            if (indexChanged(ci)) {
                cdx::Pages pages(c.file, &c.cache);
                reloadTagsFrom(ci, pages);
            }
        } catch (...) {
            c.file.unlock(cdx::kLockOffset, 1);
            throw;
        }
        c.file.unlock(cdx::kLockOffset, 1);
    }
}

std::uint32_t Table::Impl::tagOffset(const TagState& t, cdx::Pages& pages) const {
    const CdxState& c = cdxs[t.cdx];
    // The tags were loaded from (or checked against) the file the cache
    // holds: the offset loaded still holds.
    if (c.seen == c.cache.stamp()) return t.hdr.offset;
    // A tag found under its name is accepted at its new offset only if its key, FOR, key length
    // and direction are still those loaded. The first entry with the name decides.
    for (const auto& [tname, off] : readDirectory(pages, c.path)) {
        if (tname != t.info.name) continue;
        cdx::TagHeader h = cdx::readTagHeader(pages, off);
        if (rtrim(h.keyExpr) == t.info.key && rtrim(h.forExpr) == t.info.forExpr && h.keyLen == t.hdr.keyLen &&
            h.descending == t.info.descending)
            return off;
        break;
    }
    throw Error(c.path, "O índice " + c.path.filename().string() + " da tabela " + name + " foi refeito por outro programa e a tag " +
                            t.info.name + " mudou ou não existe mais. Feche a tabela e abra de novo.");
}

void Table::Impl::wroteIndex(std::size_t ci) {
    CdxState& c = cdxs[ci];
    // After this handle's own write, the cache takes its pages as the file's content and seen
    // follows the new stamp. The write then does not look like another program's change.
    c.cache.rewritten(c.file);
    c.seen = c.cache.stamp();
}

void Table::Impl::loadTagsFrom(std::size_t ci, cdx::Pages& pages) {
    CdxState& c = cdxs[ci];
    const std::string fname = c.path.filename().string();
    {
        // The shape and seen are set from the same pages as the tags, so later comparisons refer
        // to exactly this file state.
        auto dir = readDirectory(pages, c.path);
        c.shape = shapeOf(pages, dir);
        c.seen = c.cache.stamp();
        for (auto& [tname, off] : dir) {
            TagState t;
            t.hdr = cdx::readTagHeader(pages, off);
            t.hdr.name = tname;
            t.cdx = ci;
            t.info.name = tname;
            t.info.key = rtrim(t.hdr.keyExpr);
            t.info.forExpr = rtrim(t.hdr.forExpr);
            t.info.descending = t.hdr.descending;
            t.info.unique = (t.hdr.options & cdx::OptUnique) != 0;
            t.info.candidate = (t.hdr.options & cdx::OptCandidate) != 0;
            t.info.keyLength = t.hdr.keyLen;
            t.info.file = c.path;
            try {
                // Key and FOR are parsed against the visible fields' metadata. A parse failure
                // still lists the tag, with unsupported set, keyType 'C' and no key, which seekAll
                // refuses.
                t.key = expr::Expr::parse(t.info.key, metas);
                if (!t.info.forExpr.empty()) t.forE = expr::Expr::parse(t.info.forExpr, metas);
                int bf = t.key->bareField();
                char ft = bf >= 0 ? visible[static_cast<std::size_t>(bf)].type : 0;
                // expect is the fixed key length of the type, or 0 for character keys, whose
                // length depends on the expression.
                std::size_t expect = 8;
                switch (t.key->type()) {
                    case expr::Type::Str: t.info.keyType = 'C'; expect = 0; break;
                    case expr::Type::Num:
                        // Numeric keys on a bare integer field are 4-byte 'I' keys, a bare
                        // currency field gives 'Y', and any other number is an 8-byte 'N' key.
                        t.info.keyType = ft == 'I' ? 'I' : (ft == 'Y' ? 'Y' : 'N');
                        expect = ft == 'I' ? 4 : 8;
                        break;
                    case expr::Type::Date: t.info.keyType = 'D'; break;
                    case expr::Type::DateTime: t.info.keyType = 'T'; break;
                    case expr::Type::Bool: t.info.keyType = 'L'; expect = 1; break;
                }
                // Character keys are padded with blanks and the others with zero bytes; the pad is
                // handed to cdx::Tree.
                t.pad = t.info.keyType == 'C' ? ' ' : 0;
                // The first matching reason is recorded: a currency key, a FOR that is not
                // logical, a character key wider than kMaxKey, or a fixed-size key whose header
                // length differs from expect. The last is a character key stored at exactly twice
                // its expression width, e.g. width 20 with key length 40. Any reason leaves
                // exact() false.
                if (t.info.keyType == 'Y') {
                    t.info.unsupported = "chave de tipo moeda";
                } else if (t.forE && t.forE->type() != expr::Type::Bool) {
                    t.info.unsupported = "a condição FOR não é lógica";
                } else if (expect == 0 && t.key->width() > kMaxKey) {
                    t.info.unsupported = "chave de " + std::to_string(t.key->width()) + " bytes; o formato admite até " +
                                         std::to_string(kMaxKey);
                } else if (expect != 0 && expect != t.hdr.keyLen) {
                    t.info.unsupported = "tamanho de chave " + std::to_string(t.hdr.keyLen) +
                                         " diferente do esperado (ordenação diferente de MACHINE?)";
                } else if (expect == 0 && t.key->width() >= 0 && t.key->width() != t.hdr.keyLen &&
                           t.key->width() * 2 == t.hdr.keyLen) {
                    t.info.unsupported = "chave com ordenação diferente de MACHINE";
                }
            } catch (const expr::ParseError& e) {
                t.info.unsupported = e.what();
                t.info.keyType = 'C';
            }
            classify(t);
            tags.push_back(std::move(t));
        }
    }
}

// ================================================================ writing

void Table::Impl::lockOrWait(platform::File& f, std::uint64_t off, std::uint64_t len, bool exclusive,
                             const std::string& busy, std::uint32_t recno) {
    // After the first try, it sleeps in steps of wait.step, through wait.sleep when one is set,
    // and tries after each step. Example: total 1000 ms and step 300 ms sleep 300, 300, 300 and
    // 100. With a total of zero only the first try is made, then LockedError.
    if (f.tryLock(off, len, exclusive)) return;
    auto waited = std::chrono::milliseconds(0);
    while (waited < wait.total) {
        auto step = std::min(wait.step, wait.total - waited);
        if (wait.sleep) wait.sleep(step);
        else std::this_thread::sleep_for(step);
        waited += step;
        if (f.tryLock(off, len, exclusive)) return;
    }
    throw LockedError(f.path(), busy, recno);
}

std::uint64_t Table::Impl::recordLockOffset(std::uint32_t recno) const {
    // When a CDX is open, bit 0 of the table flags is set, or the version is a VFP one, each
    // record locks one byte below a fixed base (record 1 at 0x7FFFFFFD, counting down). Otherwise
    // the lock byte is a fixed base plus the record's file offset.
    if (!cdxs.empty() || (tableFlags & 0x01) || isVfp(version)) return 0x7FFFFFFEull - recno;
    return 0x40000000ull + headerLen + static_cast<std::uint64_t>(recno - 1) * recLen;
}

void Table::Impl::requireWritable() const {
    // Read-only mode is reported first. For a damaged table, only the first damage message found
    // at open is quoted.
    if (mode != OpenMode::ReadWrite)
        throw Error(path, "A tabela " + name + " foi aberta somente para leitura.");
    if (!damage.empty())
        throw Error(path, "A tabela " + name + " não será alterada porque está danificada: " + damage.front());
}

std::string Table::Impl::fieldError(std::size_t field, const std::string& what) const {
    // Error text names the field by its short descriptor name and gives the table name.
    return "Campo " + visible[field].name + " da tabela " + name + ": " + what;
}

void Table::Impl::blankRecord(std::string& rec) const {
    // The deletion byte stays blank (live), text and numeric fields are blank, and binary types
    // and 4-byte memo pointers are zero. Every null and varlength bit is then set, so a nullable
    // field reads as null and a V field with length byte 0 reads as empty.
    rec.assign(recLen, ' ');
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const Field& f = visible[i];
        auto* p = reinterpret_cast<unsigned char*>(rec.data()) + f.offset;
        bool binaryBlank = std::string("IBTYQV").find(f.type) != std::string::npos ||
                           (memoType(f.type) && f.length == 4);
        if (binaryBlank) std::memset(p, 0, static_cast<std::size_t>(f.length));
    }
    if (nullFlagsOffset >= 0) {
        auto* nf = reinterpret_cast<unsigned char*>(rec.data()) + nullFlagsOffset;
        std::memset(nf, 0, static_cast<std::size_t>(nullFlagsLen));
        for (std::size_t i = 0; i < visible.size(); ++i) {
            for (int bit : {nullBit[i], varBit[i]})
                if (bit >= 0) nf[bit / 8] = static_cast<unsigned char>(nf[bit / 8] | (1u << (bit % 8)));
        }
    }
}

std::uint32_t Table::Impl::writeMemo(const std::string& data, bool text) {
    if (!memo) throw Error(path, "A tabela " + name + " não tem arquivo de memo.");
    // Text is converted from UTF-8 to the table's code page before it is stored; binary data is
    // stored as given.
    std::string bytes = text ? cp.fromUtf8(data) : data;
    platform::File& m = *memo;
    unsigned char h[8] = {};
    m.readAt(0, h, 8);
    std::uint32_t next;
    std::string block;
    // FPT blocks start with a big-endian type (1 for text, 0 for binary) and the data length.
    // dBase IV blocks start with a marker and a little-endian length that counts the 8 header
    // bytes. dBase III memos are text followed by two 0x1A bytes.
    if (memoKind == MemoKind::Fpt) {
        next = be32(h);
        block.resize(8);
        putBe32(reinterpret_cast<unsigned char*>(block.data()), text ? 1 : 0);
        putBe32(reinterpret_cast<unsigned char*>(block.data()) + 4, static_cast<std::uint32_t>(bytes.size()));
        block += bytes;
    } else if (memoKind == MemoKind::Dbt4) {
        next = le32(h);
        block.resize(8);
        auto* b = reinterpret_cast<unsigned char*>(block.data());
        b[0] = 0xFF; b[1] = 0xFF; b[2] = 0x08; b[3] = 0x00;
        putLe32(b + 4, static_cast<std::uint32_t>(bytes.size() + 8));
        block += bytes;
    } else {
        next = le32(h);
        block = bytes + "\x1A\x1A";
    }
    // A new memo goes at the end of the file. A header whose next free block
    // points anywhere else (behind the end, or far past it after damage) is
    // not followed: past the end it would leave a hole of any size.
    std::uint64_t sizeBlocks = (m.size() + memoBlock - 1) / memoBlock;
    // Block numbers must fit the 32-bit pointer that the header and the record store.
    if (sizeBlocks > 0xFFFFFFFFull) throw Error(path, "O arquivo de memo de " + name + " passou do tamanho que o formato permite.");
    next = static_cast<std::uint32_t>(sizeBlocks);
    std::size_t blocks = (block.size() + memoBlock - 1) / memoBlock;
    block.resize(blocks * memoBlock, '\0');
    m.writeAt(static_cast<std::uint64_t>(next) * memoBlock, block.data(), block.size());
    unsigned char nh[4];
    auto newNext = static_cast<std::uint32_t>(next + blocks);
    if (memoKind == MemoKind::Fpt) putBe32(nh, newNext);
    else putLe32(nh, newNext);
    // Both layouts keep the next free block in the file's first 4 bytes, big-endian for FPT and
    // little-endian otherwise.
    m.writeAt(0, nh, 4);
    return next;
}

// Writes a value into the field's bytes of rec and updates its null and varlength bits. It sets
// memoWrite when a memo block was appended.
void Table::Impl::encode(std::size_t i, const Valor& v, unsigned char* rec, bool& memoWrite) {
    const Field& f = visible[i];
    unsigned char* p = rec + f.offset;
    const auto len = static_cast<std::size_t>(f.length);
    const auto& var = v.variante();
    auto setBit = [&](int bit, bool on) {
        if (bit < 0 || nullFlagsOffset < 0) return;
        unsigned char& b = rec[nullFlagsOffset + bit / 8];
        if (on) b = static_cast<unsigned char>(b | (1u << (bit % 8)));
        else b = static_cast<unsigned char>(b & ~(1u << (bit % 8)));
    };
    // Any non-null write clears the null bit first. A null value sets it again below, on fields
    // that have one.
    setBit(nullBit[i], false);
    // A null value takes the field's blank bytes from blankRecord. A field without a null bit thus
    // stores its blank value, and a V field gets length byte 0 with its varlength bit set.
    if (v.nulo()) {
        std::string blank;
        blankRecord(blank);
        std::memcpy(p, blank.data() + f.offset, len);
        if (nullBit[i] >= 0) setBit(nullBit[i], true);
        if (varBit[i] >= 0) {
            setBit(varBit[i], true);
            p[len - 1] = 0;
        }
        return;
    }
    // Numbers become decimal text (doubles with 15 significant digits), dates YYYYMMDD and bools T
    // or F. Any other type becomes an empty string.
    auto asText = [&]() -> std::string {
        if (auto* s = std::get_if<std::string>(&var)) return *s;
        if (auto* i64 = std::get_if<std::int64_t>(&var)) return std::to_string(*i64);
        if (auto* d = std::get_if<double>(&var)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15g", *d);
            return buf;
        }
        if (auto* dt = std::get_if<dados::Data>(&var)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", dt->ano, dt->mes, dt->dia);
            return buf;
        }
        if (auto* b = std::get_if<bool>(&var)) return *b ? "T" : "F";
        return "";
    };
    // Text must be a whole number after trimming blanks, and blank text is 0. Trailing characters,
    // dates and other types raise a field error quoting at most 60 bytes.
    auto asNumber = [&]() -> double {
        if (auto* d = std::get_if<double>(&var)) return *d;
        if (auto* i64 = std::get_if<std::int64_t>(&var)) return static_cast<double>(*i64);
        if (auto* b = std::get_if<bool>(&var)) return *b ? 1 : 0;
        if (auto* s = std::get_if<std::string>(&var)) {
            std::string t = rtrim(*s);
            std::size_t a = t.find_first_not_of(' ');
            if (a == std::string::npos) return 0;
            char* end = nullptr;
            double d = std::strtod(t.c_str() + a, &end);
            if (*end != 0) throw Error(path, fieldError(i, "o valor '" + cite(*s) + "' não é um número."));
            return d;
        }
        throw Error(path, fieldError(i, "o valor não é um número."));
    };
    switch (f.type) {
        case 'C': {
            std::string s = (f.flags & FieldBinary) ? asText() : cp.fromUtf8(asText());
            // Text longer than the field is cut to its width without an error; shorter text is
            // padded with blanks.
            s.resize(len, ' ');
            std::memcpy(p, s.data(), len);
            break;
        }
        case 'V':
        case 'Q': {
            std::string s = (f.type == 'Q' || (f.flags & FieldBinary)) ? asText() : cp.fromUtf8(asText());
            // Text longer than the field is cut. Shorter text puts its length in the last byte and
            // sets the varlength bit. Text filling the whole width clears the bit, so decode reads
            // all len bytes. Q pads with zeros and V with blanks.
            if (s.size() > len) s.resize(len);
            std::memset(p, f.type == 'Q' ? 0 : ' ', len);
            std::memcpy(p, s.data(), s.size());
            if (s.size() < len) {
                p[len - 1] = static_cast<unsigned char>(s.size());
                setBit(varBit[i], true);
            } else {
                setBit(varBit[i], false);
            }
            break;
        }
        case 'N':
        case 'F': {
            double d = asNumber();
            char buf[128];
            // The number is formatted right-aligned with the field's width and decimals. Example:
            // for N(5,2), 12.3 gives "12.30", which fits. 123.456 gives "123.46", which is 6
            // characters and is refused, as are infinities and NaN.
            std::snprintf(buf, sizeof buf, "%*.*f", f.length, f.decimals, d);
            std::string s = buf;
            if (s.size() > len || !std::isfinite(d)) {
                throw Error(path, fieldError(i, "o valor " + rtrim(s) + " não cabe no campo (" + std::to_string(f.length) +
                                                    "," + std::to_string(f.decimals) + ")."));
            }
            std::memcpy(p, s.data(), len);
            break;
        }
        case 'D': {
            int y = 0, m = 0, d = 0;
            if (auto* dt = std::get_if<dados::Data>(&var)) {
                y = dt->ano;
                m = dt->mes;
                d = dt->dia;
            } else {
                // Text must be blank or a form parseIsoDate accepts. A blank value stores eight
                // blanks, which decode reads as null.
                std::string s = rtrim(asText());
                if (!s.empty() && !parseIsoDate(s, y, m, d))
                    throw Error(path, fieldError(i, "data inválida '" + cite(s) + "'."));
            }
            if (y == 0) {
                std::memset(p, ' ', 8);
            } else {
                // Month, day and year ranges are checked, but not the day against its month.
                if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1 || y > 9999)
                    throw Error(path, fieldError(i, "data inválida."));
                char buf[16];
                std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
                std::memcpy(p, buf, 8);
            }
            break;
        }
        case 'L': {
            bool b;
            if (auto* bb = std::get_if<bool>(&var)) b = *bb;
            else {
                std::string s = upper(rtrim(asText()));
                // Only T, S, Y, 1, .T. and TRUE (any case, trailing blanks ignored) are true.
                // Anything else, including empty text, stores 'F'.
                b = s == "T" || s == "S" || s == "Y" || s == "1" || s == ".T." || s == "TRUE";
            }
            p[0] = b ? 'T' : 'F';
            break;
        }
        case 'I': {
            double d = asNumber();
            // The value must be integral and inside the signed 32-bit range before it is cast.
            if (d < -2147483648.0 || d > 2147483647.0 || d != std::floor(d))
                throw Error(path, fieldError(i, "o valor não é um inteiro de 32 bits."));
            auto v32 = static_cast<std::int32_t>(d);
            std::memcpy(p, &v32, 4);
            break;
        }
        case 'B': {
            double d = asNumber();
            std::memcpy(p, &d, 8);
            break;
        }
        case 'Y': {
            // Currency is scaled by 10000 and rounded to the nearest: 1.23456 stores 12346 and
            // reads back as 1.2346.
            auto v64 = static_cast<std::int64_t>(std::llround(asNumber() * 10000.0));
            std::memcpy(p, &v64, 8);
            break;
        }
        case 'T': {
            // Text is parsed as a date in its first ten characters and an optional "hh:mm:ss" from
            // character 11. Missing time parts stay 0, and hours are not range-checked. A Data
            // value arrives as YYYYMMDD, which parseIsoDate accepts. Empty text stores two zeros,
            // which decode reads as null.
            std::string s = rtrim(asText());
            std::int32_t jd = 0, ms = 0;
            if (!s.empty()) {
                int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
                if (!parseIsoDate(s.substr(0, 10), y, m, d)) throw Error(path, fieldError(i, "data e hora inválidas."));
                if (s.size() > 11) std::sscanf(s.c_str() + 11, "%d:%d:%d", &hh, &mi, &ss);
                jd = static_cast<std::int32_t>(expr::julianDay(y, m, d));
                ms = ((hh * 60 + mi) * 60 + ss) * 1000;
            }
            std::memcpy(p, &jd, 4);
            std::memcpy(p + 4, &ms, 4);
            break;
        }
        case 'M':
        case 'G':
        case 'W':
        case 'P': {
            std::string s = asText();
            std::uint32_t block = 0;
            // Empty text stores pointer 0, an empty memo. Any other text appends a new memo; the
            // blocks of the previous value are not reused.
            if (!s.empty()) {
                block = writeMemo(s, f.type == 'M' && !(f.flags & FieldBinary));
                memoWrite = true;
            }
            // A 4-byte pointer is stored as little-endian binary. A wider one is stored as
            // right-aligned decimal digits, and block 0 leaves the field all blanks.
            if (len == 4) {
                putLe32(p, block);
            } else {
                std::string t = block ? std::to_string(block) : std::string();
                t = std::string(len > t.size() ? len - t.size() : 0, ' ') + t;
                std::memcpy(p, t.data(), len);
            }
            break;
        }
        default:
            throw Error(path, fieldError(i, std::string("tipo '") + f.type + "' não pode ser gravado."));
    }
}

// ================================================================== Table

Table::Table(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// These are defined here, where Impl is a complete type, as std::unique_ptr requires for its
// destructor.
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;

namespace {

fs::path resolveTable(const fs::path& path) {
    std::error_code ec;
    // A path naming an existing file is used as it is. Otherwise the name is searched in its
    // directory, first with ".dbf" and in any case.
    if (fs::is_regular_file(path, ec)) return path;
    auto found = findFile(path.parent_path(), path.filename().string(), ".dbf");
    if (!found)
        throw Error(path, "A tabela " + upper(path.stem().string()) + " não foi encontrada (" + path.string() + ").");
    return *found;
}

// Companion file (memo or structural index) beside the table, any case.
fs::path companion(const fs::path& dbf, const std::string& ext) {
    // Example: for CLIENTES.DBF and ".cdx", any file named "clientes.cdx" in any case beside it is
    // found. An empty path means there is none.
    auto f = findFile(dbf.parent_path(), dbf.stem().string() + ext);
    return f ? *f : fs::path();
}

// Depth of database containers being opened for their long names. A
// container's own back-link is never followed: a table naming itself, or
// two tables naming each other, would otherwise open one another forever.
thread_local int openingContainer = 0;

void readDbcNames(Table::Impl& im, const fs::path& backlink) {
    // The container is a table whose rows name tables and their fields.
    struct Depth {
        // While the container opens, openingContainer is above zero, so Table::open does not
        // follow the container's own back-link. The destructor restores the count when this
        // function throws.
        Depth() { ++openingContainer; }
        ~Depth() { --openingContainer; }
    } depth;
    Table dbc = Table::open(backlink, OpenMode::ReadOnly);
    // A container without these four columns gives no names, and no error.
    for (const char* f : {"OBJECTID", "PARENTID", "OBJECTTYPE", "OBJECTNAME"})
        if (!dbc.fieldIndex(f)) return;
    const std::string me = lower(im.path.stem().string());
    std::int64_t tableId = -1;
    std::vector<std::string> names;
    const std::uint32_t n = dbc.recordCount();
    // Field rows are taken only after the Table row naming this table (stem compared in
    // lowercase), since tableId is -1 before it. Deleted rows are skipped.
    for (std::uint32_t r = 1; r <= n; ++r) {
        if (dbc.deleted(r)) continue;
        std::string t = rtrim(textOf(dbc.value(r, "OBJECTTYPE")));
        if (t == "Table" && lower(rtrim(textOf(dbc.value(r, "OBJECTNAME")))) == me) tableId = intOf(dbc.value(r, "OBJECTID"));
        else if (t == "Field" && tableId >= 0 && intOf(dbc.value(r, "PARENTID")) == tableId)
            names.push_back(upper(rtrim(textOf(dbc.value(r, "OBJECTNAME")))));
    }
    // Long names are assigned by position to the visible fields. Extra names, or extra fields, are
    // left as they are.
    for (std::size_t i = 0; i < names.size() && i < im.visible.size(); ++i) {
        im.visible[i].longName = names[i];
        im.metas[i].longName = names[i];
    }
}

}  // namespace

Table Table::open(const fs::path& requested, OpenMode mode) {
    auto im = std::make_unique<Impl>();
    // Opening is done in this order: resolve the path, read and check the header and field list,
    // size the record count, attach the memo file, read long names, then open the structural
    // index.
    im->path = resolveTable(requested);
    im->name = upper(im->path.stem().string());
    im->mode = mode;
    im->dbf = platform::File(im->path, mode == OpenMode::ReadWrite);
    const std::string& P = im->name;
    const std::uint64_t size = im->dbf.size();
    // The header is read with its field list in one go when it is short, as
    // it nearly always is.
    std::string inicio(static_cast<std::size_t>(std::min<std::uint64_t>(size, 4096)), '\0');
    inicio.resize(im->dbf.readAt(0, inicio.data(), inicio.size()));
    if (inicio.size() < 32)
        throw Error(im->path, "A tabela " + P + " está truncada: o cabeçalho está incompleto.");
    const auto* h = reinterpret_cast<const unsigned char*>(inicio.data());
    im->version = h[0];
    if (!knownVersion(im->version)) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02X", im->version);
        throw Error(im->path, "A tabela " + P + " tem uma versão de DBF não suportada (" + buf + ").");
    }
    // Header bytes 4–7 hold the record count, 8–9 the header length, 10–11 the record length, 28
    // the table flags and 29 the code page mark.
    std::uint32_t count = le32(h + 4);
    im->headerLen = static_cast<std::uint16_t>(h[8] | h[9] << 8);
    im->recLen = static_cast<std::uint16_t>(h[10] | h[11] << 8);
    im->tableFlags = h[28];
    im->cpMark = h[29];
    im->cp = CodePage(CodePage::fromMark(im->cpMark));
    // The header must hold at least its 32 fixed bytes plus a one-byte terminator, and must fit
    // inside the file.
    if (im->headerLen < 33 || im->recLen < 1 || im->headerLen > size)
        throw Error(im->path, "A tabela " + P + " está danificada: cabeçalho inválido.");

    std::string hdr = std::move(inicio);
    // When the first read was shorter than the header, the header is read again in full.
    if (hdr.size() >= im->headerLen) {
        hdr.resize(im->headerLen);
    } else {
        hdr.assign(im->headerLen, '\0');
        im->dbf.readAt(0, hdr.data(), im->headerLen);
    }
    // Byte 0 of each record is the deletion flag, so the first field starts at offset 1.
    int offset = 1;
    int nullBits = 0;
    bool terminated = false;
    std::vector<Field> all;
    // Descriptors are 32 bytes each, from byte 32 onward. Byte 0x0D ends the list. A descriptor
    // cut off by the end of the header stops the loop with terminated false, which is reported as
    // damage.
    for (std::size_t at = 32; at + 1 <= hdr.size(); at += 32) {
        if (static_cast<unsigned char>(hdr[at]) == 0x0D) {
            terminated = true;
            break;
        }
        if (at + 32 > hdr.size()) break;
        const auto* d = reinterpret_cast<const unsigned char*>(hdr.data() + at);
        Field f;
        // The name is up to 11 bytes, NUL-terminated and uppercased. The type is byte 11, the
        // length byte 16 and the decimals byte 17. Flags (byte 18) are read only for VFP versions.
        f.name = upper(std::string(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 11)));
        f.type = static_cast<char>(std::toupper(d[11]));
        f.length = d[16];
        f.decimals = d[17];
        f.flags = isVfp(im->version) ? d[18] : 0;
        if (f.type == 'C' && !isVfp(im->version)) {
            // Clipper-style long character fields keep the high byte in the decimals.
            f.length = d[16] | d[17] << 8;
            f.decimals = 0;
        }
        f.offset = offset;
        offset += f.length;
        if (std::string("CNFDLMIBTYVQG0WP@+O").find(f.type) == std::string::npos || f.type == '\0')
            throw Error(im->path, "A tabela " + P + " tem o campo " + f.name + " de tipo desconhecido '" +
                                      std::string(1, f.type) + "'.");
        all.push_back(f);
    }
    if (!terminated) throw Error(im->path, "A tabela " + P + " está danificada: a lista de campos não termina.");
    // The widths plus the deletion byte must add up to the record length, so the offsets computed
    // here match the file's records.
    if (offset != im->recLen)
        throw Error(im->path, "A tabela " + P + " está danificada: o tamanho do registro (" + std::to_string(im->recLen) +
                                  ") difere da soma dos campos (" + std::to_string(offset) + ").");
    const std::string file = im->path.filename().string();
    for (std::size_t di = 0; di < all.size(); ++di) {
        const Field& f = all[di];
        // Fields read with a fixed size must hold it, or reading them would
        // run into the next field or past the record.
        int need = 0;
        switch (f.type) {
            case 'I': need = 4; break;
            case 'B': case 'Y': case 'T': case 'D': need = 8; break;
            case 'L': case 'V': case 'Q': need = 1; break;
            default: break;
        }
        // Example: an 'I' field declared 2 bytes wide is refused, since decode would copy 4 bytes
        // from it.
        if (f.length < need)
            throw Error(im->path, "A tabela " + P + " (" + file + ") está danificada: o campo " + f.name + " de tipo " +
                                      std::string(1, f.type) + " tem " + std::to_string(f.length) +
                                      " byte(s), mas esse tipo precisa de " + std::to_string(need) +
                                      ". Recupere a tabela de uma cópia de segurança.");
        // The '0' field holds the null and varlength bits. It is kept out of visible; only its
        // offset and width are recorded.
        if (f.type == '0') {
            im->nullFlagsOffset = f.offset;
            im->nullFlagsLen = f.length;
            continue;
        }
        if (std::string("@+O").find(f.type) != std::string::npos)
            throw Error(im->path, "A tabela " + P + " tem o campo " + f.name + " de tipo não suportado '" +
                                      std::string(1, f.type) + "'.");
        // visible, descriptor, metas, varBit and nullBit grow together, so an index into one is an
        // index into all.
        im->visible.push_back(f);
        im->descriptor.push_back(static_cast<int>(di));
        expr::FieldMeta m{f.name, "", f.type, f.offset, f.length, f.decimals};
        im->metas.push_back(m);
        int vb = -1, nb = -1;
        // Bits are assigned in descriptor order: first a varlength bit for a V or Q field, then a
        // null bit if the field is nullable. Example: a nullable V field A and a nullable C field
        // B give A varlength 0, A null 1 and B null 2.
        if (isVfp(im->version)) {
            if (f.type == 'V' || f.type == 'Q') vb = nullBits++;
            if (f.flags & FieldNullable) nb = nullBits++;
        }
        im->varBit.push_back(vb);
        im->nullBit.push_back(nb);
    }
    if (im->nullFlagsOffset >= 0 && nullBits > im->nullFlagsLen * 8)
        throw Error(im->path, "A tabela " + P + " (" + file + ") está danificada: o campo _NullFlags tem " +
                                  std::to_string(im->nullFlagsLen) + " byte(s), mas os campos anuláveis e de tamanho variável precisam de " +
                                  std::to_string(nullBits) + " bits. Recupere a tabela de uma cópia de segurança.");
    // Without a flags field, no field has bits, whatever its flags say.
    if (im->nullFlagsOffset < 0) {
        std::fill(im->varBit.begin(), im->varBit.end(), -1);
        std::fill(im->nullBit.begin(), im->nullBit.end(), -1);
    }

    // Record count against the file size.
    std::uint64_t fits = size > im->headerLen ? (size - im->headerLen) / im->recLen : 0;
    im->recCount = count;
    if (fits < count) {
        im->damage.push_back("o cabeçalho indica " + std::to_string(count) + " registros, mas o arquivo contém " +
                             std::to_string(fits));
        im->recCount = static_cast<std::uint32_t>(fits);
    }

    // Memo file.
    bool hasMemo = std::any_of(im->visible.begin(), im->visible.end(), [](const Field& f) { return memoType(f.type); });
    if (hasMemo) {
        // FPT memos belong to VFP versions and 0xF5; the other versions use DBT.
        bool fpt = isVfp(im->version) || im->version == 0xF5;
        fs::path mp = companion(im->path, fpt ? ".fpt" : ".dbt");
        // A missing memo file is damage. Memo fields then read as null.
        if (mp.empty()) {
            im->damage.push_back("o arquivo de memo " + im->path.stem().string() + (fpt ? ".FPT" : ".DBT") +
                                 " não foi encontrado");
        } else {
            im->memo.emplace(mp, mode == OpenMode::ReadWrite);
            unsigned char mh[32] = {};
            im->memo->readAt(0, mh, 32);
            if (fpt) {
                im->memoKind = Impl::MemoKind::Fpt;
                // The FPT block size is big-endian in header bytes 6–7. The dBase IV size is
                // little-endian in bytes 20–21. Zero falls back to 512.
                im->memoBlock = static_cast<std::uint32_t>(mh[6] << 8 | mh[7]);
                if (im->memoBlock == 0) im->memoBlock = 512;  // FoxPro's old default
            } else if (im->version == 0x8B) {
                im->memoKind = Impl::MemoKind::Dbt4;
                im->memoBlock = static_cast<std::uint32_t>(mh[20] | mh[21] << 8);
                if (im->memoBlock == 0) im->memoBlock = 512;
            } else {
                im->memoKind = Impl::MemoKind::Dbt3;
                im->memoBlock = 512;
            }
        }
    }

    // Database container: long field names.
    if (isVfp(im->version) && im->headerLen >= 263 + 32 && openingContainer == 0) {
        std::string back = hdr.substr(hdr.size() - 263);
        back = back.substr(0, back.find('\0'));
        if (!back.empty()) {
            std::replace(back.begin(), back.end(), '\\', '/');
            fs::path bp = fs::path(back);
            auto dbc = findFile(im->path.parent_path(), bp.filename().string());
            if (dbc) {
                try {
                    readDbcNames(*im, *dbc);
                } catch (const Error&) {
                    // without the container, tags with long names stay unsupported
                }
            }
        }
    }

    // The Table is built first so that openIndex can add the structural CDX through it.
    Table t(std::move(im));
    // Structural CDX.
    fs::path cdxPath = companion(t.impl_->path, ".cdx");
    if (!cdxPath.empty()) {
        // A damaged index leaves the rows readable; writes are refused.
        try {
            t.openIndex(cdxPath);
            t.impl_->cdxs.back().structural = true;
        } catch (const LockedError&) {
            throw;
        } catch (const Error& e) {
            t.impl_->damage.push_back(e.what());
        }
    } else if (t.impl_->tableFlags & 0x01) {
        t.impl_->damage.push_back("o índice estrutural " + t.impl_->path.stem().string() + ".CDX não foi encontrado");
    }
    // Setting headerCount to the count read at open makes refreshCount keep the clamped recCount
    // until the header's count changes.
    t.impl_->headerCount = count;
    t.impl_->openedAt = std::chrono::steady_clock::now();
    t.impl_->writesAtOpen = platform::File::writesInProcess();
    // These three values let the first statement within kFreshWindow skip rechecking what open
    // just read.
    t.impl_->freshFromOpen = true;
    return t;
}

void Table::openIndex(const fs::path& cdxPath) {
    fs::path p = cdxPath;
    std::error_code ec;
    // A name that is not an existing file is searched in its own directory, or beside the table
    // when it has none, with ".cdx" and in any case.
    if (!fs::is_regular_file(p, ec)) {
        auto f = findFile(p.parent_path().empty() ? impl_->path.parent_path() : p.parent_path(), p.filename().string(),
                          ".cdx");
        if (!f) throw Error(cdxPath, "O índice " + cdxPath.filename().string() + " da tabela " + impl_->name +
                                         " não foi encontrado.");
        p = *f;
    }
    CdxState c;
    c.path = p;
    c.file = platform::File(p, impl_->mode == OpenMode::ReadWrite);
    impl_->cdxs.push_back(std::move(c));
    std::size_t before = impl_->tags.size();
    // On failure, the tags this CDX added and its CdxState are both removed, so no half-loaded
    // index remains.
    try {
        impl_->loadTags(impl_->cdxs.size() - 1);
    } catch (...) {
        impl_->tags.resize(before);
        impl_->cdxs.pop_back();
        throw;
    }
}

const fs::path& Table::path() const { return impl_->path; }
const std::string& Table::name() const { return impl_->name; }
Version Table::version() const { return static_cast<Version>(impl_->version); }
std::uint8_t Table::codePageMark() const { return impl_->cpMark; }
int Table::codePage() const { return impl_->cp.number(); }
const std::vector<Field>& Table::fields() const { return impl_->visible; }

// Both the short name and the long container name match, in any case; the first field matching
// wins.
std::optional<std::size_t> Table::fieldIndex(const std::string& n) const {
    std::string u = upper(n);
    for (std::size_t i = 0; i < impl_->visible.size(); ++i)
        if (impl_->visible[i].name == u || (!impl_->visible[i].longName.empty() && impl_->visible[i].longName == u))
            return i;
    return std::nullopt;
}

// The count is refreshed from the header on every call, picking up records another program
// appended.
std::uint32_t Table::recordCount() const {
    impl_->refreshCount();
    return impl_->recCount;
}

bool Table::deleted(std::uint32_t recno) const {
    std::string buf;
    impl_->readRaw(recno, buf);
    // A '*' in the first byte marks the record deleted.
    return buf[0] == '*';
}

// Deleted records are read like any other; readRaw throws for numbers outside 1..recCount.
Row Table::read(std::uint32_t recno) const {
    std::string buf;
    impl_->readRaw(recno, buf);
    Row r;
    r.reserve(impl_->visible.size());
    const auto* rec = reinterpret_cast<const unsigned char*>(buf.data());
    for (std::size_t i = 0; i < impl_->visible.size(); ++i) r.push_back(impl_->decode(i, rec));
    return r;
}

Valor Table::value(std::uint32_t recno, const std::string& field) const {
    auto i = fieldIndex(field);
    // An unknown field is an error. Only that one field is decoded from the record.
    if (!i) throw Error(impl_->path, "A tabela " + impl_->name + " não tem o campo " + upper(field) + ".");
    std::string buf;
    impl_->readRaw(recno, buf);
    return impl_->decode(*i, reinterpret_cast<const unsigned char*>(buf.data()));
}

// Deleted records are skipped, and fn returning false stops the scan. The same Row object is
// overwritten for every record, so fn must copy whatever it keeps.
void Table::scan(const std::function<bool(std::uint32_t, const Row&)>& fn) const {
    impl_->refreshCount();
    const std::uint32_t n = impl_->recCount;
    const std::size_t rl = impl_->recLen;
    // Records are read in chunks of about 1 MiB: with 100-byte records, per is 10485 records a
    // read. One record a read is the minimum, for records over 1 MiB.
    const std::size_t per = std::max<std::size_t>(1, (1u << 20) / rl);
    std::string chunk;
    Row row(impl_->visible.size());
    for (std::uint32_t first = 1; first <= n; first += static_cast<std::uint32_t>(per)) {
        std::uint32_t cnt = static_cast<std::uint32_t>(std::min<std::uint64_t>(per, n - first + 1));
        chunk.resize(cnt * rl);
        std::size_t got = impl_->dbf.readAt(impl_->recordOffset(first), chunk.data(), chunk.size());
        // When the file ended early, only the whole records actually read are decoded.
        if (got < chunk.size()) cnt = static_cast<std::uint32_t>(got / rl);
        for (std::uint32_t k = 0; k < cnt; ++k) {
            const auto* rec = reinterpret_cast<const unsigned char*>(chunk.data() + k * rl);
            if (rec[0] == '*') continue;
            for (std::size_t i = 0; i < row.size(); ++i) row[i] = impl_->decode(i, rec);
            if (!fn(first + k, row)) return;
        }
        if (got < cnt * rl) return;
    }
}

std::vector<TagInfo> Table::tags() const {
    std::vector<TagInfo> out;
    // Copies of each tag's TagInfo, in the order the tags were loaded.
    for (const auto& t : impl_->tags) out.push_back(t.info);
    return out;
}

std::optional<TagInfo> Table::tag(const std::string& n) const {
    std::string u = upper(n);
    for (const auto& t : impl_->tags)
        if (t.info.name == u) return t.info;
    return std::nullopt;
}

std::vector<std::uint32_t> Table::seekAll(const std::string& tagName, const Valor& key, SeekMode mode) const {
    const TagState& t = impl_->tagNamed(tagName);
    // Only a tag whose key expression failed to parse is refused here.
    if (!t.key && !t.info.unsupported.empty())
        throw Error(impl_->path, "O índice " + t.info.name + " da tabela " + impl_->name +
                                     " não pode ser pesquisado: " + t.info.unsupported);
    bool exact = mode == SeekMode::Exact;
    auto k = impl_->searchKey(t, key, exact);
    // A value no key of the tag can hold finds no rows; this is not an error.
    if (!k) return {};
    const std::string kk = *k;
    // The walk starts at the key, and entries come in key order, so the first mismatch ends it.
    // Example: a prefix search "AB" takes "ABC" and "ABD" and stops at "AC".
    auto recs = impl_->collect(t, kk, false, [&](const std::string& e) {
        bool match = exact ? e == kk : e.compare(0, kk.size(), kk) == 0;
        return match ? 0 : 1;
    });
    // Descending tags are walked forward and their record numbers reversed afterwards.
    if (t.info.descending) std::reverse(recs.begin(), recs.end());
    impl_->refreshCount();
    std::vector<std::uint32_t> live;
    std::string buf;
    for (auto r : recs) {
        // Record numbers outside the current count are dropped. Each remaining record's deletion
        // byte is read directly, and deleted records are dropped too.
        if (r < 1 || r > impl_->recCount) continue;
        unsigned char flag = 0;
        impl_->dbf.readAt(impl_->recordOffset(r), &flag, 1);
        if (flag != '*') live.push_back(r);
    }
    return live;
}

std::optional<std::uint32_t> Table::seek(const std::string& tagName, const Valor& key, SeekMode mode) const {
    auto all = seekAll(tagName, key, mode);
    // The first of seekAll's results in tag order, or none.
    if (all.empty()) return std::nullopt;
    return all.front();
}

void Table::scanTag(const std::string& tagName, const std::function<bool(std::uint32_t)>& fn,
                    const std::optional<Valor>& from) const {
    const TagState& t = impl_->tagNamed(tagName);
    std::optional<std::string> start;
    if (from) {
        // The start value is converted as a prefix key. A value that cannot be a key of the tag is
        // an error here, unlike in seekAll.
        start = impl_->searchKey(t, *from, false);
        if (!start) throw Error(impl_->path, "Valor inicial inválido para o índice " + t.info.name + ".");
    }
    // Descending tags are walked backward. Records out of range or deleted are skipped, and fn
    // returning false stops the walk.
    auto recs = impl_->collect(t, start, t.info.descending, nullptr);
    impl_->refreshCount();
    for (auto r : recs) {
        if (r < 1 || r > impl_->recCount) continue;
        unsigned char flag = 0;
        impl_->dbf.readAt(impl_->recordOffset(r), &flag, 1);
        if (flag == '*') continue;
        if (!fn(r)) return;
    }
}

namespace {
// Numbers compare within 1e-9, and strings compare ignoring trailing blanks. Null equals a blank
// string. A number equals a string strtod reads as the same number, but never a blank one.
// Example: 5 equals "5.0", while 0 does not equal "".
bool sameValue(const Valor& a, const Valor& b) {
    const auto& va = a.variante();
    const auto& vb = b.variante();
    auto num = [](const Valor::Variante& v, double& d) {
        if (auto* x = std::get_if<double>(&v)) { d = *x; return true; }
        if (auto* x = std::get_if<std::int64_t>(&v)) { d = static_cast<double>(*x); return true; }
        return false;
    };
    double da, db;
    if (num(va, da) && num(vb, db)) return std::fabs(da - db) < 1e-9;
    auto* sa = std::get_if<std::string>(&va);
    auto* sb = std::get_if<std::string>(&vb);
    if (sa && sb) return rtrim(*sa) == rtrim(*sb);
    if (a.nulo() && sb) return rtrim(*sb).empty();
    if (b.nulo() && sa) return rtrim(*sa).empty();
    if (num(va, da) && sb) return std::fabs(da - std::strtod(sb->c_str(), nullptr)) < 1e-9 && !rtrim(*sb).empty();
    return va == vb;
}
}  // namespace

std::optional<std::uint32_t> Table::locate(const Changes& fv) const {
    // An empty set of conditions finds nothing, and an unknown field name throws.
    if (fv.empty()) return std::nullopt;
    std::vector<std::pair<std::size_t, Valor>> want;
    for (const auto& [n, v] : fv) {
        auto i = fieldIndex(n);
        if (!i) throw Error(impl_->path, "A tabela " + impl_->name + " não tem o campo " + upper(n) + ".");
        want.emplace_back(*i, v);
    }
    auto matches = [&](std::uint32_t r) {
        std::string buf;
        impl_->readRaw(r, buf);
        const auto* rec = reinterpret_cast<const unsigned char*>(buf.data());
        if (rec[0] == '*') return false;
        for (const auto& [i, v] : want)
            if (!sameValue(impl_->decode(i, rec), v)) return false;
        return true;
    };
    // A tag whose key reads only the fields looked for: build the key from
    // a record holding those values and seek it.
    std::set<int> given;
    for (const auto& [i, v] : want) given.insert(static_cast<int>(i));
    for (const auto& t : impl_->tags) {
        // A tag is usable when it is exact, not unique, reads at least one field, and has no FOR
        // or only !DELETED(). Every field its key reads must be among those given.
        if (!t.key || !t.exact() || t.info.unique || t.key->fields().empty()) continue;
        if (!t.info.forExpr.empty()) {
            std::string f = upper(t.info.forExpr);
            f.erase(std::remove(f.begin(), f.end(), ' '), f.end());
            if (f != "!DELETED()" && f != ".NOT.DELETED()") continue;
        }
        if (!std::includes(given.begin(), given.end(), t.key->fields().begin(), t.key->fields().end())) continue;
        std::string rec;
        // Given values for the key's fields are written into a blank record, and the tag's key is
        // computed from it. Fields outside the key keep their blank bytes, and the key cannot
        // depend on them.
        impl_->blankRecord(rec);
        bool memo = false, ok = true;
        for (const auto& [i, v] : want) {
            if (!t.key->fields().count(static_cast<int>(i))) continue;
            try {
                impl_->encode(i, v, reinterpret_cast<unsigned char*>(rec.data()), memo);
            } catch (const Error&) {
                ok = false;  // a value the field cannot hold matches no row
            }
        }
        // A value a key field cannot hold means no row can match, so the search ends without
        // scanning.
        if (!ok) return std::nullopt;
        auto key = impl_->keyFor(t, reinterpret_cast<const unsigned char*>(rec.data()));
        if (!key) continue;
        const std::string k = *key;
        auto recs = impl_->collect(t, k, false, [&](const std::string& e) { return e == k ? 0 : 1; });
        // Candidates are tried in record number order and checked against every given value, not
        // just the key fields. The lowest matching number is returned, as the scan below would
        // give.
        std::sort(recs.begin(), recs.end());
        impl_->refreshCount();
        for (auto r : recs)
            if (r >= 1 && r <= impl_->recCount && matches(r)) return r;
        return std::nullopt;
    }
    // Without a usable tag, the whole table is scanned in record order and the first live match is
    // taken.
    std::optional<std::uint32_t> found;
    scan([&](std::uint32_t r, const Row& row) {
        for (const auto& [i, v] : want)
            if (!sameValue(row[i], v)) return true;
        found = r;
        return false;
    });
    return found;
}

std::optional<std::string> Table::keyOf(const std::string& tagName, std::uint32_t recno) const {
    const TagState& t = impl_->tagNamed(tagName);
    // The key comes back in the tag's stored encoding (padded text, or encoded numbers). It is
    // none when the key did not parse or the FOR excludes the record.
    if (!t.key) return std::nullopt;
    std::string buf;
    impl_->readRaw(recno, buf);
    return impl_->keyFor(t, reinterpret_cast<const unsigned char*>(buf.data()));
}

// lockOrWait uses this policy for every lock it waits for, including the index locks.
void Table::setWaitPolicy(WaitPolicy p) { impl_->wait = std::move(p); }

std::uint64_t Table::indexPagesRead() const { return impl_->indexPagesRead(); }

}  // namespace rivazaza::xbase
