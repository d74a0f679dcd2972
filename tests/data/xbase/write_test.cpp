// Writes: creating tables with tags, editing rows in place, appending,
// record locks, tags the engine cannot keep, two processes at once; every
// result checked by independent readers as well as by the engine.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>

#include "data/xbase/cdx.h"
#include "helpers.h"

using namespace xbt;
using rivazaza::dados::Data;
using rivazaza::dados::Valor;
using rivazaza::xbase::Changes;
using rivazaza::xbase::Error;
using rivazaza::xbase::FieldSpec;
using rivazaza::xbase::LockedError;
using rivazaza::xbase::OpenMode;
using rivazaza::xbase::Row;
using rivazaza::xbase::Table;
using rivazaza::xbase::Version;
using rivazaza::xbase::WaitPolicy;

namespace {

std::string fileBytes(const fs::path& p) {
    std::string s(static_cast<std::size_t>(fs::file_size(p)), '\0');
    std::ifstream in(p, std::ios::binary);
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

WaitPolicy noWait() {
    WaitPolicy w;
    w.total = std::chrono::milliseconds(0);
    w.sync = false;
    return w;
}

// An invoice-like table: the shape of the company's SINFES.
std::vector<FieldSpec> invoiceFields() {
    return {{"NO_REG", 'N', 10, 0},  {"NO_RPS", 'N', 10, 0}, {"SERIE_RPS", 'C', 5, 0}, {"CODCLI_NF", 'C', 8, 0},
            {"DATA_NF", 'D', 8, 0},  {"VR_SERVICO", 'N', 14, 2}, {"PROTOCOLO", 'C', 40, 0}, {"MENSAGEM", 'C', 60, 0},
            {"NF_CAN", 'C', 1, 0},   {"OBS", 'M', 4, 0},     {"QTD", 'I', 4, 0},       {"PAGO", 'L', 1, 0},
            {"DATA_AUT", 'T', 8, 0}, {"TOTAL", 'Y', 8, 4},   {"TAXA", 'B', 8, 2},      {"NOTA", 'C', 10, 0, 0x02}};
}

// Builds the table with `rows` rows and its tags.
Table makeInvoices(const fs::path& path, std::uint32_t rows, unsigned seed = 1) {
    Table t = Table::create(path, invoiceFields(), Version::VisualFoxPro);
    t.setWaitPolicy(noWait());
    std::mt19937 rng(seed);
    std::uint32_t i = 0;
    t.appendRows([&](Row& r) {
        if (i == rows) return false;
        ++i;
        r[0] = static_cast<std::int64_t>(i);
        r[1] = static_cast<std::int64_t>(rng() % 5000);
        r[2] = std::string(1, static_cast<char>('A' + rng() % 3));
        r[3] = "C" + std::to_string(rng() % 700);
        r[4] = Data{2020 + static_cast<int>(rng() % 5), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)};
        r[5] = static_cast<double>(rng() % 100000) / 100.0;
        r[8] = (rng() % 10 == 0) ? "S" : "";
        r[10] = static_cast<std::int64_t>(rng() % 100) - 50;
        return true;
    });
    t.indexOn("NO_REG", "NO_REG");
    t.indexOn("RPS", "STR(NO_RPS,10)+SERIE_RPS");
    t.indexOn("CLIDATA", "UPPER(CODCLI_NF)+DTOS(DATA_NF)", "NF_CAN <> 'S'", true);
    t.indexOn("DATA", "DATA_NF");
    t.indexOn("QTD", "QTD");
    return t;
}

// Every tag as the independent reader walks it equals a fresh index of the
// rows, and the engine's own check agrees.
void expectTagsSound(const Table& t) {
    auto problems = t.check();
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front());
    for (const auto& tag : t.tags()) {
        SCOPED_TRACE(tag.name);
        EXPECT_EQ(perlTag(tag.file, tag.name), expectedTag(t, tag.name));
    }
}

}  // namespace

TEST(XbaseWrite, CreatedTableAndTagsReadByIndependentReaders) {
    TempDir d;
    Table t = makeInvoices(d.path / "sinfes.dbf", 3000);
    EXPECT_EQ(t.recordCount(), 3000u);
    EXPECT_EQ(t.tags().size(), 5u);
    EXPECT_TRUE(t.tag("CLIDATA")->descending);
    expectTagsSound(t);
    EXPECT_EQ(engineDump(t), dbfreadDump(t.path(), "cp1252"));

    // Seek and ordered scans over the fresh tags.
    auto r = t.seek("NO_REG", 1234);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1234u);
    char key[32];
    std::snprintf(key, sizeof key, "%10lld%-5s", static_cast<long long>(std::get<std::int64_t>(t.value(1234, "NO_RPS").variante())),
                  std::get<std::string>(t.value(1234, "SERIE_RPS").variante()).c_str());
    auto hits = t.seekAll("RPS", std::string(key));
    EXPECT_NE(std::find(hits.begin(), hits.end(), 1234u), hits.end());
    // A prefix seek finds every series of that number.
    auto prefix = t.seekAll("RPS", std::string(key, 10), rivazaza::xbase::SeekMode::Prefix);
    EXPECT_GE(prefix.size(), hits.size());
    // Locate on NO_RPS;SERIE_RPS goes through the RPS tag and agrees with a scan.
    for (std::uint32_t probe : {1234u, 7u, 2999u}) {
        auto no = t.value(probe, "NO_RPS");
        auto serie = t.value(probe, "SERIE_RPS");
        std::optional<std::uint32_t> byScan;
        t.scan([&](std::uint32_t rn, const Row& row) {
            if (row[1] == no && row[2] == serie) {
                byScan = rn;
                return false;
            }
            return true;
        });
        EXPECT_EQ(t.locate({{"no_rps", no}, {"SERIE_RPS", serie}}), byScan);
    }
    EXPECT_FALSE(t.locate({{"NO_RPS", 123456789}, {"SERIE_RPS", "A"}}));
    EXPECT_FALSE(t.locate({{"NO_RPS", 1e12}, {"SERIE_RPS", "A"}}));  // does not fit the field
    std::vector<std::uint32_t> byDate;
    t.scanTag("DATA", [&](std::uint32_t rn) {
        byDate.push_back(rn);
        return true;
    });
    // A descending tag scans backwards, from a given key downwards.
    std::vector<std::string> desc;
    t.scanTag("CLIDATA", [&](std::uint32_t rn) {
        desc.push_back(t.keyOf("CLIDATA", rn).value_or(""));
        return true;
    });
    ASSERT_FALSE(desc.empty());
    EXPECT_TRUE(std::is_sorted(desc.rbegin(), desc.rend()));
    const std::string mid = desc[desc.size() / 2];
    std::vector<std::string> fromMid;
    t.scanTag(
        "CLIDATA",
        [&](std::uint32_t rn) {
            fromMid.push_back(t.keyOf("CLIDATA", rn).value_or(""));
            return true;
        },
        Valor(mid.substr(0, 6)));
    ASSERT_FALSE(fromMid.empty());
    EXPECT_LE(fromMid.front().substr(0, 6), mid.substr(0, 6));
    EXPECT_TRUE(std::is_sorted(fromMid.rbegin(), fromMid.rend()));
    ASSERT_EQ(byDate.size(), 3000u);
    for (std::size_t i = 1; i < byDate.size(); ++i) {
        auto a = std::get<Data>(t.value(byDate[i - 1], "DATA_NF").variante());
        auto b = std::get<Data>(t.value(byDate[i], "DATA_NF").variante());
        ASSERT_LE(a, b);
    }
}

TEST(XbaseWrite, UpdateMovesKeysOfThreeTagsAndNothingElse) {
    TempDir d;
    Table t = makeInvoices(d.path / "sinfes.dbf", 2000);
    const fs::path cdx = t.tag("NO_REG")->file;

    // A field no tag uses: the index file is not touched at all.
    std::string before = fileBytes(cdx);
    t.update(10, {{"PROTOCOLO", "123456789"}, {"MENSAGEM", "EM PROCESSAMENTO"}});
    EXPECT_EQ(fileBytes(cdx), before);
    EXPECT_EQ(std::get<std::string>(t.value(10, "MENSAGEM").variante()), "EM PROCESSAMENTO");

    // Keys of RPS, CLIDATA and DATA move; NF_CAN takes the row out of the FOR tag.
    t.update(20, {{"NO_RPS", 99999}, {"DATA_NF", Data{2031, 5, 6}}, {"CODCLI_NF", "zz9"}});
    t.update(30, {{"NF_CAN", "S"}});
    t.update(40, {{"QTD", -7}, {"SERIE_RPS", "Q"}, {"OBS", "linha 1\r\nlinha 2 çã"}});
    EXPECT_EQ(t.seek("RPS", "     99999" + std::string(std::get<std::string>(t.value(20, "SERIE_RPS").variante())) + "    "),
              20u);
    EXPECT_EQ(t.seek("DATA", Data{2031, 5, 6}), 20u);
    EXPECT_EQ(t.seek("QTD", -7), 40u);
    EXPECT_EQ(std::get<std::string>(t.value(40, "OBS").variante()), "linha 1\r\nlinha 2 çã");
    expectTagsSound(t);
    EXPECT_EQ(engineDump(t), dbfreadDump(t.path(), "cp1252"));
}

TEST(XbaseWrite, ValuesRoundTripAndBadValuesWriteNothing) {
    TempDir d;
    Table t = makeInvoices(d.path / "sinfes.dbf", 5);
    t.update(1, {{"VR_SERVICO", 1234.565}, {"DATA_AUT", "2024-03-05 14:07:09"}, {"TOTAL", 12.3456},
                 {"TAXA", 0.125}, {"PAGO", true}, {"NOTA", rivazaza::dados::Valor()}, {"SERIE_RPS", "ÁÉ"}});
    auto r = t.read(1);
    EXPECT_DOUBLE_EQ(std::get<double>(r[5].variante()), 1234.57);
    EXPECT_EQ(std::get<std::string>(r[12].variante()), "2024-03-05 14:07:09");
    EXPECT_DOUBLE_EQ(std::get<double>(r[13].variante()), 12.3456);
    EXPECT_DOUBLE_EQ(std::get<double>(r[14].variante()), 0.125);
    EXPECT_TRUE(std::get<bool>(r[11].variante()));
    EXPECT_TRUE(r[15].nulo());
    EXPECT_EQ(std::get<std::string>(r[2].variante()), "ÁÉ");
    t.update(1, {{"NOTA", "abc"}});
    EXPECT_EQ(std::get<std::string>(t.value(1, "NOTA").variante()), "abc");

    const std::string dbf = fileBytes(t.path()), cdx = fileBytes(t.tag("RPS")->file);
    struct Bad {
        Changes change;
        const char* needle;
    } bad[] = {
        {{{"NO_RPS", 12}, {"VR_SERVICO", 1e15}}, "não cabe"},
        {{{"NO_RPS", 13}, {"DATA_NF", "2024-13-40"}}, "data inválida"},
        {{{"NO_RPS", 14}, {"QTD", 1e11}}, "inteiro"},
        {{{"NO_RPS", 15}, {"NOPE", 1}}, "NOPE"},
    };
    for (const auto& b : bad) {
        try {
            t.update(2, b.change);
            ADD_FAILURE() << "no error for " << b.needle;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(b.needle), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(fileBytes(t.path()), dbf);
    EXPECT_EQ(fileBytes(t.tag("RPS")->file), cdx);
}

// Many rounds of random key moves (splits, merges, pages freed and reused)
// leave every tag equal to a fresh index of the same rows.
TEST(XbaseWrite, RandomisedUpdateRoundsKeepTagsExact) {
    TempDir d;
    Table t = makeInvoices(d.path / "sinfes.dbf", 4000, 7);
    t.indexOn("UCLI", "CODCLI_NF", "", false, true);  // a UNIQUE tag: first row of each key
    std::mt19937 rng(42);
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 400; ++i) {
            auto rec = 1 + rng() % 4000;
            Changes ch;
            switch (rng() % 4) {
                case 0:  // cluster many rows on one key, then spread them
                    ch = {{"CODCLI_NF", round % 2 ? "SAME" : "C" + std::to_string(rng() % 50000)}};
                    break;
                case 1: ch = {{"NO_RPS", static_cast<std::int64_t>(rng() % 100000)}}; break;
                case 2: ch = {{"DATA_NF", Data{1990 + static_cast<int>(rng() % 60), 1 + static_cast<int>(rng() % 12), 1}}}; break;
                default: ch = {{"NF_CAN", rng() % 2 ? "S" : ""}, {"QTD", static_cast<std::int64_t>(rng() % 1000)}}; break;
            }
            t.update(rec, ch);
        }
        auto problems = t.check();
        ASSERT_TRUE(problems.empty()) << "round " << round << ": " << problems.front();
    }
    expectTagsSound(t);
    // The same rows indexed afresh give the same tags.
    std::map<std::string, std::string> walked;
    for (const auto& tag : t.tags()) walked[tag.name] = perlTag(tag.file, tag.name);
    t.reindex();
    for (const auto& tag : t.tags()) EXPECT_EQ(perlTag(tag.file, tag.name), walked[tag.name]) << tag.name;
}

TEST(XbaseWrite, AppendAddsKeysAndCandidateTagsRefuseDuplicates) {
    TempDir d;
    Table t = makeInvoices(d.path / "sinfes.dbf", 300);
    for (int i = 0; i < 600; ++i) {
        auto r = t.append({{"NO_REG", 301 + i}, {"NO_RPS", i % 17}, {"CODCLI_NF", "NOVO"}, {"DATA_NF", Data{2025, 1, 1 + i % 28}}});
        EXPECT_EQ(r, static_cast<std::uint32_t>(301 + i));
    }
    EXPECT_EQ(t.recordCount(), 900u);
    expectTagsSound(t);
    EXPECT_EQ(engineDump(t), dbfreadDump(t.path(), "cp1252"));

    t.indexOn("REG", "NO_REG", "", false, false, true);
    const std::string dbf = fileBytes(t.path());
    EXPECT_THROW(t.update(5, {{"NO_REG", 6}}), Error);
    EXPECT_THROW(t.append({{"NO_REG", 6}}), Error);
    EXPECT_EQ(fileBytes(t.path()), dbf);
    // Deleted rows vanish from reads, seeks and scans but keep their keys.
    t.remove(6);
    EXPECT_FALSE(t.seek("NO_REG", 6));
    EXPECT_FALSE(t.locate({{"NO_REG", 6}}));
    EXPECT_EQ(t.locate({{"NO_REG", 7}}), 7u);
    expectTagsSound(t);
}

TEST(XbaseWrite, LockedRecordIsRetriedThenReportedAndNothingWritten) {
    TempDir d;
    Table t = makeInvoices(d.path / "sinfes.dbf", 50);
    // Another program holds the lock FoxPro-style engines take for record 7.
    int fd = ::open(t.path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFE - 7;
    fl.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);

    int sleeps = 0;
    WaitPolicy w;
    w.total = std::chrono::milliseconds(3000);
    w.step = std::chrono::milliseconds(500);
    w.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
    w.sync = false;
    t.setWaitPolicy(w);
    const std::string before = fileBytes(t.path());
    try {
        t.update(7, {{"MENSAGEM", "AUTORIZADA"}});
        ADD_FAILURE() << "no error";
    } catch (const LockedError& e) {
        EXPECT_EQ(e.recno(), 7u);
        EXPECT_STREQ(e.what(), "O registro 7 da tabela SINFES está em uso por outro programa. Feche-o e tente de novo.");
    }
    EXPECT_EQ(sleeps, 6);
    EXPECT_EQ(fileBytes(t.path()), before);
    // Other rows are free; once released, the row is written.
    t.update(8, {{"MENSAGEM", "AUTORIZADA"}});
    w.sleep = [&](std::chrono::milliseconds) {
        fl.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &fl);
    };
    t.setWaitPolicy(w);
    t.update(7, {{"MENSAGEM", "AUTORIZADA"}});
    EXPECT_EQ(std::get<std::string>(t.value(7, "MENSAGEM").variante()), "AUTORIZADA");
    ::close(fd);
}

TEST(XbaseWrite, TagTheEngineCannotKeepStopsTheWrite) {
    TempDir d;
    fs::path p = d.path / "sinfes.dbf";
    {
        Table t = makeInvoices(p, 20);
        t.indexOn("ODD", "UPPER(MENSAGEM)");
    }
    // Another program's tag with a function this engine does not evaluate.
    fs::path cdx = d.path / "sinfes.cdx";
    std::string c = fileBytes(cdx);
    auto at = c.find("UPPER(MENSAGEM)");
    ASSERT_NE(at, std::string::npos);
    c.replace(at, 5, "SOUNX");
    {
        std::ofstream out(cdx, std::ios::binary | std::ios::trunc);
        out << c;
    }
    Table t = Table::open(p, OpenMode::ReadWrite);
    t.setWaitPolicy(noWait());
    EXPECT_FALSE(t.tag("ODD")->unsupported.empty());
    const std::string before = fileBytes(p);
    try {
        t.update(3, {{"MENSAGEM", "AUTORIZADA"}});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("SINFES"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("ODD"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fileBytes(p), before);
    EXPECT_EQ(fileBytes(cdx), c);
    // An unknown expression names no fields, so every write stops.
    EXPECT_THROW(t.update(3, {{"PROTOCOLO", "1"}}), Error);
    EXPECT_THROW(t.append({{"NO_REG", 1}}), Error);
}

TEST(XbaseWrite, TwoProcessesUpdateDifferentRowsAtOnce) {
    TempDir d;
    fs::path p = d.path / "sinfes.dbf";
    { makeInvoices(p, 3000); }
    auto worker = [&](int first) {
        Table t = Table::open(p, OpenMode::ReadWrite);
        WaitPolicy w;
        // Contention on the index lock is retried by yielding, not sleeping.
        w.total = std::chrono::milliseconds(10000000);
        w.step = std::chrono::milliseconds(1);
        w.sleep = [](std::chrono::milliseconds) { sched_yield(); };
        w.sync = false;
        t.setWaitPolicy(w);
        for (int i = 0; i < 300; ++i) {
            auto rec = static_cast<std::uint32_t>(first + 2 * i);
            t.update(rec, {{"NO_RPS", 100000 + first * 1000 + i}, {"CODCLI_NF", "P" + std::to_string(rec)}});
        }
    };
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            int rc = 0;
            try {
                worker(1 + k);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child %d: %s\n", k, e.what());
                rc = 1;
            }
            _exit(rc);
        }
    }
    for (pid_t kid : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(kid, &st, 0), kid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    Table t = Table::open(p);
    for (std::uint32_t r = 1; r <= 600; ++r)
        EXPECT_EQ(std::get<std::string>(t.value(r, "CODCLI_NF").variante()), "P" + std::to_string(r));
    expectTagsSound(t);
}

namespace {

// Tag name -> header offset, from the CDX's directory.
std::map<std::string, std::uint32_t> tagOffsets(const fs::path& cdxPath) {
    namespace cdx = rivazaza::xbase::cdx;
    rivazaza::xbase::platform::File f(cdxPath, false);
    cdx::Pages pages(f);
    cdx::TagHeader h = cdx::readTagHeader(pages, 0);
    cdx::Tree dir(pages, h, ' ', cdxPath.filename().string());
    std::map<std::string, std::uint32_t> out;
    dir.walk("", 0, [&](const cdx::Entry& e) {
        out[e.key.substr(0, e.key.find(' '))] = e.recno;
        return true;
    });
    return out;
}

}  // namespace

// Another program rebuilds the index while this one has the table open: the
// rebuild packs the pages that inserts appended, so tag headers move, and it
// adds a tag. The open table's later writes and reads find every tag where
// it is now, the new one included, and nothing lands in the wrong tag.
TEST(XbaseWrite, IndexRebuiltByAnotherProgramWhileOpen) {
    TempDir d;
    fs::path p = d.path / "sinfes.dbf";
    { makeInvoices(p, 40); }
    const fs::path cdxPath = d.path / "sinfes.cdx";
    Table mine = Table::open(p, OpenMode::ReadWrite);
    mine.setWaitPolicy(noWait());
    mine.update(1, {{"NO_RPS", 7001}});
    const auto before = tagOffsets(cdxPath);
    {
        Table other = Table::open(p, OpenMode::ReadWrite);
        other.setWaitPolicy(noWait());
        for (int i = 0; i < 400; ++i) other.append({{"NO_REG", 1000 + i}, {"NO_RPS", i}, {"CODCLI_NF", "N" + std::to_string(i)}});
        other.reindex();
    }
    ASSERT_NE(tagOffsets(cdxPath), before);  // the headers really moved

    mine.update(1, {{"NO_RPS", 7002}, {"CODCLI_NF", "MOVED"}});
    mine.remove(2);
    const std::uint32_t added = mine.append({{"NO_REG", 5000}, {"NO_RPS", 7003}, {"SERIE_RPS", "B"}});
    EXPECT_EQ(mine.seek("RPS", "      7002", rivazaza::xbase::SeekMode::Prefix).value_or(0), 1u);
    EXPECT_EQ(mine.seek("NO_REG", 5000).value_or(0), added);
    expectTagsSound(Table::open(p));

    {
        Table other = Table::open(p, OpenMode::ReadWrite);
        other.setWaitPolicy(noWait());
        other.indexOn("CLI", "CODCLI_NF");
    }
    mine.update(3, {{"CODCLI_NF", "NEWTAG"}});
    Table fresh = Table::open(p);
    EXPECT_EQ(fresh.seek("CLI", "NEWTAG").value_or(0), 3u);
    expectTagsSound(fresh);
}

// A reader keeps index pages from one read to the next. A write by another
// handle, by another process, or a rebuild that leaves the file's size and
// change counter as they were, shows at the reader's next read all the same.
TEST(XbaseWrite, KeptIndexPagesNeverHideAnotherWriter) {
    TempDir d;
    const fs::path p = d.path / "sinfes.dbf";
    { makeInvoices(p, 3000); }
    const fs::path cdxPath = d.path / "sinfes.cdx";
    Table reader = Table::open(p);
    auto at = [&](std::int64_t noReg) { return reader.seek("NO_REG", noReg).value_or(0); };
    ASSERT_EQ(at(1500), 1500u);
    const auto warm = reader.indexPagesRead();
    ASSERT_EQ(at(1500), 1500u);
    EXPECT_EQ(reader.indexPagesRead() - warm, 1u);  // the header, to check the file

    Table writer = Table::open(p, OpenMode::ReadWrite);
    writer.setWaitPolicy(noWait());
    writer.update(1500, {{"NO_REG", 90001}});
    EXPECT_EQ(at(1500), 0u);
    EXPECT_EQ(at(90001), 1500u);

    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        int rc = 0;
        try {
            Table other = Table::open(p, OpenMode::ReadWrite);
            other.setWaitPolicy(noWait());
            other.update(1501, {{"NO_REG", 90002}});
            other.append({{"NO_REG", 90003}});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            rc = 1;
        }
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(at(1501), 0u);
    EXPECT_EQ(at(90002), 1501u);
    EXPECT_EQ(at(90003), 3001u);

    // Rebuilt, the counter is 0 again; the reader keeps the pages of that
    // file, then a key moves and the file is rebuilt once more, to the same
    // counter (and here the same size). Writes in a test come within one
    // tick of the file clock: the file's time moves as a later write's does.
    writer.reindex();
    ASSERT_EQ(at(1502), 1502u);
    writer.update(1502, {{"NO_REG", 90004}});
    writer.reindex();
    struct stat st {};
    ASSERT_EQ(::stat(cdxPath.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, cdxPath.c_str(), times, 0), 0);
    EXPECT_EQ(at(1502), 0u);
    EXPECT_EQ(at(90004), 1502u);
    expectTagsSound(reader);
}

// Keys moved from the first leaves of a tag past its last key and back:
// leaves empty and are freed, full ones split, parents' separators change.
// The independent reader, a fresh index of the rows and a reader that kept
// the tag's pages from before all agree.
TEST(XbaseWrite, KeysMovedAcrossLeafPagesSplitAndMerge) {
    TempDir d;
    const fs::path p = d.path / "sinfes.dbf";
    Table t = makeInvoices(p, 4000, 3);
    Table reader = Table::open(p);
    auto order = [&]() {
        std::vector<std::uint32_t> v;
        reader.scanTag("NO_REG", [&](std::uint32_t r) {
            v.push_back(r);
            return true;
        });
        return v;
    };
    ASSERT_EQ(order().size(), 4000u);
    std::vector<std::uint32_t> want;
    for (std::uint32_t r = 601; r <= 4000; ++r) want.push_back(r);
    for (std::uint32_t r = 1; r <= 600; ++r) {
        t.update(r, {{"NO_REG", static_cast<std::int64_t>(100000 + r)}});
        want.push_back(r);
    }
    expectTagsSound(t);
    EXPECT_EQ(order(), want);

    // Rows 1 to 300 take keys -1 to -300: first in the tag, row 300 first.
    std::vector<std::uint32_t> back;
    for (std::uint32_t r = 300; r >= 1; --r) back.push_back(r);
    for (std::uint32_t r = 1; r <= 300; ++r) t.update(r, {{"NO_REG", -static_cast<std::int64_t>(r)}});
    back.insert(back.end(), want.begin(), want.end() - 600);
    back.insert(back.end(), want.end() - 300, want.end());
    expectTagsSound(t);
    EXPECT_EQ(order(), back);
}

// The real database tables, changed in place: tags with container long names
// and candidate tags stay sound for the independent reader.
TEST(XbaseWrite, DatabaseFixtureTablesStaySound) {
    TempDir d;
    d.copyAll(fixtures() / "foxprodb");
    {
        Table c = Table::open(d.path / "contacts", OpenMode::ReadWrite);
        c.setWaitPolicy(noWait());
        c.update(1, {{"contact_type_id", 9}, {"LAST_NAME", "Davolio-Smith"}});
        c.update(4, {{"contact_type_id", 0}});
        c.update(2, {{"NOTES", "memo novo"}});
        expectTagsSound(c);
        EXPECT_EQ(engineDump(c), dbfreadDump(c.path(), "cp1252"));
    }
    {
        Table c = Table::open(d.path / "calls", OpenMode::ReadWrite);
        c.setWaitPolicy(noWait());
        for (std::uint32_t r = 1; r <= c.recordCount(); ++r) c.update(r, {{"CONTACT_ID", static_cast<std::int64_t>(r % 3)}});
        c.append({{"CALL_ID", 100}, {"CONTACT_ID", 2}, {"SUBJECT", "Novo"}});
        expectTagsSound(c);
        EXPECT_THROW(c.append({{"CALL_ID", 100}}), Error);  // candidate tag
    }
}

TEST(XbaseWrite, OlderVersionsWithDbtAndFptMemos) {
    TempDir d;
    for (Version v : {Version::DBase3Memo, Version::DBase4Memo, Version::FoxPro2Memo, Version::DBase3}) {
        SCOPED_TRACE(static_cast<int>(v));
        fs::path p = d.path / ("t" + std::to_string(static_cast<int>(v)) + ".dbf");
        std::vector<FieldSpec> f = {{"NOME", 'C', 20, 0}, {"VALOR", 'N', 12, 2}, {"DATA", 'D', 8, 0}};
        if (v != Version::DBase3) f.push_back({"OBS", 'M', 10, 0});
        Table t = Table::create(p, f, v, 0x00);
        t.setWaitPolicy(noWait());
        for (int i = 0; i < 40; ++i) {
            Changes ch = {{"NOME", "n" + std::to_string(i)}, {"VALOR", i * 1.5}, {"DATA", Data{2024, 2, 1 + i % 28}}};
            if (v != Version::DBase3) ch.push_back({"OBS", std::string(i * 40, 'x') + "fim"});
            t.append(ch);
        }
        t.indexOn("NOME", "UPPER(NOME)");
        t.update(3, {{"NOME", "zzz"}, {"VALOR", -2.25}});
        if (v != Version::DBase3) t.update(5, {{"OBS", "trocado"}});
        expectTagsSound(t);
        if (v == Version::DBase4Memo) {
            EXPECT_EQ(dropLastColumn(engineDump(t)), dropLastColumn(dbfreadDump(t.path(), "cp1252")));
            EXPECT_EQ(std::get<std::string>(t.value(40, "OBS").variante()), std::string(39 * 40, 'x') + "fim");
        } else {
            EXPECT_EQ(engineDump(t), dbfreadDump(t.path(), "cp1252"));
        }
    }
}

// A memo header whose next free block points far past the end of the file
// (damage) does not make a write leave a hole: the memo goes at the end.
TEST(XbaseWrite, MemoHeaderPointingPastTheEndLeavesNoHole) {
    TempDir d;
    fs::path p = d.path / "m.dbf";
    Table t = Table::create(p, {{"NOME", 'C', 10, 0}, {"OBS", 'M', 10, 0}}, Version::FoxPro2Memo, 0x00);
    t.setWaitPolicy(noWait());
    t.append({{"NOME", "a"}, {"OBS", "primeiro"}});
    const fs::path fpt = d.path / "m.fpt";
    ASSERT_TRUE(fs::exists(fpt));
    const auto antes = fs::file_size(fpt);
    {
        std::fstream f(fpt, std::ios::in | std::ios::out | std::ios::binary);
        const unsigned char longe[4] = {0x7F, 0xFF, 0xFF, 0x00};  // big-endian next free block
        f.write(reinterpret_cast<const char*>(longe), 4);
    }
    Table u = Table::open(p, OpenMode::ReadWrite);
    u.setWaitPolicy(noWait());
    u.update(1, {{"OBS", "segundo"}});
    EXPECT_LT(fs::file_size(fpt), antes + 4096);
    EXPECT_EQ(std::get<std::string>(u.value(1, "OBS").variante()), "segundo");
}

// A table with an autoincrement field and nullable fields, as Visual FoxPro
// writes them: appended rows take the next number, unset fields are null.
TEST(XbaseWrite, AppendToAutoincrementTableWithNulls) {
    TempDir d;
    fs::path p = d.copy(fixtures() / "dbase_31.dbf");
    {
        // Its header says it has a structural index, whose file is not in
        // the fixtures: such a table is refused for writing.
        Table t = Table::open(p, OpenMode::ReadWrite);
        EXPECT_THROW(t.append({{"PRODUCTNAM", "x"}}), Error);
        std::fstream io(p, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(28);
        io.put(0);
    }
    {
        Table t = Table::open(p, OpenMode::ReadWrite);
        t.setWaitPolicy(noWait());
        EXPECT_EQ(t.append({{"PRODUCTNAM", "Café"}}), 78u);
        EXPECT_EQ(t.append({{"PRODUCTNAM", "Chá"}, {"UNITPRICE", 2.5}}), 79u);
        t.update(1, {{"SUPPLIERID", rivazaza::dados::Valor()}});
    }
    Table t = Table::open(p);
    auto r = t.read(79);
    EXPECT_EQ(std::get<std::int64_t>(r[0].variante()), 78 + 1);
    EXPECT_EQ(std::get<std::int64_t>(t.read(78)[0].variante()), 78);
    EXPECT_TRUE(r[2].nulo());                 // nullable, not given
    EXPECT_TRUE(t.read(1)[2].nulo());         // set to null by the update
    EXPECT_DOUBLE_EQ(std::get<double>(r[5].variante()), 2.5);
    EXPECT_THROW(t.append({{"PRODUCTNAM", "x"}}), Error);  // opened read-only
    Table w = Table::open(p, OpenMode::ReadWrite);
    w.setWaitPolicy(noWait());
    EXPECT_EQ(std::get<std::int64_t>(w.read(w.append({{"PRODUCTNAM", "x"}}))[0].variante()), 80);
    // (dbfread ignores _NullFlags, so it reads these nulls as zeros.)
}
