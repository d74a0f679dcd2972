#pragma once
// xBase key and FOR expressions: parsed once, evaluated on raw records the
// way xBase engines evaluate them (text in the table's code page, STR
// right-aligned with '*' on overflow, dates as julian day numbers).

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace rivazaza::xbase::expr {

enum class Type { Str, Num, Date, DateTime, Bool };

struct Val {
    Type type = Type::Str;
    std::string s;   // Str: bytes in the table's code page
    double n = 0;    // Num; Date: julian day (0 empty); DateTime: julian + day fraction
    bool b = false;  // Bool
};

// What an expression may name: the fields of the table.
struct FieldMeta {
    std::string name;      // DBF name, upper case
    std::string longName;  // container long name, upper case, or ""
    char type = 'C';
    int offset = 0;
    int length = 0;
    int decimals = 0;
};

struct RecordView {
    const unsigned char* rec = nullptr;  // whole record, delete flag at 0
    bool deleted() const { return rec && rec[0] == '*'; }
};

class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Node;

class Expr {
public:
    // Throws ParseError naming what it cannot read.
    static Expr parse(const std::string& text, const std::vector<FieldMeta>& fields);
    Expr();
    Expr(Expr&&) noexcept;
    Expr& operator=(Expr&&) noexcept;
    Expr(const Expr&);
    ~Expr();

    Val eval(const RecordView& r) const;
    Type type() const;
    // Static width of a text result (-1 when it cannot be known). Computed
    // in 64 bits; a width beyond any key saturates at 2^40.
    std::int64_t width() const;
    // Indexes of the fields the expression reads.
    const std::set<int>& fields() const { return fields_; }
    // When the expression is one bare field: its index; else -1.
    int bareField() const;
    // True when the expression calls DELETED().
    bool usesDeleted() const { return usesDeleted_; }
    const std::string& text() const { return text_; }

private:
    std::shared_ptr<Node> root_;
    std::set<int> fields_;
    std::string text_;
    bool usesDeleted_ = false;
};

// The longest text an expression builds on a record: counts read from a
// file (SPACE(n), REPLICATE(x, n), STR(v, n), PADR(x, n)) stop here.
constexpr std::size_t kMaxText = 65535;

// Helpers shared with the table engine.
std::int64_t julianDay(int y, int m, int d);
void fromJulian(std::int64_t jd, int& y, int& m, int& d);
// STR(n, len, dec) exactly as xBase formats it.
std::string xstr(double v, int len, int dec);
// The value of one field of a raw record as an expression value.
Val fieldValue(const FieldMeta& f, const unsigned char* rec);

}  // namespace rivazaza::xbase::expr
