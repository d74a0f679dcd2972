// The pending batch of action 5 in a fresh process (start, open the company,
// run the RPS query, end) on a company of 10,000 and one of 1,000,000
// invoices, next to `cat` of the same company's SINFES.DBF, and one invoice's
// query next to it; the figure is the child's CPU time (cpu_ms).

#include <string>

#include "bench/data/empresa_bench.h"
#include "bench/processo.h"

namespace rivazaza::bench {
namespace {

std::filesystem::path empresa10mil() {
    return empresaBench(10000, "/tmp/rz-empresa-10k/FIRMA1", "RIVAZAZA_EMPRESA_BENCH_10K");
}

const std::string kConsulta = std::string(RIVAZAZA_BENCH_DIR) + "/rivazaza-bench-uma-nota";

std::string sinfes(const std::filesystem::path& dir) { return xbase::findFile(dir, "SINFES", ".dbf")->string(); }

void BM_Cat10mil(benchmark::State& st) { cpuDoProcesso(st, {"/bin/cat", sinfes(empresa10mil())}); }
void BM_Lote10mil(benchmark::State& st) { cpuDoProcesso(st, {kConsulta, empresa10mil().string(), "lote"}); }
void BM_UmaNota10mil(benchmark::State& st) { cpuDoProcesso(st, {kConsulta, empresa10mil().string(), "5000"}); }
void BM_Cat1milhao(benchmark::State& st) { cpuDoProcesso(st, {"/bin/cat", sinfes(empresaBench())}); }
void BM_Lote1milhao(benchmark::State& st) { cpuDoProcesso(st, {kConsulta, empresaBench().string(), "lote"}); }
void BM_UmaNota1milhao(benchmark::State& st) { cpuDoProcesso(st, {kConsulta, empresaBench().string(), "500000"}); }

BENCHMARK(BM_Cat10mil)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Lote10mil)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_UmaNota10mil)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Cat1milhao)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Lote1milhao)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_UmaNota1milhao)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace
}  // namespace rivazaza::bench

BENCHMARK_MAIN();
