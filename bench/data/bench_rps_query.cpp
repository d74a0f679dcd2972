// The RPS query on the 1,000,000-invoice company: opening the company data,
// one invoice by record number (fresh data module, and a fresh process),
// and the pending batch of action 5.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "app/abort.h"
#include "app/contexto.h"
#include "app/relogio.h"
#include "bench/data/empresa_bench.h"
#include "data/rps_query.h"
#include "data/tdm.h"

// Passed to posix_spawn so that each child starts with this process's environment.
extern char** environ;

namespace rivazaza::bench {
namespace {

// Each iteration of BM_AbreDadosEmpresa asks every one of these tables for its field count, and
// DoNotOptimize keeps those calls from being dropped.
const char* tabelasDaConsulta[] = {"SINFES", "SISNFES", "CLIENTES", "SICEP", "SIESTCPG", "ITEM", "TIPOMOV",
                                   "DADOSSIS", "TBCNAE", "SIFATURA", "SINFSERV", "SISERNSV"};

void BM_AbreDadosEmpresa(benchmark::State& st) {
    auto dir = empresaBench();
    for (auto _ : st) {
        dados::TDM dm;
        dm.abreDadosEmpresa(dir.string(), "");
        dm.IBDSinfes();
        for (const char* t : tabelasDaConsulta) benchmark::DoNotOptimize(dm.tabelaLeitura(t).fields().size());
        benchmark::DoNotOptimize(dm.con1());
    }
}
BENCHMARK(BM_AbreDadosEmpresa)->Unit(benchmark::kMillisecond);

// A fresh data module and context each time, as a new run of the program.
void BM_ExeSQLUmaNota(benchmark::State& st) {
    auto dir = empresaBench();
    // The fixed seed gives the same sequence of record numbers on every run, drawn from 1 to
    // kNotasBench.
    std::mt19937_64 rnd(7);
    std::uniform_int_distribution<long long> reg(1, static_cast<long long>(kNotasBench));
    std::size_t linhas = 0;
    for (auto _ : st) {
        OperadorMudo op;
        app::RelogioManual rel;
        app::Contexto ctx(op, rel);
        dados::TDM dm;
        dm.abreDadosEmpresa(dir.string(), "");
        ctx.dm = &dm;
        ctx.acao = "1";
        ctx.config.modeloNFSe = "WEBISS";
        for (;;) {
            ctx.numRegistro = std::to_string(reg(rnd));
            try {
                dados::exeSQL(ctx, true, "");
                break;
            } catch (const app::AbortoSilencioso&) {
                // an invoice with only zero-valued items: take another
            }
        }
        // The rows are summed over all iterations; kAvgIterations divides the sum by the iteration
        // count, which gives the average rows per query.
        linhas += ctx.ibqNFS_e.tamanho();
    }
    st.counters["linhas/consulta"] = benchmark::Counter(static_cast<double>(linhas), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExeSQLUmaNota)->Unit(benchmark::kMillisecond);

// The whole run of a fresh process: start, open, query one invoice, end.
void BM_ExeSQLProcessoNovo(benchmark::State& st) {
    auto dir = empresaBench();
    // RIVAZAZA_BENCH_DIR must be defined at build time, or this file does not compile.
    std::string prog = std::string(RIVAZAZA_BENCH_DIR) + "/rivazaza-bench-uma-nota";
    std::mt19937_64 rnd(11);
    // Draws start at 5, not 1. The child cannot retry a refused invoice, but its exit code 1 is
    // still accepted below.
    std::uniform_int_distribution<long long> reg(5, static_cast<long long>(kNotasBench));
    for (auto _ : st) {
        std::string r = std::to_string(reg(rnd));
        std::string d = dir.string();
        // prog, d and r live through the spawn. data() gives the non-const char* that
        // posix_spawn's argv needs, and the array ends with nullptr.
        char* argv[] = {prog.data(), d.data(), r.data(), nullptr};
        pid_t pid;
        if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) {
            st.SkipWithError("não foi possível iniciar rivazaza-bench-uma-nota");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Exit 0 (rows) and 1 (query refused) both count as a run. A signal or an exit code of 2
        // or more stops the benchmark.
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            st.SkipWithError("rivazaza-bench-uma-nota falhou");
            break;
        }
    }
}
BENCHMARK(BM_ExeSQLProcessoNovo)->Unit(benchmark::kMillisecond);

void BM_LotePendentes(benchmark::State& st) {
    auto dir = empresaBench();
    std::size_t linhas = 0;
    for (auto _ : st) {
        OperadorMudo op;
        app::RelogioManual rel;
        app::Contexto ctx(op, rel);
        dados::TDM dm;
        dm.abreDadosEmpresa(dir.string(), "");
        ctx.dm = &dm;
        // Action "5" with no numRegistro asks for the pending batch, so every iteration runs the
        // same query, with no random draw.
        ctx.acao = "5";
        ctx.config.modeloNFSe = "WEBISS";
        dados::exeSQL(ctx, true, "");
        linhas += ctx.ibqNFS_e.tamanho();
    }
    st.counters["linhas/consulta"] = benchmark::Counter(static_cast<double>(linhas), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LotePendentes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rivazaza::bench

BENCHMARK_MAIN();
