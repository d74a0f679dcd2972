// The pending batch of action 5 in a fresh process (start, open the company,
// run the RPS query, end) on a company of 10,000 and one of 1,000,000
// invoices, next to `cat` of the same company's SINFES.DBF, and one invoice's
// query next to it. The figure is the child's CPU time (user + system, from
// wait4): compare the cpu_ms counters, not wall time, on a loaded machine.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "bench/data/empresa_bench.h"

extern char** environ;

namespace rivazaza::bench {
namespace {

std::filesystem::path empresa10mil() {
    return empresaBench(10000, "/tmp/rz-empresa-10k/FIRMA1", "RIVAZAZA_EMPRESA_BENCH_10K");
}

// Runs argv as a child per iteration, output to /dev/null; the average CPU
// of the child goes to the cpu_ms counter.
void processo(benchmark::State& st, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    double cpu = 0;
    for (auto _ : st) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
            st.SkipWithError("não foi possível iniciar o processo");
            break;
        }
        int status = 0;
        rusage uso{};
        wait4(pid, &status, 0, &uso);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            st.SkipWithError("o processo terminou com erro");
            break;
        }
        cpu += static_cast<double>(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) * 1e3 +
               static_cast<double>(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e3;
    }
    posix_spawn_file_actions_destroy(&fa);
    st.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

const std::string kConsulta = std::string(RIVAZAZA_BENCH_DIR) + "/rivazaza-bench-uma-nota";

std::string sinfes(const std::filesystem::path& dir) { return xbase::findFile(dir, "SINFES", ".dbf")->string(); }

void BM_Cat10mil(benchmark::State& st) { processo(st, {"/bin/cat", sinfes(empresa10mil())}); }
void BM_Lote10mil(benchmark::State& st) { processo(st, {kConsulta, empresa10mil().string(), "lote"}); }
void BM_UmaNota10mil(benchmark::State& st) { processo(st, {kConsulta, empresa10mil().string(), "5000"}); }
void BM_Cat1milhao(benchmark::State& st) { processo(st, {"/bin/cat", sinfes(empresaBench())}); }
void BM_Lote1milhao(benchmark::State& st) { processo(st, {kConsulta, empresaBench().string(), "lote"}); }
void BM_UmaNota1milhao(benchmark::State& st) { processo(st, {kConsulta, empresaBench().string(), "500000"}); }

BENCHMARK(BM_Cat10mil)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Lote10mil)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_UmaNota10mil)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Cat1milhao)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Lote1milhao)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_UmaNota1milhao)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace
}  // namespace rivazaza::bench

BENCHMARK_MAIN();
