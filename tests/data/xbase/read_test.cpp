// Reading real tables: every fixture against its summary, the independent
// reader and the single-record files; the CDX tags of the database fixture
// against the rows; and damaged files.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "helpers.h"

using namespace xbt;
using rivazaza::xbase::Error;
using rivazaza::xbase::OpenMode;
using rivazaza::xbase::SeekMode;
using rivazaza::xbase::Table;

namespace {

struct Summary {
    int version = -1;
    long records = -1;
    std::vector<std::tuple<std::string, char, int, int>> fields;
};

Summary readSummary(const fs::path& p) {
    Summary s;
    std::ifstream in(p);
    std::string line;
    bool inFields = false;
    while (std::getline(in, line)) {
        if (line.rfind("Type: (", 0) == 0) s.version = std::stoi(line.substr(7, 2), nullptr, 16);
        else if (line.rfind("Records: ", 0) == 0) s.records = std::stol(line.substr(9));
        else if (line.rfind("-----", 0) == 0) inFields = true;
        else if (inFields) {
            std::istringstream ls(line);
            std::string name, type;
            int len = 0, dec = 0;
            if (ls >> name >> type >> len >> dec) s.fields.emplace_back(name, type[0], len, dec);
        }
    }
    return s;
}

}  // namespace

// Each fixture with a summary: version, record count and fields as an
// independent reader printed them, and every live row as dbfread reads it.
class FixtureTable : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureTable, MatchesSummaryAndIndependentReader) {
    const std::string base = GetParam();
    Table t = Table::open(fixtures() / (base + ".dbf"));
    Summary s = readSummary(fixtures() / (base + "_summary.txt"));
    EXPECT_EQ(static_cast<int>(t.version()), s.version);
    EXPECT_EQ(t.recordCount(), s.records);
    std::vector<std::tuple<std::string, char, int, int>> ours;
    for (const auto& f : t.fields()) ours.emplace_back(f.name, f.type, f.length, f.decimals);
    std::vector<std::tuple<std::string, char, int, int>> theirs;
    for (const auto& f : s.fields) {
        if (std::get<1>(f) == '0') continue;  // the hidden null-flags field
        auto n = std::get<0>(f);
        for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        theirs.emplace_back(n, std::get<1>(f), std::get<2>(f), std::get<3>(f));
    }
    EXPECT_EQ(ours, theirs);
    std::string rows = engineDump(t), other = dbfreadDump(t.path(), "cp" + std::to_string(t.codePage()));
    if (base == "dbase_8b") {
        // The memos are checked in VarcharAndDbase4Memos instead.
        rows = dropLastColumn(rows);
        other = dropLastColumn(other);
    }
    EXPECT_EQ(rows, other);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTable,
                         ::testing::Values("cp1251", "dbase_03", "dbase_03_cyrillic", "dbase_30", "dbase_31", "dbase_83",
                                           "dbase_8b", "dbase_f5"));

TEST(XbaseRead, VarcharAndDbase4Memos) {
    // V fields carry their length in the last byte when the length bit is set.
    Table v = Table::open(fixtures() / "dbase_32.dbf");
    EXPECT_EQ(std::get<std::string>(v.read(1)[0].variante()), "Bad Meets Evil");
    // dBase IV memo blocks hold their own length.
    Table m = Table::open(fixtures() / "dbase_8b.dbf");
    EXPECT_EQ(std::get<std::string>(m.read(1)[5].variante()), "First memo\r\n");
    EXPECT_EQ(std::get<std::string>(m.read(5)[5].variante()), "Fifth memo");
    EXPECT_TRUE(m.read(10)[5].nulo() || std::get<std::string>(m.read(10)[5].variante()).empty());
}

TEST(XbaseRead, DatabaseTablesMatchIndependentReader) {
    for (const char* n : {"calls", "contacts", "setup", "types"}) {
        SCOPED_TRACE(n);
        Table t = Table::open(fixtures() / "foxprodb" / n);  // no extension, any case
        EXPECT_EQ(engineDump(t), dbfreadDump(t.path(), "cp1252"));
    }
}

TEST(XbaseRead, SingleRecordFilesAndMissingMemo) {
    Table t = Table::open(fixtures() / "DBASE_83.DBF");
    auto r0 = t.read(1);
    EXPECT_EQ(std::get<std::int64_t>(r0[0].variante()), 87);
    EXPECT_EQ(std::get<std::string>(r0[6].variante()), "Assorted Petits Fours");
    EXPECT_EQ(std::get<double>(r0[12].variante()), 5.51);
    EXPECT_TRUE(std::get<bool>(r0[13].variante()));
    EXPECT_EQ(std::get<std::string>(r0[11].variante()).rfind("Our Original assortment...a little taste", 0), 0u);

    // Without its memo file the table reads, memos as null, and refuses writes.
    TempDir d;
    fs::path p = d.copy(fixtures() / "dbase_83_missing_memo.dbf");
    Table m = Table::open(p, OpenMode::ReadWrite);
    auto r = m.read(1);
    EXPECT_TRUE(r[11].nulo());
    EXPECT_EQ(std::get<std::string>(r[6].variante()), "Assorted Petits Fours");
    EXPECT_THROW(m.update(1, {{"NAME", "x"}}), Error);
}

TEST(XbaseRead, DatabaseContainerLongNamesAndTags) {
    Table t = Table::open(fixtures() / "foxprodb" / "contacts.dbf");
    auto i = t.fieldIndex("contact_type_id");
    ASSERT_TRUE(i);
    EXPECT_EQ(t.fields()[*i].name, "CONTACT_TY");
    auto tag = t.tag("TYPE_ID");
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->key, "contact_type_id");
    EXPECT_EQ(tag->keyType, 'I');
    EXPECT_TRUE(tag->unsupported.empty());
    EXPECT_TRUE(t.check().empty());
    // Ordered scan and seek by the long-named tag.
    std::vector<std::uint32_t> order;
    t.scanTag("type_id", [&](std::uint32_t r) {
        order.push_back(r);
        return true;
    });
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 4, 5, 1, 3}));
    EXPECT_EQ(t.seekAll("TYPE_ID", 2), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_FALSE(t.seek("TYPE_ID", 7));
    EXPECT_EQ(t.seek("CONTACT_ID", 4), 4u);
}

TEST(XbaseRead, FixtureTagsMatchIndependentIndexReader) {
    for (const char* n : {"calls", "contacts", "setup", "types"}) {
        Table t = Table::open(fixtures() / "foxprodb" / n);
        EXPECT_TRUE(t.check().empty()) << n;
        for (const auto& tag : t.tags()) {
            SCOPED_TRACE(std::string(n) + " " + tag.name);
            EXPECT_EQ(perlTag(tag.file, tag.name), expectedTag(t, tag.name));
        }
    }
}

TEST(XbaseRead, SeekPrefixOnCharacterTag) {
    Table t = Table::open(fixtures() / "foxprodb" / "setup.dbf");
    auto tag = t.tag("KEY_NAME");
    ASSERT_TRUE(tag);
    auto all = t.seekAll("KEY_NAME", "", SeekMode::Prefix);
    EXPECT_EQ(all.size(), t.recordCount());
    auto first = t.read(all.front());
    std::string name = std::get<std::string>(first[0].variante());
    EXPECT_EQ(t.seek("KEY_NAME", name), all.front());
    EXPECT_EQ(t.seek("KEY_NAME", name.substr(0, 3), SeekMode::Prefix), all.front());
}

// Damaged files: each error names the file and what is wrong.
TEST(XbaseRead, DamagedFilesGiveClearErrors) {
    TempDir d;
    auto bytes = [](const fs::path& p) {
        std::string s(static_cast<std::size_t>(fs::file_size(p)), '\0');
        std::ifstream in(p, std::ios::binary);
        in.read(s.data(), static_cast<std::streamsize>(s.size()));
        return s;
    };
    auto write = [](const fs::path& p, const std::string& s) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << s;
    };
    auto expectError = [](const fs::path& p, const std::string& needle, OpenMode mode = OpenMode::ReadOnly) {
        try {
            Table::open(p, mode);
            ADD_FAILURE() << "no error for " << p;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << e.what();
            EXPECT_FALSE(e.file().empty());
        }
    };
    std::string good = bytes(fixtures() / "dbase_03.dbf");

    // Header shorter than 32 bytes.
    write(d.path / "short.dbf", good.substr(0, 20));
    expectError(d.path / "short.dbf", "SHORT");

    // Unknown field type.
    std::string bad = good;
    bad[32 + 11] = 'Z';
    write(d.path / "badtype.dbf", bad);
    expectError(d.path / "badtype.dbf", "tipo desconhecido 'Z'");

    // Record count larger than the file: the rows present still read, writes refused.
    std::string trunc = good.substr(0, good.size() - 500);
    write(d.path / "trunc.dbf", trunc);
    Table t = Table::open(d.path / "trunc.dbf", OpenMode::ReadWrite);
    EXPECT_LT(t.recordCount(), 14u);
    EXPECT_NO_THROW(t.read(1));
    ASSERT_FALSE(t.check().empty());
    EXPECT_NE(t.check().front().find("14 registros"), std::string::npos);
    EXPECT_THROW(t.update(1, {{"Type", "X"}}), Error);

    // A memo pointer past the end of the memo file.
    fs::path fpt = d.copy(fixtures() / "dbase_30.fpt");
    fs::path dbf = d.copy(fixtures() / "dbase_30.dbf");
    fs::resize_file(fpt, 1024);
    Table m = Table::open(dbf);
    bool sawMemoError = false;
    for (std::uint32_t r = 1; r <= m.recordCount(); ++r) {
        try {
            m.read(r);
        } catch (const Error& e) {
            sawMemoError = true;
            EXPECT_NE(std::string(e.what()).find("dbase_30.fpt"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("além do fim"), std::string::npos);
        }
    }
    EXPECT_TRUE(sawMemoError);
    EXPECT_FALSE(m.check().empty());

    // A CDX whose tag points outside the file.
    d.copyAll(fixtures() / "foxprodb");
    fs::path cdx = d.path / "types.CDX";
    std::string c = bytes(cdx);
    // The tag header's root pointer (tag header at 0x600) moved far away.
    c[0x600] = 0;
    c[0x601] = 0;
    c[0x602] = 0;
    c[0x603] = 0x10;
    write(cdx, c);
    Table ty = Table::open(d.path / "types.dbf");
    try {
        ty.seek("TYPE_ID", 1);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("types.CDX"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("fora do arquivo"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(ty.check().empty());

    // A truncated CDX: the rows still read, writes are refused naming it.
    fs::resize_file(d.path / "calls.CDX", 700);
    Table calls = Table::open(d.path / "calls.dbf", OpenMode::ReadWrite);
    EXPECT_EQ(calls.read(1).size(), calls.fields().size());
    EXPECT_TRUE(calls.tags().empty());
    try {
        calls.update(1, {{"SUBJECT", "x"}});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("calls.CDX"), std::string::npos) << e.what();
    }

    // A version this engine does not read.
    expectError(fixtures() / "dbase_02.dbf", "0x02");
    expectError(d.path / "nothere.dbf", "não foi encontrada");
}

// Malformed headers (tests/fixtures/xbase-malformed): refused at open with a
// message naming the file and the field, before any row is decoded.
TEST(XbaseRead, MalformedFieldSizesAreRefusedAtOpen) {
    struct Case {
        const char* dir;
        const char* why;
    } cases[] = {
        {"short-binary-field", "o campo X de tipo B tem 1 byte(s), mas esse tipo precisa de 8"},
        {"fuzz-short-Y-field", "o campo REORDERI de tipo Y tem 4 byte(s)"},
        {"varchar-length-0", "o campo V de tipo V tem 0 byte(s)"},
        {"nullflags-too-short", "o campo _NullFlags tem 1 byte(s), mas os campos anuláveis e de tamanho variável precisam de 24 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        try {
            Table::open(malformed() / c.dir / "T.DBF");
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("(T.DBF) está danificada"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            EXPECT_EQ(e.file().filename(), "T.DBF");
        }
    }
}

// A database back-link that names the table itself, or two tables naming
// each other: the container is read once, never its own back-link.
TEST(XbaseRead, DatabaseBacklinkCyclesOpen) {
    for (const char* p : {"dbc-backlink-self/T.DBF", "dbc-backlink-pair/T.DBF", "dbc-backlink-pair/U.DBF"}) {
        SCOPED_TRACE(p);
        Table t = Table::open(malformed() / p);
        ASSERT_EQ(t.fields().size(), 1u);
        EXPECT_EQ(t.fields()[0].name, "A");
        EXPECT_EQ(t.fields()[0].longName, "");
        EXPECT_EQ(t.recordCount(), 0u);
        EXPECT_TRUE(t.check().empty());
    }
}

// Tags whose key is wider than a CDX holds (the widths overflow 32 bits) are
// unsupported: the rows read, check says so at once, writes to their key are
// refused and leave the files as they were. A leaf declaring 64-bit record
// numbers is damage.
TEST(XbaseRead, ImpossibleKeysAreUnsupportedAndLeavesBounded) {
    auto bytes = [](const fs::path& p) {
        std::string s(static_cast<std::size_t>(fs::file_size(p)), '\0');
        std::ifstream in(p, std::ios::binary);
        in.read(s.data(), static_cast<std::streamsize>(s.size()));
        return s;
    };
    struct Case {
        const char* dir;
        const char* width;
        const char* keyField;  // the field the key reads, if any
    } cases[] = {
        {"cdx-key-space-2e9", "2000000000", nullptr},
        {"cdx-key-replicate-huge", "2400000000", "CODIGO"},
        {"cdx-key-str-width-overflow", "1500000000", "VALOR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        TempDir d;
        d.copyAll(malformed() / c.dir);
        Table t = Table::open(d.path / "T.DBF", OpenMode::ReadWrite);
        EXPECT_EQ(engineDump(t), "C0\t0\nC1\t7\nC2\t14\n");
        auto tag = t.tag("CODIGO");
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->unsupported, std::string("chave de ") + c.width + " bytes; o formato admite até 240");
        EXPECT_EQ(t.check(), std::vector<std::string>{"T.CDX tag CODIGO: não verificável (" + tag->unsupported + ")"});
        const std::string dbf = bytes(d.path / "T.DBF"), cdx = bytes(d.path / "T.CDX");
        if (c.keyField) {
            EXPECT_THROW(t.update(1, {{c.keyField, 1}}), Error);
        }
        EXPECT_THROW(t.append({{"CODIGO", "X"}}), Error);
        EXPECT_EQ(bytes(d.path / "T.DBF"), dbf);
        EXPECT_EQ(bytes(d.path / "T.CDX"), cdx);
    }
    Table leaf = Table::open(malformed() / "cdx-leaf-recbits-64" / "T.DBF");
    EXPECT_EQ(leaf.recordCount(), 3u);
    auto problems = leaf.check();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("T.CDX está danificado (página 2560): folha com cabeçalho inválido"), std::string::npos)
        << problems[0];
    EXPECT_THROW(leaf.seek("CODIGO", "C1"), Error);
}

TEST(XbaseRead, CodePagesFollowTheMark) {
    Table w = Table::open(fixtures() / "cp1251.dbf");
    EXPECT_EQ(w.codePage(), 1251);
    Table f5 = Table::open(fixtures() / "dbase_f5.dbf");
    EXPECT_EQ(f5.codePage(), 1252);  // unmarked tables are read as cp1252
    Table c = Table::open(fixtures() / "foxprodb" / "calls.dbf");
    EXPECT_EQ(c.codePage(), 1252);
}
