/*
 * Parses xBase key and filter expressions into a tree of nodes and evaluates that tree against a
 * record. A recursive-descent Parser reads tokens from the text one at a time. It builds literal,
 * field and closure nodes, each with a static result type and a text width where one can be known.
 * The parser also records which fields the expression reads and whether it calls DELETED(). Record
 * fields are decoded by fieldValue, dates are held as Julian day numbers, and numbers are turned
 * into text by xstr.
 */
#include "data/xbase/expr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace rivazaza::xbase::expr {

namespace {

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Both spaces and NUL bytes count as blank, so an unfilled date field reads as blank.
bool isBlank(const unsigned char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0) return false;
    return true;
}

// Strips trailing spaces and NULs; ltrim below strips only leading spaces.
std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}
std::string ltrim(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// A number from a record or an expression as a count or position, clamped
// to [lo, hi] (NaN reads as lo): counts in keys come from files and may be
// anything.
std::int64_t clampInt(double d, std::int64_t lo, std::int64_t hi) {
    if (!(d >= static_cast<double>(lo))) return lo;
    if (d >= static_cast<double>(hi)) return hi;
    // The cast truncates toward zero: 3.9 becomes 3.
    return static_cast<std::int64_t>(d);
}

}  // namespace

// Gregorian date to Julian day number. For January and February a = 1, so they count as months 11
// and 12 of the previous year. Example: 2000-01-01 gives yy = 6799, mm = 10, and the result is
// 2451545.
std::int64_t julianDay(int y, int m, int d) {
    std::int64_t a = (14 - m) / 12;
    std::int64_t yy = y + 4800 - a;
    std::int64_t mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

// The inverse of julianDay: 2451545 gives back 2000, 1, 1.
void fromJulian(std::int64_t jd, int& y, int& m, int& d) {
    std::int64_t a = jd + 32044;
    std::int64_t b = (4 * a + 3) / 146097;
    std::int64_t c = a - 146097 * b / 4;
    std::int64_t dd = (4 * c + 3) / 1461;
    std::int64_t e = c - 1461 * dd / 4;
    std::int64_t mm = (5 * e + 2) / 153;
    d = static_cast<int>(e - (153 * mm + 2) / 5 + 1);
    m = static_cast<int>(mm + 3 - 12 * (mm / 10));
    y = static_cast<int>(100 * b + dd - 4800 + mm / 10);
}

// Formats v right-justified in len columns, defaulting to 10 and capped at kMaxText. Example:
// xstr(3.14159, 6, 2) gives "  3.14". A value whose integer part cannot fit, such as 123456 in 4
// columns, gives "****".
std::string xstr(double v, int len, int dec) {
    if (len <= 0) len = 10;
    len = std::min(len, static_cast<int>(kMaxText));
    if (dec < 0) dec = 0;
    // Keeps at least two columns free, for the point and one digit.
    if (dec > 0 && dec > len - 2) dec = std::max(0, len - 2);
    auto fmt = [](double x, int d) {
        double p = std::pow(10.0, d);
        // The scaled value is nudged up by a few machine epsilons before rounding. This makes
        // products that fall just short of a .5 boundary through binary representation round away
        // from zero.
        double r = std::round(x * p * (1 + 4 * 2.220446049250313e-16)) / p;
        if (r == 0) r = 0;  // no "-0"
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f", d, r);
        return std::string(buf);
    };
    std::string s = fmt(v, dec);
    // Decimals are dropped one at a time, down to none, until the text fits in len.
    for (int d = dec - 1; static_cast<int>(s.size()) > len && d >= 0; --d) s = fmt(v, d);
    if (static_cast<int>(s.size()) > len) return std::string(static_cast<std::size_t>(len), '*');
    return std::string(static_cast<std::size_t>(len) - s.size(), ' ') + s;
}

// Decodes one field of a raw record by its type letter. Binary types are copied with memcpy in the
// machine's byte order.
Val fieldValue(const FieldMeta& f, const unsigned char* rec) {
    const unsigned char* p = rec + f.offset;
    Val v;
    switch (f.type) {
        case 'C':
        case 'V':
        case 'Q':
            v.type = Type::Str;
            v.s.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(f.length));
            break;
        case 'N':
        case 'F': {
            v.type = Type::Num;
            char buf[64];
            // Numeric text longer than 63 bytes is cut to 63 before strtod parses it.
            int n = std::min(f.length, 63);
            std::memcpy(buf, p, static_cast<std::size_t>(n));
            buf[n] = 0;
            v.n = std::strtod(buf, nullptr);
            break;
        }
        case 'D': {
            v.type = Type::Date;
            if (!isBlank(p, 8)) {
                int y = 0, m = 0, d = 0;
                char buf[9];
                std::memcpy(buf, p, 8);
                buf[8] = 0;
                // A blank date, or one that fails these checks, leaves v.n unset.
                if (std::sscanf(buf, "%4d%2d%2d", &y, &m, &d) == 3 && m >= 1 && m <= 12 && d >= 1 && d <= 31)
                    v.n = static_cast<double>(julianDay(y, m, d));
            }
            break;
        }
        case 'L':
            v.type = Type::Bool;
            v.b = p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y';
            break;
        case 'I': {
            v.type = Type::Num;
            std::int32_t i;
            std::memcpy(&i, p, 4);
            v.n = i;
            break;
        }
        case 'B': {
            v.type = Type::Num;
            std::memcpy(&v.n, p, 8);
            break;
        }
        case 'Y': {
            v.type = Type::Num;
            std::int64_t i;
            std::memcpy(&i, p, 8);
            // The 64-bit integer is scaled by 10000: a stored 12345 reads as 1.2345.
            v.n = static_cast<double>(i) / 10000.0;
            break;
        }
        case 'T': {
            v.type = Type::DateTime;
            std::int32_t jd, ms;
            std::memcpy(&jd, p, 4);
            std::memcpy(&ms, p + 4, 4);
            // The day number plus the milliseconds as a fraction of a day. A zero day stays 0.
            v.n = jd == 0 ? 0 : jd + ms / 86400000.0;
            break;
        }
        default:
            // An unknown type letter gives a Str value with an empty text.
            v.type = Type::Str;
            break;
    }
    return v;
}

// ---------------------------------------------------------------- nodes

struct Node {
    Type type = Type::Str;
    // Static width of a text result, -1 when unknown; saturates at kTooWide.
    std::int64_t width = -1;
    virtual ~Node() = default;
    // Evaluation is pure over the record view, so one tree can serve many records.
    virtual Val eval(const RecordView& r) const = 0;
    // The field index when the node is a bare field, otherwise -1. Expr::bareField reads this.
    virtual int field() const { return -1; }
    // Only numeric literals report a constant. constInt uses this for widths.
    virtual bool constant(double&) const { return false; }
};

namespace {

using NodeP = std::shared_ptr<Node>;

// Widths are added and multiplied in 64 bits and saturate here, far beyond
// any key a CDX can hold, so that no count read from a file overflows them.
constexpr std::int64_t kTooWide = std::int64_t{1} << 40;
// An unknown width (-1) on either side makes the sum unknown.
std::int64_t addWidth(std::int64_t a, std::int64_t b) {
    if (a < 0 || b < 0) return -1;
    return std::min(a + b, kTooWide);
}
std::int64_t mulWidth(std::int64_t a, std::int64_t b) {
    if (a < 0 || b < 0) return -1;
    // When b exceeds kTooWide / a, the product would pass the cap, so it saturates without
    // multiplying.
    if (a != 0 && b > kTooWide / a) return kTooWide;
    return std::min(a * b, kTooWide);
}
// A count evaluated on a record: texts built from it stop at kMaxText.
std::size_t textCount(double d) { return static_cast<std::size_t>(clampInt(d, 0, kMaxText)); }

struct Lit : Node {
    Val v;
    Val eval(const RecordView&) const override { return v; }
    bool constant(double& d) const override {
        if (v.type != Type::Num) return false;
        d = v.n;
        return true;
    }
};

// index is the field's position in the parser's field list.
struct FieldNode : Node {
    FieldMeta meta;
    int index = 0;
    Val eval(const RecordView& r) const override { return fieldValue(meta, r.rec); }
    int field() const override { return index; }
};

// The node built by makeFn for every operator and function: a closure over its child nodes.
struct Fn : Node {
    std::function<Val(const RecordView&)> f;
    Val eval(const RecordView& r) const override { return f(r); }
};

Val str(std::string s) {
    Val v;
    v.type = Type::Str;
    v.s = std::move(s);
    return v;
}
Val num(double d) {
    Val v;
    v.type = Type::Num;
    v.n = d;
    return v;
}
Val boolean(bool b) {
    Val v;
    v.type = Type::Bool;
    v.b = b;
    return v;
}

std::string dtos(const Val& v) {
    // A non-positive day is an empty date and formats as eight spaces. Example: 2451545 gives
    // "20000101".
    if (v.n <= 0) return std::string(8, ' ');
    int y, m, d;
    fromJulian(static_cast<std::int64_t>(v.n), y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y % 10000, m, d);
    return buf;
}

// With exact off, the left text is cut or blank-padded to the right text's length, so "ABC" = "AB"
// holds but "AB" = "ABC" does not. With exact on, both are padded to the longer length, so only
// trailing blanks are ignored.
int compareStr(const std::string& a, const std::string& b, bool exact) {
    if (!exact) {
        // SET EXACT OFF: the comparison ends with the right-hand text.
        std::string l = a;
        if (l.size() > b.size()) l.resize(b.size());
        else if (l.size() < b.size()) l.append(b.size() - l.size(), ' ');
        return std::memcmp(l.data(), b.data(), b.size());
    }
    std::string l = a, r = b;
    if (l.size() < r.size()) l.append(r.size() - l.size(), ' ');
    if (r.size() < l.size()) r.append(l.size() - r.size(), ' ');
    return std::memcmp(l.data(), r.data(), l.size());
}

// --------------------------------------------------------------- lexer

struct Tok {
    enum K { End, Ident, Number, String, Op } k = End;
    std::string s;
    double n = 0;
};

// Precedence runs from lowest to highest: .OR., .AND., .NOT., one comparison, + and -, * and /,
// unary signs, then primaries. The constructor reads the first token, so tok_ always holds the
// next token that has not been used.
class Parser {
public:
    Parser(const std::string& t, const std::vector<FieldMeta>& f, std::set<int>& used)
        : text_(t), fields_(f), used_(used) {
        next();
    }

    NodeP parseAll() {
        NodeP n = orExpr();
        // Any token left over after a complete expression is an error. This includes a second
        // comparison in "a < b < c".
        if (tok_.k != Tok::End) fail("texto inesperado '" + tok_.s + "'");
        return n;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw ParseError("expressão '" + text_ + "': " + what);
    }

    void next() {
        const std::string& t = text_;
        while (pos_ < t.size() && std::isspace(static_cast<unsigned char>(t[pos_]))) ++pos_;
        tok_ = Tok{};
        if (pos_ >= t.size()) return;
        char c = t[pos_];
        // Dotted words are tried first. When none matches, as with ".5", the text falls through to
        // the number rule.
        if (c == '.') {
            // .AND. .OR. .NOT. .T. .F. or a number like .5
            static const char* words[] = {".AND.", ".OR.", ".NOT.", ".T.", ".F.", ".Y.", ".N."};
            for (const char* w : words) {
                std::size_t n = std::strlen(w);
                if (upper(t.substr(pos_, n)) == w) {
                    tok_.k = Tok::Op;
                    tok_.s = w;
                    pos_ += n;
                    return;
                }
            }
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && pos_ + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[pos_ + 1])))) {
            std::size_t b = pos_;
            while (pos_ < t.size() && (std::isdigit(static_cast<unsigned char>(t[pos_])) || t[pos_] == '.')) ++pos_;
            tok_.k = Tok::Number;
            tok_.s = t.substr(b, pos_ - b);
            tok_.n = std::strtod(tok_.s.c_str(), nullptr);
            return;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t b = pos_;
            while (pos_ < t.size() && (std::isalnum(static_cast<unsigned char>(t[pos_])) || t[pos_] == '_')) ++pos_;
            std::string id = t.substr(b, pos_ - b);
            // alias.field or alias->field: keep the field name
            if (pos_ + 1 < t.size() && t[pos_] == '-' && t[pos_ + 1] == '>') {
                pos_ += 2;
                next();
                return;
            }
            // For "A.NAME" only NAME is kept. If the word after the dot is itself followed by a
            // dot, as in "X.AND.", the position goes back to the dot, so X and .AND. lex as
            // separate tokens.
            if (pos_ < t.size() && t[pos_] == '.' && pos_ + 1 < t.size() && (std::isalpha(static_cast<unsigned char>(t[pos_ + 1])) || t[pos_ + 1] == '_')) {
                std::size_t save = pos_;
                ++pos_;
                std::size_t b2 = pos_;
                while (pos_ < t.size() && (std::isalnum(static_cast<unsigned char>(t[pos_])) || t[pos_] == '_')) ++pos_;
                if (pos_ < t.size() && t[pos_] == '.') {
                    pos_ = save;  // "X.AND." and the like: not an alias
                } else {
                    id = t.substr(b2, pos_ - b2);
                }
            }
            tok_.k = Tok::Ident;
            // Identifiers are uppercased, so field and function names match whatever their case.
            tok_.s = upper(id);
            return;
        }
        if (c == '"' || c == '\'' || c == '[') {
            char close = c == '[' ? ']' : c;
            // No escapes are recognised: the string ends at the first closing quote or ']', and a
            // missing closer is an error.
            std::size_t e = t.find(close, pos_ + 1);
            if (e == std::string::npos) fail("texto sem fim");
            tok_.k = Tok::String;
            tok_.s = t.substr(pos_ + 1, e - pos_ - 1);
            pos_ = e + 1;
            return;
        }
        // Two-character operators come first, so "<=" is never lexed as "<" followed by "=".
        static const char* ops[] = {"==", "<>", "!=", "<=", ">=", "=", "<", ">", "#", "+", "-", "*", "/", "(", ")", ",", "!", "$"};
        for (const char* o : ops) {
            std::size_t n = std::strlen(o);
            if (t.compare(pos_, n, o) == 0) {
                tok_.k = Tok::Op;
                tok_.s = o;
                pos_ += n;
                return;
            }
        }
        fail(std::string("caractere inesperado '") + c + "'");
    }

    bool isOp(const char* o) const { return tok_.k == Tok::Op && tok_.s == o; }
    void expect(const char* o) {
        if (!isOp(o)) fail(std::string("esperado '") + o + "'");
        next();
    }

    static NodeP makeFn(Type t, std::int64_t w, std::function<Val(const RecordView&)> f) {
        auto n = std::make_shared<Fn>();
        n->type = t;
        n->width = w;
        n->f = std::move(f);
        return n;
    }

    NodeP orExpr() {
        NodeP l = andExpr();
        while (isOp(".OR.")) {
            next();
            NodeP r = andExpr();
            // C++ short-circuit evaluation means r is evaluated only when l is false. Likewise,
            // .AND. below evaluates r only when l is true.
            l = makeFn(Type::Bool, 1, [l, r](const RecordView& v) { return boolean(l->eval(v).b || r->eval(v).b); });
        }
        return l;
    }
    NodeP andExpr() {
        NodeP l = notExpr();
        while (isOp(".AND.")) {
            next();
            NodeP r = notExpr();
            l = makeFn(Type::Bool, 1, [l, r](const RecordView& v) { return boolean(l->eval(v).b && r->eval(v).b); });
        }
        return l;
    }
    NodeP notExpr() {
        // The operator recurses into notExpr, so "!!x" parses as well.
        if (isOp(".NOT.") || isOp("!")) {
            next();
            NodeP a = notExpr();
            return makeFn(Type::Bool, 1, [a](const RecordView& v) { return boolean(!a->eval(v).b); });
        }
        return cmpExpr();
    }
    NodeP cmpExpr() {
        NodeP l = addExpr();
        // "==" is listed before "=" so that it is matched whole. Only one comparison is parsed per
        // level, so comparisons do not chain.
        static const char* cmps[] = {"==", "=", "<>", "!=", "#", "<=", ">=", "<", ">", "$"};
        for (const char* c : cmps) {
            if (isOp(c)) {
                std::string op = c;
                next();
                NodeP r = addExpr();
                if (op == "$") {
                    return makeFn(Type::Bool, 1, [l, r](const RecordView& v) {
                        // "$" tests whether the left text occurs inside the right text. An empty
                        // left text always does.
                        return boolean(r->eval(v).s.find(l->eval(v).s) != std::string::npos);
                    });
                }
                return makeFn(Type::Bool, 1, [l, r, op](const RecordView& v) {
                    Val a = l->eval(v), b = r->eval(v);
                    int c2;
                    // Only "==" compares exactly. Other text comparisons use the inexact rule, and
                    // any comparison between non-text, non-boolean values compares their numbers,
                    // dates included.
                    if (a.type == Type::Str && b.type == Type::Str) c2 = compareStr(a.s, b.s, op == "==");
                    else if (a.type == Type::Bool || b.type == Type::Bool) c2 = (a.b == b.b) ? 0 : (a.b ? 1 : -1);
                    else c2 = a.n < b.n ? -1 : (a.n > b.n ? 1 : 0);
                    if (op == "=" || op == "==") return boolean(c2 == 0);
                    if (op == "<>" || op == "!=" || op == "#") return boolean(c2 != 0);
                    if (op == "<") return boolean(c2 < 0);
                    if (op == ">") return boolean(c2 > 0);
                    if (op == "<=") return boolean(c2 <= 0);
                    return boolean(c2 >= 0);
                });
            }
        }
        return l;
    }
    NodeP addExpr() {
        NodeP l = mulExpr();
        while (isOp("+") || isOp("-")) {
            bool plus = isOp("+");
            next();
            NodeP r = mulExpr();
            if (l->type == Type::Str && r->type == Type::Str) {
                std::int64_t w = addWidth(l->width, r->width);
                if (plus) {
                    l = makeFn(Type::Str, w, [l, r](const RecordView& v) { return str(l->eval(v).s + r->eval(v).s); });
                } else {
                    // a - b: a's trailing blanks move to the end of the result
                    l = makeFn(Type::Str, w, [l, r](const RecordView& v) {
                        std::string a = l->eval(v).s;
                        std::string t = rtrim(a);
                        std::string res = t + r->eval(v).s;
                        res.append(a.size() - t.size(), ' ');
                        return str(res);
                    });
                }
            } else if (l->type == Type::Str || r->type == Type::Str) {
                // Mixing text with a non-text operand is rejected when the expression is parsed,
                // not when it is evaluated.
                fail("operação entre texto e número");
            } else {
                // Date + number and number + date give a Date, while number + number stays Num.
                Type t = l->type == Type::Num ? r->type : l->type;
                if (!plus && l->type == r->type && l->type != Type::Num) t = Type::Num;  // date - date
                l = makeFn(t, -1, [l, r, plus, t](const RecordView& v) {
                    Val a = l->eval(v), b = r->eval(v);
                    Val res;
                    res.type = t;
                    res.n = plus ? a.n + b.n : a.n - b.n;
                    return res;
                });
            }
        }
        return l;
    }
    NodeP mulExpr() {
        NodeP l = unary();
        while (isOp("*") || isOp("/")) {
            bool mul = isOp("*");
            next();
            NodeP r = unary();
            l = makeFn(Type::Num, -1, [l, r, mul](const RecordView& v) {
                double a = l->eval(v).n, b = r->eval(v).n;
                // Division by zero yields 0 rather than infinity or NaN.
                return num(mul ? a * b : (b == 0 ? 0 : a / b));
            });
        }
        return l;
    }
    NodeP unary() {
        if (isOp("-")) {
            next();
            NodeP a = unary();
            return makeFn(Type::Num, -1, [a](const RecordView& v) { return num(-a->eval(v).n); });
        }
        if (isOp("+")) {
            next();
            // A unary plus adds no node.
            return unary();
        }
        return primary();
    }

    // A constant count as a width: -1 when not constant or negative.
    static std::int64_t constInt(const NodeP& n) {
        double d;
        if (n && n->constant(d) && d >= 0) return clampInt(d, 0, kTooWide);
        return -1;
    }

    NodeP primary() {
        if (isOp("(")) {
            next();
            NodeP n = orExpr();
            expect(")");
            return n;
        }
        if (tok_.k == Tok::Number) {
            auto n = std::make_shared<Lit>();
            n->type = Type::Num;
            n->v = num(tok_.n);
            next();
            return n;
        }
        if (tok_.k == Tok::String) {
            auto n = std::make_shared<Lit>();
            n->type = Type::Str;
            n->v = str(tok_.s);
            // A string literal's width is its exact length.
            n->width = static_cast<int>(tok_.s.size());
            next();
            return n;
        }
        if (isOp(".T.") || isOp(".F.") || isOp(".Y.") || isOp(".N.")) {
            auto n = std::make_shared<Lit>();
            n->type = Type::Bool;
            n->v = boolean(isOp(".T.") || isOp(".Y."));
            next();
            return n;
        }
        if (tok_.k != Tok::Ident) fail(tok_.k == Tok::End ? "fim inesperado" : "texto inesperado '" + tok_.s + "'");
        std::string id = tok_.s;
        next();
        // Each argument is a full expression, parsed at the lowest precedence.
        if (isOp("(")) {
            next();
            std::vector<NodeP> args;
            if (!isOp(")")) {
                args.push_back(orExpr());
                while (isOp(",")) {
                    next();
                    args.push_back(orExpr());
                }
            }
            expect(")");
            return function(id, args);
        }
        // The first field whose short or long name equals the identifier wins. Its index goes into
        // used_.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].name == id || (!fields_[i].longName.empty() && fields_[i].longName == id)) {
                auto n = std::make_shared<FieldNode>();
                n->meta = fields_[i];
                n->index = static_cast<int>(i);
                switch (fields_[i].type) {
                    case 'C': case 'V': n->type = Type::Str; n->width = fields_[i].length; break;
                    case 'D': n->type = Type::Date; break;
                    case 'T': n->type = Type::DateTime; break;
                    case 'L': n->type = Type::Bool; break;
                    case 'N': case 'F': case 'I': case 'B': case 'Y': n->type = Type::Num; break;
                    // Fields of any type not listed here fail at parse time.
                    default: fail("campo " + id + " de tipo " + fields_[i].type + " não pode ser usado numa expressão");
                }
                used_.insert(static_cast<int>(i));
                return n;
            }
        }
        fail("campo desconhecido " + id);
    }

    void arity(const std::string& id, const std::vector<NodeP>& a, std::size_t lo, std::size_t hi) const {
        if (a.size() < lo || a.size() > hi) fail("número de argumentos de " + id);
    }

    NodeP function(const std::string& id, std::vector<NodeP> a) {
        // Names shorter than four letters must match in full. Example: "SUBS" selects SUBSTR, but
        // "SUB" selects nothing. The first branch that matches wins.
        auto fnName = [&](const char* full) {
            // xBase accepts any abbreviation of four letters or more
            std::string f = full;
            return id == f || (id.size() >= 4 && f.compare(0, id.size(), id) == 0);
        };
        if (fnName("STR")) {
            arity(id, a, 1, 3);
            // The static width is the constant length, 10 by default, or -1 when the length is not
            // constant. At evaluation the length and decimals are clamped to [0, kMaxText].
            std::int64_t len = a.size() > 1 ? constInt(a[1]) : 10;
            NodeP x = a[0];
            NodeP ln = a.size() > 1 ? a[1] : nullptr, dc = a.size() > 2 ? a[2] : nullptr;
            return makeFn(Type::Str, len, [x, ln, dc](const RecordView& v) {
                int l = ln ? static_cast<int>(clampInt(ln->eval(v).n, 0, kMaxText)) : 10;
                int d = dc ? static_cast<int>(clampInt(dc->eval(v).n, 0, kMaxText)) : 0;
                return str(xstr(x->eval(v).n, l, d));
            });
        }
        if (fnName("DTOS")) {
            arity(id, a, 1, 1);
            NodeP x = a[0];
            return makeFn(Type::Str, 8, [x](const RecordView& v) { return str(dtos(x->eval(v))); });
        }
        if (fnName("UPPER") || fnName("LOWER")) {
            arity(id, a, 1, 1);
            NodeP x = a[0];
            // The first letter picks the direction, which works for any accepted abbreviation.
            bool up = id[0] == 'U';
            // Only ASCII letters change, as MACHINE collation keys do.
            return makeFn(Type::Str, x->width, [x, up](const RecordView& v) {
                std::string s = x->eval(v).s;
                for (auto& c : s) {
                    auto u = static_cast<unsigned char>(c);
                    if (u < 0x80) c = static_cast<char>(up ? std::toupper(u) : std::tolower(u));
                }
                return str(s);
            });
        }
        if (id == "TRIM" || fnName("RTRIM") || fnName("LTRIM") || fnName("ALLTRIM")) {
            arity(id, a, 1, 1);
            NodeP x = a[0];
            // 0 means trailing blanks (TRIM/RTRIM), 1 leading blanks (LTRIM), 2 both (ALLTRIM).
            // The input's width is kept as an upper bound.
            int kind = id[0] == 'L' ? 1 : (id[0] == 'A' ? 2 : 0);
            return makeFn(Type::Str, x->width, [x, kind](const RecordView& v) {
                std::string s = x->eval(v).s;
                if (kind == 0) return str(rtrim(s));
                if (kind == 1) return str(ltrim(s));
                return str(ltrim(rtrim(s)));
            });
        }
        if (fnName("LEFT") || fnName("RIGHT")) {
            arity(id, a, 2, 2);
            NodeP x = a[0], n = a[1];
            bool left = id[0] == 'L';
            return makeFn(Type::Str, constInt(n), [x, n, left](const RecordView& v) {
                std::string s = x->eval(v).s;
                std::size_t k = textCount(n->eval(v).n);
                // A count at or beyond the text's length returns the whole text.
                if (k >= s.size()) return str(s);
                return str(left ? s.substr(0, k) : s.substr(s.size() - k));
            });
        }
        if (fnName("SUBSTR")) {
            arity(id, a, 2, 3);
            NodeP x = a[0], st = a[1], ln = a.size() > 2 ? a[2] : nullptr;
            // With no length argument the width is what remains after a constant start. Example: a
            // width-10 field from position 3 gives 8.
            std::int64_t w = ln ? constInt(ln) : (x->width >= 0 && constInt(st) > 0 ? std::max<std::int64_t>(0, x->width - constInt(st) + 1) : -1);
            return makeFn(Type::Str, w, [x, st, ln](const RecordView& v) {
                std::string s = x->eval(v).s;
                std::int64_t b = clampInt(st->eval(v).n, 0, kMaxText + 1);
                // Positions are 1-based. A start below 1 or past the end gives an empty text.
                if (b < 1 || static_cast<std::size_t>(b) > s.size()) return str("");
                std::size_t from = static_cast<std::size_t>(b - 1);
                if (!ln) return str(s.substr(from));
                return str(s.substr(from, textCount(ln->eval(v).n)));
            });
        }
        if (fnName("PADL") || fnName("PADR") || fnName("PADC")) {
            arity(id, a, 2, 3);
            NodeP x = a[0], n = a[1], ch = a.size() > 2 ? a[2] : nullptr;
            // The fourth letter selects the kind: 'L', 'R' or 'C'.
            char kind = id[3];
            return makeFn(Type::Str, constInt(n), [x, n, ch, kind](const RecordView& v) {
                Val xv = x->eval(v);
                std::string s;
                if (xv.type == Type::Str) s = xv.s;
                else if (xv.type == Type::Date) s = dtos(xv);
                else s = ltrim(xstr(xv.n, 20, 0));
                std::size_t k = textCount(n->eval(v).n);
                char c = ' ';
                if (ch) {
                    std::string cs = ch->eval(v).s;
                    if (!cs.empty()) c = cs[0];
                }
                // Text already long enough is cut to k. PADL keeps the rightmost k characters;
                // PADR and PADC keep the leftmost.
                if (s.size() >= k) return str(kind == 'L' ? s.substr(s.size() - k) : s.substr(0, k));
                std::size_t pad = k - s.size();
                if (kind == 'L') return str(std::string(pad, c) + s);
                if (kind == 'R') return str(s + std::string(pad, c));
                // For PADC the odd fill character goes on the right: a pad of 3 puts 1 on the left
                // and 2 on the right.
                return str(std::string(pad / 2, c) + s + std::string(pad - pad / 2, c));
            });
        }
        if (id == "IIF") {
            arity(id, a, 3, 3);
            NodeP c = a[0], t = a[1], f = a[2];
            // Both branches must have the same static type. The width is the larger of the two, or
            // -1 if either is unknown.
            if (t->type != f->type) fail("IIF com resultados de tipos diferentes");
            std::int64_t w = (t->width < 0 || f->width < 0) ? -1 : std::max(t->width, f->width);
            // Only the chosen branch is evaluated.
            return makeFn(t->type, w, [c, t, f](const RecordView& v) { return c->eval(v).b ? t->eval(v) : f->eval(v); });
        }
        if (fnName("DELETED")) {
            arity(id, a, 0, 0);
            // Expr::parse copies this flag, so callers know the value depends on the record's
            // deletion mark.
            usesDeleted_ = true;
            return makeFn(Type::Bool, 1, [](const RecordView& v) { return boolean(v.deleted()); });
        }
        if (fnName("EMPTY")) {
            arity(id, a, 1, 1);
            NodeP x = a[0];
            return makeFn(Type::Bool, 1, [x](const RecordView& v) {
                Val xv = x->eval(v);
                // Text that is all blanks or NULs is empty, as is .F. or a number or date equal to
                // 0.
                if (xv.type == Type::Str) return boolean(rtrim(xv.s).empty());
                if (xv.type == Type::Bool) return boolean(!xv.b);
                return boolean(xv.n == 0);
            });
        }
        if (id == "VAL") {
            arity(id, a, 1, 1);
            NodeP x = a[0];
            // strtod skips leading whitespace and gives 0 when the text has no number.
            return makeFn(Type::Num, -1, [x](const RecordView& v) { return num(std::strtod(x->eval(v).s.c_str(), nullptr)); });
        }
        if (id == "LEN") {
            arity(id, a, 1, 1);
            NodeP x = a[0];
            return makeFn(Type::Num, -1, [x](const RecordView& v) { return num(static_cast<double>(x->eval(v).s.size())); });
        }
        if (fnName("SPACE")) {
            arity(id, a, 1, 1);
            NodeP n = a[0];
            return makeFn(Type::Str, constInt(n), [n](const RecordView& v) {
                return str(std::string(textCount(n->eval(v).n), ' '));
            });
        }
        if (fnName("REPLICATE")) {
            arity(id, a, 2, 2);
            NodeP x = a[0], n = a[1];
            std::int64_t w = mulWidth(x->width, constInt(n));
            return makeFn(Type::Str, w, [x, n](const RecordView& v) {
                std::string s = x->eval(v).s, out;
                // The repeat count is capped at kMaxText / s.size(), so the result never exceeds
                // kMaxText. An empty text repeats zero times.
                std::size_t times = s.empty() ? 0 : std::min(textCount(n->eval(v).n), kMaxText / s.size());
                for (std::size_t i = 0; i < times; ++i) out += s;
                return str(out);
            });
        }
        if (id == "YEAR" || id == "MONTH" || id == "DAY") {
            arity(id, a, 1, 1);
            NodeP x = a[0];
            char k = id[0];
            return makeFn(Type::Num, -1, [x, k](const RecordView& v) {
                double jd = x->eval(v).n;
                // A non-positive value is an empty date, so YEAR, MONTH and DAY all give 0.
                if (jd <= 0) return num(0);
                int y, m, d;
                fromJulian(clampInt(jd, 0, 1LL << 40), y, m, d);
                return num(k == 'Y' ? y : (k == 'M' ? m : d));
            });
        }
        if (id == "TTOD") {
            arity(id, a, 1, 1);
            NodeP x = a[0];
            return makeFn(Type::Date, -1, [x](const RecordView& v) {
                Val r;
                r.type = Type::Date;
                // Flooring removes the millisecond fraction that fieldValue adds to a DateTime,
                // leaving the day.
                r.n = std::floor(x->eval(v).n);
                return r;
            });
        }
        // Any other name, including a name shorter than four letters that is not exact, fails
        // here.
        fail("função não suportada " + id + "()");
    }

    // These are references. The Parser must not outlive the text, the field list or the used-field
    // set it was built with; parse keeps all three alive for the Parser's lifetime.
    const std::string& text_;
    const std::vector<FieldMeta>& fields_;
    std::set<int>& used_;
    std::size_t pos_ = 0;
    Tok tok_;

public:
    bool usesDeleted_ = false;
};

}  // namespace

Expr::Expr() = default;
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(Expr&&) noexcept = default;
Expr::Expr(const Expr&) = default;
Expr::~Expr() = default;

// Trailing blanks and NULs, as found in fixed-width header fields, are removed before parsing.
// text_ keeps the text as it was given. The parser fills e.fields_ with the index of every field
// it resolves.
Expr Expr::parse(const std::string& text, const std::vector<FieldMeta>& fields) {
    Expr e;
    e.text_ = text;
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\0')) trimmed.pop_back();
    if (trimmed.empty()) throw ParseError("expressão vazia");
    Parser p(trimmed, fields, e.fields_);
    e.root_ = p.parseAll();
    e.usesDeleted_ = p.usesDeleted_;
    return e;
}

// root_ is set only by parse.
Val Expr::eval(const RecordView& r) const { return root_->eval(r); }
Type Expr::type() const { return root_->type; }
std::int64_t Expr::width() const { return root_->width; }
// The field index when the whole expression is a single field, otherwise -1.
int Expr::bareField() const { return root_->field(); }

}  // namespace rivazaza::xbase::expr
