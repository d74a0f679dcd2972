#pragma once
// Test helpers for the xBase engine: scratch directories, fixture copies,
// running the independent readers, and a text form of values.

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>

#include "data/xbase/xbase.h"

namespace xbt {

namespace fs = std::filesystem;
using namespace rivazaza;

// Real tables and malformed ones, kept in the repository (tests/fixtures).
inline fs::path fixtures() { return fs::path(RIVAZAZA_SOURCE_DIR) / "tests" / "fixtures" / "xbase"; }
inline fs::path malformed() { return fs::path(RIVAZAZA_SOURCE_DIR) / "tests" / "fixtures" / "xbase-malformed"; }
inline fs::path testSource() { return fs::path(RIVAZAZA_SOURCE_DIR) / "tests" / "data" / "xbase"; }

// A fresh directory removed at the end of the test.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("rz-xbase-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path copy(const fs::path& from) const {
        fs::path to = path / from.filename();
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        return to;
    }
    // Copies every file of a fixture folder.
    void copyAll(const fs::path& dir) const {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) copy(e.path());
    }
};

// Runs a shell command; returns its standard output and sets `status`.
inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed: " + cmd);
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int rc = pclose(p);
    if (status) *status = WEXITSTATUS(rc);
    return out;
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

inline std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// The text form the comparison with the independent reader uses.
inline std::string text(const xbase::Valor& v, char type) {
    const auto& var = v.variante();
    std::string s;
    if (auto* str = std::get_if<std::string>(&var)) {
        s = *str;
        if (type == 'M') {
            while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
        } else if (type == 'G' || type == 'Q' || type == 'W') {
            return hex(s);
        }
    } else if (auto* i = std::get_if<std::int64_t>(&var)) {
        return std::to_string(*i);
    } else if (auto* d = std::get_if<double>(&var)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", *d);
        return buf;
    } else if (auto* dt = std::get_if<dados::Data>(&var)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt->ano, dt->mes, dt->dia);
        return buf;
    } else if (auto* b = std::get_if<bool>(&var)) {
        return *b ? "true" : "false";
    }
    std::string out;
    // Bytes a code page leaves undefined read as C1 controls here and as
    // U+FFFD in the other reader.
    for (std::size_t k = 0; k + 1 < s.size(); ++k) {
        if (s[k] == '\xC2' && static_cast<unsigned char>(s[k + 1]) >= 0x80 && static_cast<unsigned char>(s[k + 1]) <= 0x9F)
            s.replace(k, 2, "\xEF\xBF\xBD");
    }
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// The engine's view of a table in the same line format as dbfread_dump.py.
inline std::string engineDump(const xbase::Table& t) {
    std::string out;
    const auto& f = t.fields();
    t.scan([&](std::uint32_t, const xbase::Row& row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) out += '\t';
            out += text(row[i], f[i].type);
        }
        out += '\n';
        return true;
    });
    return out;
}

inline std::string dbfreadDump(const fs::path& table, const std::string& encoding) {
    int rc = 0;
    std::string out = run("/usr/bin/python3 " + quote((testSource() / "dbfread_dump.py").string()) + " " +
                              quote(table.string()) + " " + encoding + " 2>&1",
                          &rc);
    if (rc != 0) throw std::runtime_error("dbfread failed: " + out);
    return out;
}

// Every (key, recno) of a tag as an independent reader (Perl XBase::Index)
// walks it: "hexkey recno" lines.
inline std::string perlTag(const fs::path& cdx, const std::string& tag) {
    std::string script =
        "my $i = XBase::Index->new(shift, tag => shift, type => 'C') or die XBase::Index->errstr;"
        "$i->prepare_select; while (my @d = $i->fetch) { print unpack('H*', $d[0]), ' ', $d[1], \"\\n\"; }";
    int rc = 0;
    std::string out = run("perl -MXBase::Index -e " + quote(script) + " " + quote(cdx.string()) + " " + quote(tag) + " 2>&1", &rc);
    if (rc != 0) throw std::runtime_error("XBase::Index failed: " + out);
    return out;
}

// The same lines built from the rows by the engine's key function: what a
// fresh index of the data holds, in index order.
inline std::string expectedTag(const xbase::Table& t, const std::string& tag) {
    auto info = t.tag(tag);
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
        auto k = t.keyOf(tag, r);
        if (!k) continue;
        std::string key = *k;
        // The other reader gives character keys without their trailing blanks.
        // The other reader gives keys without their trailing pad bytes.
        const char pad = info->keyType == 'C' ? ' ' : '\0';
        while (!key.empty() && key.back() == pad) key.pop_back();
        keys.emplace_back(key, r);
    }
    std::vector<std::pair<std::string, std::uint32_t>> sorted;
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
        auto k = t.keyOf(tag, r);
        if (k) sorted.emplace_back(*k, r);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    keys.clear();
    for (auto& [k, r] : sorted) {
        std::string key = k;
        // The other reader gives keys without their trailing pad bytes.
        const char pad = info->keyType == 'C' ? ' ' : '\0';
        while (!key.empty() && key.back() == pad) key.pop_back();
        keys.emplace_back(key, r);
    }
    std::string out;
    std::string prev;
    bool first = true;
    for (const auto& [k, r] : keys) {
        if ((info->unique || info->candidate) && !first && k == prev) continue;
        out += hex(k) + " " + std::to_string(r) + "\n";
        prev = k;
        first = false;
    }
    return out;
}

// A dump without its last column (dbfread misreads dBase IV memos: it reads
// 8 bytes past their stored length).
inline std::string dropLastColumn(const std::string& d) {
    std::string out;
    std::size_t at = 0;
    while (at < d.size()) {
        std::size_t nl = d.find('\n', at);
        if (nl == std::string::npos) nl = d.size();
        std::string line = d.substr(at, nl - at);
        out += line.substr(0, line.rfind('\t')) + "\n";
        at = nl + 1;
    }
    return out;
}

}  // namespace xbt
