// Key and FOR expressions evaluated as xBase evaluates them, and the key
// encodings the indexes store.

#include <gtest/gtest.h>

#include <cstring>

#include "data/xbase/cdx.h"
#include "data/xbase/expr.h"
#include "helpers.h"

using namespace rivazaza::xbase;

namespace {

// One record: NAME C(10) "  Ana Lú  " (cp1252), VALUE N(10,2) 1234.5,
// WHEN D 2024-01-31, OK L T, QTY I 42.
struct Rec {
    // Offsets start at 1 because byte 0 of the record holds the deletion flag, and each offset is
    // the previous one plus its length (1+10=11, 11+10=21, 21+8=29, 29+1=30); WHEN also carries
    // the second name LONG_WHEN, which DTOS(LONG_WHEN) resolves to the same field.
    std::vector<expr::FieldMeta> fields{{"NAME", "", 'C', 1, 10, 0},
                                        {"VALUE", "", 'N', 11, 10, 2},
                                        {"WHEN", "LONG_WHEN", 'D', 21, 8, 0},
                                        {"OK", "", 'L', 29, 1, 0},
                                        {"QTY", "", 'I', 30, 4, 0}};
    std::string bytes;
    Rec() {
        // A space in the flag byte marks the record as not deleted, so !DELETED() evaluates true.
        bytes = " ";
        // The explicit length keeps the text exactly ten bytes, the field width; \xFA is a single
        // cp1252 byte.
        bytes += std::string("  Ana L\xFA  ", 10);
        bytes += "   1234.50";
        bytes += "20240131";
        bytes += "T";
        std::int32_t q = 42;
        // QTY is stored as raw four bytes of the int32 in host byte order, not as digits.
        bytes.append(reinterpret_cast<const char*>(&q), 4);
    }
    // Parses the expression against the field list on every call and evaluates it over the record
    // bytes held by this object.
    expr::Val eval(const std::string& e) const {
        auto x = expr::Expr::parse(e, fields);
        return x.eval(expr::RecordView{reinterpret_cast<const unsigned char*>(bytes.data())});
    }
};

}  // namespace

// STR(VALUE) uses width 10 and no decimals, so 1234.5 rounds to 1235, right-aligned;
// STR(VALUE,6,2) needs seven columns for 1234.50, so one decimal is dropped to fit six.
TEST(XbaseExpr, TextResults) {
    Rec r;
    struct Case {
        const char* expr;
        std::string want;
    } cases[] = {
        {"NAME", std::string("  Ana L\xFA  ", 10)},
        {"UPPER(NAME)", std::string("  ANA L\xFA  ", 10)},  // MACHINE: only ASCII letters change
        {"TRIM(NAME)+\"|\"", std::string("  Ana L\xFA|")},
        {"ALLTRIM(NAME)", std::string("Ana L\xFA")},
        {"LTRIM(NAME)", std::string("Ana L\xFA  ")},
        {"STR(VALUE)", "      1235"},
        {"STR(VALUE,10,2)", "   1234.50"},
        {"STR(VALUE,6,2)", "1234.5"},  // decimals give way first
        {"STR(VALUE,3)", "***"},      // then stars
        {"STR(-0.004,5,2)", " 0.00"},
        {"STR(2.675,5,2)", " 2.68"},  // rounds half away from zero
        {"STR(QTY,5)+DTOS(WHEN)", "   4220240131"},
        {"DTOS(LONG_WHEN)", "20240131"},
        {"LEFT(ALLTRIM(NAME),3)", "Ana"},
        {"RIGHT(\"abcdef\",2)", "ef"},
        {"SUBSTR(\"abcdef\",2,3)", "bcd"},
        {"SUBSTR(\"abcdef\",5)", "ef"},
        {"PADL(ALLTRIM(NAME),8,'*')", std::string("**Ana L\xFA")},
        {"PADR('ab',4)", "ab  "},
        {"IIF(OK,'S','N')", "S"},
        {"IIF(VALUE>2000,'big','small')", "small"},
        {"'ab  ' - 'cd'", "abcd  "},
        {"t->NAME", std::string("  Ana L\xFA  ", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        auto v = r.eval(c.expr);
        ASSERT_EQ(v.type, expr::Type::Str);
        EXPECT_EQ(v.s, c.want);
    }
}

// Every case must yield a Bool; with = only as many characters as the right side has are compared,
// while == compares the whole text.
TEST(XbaseExpr, LogicalResults) {
    Rec r;
    struct Case {
        const char* expr;
        bool want;
    } cases[] = {
        {"!DELETED()", true},
        {".NOT. OK", false},
        {"OK .AND. VALUE > 1000", true},
        {"VALUE < 1000 .OR. QTY = 42", true},
        {"NAME = '  Ana'", true},    // SET EXACT OFF: compares up to the right side
        {"NAME == '  Ana'", false},
        {"'Ana' $ NAME", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        auto v = r.eval(c.expr);
        ASSERT_EQ(v.type, expr::Type::Bool);
        EXPECT_EQ(v.b, c.want);
    }
}

TEST(XbaseExpr, StaticWidthsAndErrors) {
    Rec r;
    // Widths add up statically: STR 10 + UPPER(NAME) 10 = 20, DTOS 8 + LEFT 4 = 12; bareField and
    // fields() give positions in the field list, QTY being position 4.
    EXPECT_EQ(expr::Expr::parse("STR(VALUE,10,2)+UPPER(NAME)", r.fields).width(), 20);
    EXPECT_EQ(expr::Expr::parse("DTOS(WHEN)+LEFT(NAME,4)", r.fields).width(), 12);
    EXPECT_EQ(expr::Expr::parse("QTY", r.fields).bareField(), 4);
    EXPECT_EQ(expr::Expr::parse("STR(QTY)+NAME", r.fields).fields(), (std::set<int>{0, 4}));
    // An unknown name, an unsupported function, a dangling operator, an unclosed parenthesis and
    // text plus number must each fail at parse time.
    for (const char* bad : {"NOPE", "SOUNDEX(NAME)", "NAME +", "(NAME", "NAME + VALUE"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(expr::Expr::parse(bad, r.fields), expr::ParseError);
    }
}

// Counts in key expressions come from files: widths are computed in 64 bits
// and texts built on a record stop at kMaxText instead of exhausting memory.
TEST(XbaseExpr, HugeCountsAreBounded) {
    Rec r;
    // 10 × 400000000 = 4000000000, past 32 bits, so the width must come back whole.
    EXPECT_EQ(expr::Expr::parse("REPLICATE(NAME,400000000)", r.fields).width(), 4000000000);
    EXPECT_EQ(expr::Expr::parse("SPACE(2000000000)+NAME", r.fields).width(), 2000000010);
    // 10 × 4000000000 × 4000000000 would overflow 64 bits; the width is held at 2^40 instead.
    EXPECT_EQ(expr::Expr::parse("REPLICATE(REPLICATE(NAME,4000000000),4000000000)", r.fields).width(),
              std::int64_t{1} << 40);
    // REPLICATE stops at the last whole ten-byte copy below kMaxText; SUBSTR from position 2 keeps
    // the 9 bytes left.
    struct Case {
        const char* expr;
        std::size_t size;
    } cases[] = {
        {"SPACE(2000000000)", expr::kMaxText},
        {"REPLICATE(NAME,400000000)", expr::kMaxText / 10 * 10},
        {"STR(VALUE,1500000000)", expr::kMaxText},
        {"PADR(NAME,99999999999999999999)", expr::kMaxText},
        {"SPACE(VALUE*99999999999999999999)", expr::kMaxText},
        {"SUBSTR(NAME,-99999999999999999999,99999999999999999999)", 0},
        {"SUBSTR(NAME,2,99999999999999999999)", 9},
        {"LEFT(NAME,-5)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(r.eval(c.expr).s.size(), c.size);
    }
}

TEST(XbaseExpr, KeyEncodingsAreByteExact) {
    // Non-negative numbers get the sign bit flipped (1.0 is 3ff0… → bff0…), negatives have every
    // bit inverted (-12.5 is c029… → 3fd6…), and -0.0 encodes as 0; integers flip the sign bit in
    // big-endian order.
    EXPECT_EQ(xbt::hex(cdx::encodeDouble(1)), "bff0000000000000");
    EXPECT_EQ(xbt::hex(cdx::encodeDouble(-12.5)), "3fd6ffffffffffff");
    EXPECT_EQ(xbt::hex(cdx::encodeDouble(0)), "8000000000000000");
    EXPECT_EQ(xbt::hex(cdx::encodeDouble(-0.0)), "8000000000000000");
    EXPECT_EQ(xbt::hex(cdx::encodeDouble(static_cast<double>(expr::julianDay(2024, 1, 1)))), "c142c54b80000000");
    EXPECT_EQ(xbt::hex(cdx::encodeInt(1)), "80000001");
    EXPECT_EQ(xbt::hex(cdx::encodeInt(-1)), "7fffffff");
    // Order of encoded numbers is numeric order.
    double xs[] = {-1e9, -12.5, -1, -0.001, 0, 0.001, 1, 2.5, 1e12};
    // Each encoding must compare below the next, so byte order of keys follows numeric order.
    for (std::size_t i = 1; i < std::size(xs); ++i) EXPECT_LT(cdx::encodeDouble(xs[i - 1]), cdx::encodeDouble(xs[i]));
    EXPECT_EQ(cdx::decodeDouble(cdx::encodeDouble(-12.5)), -12.5);
    int y, m, d;
    // 1900 is not a leap year, so the day after 28 February is 1 March.
    expr::fromJulian(expr::julianDay(1900, 2, 28) + 1, y, m, d);
    EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{1900, 3, 1}));
}
