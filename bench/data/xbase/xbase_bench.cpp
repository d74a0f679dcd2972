// The engine on a table of 1,000,000 rows with three tags: open + seek +
// read, a full scan beside a plain read of the file, an update that moves
// the keys of three tags (with its flushes), and SQL with an indexed
// equality beside the same query forced to scan. The table is built once
// and kept under /tmp for later runs.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

#include "bench/processo.h"
#include "data/sql/xbase_sqlite.h"
#include "data/xbase/xbase.h"

namespace fs = std::filesystem;
using namespace rivazaza;
using xbase::Table;

namespace {

constexpr std::uint32_t kRows = 1000000;

fs::path benchTable() {
    static fs::path path = [] {
        fs::path dir = fs::temp_directory_path() / "rivazaza-bench";
        fs::path p = dir / "bench1m.dbf";
        try {
            if (fs::exists(p)) {
                Table t = Table::open(p);
                if (t.recordCount() == kRows && t.tags().size() == 3) return p;
            }
        } catch (const std::exception&) {
        }
        fs::create_directories(dir);
        for (const char* f : {"bench1m.dbf", "bench1m.cdx"}) fs::remove(dir / f);
        auto t0 = std::chrono::steady_clock::now();
        Table t = Table::create(p,
                                {{"NO_REG", 'N', 10, 0}, {"CODCLI_NF", 'C', 10, 0}, {"DATA_NF", 'D', 8, 0},
                                 {"VR_SERVICO", 'N', 14, 2}, {"MENSAGEM", 'C', 40, 0}, {"NF_CAN", 'C', 1, 0}},
                                xbase::Version::VisualFoxPro);
        std::mt19937 rng(1);
        std::uint32_t i = 0;
        t.appendRows([&](xbase::Row& r) {
            if (i == kRows) return false;
            ++i;
            r[0] = static_cast<std::int64_t>(i);
            r[1] = "C" + std::to_string(rng() % 50000);
            r[2] = dados::Data{2015 + static_cast<int>(rng() % 10), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)};
            r[3] = static_cast<double>(rng() % 10000000) / 100.0;
            r[4] = "EM PROCESSAMENTO";
            return true;
        });
        auto t1 = std::chrono::steady_clock::now();
        t.indexOn({{"NO_REG", "NO_REG", "", false, false, false},
                   {"CLIDATA", "UPPER(CODCLI_NF)+DTOS(DATA_NF)", "", false, false, false},
                   {"VALOR", "VR_SERVICO", "", false, false, false}});
        auto t2 = std::chrono::steady_clock::now();
        std::cerr << "built " << kRows << " rows in "
                  << std::chrono::duration<double>(t1 - t0).count() << " s, 3 tags in "
                  << std::chrono::duration<double>(t2 - t1).count() << " s\n";
        return p;
    }();
    return path;
}

void BM_OpenSeekRead(benchmark::State& st) {
    fs::path p = benchTable();
    std::mt19937 rng(2);
    for (auto _ : st) {
        Table t = Table::open(p);
        // (rows moved by the update benchmark of earlier runs are not found)
        auto r = t.seek("NO_REG", static_cast<std::int64_t>(1 + rng() % kRows));
        if (r) benchmark::DoNotOptimize(t.read(*r));
    }
}
BENCHMARK(BM_OpenSeekRead)->Unit(benchmark::kMicrosecond);

// Open + seek + read in a fresh process: `rivazaza-dbf seek` of one key
// started per iteration (program start-up, open, seek, read, print); cpu_ms
// is the child's CPU time.
void BM_FreshProcessOpenSeekRead(benchmark::State& st) {
    bench::cpuDoProcesso(st, {RIVAZAZA_DBF_TOOL, "seek", benchTable().string(), "NO_REG", "654321"});
}
BENCHMARK(BM_FreshProcessOpenSeekRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeekRead(benchmark::State& st) {
    Table t = Table::open(benchTable());
    std::mt19937 rng(3);
    const std::uint64_t before = t.indexPagesRead();
    for (auto _ : st) {
        auto r = t.seek("NO_REG", static_cast<std::int64_t>(1 + rng() % kRows));
        if (r) benchmark::DoNotOptimize(t.read(*r));
    }
    st.counters["page_reads"] = benchmark::Counter(static_cast<double>(t.indexPagesRead() - before),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SeekRead)->Unit(benchmark::kMicrosecond);

void BM_FullScan(benchmark::State& st) {
    Table t = Table::open(benchTable());
    std::uint64_t rows = 0;
    for (auto _ : st) {
        t.scan([&](std::uint32_t, const xbase::Row& r) {
            benchmark::DoNotOptimize(r);
            ++rows;
            return true;
        });
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(fs::file_size(benchTable())));
    st.counters["rows"] = static_cast<double>(rows) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& st) {
    fs::path p = benchTable();
    std::vector<char> buf(1 << 20);
    for (auto _ : st) {
        std::FILE* f = std::fopen(p.c_str(), "rb");
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) benchmark::DoNotOptimize(buf.data());
        std::fclose(f);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(fs::file_size(p)));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

// The number or text a column read gives (-1 or "" for any other kind).
double numero(const xbase::Valor& v) {
    if (const auto* d = std::get_if<double>(&v.variante())) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v.variante())) return static_cast<double>(*i);
    return -1;
}
std::string texto(const xbase::Valor& v) {
    const auto* s = std::get_if<std::string>(&v.variante());
    return s ? *s : std::string();
}

// A value in [0, n) other than atual (any one when atual is outside).
std::int64_t outro(std::int64_t atual, std::int64_t n, std::mt19937& rng) {
    if (atual < 0 || atual >= n) return static_cast<std::int64_t>(rng() % n);
    return (atual + 1 + static_cast<std::int64_t>(rng() % (n - 1))) % n;
}

// New values for the three tagged fields of a row, each apart from the
// row's current one (read outside the timing): the table outlives the run
// and the draws repeat, so this keeps every update moving a key in every tag
// on later runs too.
xbase::Changes novosValores(const Table& t, std::uint32_t rec, std::mt19937& rng) {
    xbase::Row atual = t.read(rec);
    auto noReg = static_cast<std::int64_t>(numero(atual[0]));
    std::string cli = texto(atual[1]);
    std::int64_t codCli = cli.size() > 1 && cli[0] == 'C' ? std::strtoll(cli.c_str() + 1, nullptr, 10) : -1;
    auto centavos = static_cast<std::int64_t>(std::llround(numero(atual[3]) * 100.0));
    return {{"NO_REG", static_cast<std::int64_t>(kRows) + outro(noReg % kRows, kRows, rng)},
            {"CODCLI_NF", "C" + std::to_string(outro(codCli, 50000, rng))},
            {"VR_SERVICO", static_cast<double>(outro(centavos, 10000000, rng)) / 100.0}};
}

// Moves the keys of the three tags of one row; two fdatasyncs (index, table).
// page_reads: CDX pages read from the file per update, on a handle that
// keeps the pages of earlier updates (the header check included).
void BM_UpdateThreeTags(benchmark::State& st) {
    Table t = Table::open(benchTable(), xbase::OpenMode::ReadWrite);
    std::mt19937 rng(4);
    const std::uint64_t before = t.indexPagesRead();
    for (auto _ : st) {
        st.PauseTiming();
        auto rec = static_cast<std::uint32_t>(1 + rng() % kRows);
        xbase::Changes novos = novosValores(t, rec, rng);
        st.ResumeTiming();
        t.update(rec, novos);
    }
    st.counters["page_reads"] = benchmark::Counter(static_cast<double>(t.indexPagesRead() - before),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UpdateThreeTags)->Unit(benchmark::kMillisecond)->Iterations(300);

// The same update as the first one of a freshly opened table (open outside
// the timing): every page it needs comes from the file.
void BM_FirstUpdateThreeTags(benchmark::State& st) {
    std::mt19937 rng(8);
    std::uint64_t reads = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto t = std::make_unique<Table>(Table::open(benchTable(), xbase::OpenMode::ReadWrite));
        auto rec = static_cast<std::uint32_t>(1 + rng() % kRows);
        xbase::Changes novos = novosValores(*t, rec, rng);
        const std::uint64_t before = t->indexPagesRead();
        st.ResumeTiming();
        t->update(rec, novos);
        st.PauseTiming();
        reads += t->indexPagesRead() - before;
        t.reset();
        st.ResumeTiming();
    }
    st.counters["page_reads"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstUpdateThreeTags)->Unit(benchmark::kMillisecond)->Iterations(100);

// Reference for the update: one byte rewritten in place in each of two
// files of the same disk, each followed by fdatasync (what an in-place edit
// of a row and of an index page costs at least).
void BM_TwoFdatasyncs(benchmark::State& st) {
    fs::path dir = benchTable().parent_path();
    int a = ::open((dir / "sync-a.tmp").c_str(), O_RDWR | O_CREAT, 0644);
    int b = ::open((dir / "sync-b.tmp").c_str(), O_RDWR | O_CREAT, 0644);
    char page[4096] = {};
    pwrite(a, page, sizeof page, 0);
    pwrite(b, page, sizeof page, 0);
    fdatasync(a);
    fdatasync(b);
    char x = 0;
    for (auto _ : st) {
        ++x;
        pwrite(a, &x, 1, 100);
        fdatasync(a);
        pwrite(b, &x, 1, 100);
        fdatasync(b);
    }
    ::close(a);
    ::close(b);
}
BENCHMARK(BM_TwoFdatasyncs)->Unit(benchmark::kMillisecond)->Iterations(300);

struct Sql {
    sqlite3* db = nullptr;
    Sql() {
        sqlite3_open(":memory:", &db);
        sql::attachTable(db, "SINFES", benchTable());
    }
    ~Sql() { sqlite3_close(db); }
};

void BM_SqlIndexedEquality(benchmark::State& st) {
    Sql s;
    std::mt19937 rng(5);
    for (auto _ : st) {
        auto r = sql::consulta(s.db, "SELECT * FROM SINFES WHERE NO_REG = ?1",
                               {dados::Valor(static_cast<std::int64_t>(1 + rng() % kRows))});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SqlIndexedEquality)->Unit(benchmark::kMicrosecond);

void BM_SqlForcedScan(benchmark::State& st) {
    Sql s;
    std::mt19937 rng(5);
    for (auto _ : st) {
        auto r = sql::consulta(s.db, "SELECT * FROM SINFES WHERE +NO_REG = ?1",
                               {dados::Valor(static_cast<std::int64_t>(1 + rng() % kRows))});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SqlForcedScan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
