// Whole processes side by side, in CPU time of the child (user + system,
// from wait4; compare the cpu_ms counters, not wall time: the machine may be
// loaded):
//   - one invoice's RPS query (rivazaza-bench-uma-nota) against a program
//     that reads the same invoice, its items and its taker straight from the
//     tables through their tags (rivazaza-bench-nativo-nota), on the
//     1,000,000-invoice company, for the same record numbers;
//   - the pending-batch query of action 5 against `cat` of SINFES.DBF, on a
//     10,000-invoice company and on the 1,000,000-invoice one.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <random>
#include <string>
#include <vector>

#include "bench/data/empresa_bench.h"

extern char** environ;

namespace rivazaza::bench {
namespace {

namespace fs = std::filesystem;

const fs::path& empresa10mil() {
    static const fs::path d = empresaGerada("/tmp/rz-empresa-10k/FIRMA1", 10000);
    return d;
}

std::string programa(const char* nome) { return std::string(RIVAZAZA_BENCH_DIR) + "/" + nome; }

// Runs `args` once with its output discarded; the child's CPU in ms, or a
// negative value when it could not run or ended in error.
double cpuDoProcesso(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    rusage uso{};
    wait4(pid, &status, 0, &uso);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e3;
}

// Each iteration one process; cpu_ms is the mean of the children's CPU.
// `argumentos` gives the arguments of the n-th run.
template <typename F>
void processos(benchmark::State& st, F argumentos) {
    double cpu = 0;
    std::size_t n = 0;
    for (auto _ : st) {
        double c = cpuDoProcesso(argumentos(n++));
        if (c < 0) {
            st.SkipWithError("o processo não pôde rodar ou terminou com erro");
            break;
        }
        cpu += c;
    }
    st.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// Record numbers of invoices the query returns rows for (invoice 3 has
// only an item of value 0), the same sequence for both programs.
std::string registro(std::size_t n) {
    static std::vector<std::string> regs = [] {
        std::mt19937_64 rnd(11);
        std::uniform_int_distribution<long long> r(5, static_cast<long long>(kNotasBench));
        std::vector<std::string> v;
        for (int i = 0; i < 4096; ++i) v.push_back(std::to_string(r(rnd)));
        return v;
    }();
    return regs[n % regs.size()];
}

void BM_BinTrue(benchmark::State& st) {
    processos(st, [](std::size_t) { return std::vector<std::string>{"/bin/true"}; });
}
void BM_NativoUmaNota(benchmark::State& st) {
    const std::string dir = empresaBench().string();
    processos(st, [&](std::size_t n) {
        return std::vector<std::string>{programa("rivazaza-bench-nativo-nota"), dir, registro(n)};
    });
}
void BM_ConsultaRPSUmaNota(benchmark::State& st) {
    const std::string dir = empresaBench().string();
    processos(st, [&](std::size_t n) {
        return std::vector<std::string>{programa("rivazaza-bench-uma-nota"), dir, registro(n)};
    });
}
void BM_CatSinfes(benchmark::State& st, const fs::path& dir) {
    const std::string sinfes = xbase::findFile(dir, "SINFES", ".dbf")->string();
    processos(st, [&](std::size_t) { return std::vector<std::string>{"/bin/cat", sinfes}; });
}
void BM_LotePendentes(benchmark::State& st, const fs::path& dir) {
    processos(st, [&](std::size_t) {
        return std::vector<std::string>{programa("rivazaza-bench-uma-nota"), dir.string(), "", "5"};
    });
}
void BM_CatSinfes10mil(benchmark::State& st) { BM_CatSinfes(st, empresa10mil()); }
void BM_LotePendentes10mil(benchmark::State& st) { BM_LotePendentes(st, empresa10mil()); }
void BM_CatSinfes1milhao(benchmark::State& st) { BM_CatSinfes(st, empresaBench()); }
void BM_LotePendentes1milhao(benchmark::State& st) { BM_LotePendentes(st, empresaBench()); }

BENCHMARK(BM_BinTrue)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NativoUmaNota)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ConsultaRPSUmaNota)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CatSinfes10mil)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LotePendentes10mil)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CatSinfes1milhao)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LotePendentes1milhao)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace rivazaza::bench

BENCHMARK_MAIN();
