// A writer killed with SIGKILL at random points, many times over: after each
// kill either the engine's check is clean, the independent index reader
// agrees with it and no finished write is lost, or the check reports the
// damage (and reindex mends it). Never silent damage.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>

#include "helpers.h"

using namespace xbt;
using rivazaza::xbase::FieldSpec;
using rivazaza::xbase::OpenMode;
using rivazaza::xbase::Row;
using rivazaza::xbase::Table;
using rivazaza::xbase::Version;
using rivazaza::xbase::WaitPolicy;

namespace {

WaitPolicy noWait() {
    WaitPolicy w;
    w.total = std::chrono::milliseconds(0);
    w.sync = false;  // the kill leaves the page cache to the kernel: no flush needed
    return w;
}

struct Done {
    std::uint32_t recno;
    std::uint32_t seq;
};

// The child: updates and appends until killed, reporting each finished
// write (row and sequence number) on `out`. Every write sets NO_RPS to its
// sequence number and CODCLI_NF and the memo to texts made from it.
[[noreturn]] void writer(const fs::path& p, int out, unsigned seed, std::uint32_t firstSeq) {
    try {
        Table t = Table::open(p, OpenMode::ReadWrite);
        t.setWaitPolicy(noWait());
        std::mt19937 rng(seed);
        for (std::uint32_t seq = firstSeq;; ++seq) {
            const auto s = static_cast<std::int64_t>(seq);
            std::uint32_t r;
            if (rng() % 5 == 0) {
                r = t.append({{"NO_REG", s}, {"NO_RPS", s}, {"CODCLI_NF", "S" + std::to_string(seq)},
                              {"OBS", "memo " + std::to_string(seq)}});
            } else {
                r = 1 + static_cast<std::uint32_t>(rng() % t.recordCount());
                t.update(r, {{"NO_RPS", s}, {"CODCLI_NF", "S" + std::to_string(seq)}, {"OBS", "memo " + std::to_string(seq)}});
            }
            Done d{r, seq};
            if (write(out, &d, sizeof d) != static_cast<ssize_t>(sizeof d)) _exit(3);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
        _exit(2);
    }
}

}  // namespace

TEST(XbaseCrash, KilledWriterLeavesSoundOrReportedDamage) {
    TempDir d;
    const fs::path p = d.path / "sinfes.dbf";
    {
        Table t = Table::create(p, {{"NO_REG", 'N', 10, 0}, {"NO_RPS", 'N', 10, 0}, {"CODCLI_NF", 'C', 12, 0}, {"OBS", 'M', 4, 0}},
                                Version::VisualFoxPro);
        t.setWaitPolicy(noWait());
        std::uint32_t i = 0;
        t.appendRows([&](Row& r) {
            if (i == 60) return false;
            ++i;
            r[0] = static_cast<std::int64_t>(i);
            r[1] = std::int64_t{0};
            r[2] = "S0";
            return true;
        });
        t.indexOn(std::vector<Table::TagSpec>{{"NO_REG", "NO_REG", "", false, false, false},
                                              {"RPS", "STR(NO_RPS,10)", "", false, false, false},
                                              {"CLI", "UPPER(CODCLI_NF)", "!DELETED()", false, false, false}});
    }

    std::mt19937 rng(20240917);
    std::map<std::uint32_t, std::uint32_t> finished;  // row -> highest finished sequence number
    std::uint32_t seq = 1;
    int damaged = 0;
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const std::uint32_t first = seq;
        pid_t kid = fork();
        ASSERT_GE(kid, 0);
        if (kid == 0) {
            close(fds[0]);
            writer(p, fds[1], static_cast<unsigned>(rng()), first);
        }
        close(fds[1]);
        // Let a random number of writes finish, then kill during a later one;
        // a random spin moves the kill within that write.
        const auto wanted = rng() % 25;
        auto record = [&](const Done& x) {
            finished[x.recno] = std::max(finished[x.recno], x.seq);
            seq = std::max(seq, x.seq + 1);
        };
        Done x{};
        for (unsigned k = 0; k < wanted && read(fds[0], &x, sizeof x) == static_cast<ssize_t>(sizeof x); ++k) record(x);
        volatile unsigned sink = 0;
        for (unsigned spin = static_cast<unsigned>(rng() % 200000); spin > 0; --spin) sink = sink + spin;
        kill(kid, SIGKILL);
        int st = 0;
        ASSERT_EQ(waitpid(kid, &st, 0), kid);
        ASSERT_TRUE(WIFSIGNALED(st)) << "the writer stopped by itself (status " << st << ")";
        // Reports written before the kill are finished writes too.
        while (read(fds[0], &x, sizeof x) == static_cast<ssize_t>(sizeof x)) record(x);
        close(fds[0]);
        seq += 1;  // the write in flight may have used the next number

        Table t = Table::open(p, OpenMode::ReadWrite);
        t.setWaitPolicy(noWait());
        auto problems = t.check();
        if (!problems.empty()) {
            ++damaged;
            t.reindex();
            problems = t.check();
            ASSERT_TRUE(problems.empty()) << "reindex left: " << problems.front();
        }
        // Clean by the engine: the independent reader must agree, tag by tag.
        for (const auto& tag : t.tags()) ASSERT_EQ(perlTag(tag.file, tag.name), expectedTag(t, tag.name)) << tag.name;
        // No finished write lost; every row whole.
        for (const auto& [r, s] : finished) {
            ASSERT_LE(r, t.recordCount());
            auto row = t.read(r);
            const auto have = std::get<std::int64_t>(row[1].variante());
            ASSERT_GE(have, static_cast<std::int64_t>(s)) << "row " << r;
            EXPECT_EQ(std::get<std::string>(row[2].variante()), "S" + std::to_string(have)) << "row " << r;
            EXPECT_EQ(std::get<std::string>(row[3].variante()), "memo " + std::to_string(have)) << "row " << r;
        }
    }
    // Damage was reported now and then; how often depends on where the kills land.
    RecordProperty("damaged_rounds", damaged);
}
