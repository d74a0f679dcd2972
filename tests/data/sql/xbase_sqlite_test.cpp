// SQL over live xBase tables: tags answer indexed constraints with the same
// rows a scan gives, deleted rows never appear, values have the documented
// SQL types, and changes made through the table API are seen at once.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "../xbase/helpers.h"
#include "data/sql/xbase_sqlite.h"

using namespace xbt;
using rivazaza::dados::Data;
using rivazaza::dados::Valor;
using rivazaza::sql::attachTable;
using rivazaza::sql::consulta;
using rivazaza::xbase::OpenMode;
using rivazaza::xbase::Row;
using rivazaza::xbase::Table;
using rivazaza::xbase::Version;

namespace {

struct Db {
    sqlite3* db = nullptr;
    Db() { sqlite3_open(":memory:", &db); }
    ~Db() { sqlite3_close(db); }
};

// Rows as text lines, for comparing result sets.
std::string lines(const rivazaza::sql::Resultado& r) {
    std::string out;
    for (const auto& l : r.linhas) {
        for (std::size_t i = 0; i < l.size(); ++i) out += (i ? "|" : "") + text(l[i], 'C');
        out += "\n";
    }
    return out;
}

// The plan's idxNum for the (only) virtual table of a query: 0 is a scan.
std::string plan(sqlite3* db, const std::string& q) {
    auto r = consulta(db, "EXPLAIN QUERY PLAN " + q);
    std::string out;
    for (const auto& l : r.linhas) out += std::get<std::string>(l.back().variante()) + "\n";
    return out;
}

void makeTables(const fs::path& dir, std::uint32_t n) {
    Table h = Table::create(dir / "SINFES.DBF",
                            {{"NO_REG", 'N', 10, 0}, {"CODCLI_NF", 'C', 8, 0}, {"DATA_NF", 'D', 8, 0},
                             {"VR_SERVICO", 'N', 14, 2}, {"NF_CAN", 'C', 1, 0}, {"PAGO", 'L', 1, 0},
                             {"DATA_AUT", 'T', 8, 0}, {"QTD", 'I', 4, 0}, {"PROTOCOLO", 'C', 20, 0}},
                            Version::VisualFoxPro);
    std::uint32_t i = 0;
    h.appendRows([&](Row& r) {
        if (i == n) return false;
        ++i;
        r[0] = static_cast<std::int64_t>(i);
        r[1] = "C" + std::to_string(i % 37);
        if (i % 11) r[2] = Data{2024, 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i % 28)};
        r[3] = i * 1.25;
        r[4] = i % 5 == 0 ? "S" : "";
        r[5] = i % 2 == 0;
        if (i % 3 == 0) r[6] = "2024-05-06 07:08:09";
        r[7] = static_cast<std::int64_t>(i % 13);
        return true;
    });
    h.indexOn("NO_REG", "NO_REG");
    h.indexOn("CLI", "UPPER(CODCLI_NF)");
    h.indexOn("DATA", "DTOS(DATA_NF)");
    h.indexOn("QTD", "QTD");
    Table it = Table::create(dir / "sisnfes.dbf", {{"NO_REG", 'N', 10, 0}, {"POS_DOC", 'C', 3, 0}, {"VALOR", 'N', 12, 2}},
                             Version::VisualFoxPro);
    i = 0;
    it.appendRows([&](Row& r) {
        if (i == 3 * n) return false;
        ++i;
        r[0] = static_cast<std::int64_t>(1 + (i - 1) / 3);
        r[1] = std::to_string(1 + (i - 1) % 3);
        r[2] = i * 0.5;
        return true;
    });
    // An extra index file, as the company's SICDSNFS.CDX.
    it.indexOn("SICDSNFS", "NO_REG");
    fs::rename(dir / "sisnfes.cdx", dir / "SICDSNFS.CDX");
    {
        // The table no longer has a structural index.
        std::FILE* f = std::fopen((dir / "sisnfes.dbf").c_str(), "r+b");
        std::fseek(f, 28, SEEK_SET);
        std::fputc(0, f);
        std::fclose(f);
    }
}

}  // namespace

TEST(XbaseSqlite, IndexedConstraintsGiveTheRowsOfAScan) {
    TempDir d;
    makeTables(d.path, 2000);
    Db db;
    attachTable(db.db, "SINFES", d.path / "sinfes");
    attachTable(db.db, "SISNFES", d.path / "SISNFES.dbf", {d.path / "sicdsnfs.cdx"});
    struct Case {
        std::string indexed, scan;
        bool usesTag;
    } cases[] = {
        {"NO_REG = 1234", "+NO_REG = 1234", true},
        {"NO_REG = 1234.0", "+NO_REG = 1234.0", true},
        {"NO_REG BETWEEN 100 AND 120", "+NO_REG BETWEEN 100 AND 120", true},
        {"NO_REG > 1990", "+NO_REG > 1990", true},
        {"CODCLI_NF = 'C5'", "+CODCLI_NF = 'C5'", true},
        {"CODCLI_NF = 'c5'", "+CODCLI_NF = 'c5'", true},  // the UPPER tag finds candidates, SQL decides
        {"DATA_NF = '2024-03-04'", "+DATA_NF = '2024-03-04'", true},
        {"DATA_NF >= '2024-11-01' AND DATA_NF < '2024-12-01'", "+DATA_NF >= '2024-11-01' AND +DATA_NF < '2024-12-01'", true},
        {"QTD = 4", "+QTD = 4", true},
        {"QTD <= 1", "+QTD <= 1", true},
        {"DATA_NF IS NULL", "+DATA_NF IS NULL", false},
        {"NO_REG = NULL", "+NO_REG = NULL", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.indexed);
        std::string q = "SELECT * FROM SINFES WHERE ";
        auto a = consulta(db.db, q + c.indexed + " ORDER BY NO_REG");
        auto b = consulta(db.db, q + c.scan + " ORDER BY NO_REG");
        EXPECT_EQ(lines(a), lines(b));
        EXPECT_EQ(plan(db.db, q + c.indexed).find("INDEX 0:") == std::string::npos, c.usesTag) << plan(db.db, q + c.indexed);
        EXPECT_NE(plan(db.db, q + c.scan).find("INDEX 0:"), std::string::npos);
    }
    EXPECT_EQ(consulta(db.db, "SELECT COUNT(*) FROM SINFES WHERE NO_REG = 1234").linhas[0][0], Valor(1));

    // The join of header and items runs through the extra index.
    std::string join = "SELECT nfs.NO_REG, nfsi.POS_DOC, nfsi.VALOR FROM SINFES nfs JOIN SISNFES nfsi ON nfsi.NO_REG = nfs.NO_REG "
                       "WHERE nfs.CODCLI_NF = 'C7' ORDER BY 1, 2";
    auto j = consulta(db.db, join);
    EXPECT_EQ(j.linhas.size(), 3u * 54);
    EXPECT_EQ(plan(db.db, join).find("INDEX 0:"), std::string::npos) << plan(db.db, join);
}

TEST(XbaseSqlite, ColumnTypesDeletedRowsAndLiveChanges) {
    TempDir d;
    makeTables(d.path, 40);
    Db db;
    attachTable(db.db, "SINFES", d.path / "SINFES.DBF");
    auto r = consulta(db.db,
                      "SELECT NO_REG, CODCLI_NF, DATA_NF, VR_SERVICO, NF_CAN, PAGO, DATA_AUT, QTD, PROTOCOLO, typeof(NO_REG), "
                      "typeof(VR_SERVICO), typeof(DATA_NF), recno FROM SINFES WHERE NO_REG IN (3, 11)  ORDER BY NO_REG");
    ASSERT_EQ(r.linhas.size(), 2u);
    const auto& a = r.linhas[0];
    EXPECT_EQ(a[0], Valor(3));
    EXPECT_EQ(a[1], Valor("C3"));  // trailing blanks removed
    EXPECT_EQ(a[2], Valor(Data{2024, 4, 4}));  // DATE columns read back as dates
    EXPECT_EQ(a[3], Valor(3.75));
    EXPECT_EQ(a[4], Valor(""));
    EXPECT_EQ(a[5], Valor(0));
    EXPECT_EQ(a[6], Valor("2024-05-06 07:08:09"));
    EXPECT_EQ(a[7], Valor(3));
    EXPECT_EQ(a[9], Valor("integer"));
    EXPECT_EQ(a[10], Valor("real"));
    EXPECT_EQ(a[11], Valor("text"));
    EXPECT_EQ(a[12], Valor(3));
    EXPECT_TRUE(r.linhas[1][2].nulo());  // empty date

    // Changes through the table API are visible at once (the next statement
    // checks the index the module keeps pages of); deleted rows vanish.
    EXPECT_TRUE(consulta(db.db, "SELECT NO_REG FROM SINFES WHERE CODCLI_NF = ?1", {Valor("NOVO")}).linhas.empty());
    Table t = Table::open(d.path / "SINFES.DBF", OpenMode::ReadWrite);
    rivazaza::xbase::WaitPolicy w;
    w.sync = false;
    t.setWaitPolicy(w);
    t.update(5, {{"PROTOCOLO", "ABC123"}, {"CODCLI_NF", "NOVO"}});
    t.remove(6);
    t.append({{"NO_REG", 41}, {"CODCLI_NF", "NOVO"}});
    auto n = consulta(db.db, "SELECT NO_REG, PROTOCOLO FROM SINFES WHERE CODCLI_NF = ?1 ORDER BY 1", {Valor("NOVO")});
    ASSERT_EQ(n.linhas.size(), 2u);
    EXPECT_EQ(n.linhas[0][1], Valor("ABC123"));
    EXPECT_EQ(n.linhas[1][0], Valor(41));
    EXPECT_EQ(consulta(db.db, "SELECT COUNT(*) FROM SINFES").linhas[0][0], Valor(40));
    EXPECT_TRUE(consulta(db.db, "SELECT * FROM SINFES WHERE NO_REG = 6").linhas.empty());
    EXPECT_TRUE(consulta(db.db, "SELECT * FROM SINFES WHERE +NO_REG = 6").linhas.empty());
    // The dataset form of a result.
    auto ds = rivazaza::sql::paraDataset(consulta(db.db, "SELECT no_reg FROM SINFES WHERE NO_REG = 5"));
    EXPECT_EQ(ds.tamanho(), 1u);
}

TEST(XbaseSqlite, FixtureTablesAndErrors) {
    Db db;
    fs::path dir = fixtures() / "foxprodb";
    attachTable(db.db, "contacts", dir / "contacts.dbf");
    attachTable(db.db, "calls", dir / "CALLS.DBF");
    auto r = consulta(db.db,
                      "SELECT c.LAST_NAME, COUNT(*) FROM contacts c JOIN calls k ON k.CONTACT_ID = c.CONTACT_ID "
                      "WHERE c.CONTACT_TY = 1 GROUP BY c.LAST_NAME ORDER BY 1");
    EXPECT_FALSE(r.linhas.empty());
    auto memo = consulta(db.db, "SELECT NOTES FROM contacts WHERE CONTACT_ID = 1");
    EXPECT_EQ(std::get<std::string>(memo.linhas[0][0].variante()).rfind("Education includes", 0), 0u);
    try {
        attachTable(db.db, "nada", dir / "nada.dbf");
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("NADA"), std::string::npos) << e.what();
    }
    EXPECT_THROW(consulta(db.db, "SELECT nope FROM contacts"), std::runtime_error);
}

// A write by another handle between two lookups of one statement: the next
// lookup that needs a page the module does not hold reads the file as it is
// now, never pages of two versions of it.
TEST(XbaseSqlite, WriteBetweenLookupsOfOneStatement) {
    TempDir d;
    makeTables(d.path, 3000);
    Db db;
    attachTable(db.db, "SINFES", d.path / "SINFES.DBF");
    consulta(db.db, "CREATE TEMP TABLE chaves(v INTEGER)");
    consulta(db.db, "INSERT INTO chaves VALUES (1), (2900), (2901)");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.db, "SELECT c.v, s.recno FROM chaves c LEFT JOIN SINFES s ON s.NO_REG = c.v", -1,
                                 &st, nullptr),
              SQLITE_OK);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(st, 1), 1);

    Table t = Table::open(d.path / "SINFES.DBF", OpenMode::ReadWrite);
    rivazaza::xbase::WaitPolicy w;
    w.sync = false;
    t.setWaitPolicy(w);
    t.update(2900, {{"NO_REG", 99999}});

    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(st, 0), 2900);
    EXPECT_EQ(sqlite3_column_type(st, 1), SQLITE_NULL);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(st, 1), 2901);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
}
