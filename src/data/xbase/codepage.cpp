/*
 * Converts text between a table's single-byte code page and UTF-8. Each supported code page has a
 * table giving the character for bytes 0x80–0xFF, and bytes below 0x80 pass through unchanged. The
 * reverse map used by fromUtf8 is built from that table once per code page. It lives in a
 * process-wide map under a mutex, and every CodePage object keeps a pointer into it.
 */
#include "data/xbase/codepage.h"

#include "data/xbase/cptables.h"

#include <map>
#include <mutex>

namespace rivazaza::xbase {

namespace {
// Any number without its own table falls back to the 1252 table.
const std::uint16_t* tableFor(int cp) {
    using namespace cptables;
    switch (cp) {
        case 437: return cp437;
        case 737: return cp737;
        case 850: return cp850;
        case 852: return cp852;
        case 857: return cp857;
        case 861: return cp861;
        case 865: return cp865;
        case 866: return cp866;
        case 1250: return cp1250;
        case 1251: return cp1251;
        case 1253: return cp1253;
        case 1254: return cp1254;
        case 1257: return cp1257;
        default: return cp1252;
    }
}

// Table entries are 16-bit, so no more than three UTF-8 bytes are needed. For example, 0xE9
// becomes C3 A9.
void putUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
}  // namespace

CodePage::CodePage(int cp) : cp_(cp), table_(tableFor(cp)) {
    // An unknown number takes the number of the table it actually got, so number() reports 1252.
    if (table_ == cptables::cp1252 && cp != 1252) cp_ = 1252;
    static std::mutex mutex;
    static std::map<const std::uint16_t*, std::unordered_map<std::uint32_t, unsigned char>> reverses;
    std::lock_guard<std::mutex> guard(mutex);
    auto [it, novo] = reverses.try_emplace(table_);
    if (novo)
        for (int i = 0; i < 128; ++i) it->second.emplace(table_[i], static_cast<unsigned char>(0x80 + i));
    reverse_ = &it->second;
}

int CodePage::fromMark(std::uint8_t mark) {
    switch (mark) {
        case 0x01: return 437;
        case 0x02: return 850;
        case 0x03: return 1252;
        case 0x64: return 852;
        case 0x65: return 866;
        case 0x26: return 866;
        case 0x66: return 865;
        case 0x67: return 861;
        case 0x6A: return 737;
        case 0x6B: return 857;
        case 0xC8: return 1250;
        case 0xC9: return 1251;
        case 0xCA: return 1254;
        case 0xCB: return 1253;
        case 0xCC: return 1257;
        case 0x57: case 0x58: case 0x59: return 1252;
        default: return 1252;
    }
}

std::string CodePage::toUtf8(std::string_view bytes) const {
    bool ascii = true;
    // All-ASCII input is returned as a plain copy, with no table lookups.
    for (unsigned char b : bytes) ascii = ascii && b < 0x80;
    if (ascii) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        if (b < 0x80) out += static_cast<char>(b);
        else putUtf8(out, table_[b - 0x80]);
    }
    return out;
}

std::string CodePage::fromUtf8(std::string_view s) const {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t c = 0;
        std::size_t n = 1;
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
        else { out += '?'; ++i; continue; }
        // A sequence cut short at the end of the input yields one '?' and ends the conversion.
        if (i + n > s.size()) { out += '?'; break; }
        // Example: C3 A9 gives c = 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is then looked up
        // in the reverse map.
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        auto it = reverse_->find(c);
        out += it == reverse_->end() ? '?' : static_cast<char>(it->second);
    }
    return out;
}

}  // namespace rivazaza::xbase
