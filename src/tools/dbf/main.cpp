// rivazaza-dbf: looks at and repairs the company's xBase tables.
//
//   rivazaza-dbf info TABLE      version, code page, rows, fields, tags
//   rivazaza-dbf dump TABLE      live rows as CSV (UTF-8), header row first
//   rivazaza-dbf check TABLE     every tag against the rows; exit 1 on problems
//   rivazaza-dbf reindex TABLE   rebuilds every tag from the rows
//   rivazaza-dbf seek TABLE TAG VALUE   the live rows whose key is VALUE, as CSV

#include <cstdio>
#include <iostream>
#include <string>
#include <variant>

#include "data/xbase/xbase.h"

using namespace rivazaza;

namespace {

// Prints the two accepted command forms and returns 2. Main returns 2 for any malformed command
// line, 3 for runtime failures and 1 only for check problems.
int usage() {
    std::cerr << "uso: rivazaza-dbf info|dump|check|reindex TABELA\n"
                 "     rivazaza-dbf seek TABELA TAG VALOR\n";
    return 2;
}

// Renders one field value as CSV text by testing each variant alternative in turn. An alternative
// other than string, integer, double, date or bool gives an empty string.
std::string csvText(const xbase::Valor& v) {
    const auto& var = v.variante();
    if (auto* s = std::get_if<std::string>(&var)) return *s;
    if (auto* i = std::get_if<std::int64_t>(&var)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&var)) {
        char buf[64];
        // %.15g keeps up to 15 significant digits and drops trailing zeros, so 12.50 prints as
        // "12.5" and 100.0 as "100".
        std::snprintf(buf, sizeof buf, "%.15g", *d);
        return buf;
    }
    if (auto* dt = std::get_if<dados::Data>(&var)) {
        char buf[16];
        // Zero-padded ISO layout: year 2026, month 3, day 7 prints as 2026-03-07.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt->ano, dt->mes, dt->dia);
        return buf;
    }
    if (auto* b = std::get_if<bool>(&var)) return *b ? "true" : "false";
    return "";
}

std::string csvField(const std::string& s) {
    // Text without a comma, quote, CR or LF is written bare. Anything else is quoted with each
    // inner quote doubled, so a"b becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

int info(const xbase::Table& t) {
    char v[8];
    // Eight bytes hold "0x", two hex digits and the terminator. The version byte is widened to
    // unsigned so it prints as a number, not a character.
    std::snprintf(v, sizeof v, "0x%02X", static_cast<unsigned>(t.version()));
    std::cout << "table: " << t.path().string() << "\n"
              << "version: " << v << "\n"
              << "code page: " << t.codePage() << " (mark 0x" << std::hex << static_cast<int>(t.codePageMark()) << std::dec
              << ")\n"
              << "records: " << t.recordCount() << "\n"
              << "fields:\n";
    for (const auto& f : t.fields()) {
        std::cout << "  " << f.name << " " << f.type << " " << f.length << " " << f.decimals;
        if (f.nullable()) std::cout << " null";
        if (!f.longName.empty()) std::cout << " (" << f.longName << ")";
        std::cout << "\n";
    }
    auto tags = t.tags();
    if (!tags.empty()) std::cout << "tags:\n";
    for (const auto& g : tags) {
        std::cout << "  " << g.name << " [" << g.file.filename().string() << "] key: " << g.key;
        if (!g.forExpr.empty()) std::cout << " for: " << g.forExpr;
        if (g.descending) std::cout << " descending";
        if (g.unique) std::cout << " unique";
        if (g.candidate) std::cout << " candidate";
        if (!g.unsupported.empty()) std::cout << " (read-only: " << g.unsupported << ")";
        std::cout << "\n";
    }
    return 0;
}

int dump(const xbase::Table& t) {
    const auto& fields = t.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) std::cout << (i ? "," : "") << csvField(fields[i].name);
    // Rows end in CRLF, matching the header line, as in RFC 4180 CSV.
    std::cout << "\r\n";
    // The record number is unused. Every row the scan hands over becomes one CSV line, in the same
    // column order as the header.
    t.scan([&](std::uint32_t, const xbase::Row& row) {
        for (std::size_t i = 0; i < row.size(); ++i) std::cout << (i ? "," : "") << csvField(csvText(row[i]));
        std::cout << "\r\n";
        return true;
    });
    return 0;
}

int seek(const xbase::Table& t, const std::string& tagName, const std::string& value) {
    auto tag = t.tag(tagName);
    if (!tag) {
        std::cerr << "rivazaza-dbf: a tabela " << t.name() << " não tem o índice " << tagName << "\n";
        return 3;
    }
    xbase::Valor key(value);
    if (tag->keyType == 'N' || tag->keyType == 'I') {
        char* end = nullptr;
        double d = std::strtod(value.c_str(), &end);
        // strtod must consume the whole argument: "" (end left at start) and "12a" (trailing text)
        // are refused, while "12.5" passes.
        if (end == value.c_str() || *end != 0) {
            std::cerr << "rivazaza-dbf: " << value << " não é um número\n";
            return 3;
        }
        key = xbase::Valor(d);
    }
    const auto& fields = t.fields();
    // The header is written even when nothing matches, so an empty result is a header line alone.
    for (std::size_t i = 0; i < fields.size(); ++i) std::cout << (i ? "," : "") << csvField(fields[i].name);
    std::cout << "\r\n";
    // seekAll yields record numbers. Each one is read back in full, so the output columns match
    // those of dump.
    for (auto r : t.seekAll(tag->name, key)) {
        auto row = t.read(r);
        for (std::size_t i = 0; i < row.size(); ++i) std::cout << (i ? "," : "") << csvField(csvText(row[i]));
        std::cout << "\r\n";
    }
    return 0;
}

int check(const xbase::Table& t) {
    auto problems = t.check();
    for (const auto& p : problems) std::cout << p << "\n";
    // Each problem is printed on its own line, and any problem at all makes the exit code 1.
    return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string cmd = argv[1];
    // Seek needs exactly five arguments and every other command exactly three. "seek T TAG" (argc
    // 4) fails the first test; "info T X" (argc 4) fails the second.
    if ((cmd == "seek") != (argc == 5) || (cmd != "seek" && argc != 3)) return usage();
    try {
        if (cmd == "reindex") {
            // Reindex is the only command that opens the table read-write, so it is handled before
            // the read-only open shared by the others.
            auto t = xbase::Table::open(argv[2], xbase::OpenMode::ReadWrite);
            t.reindex();
            std::cout << t.name() << ": " << t.tags().size() << " tags rebuilt\n";
            return 0;
        }
        auto t = xbase::Table::open(argv[2], xbase::OpenMode::ReadOnly);
        if (cmd == "info") return info(t);
        if (cmd == "dump") return dump(t);
        if (cmd == "check") return check(t);
        if (cmd == "seek") return seek(t, argv[3], argv[4]);
        // An unknown command is detected only after the table opened. If the table cannot be
        // opened, the open error with code 3 is reported instead of the usage text.
        return usage();
    } catch (const std::exception& e) {
        std::cerr << "rivazaza-dbf: " << e.what() << "\n";
        // A check that throws still exits 1, so callers see "problems" either way. Other commands
        // exit 3.
        return cmd == "check" ? 1 : 3;
    }
}
