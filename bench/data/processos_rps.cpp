// Whole processes side by side, in CPU time of the child (user + system,
// from wait4; compare the cpu_ms counters, not wall time: the machine may be
// loaded):
//   - one invoice's RPS query (rivazaza-bench-uma-nota) against a program
//     that reads the same invoice, its items and its taker straight from the
//     tables through their tags (rivazaza-bench-nativo-nota), on the
//     1,000,000-invoice company, for the same record numbers;
//   - the pending-batch query of action 5 against `cat` of SINFES.DBF, on a
//     10,000-invoice company and on the 1,000,000-invoice one;
//   - the same pairs run alternately (BM_Razao*), whose `razao` counter is
//     the ratio to the peer measured under the same load.

#include <random>
#include <string>
#include <vector>

#include "bench/data/empresa_bench.h"
#include "bench/processo.h"

namespace rivazaza::bench {
namespace {

namespace fs = std::filesystem;

const fs::path& empresa10mil() {
    static const fs::path d = empresaBench(10000, "/tmp/rz-empresa-10k/FIRMA1", "RIVAZAZA_EMPRESA_BENCH_10K");
    return d;
}

std::string programa(const char* nome) { return std::string(RIVAZAZA_BENCH_DIR) + "/" + nome; }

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
    cpuDosProcessos(st, [](std::size_t) { return std::vector<std::string>{"/bin/true"}; });
}
void BM_NativoUmaNota(benchmark::State& st) {
    const std::string dir = empresaBench().string();
    cpuDosProcessos(st, [&](std::size_t n) {
        return std::vector<std::string>{programa("rivazaza-bench-nativo-nota"), dir, registro(n)};
    });
}
void BM_ConsultaRPSUmaNota(benchmark::State& st) {
    const std::string dir = empresaBench().string();
    cpuDosProcessos(st, [&](std::size_t n) {
        return std::vector<std::string>{programa("rivazaza-bench-uma-nota"), dir, registro(n)};
    });
}
void BM_CatSinfes(benchmark::State& st, const fs::path& dir) {
    const std::string sinfes = xbase::findFile(dir, "SINFES", ".dbf")->string();
    cpuDosProcessos(st, [&](std::size_t) { return std::vector<std::string>{"/bin/cat", sinfes}; });
}
void BM_LotePendentes(benchmark::State& st, const fs::path& dir) {
    cpuDosProcessos(st, [&](std::size_t) {
        return std::vector<std::string>{programa("rivazaza-bench-uma-nota"), dir.string(), "", "5"};
    });
}
// The same comparisons with the peers run alternately: `razao` is the ratio
// to the peer under the same load.
void BM_RazaoUmaNotaAoNativo(benchmark::State& st) {
    const std::string dir = empresaBench().string();
    cpuAlternados(
        st,
        [&](std::size_t n) { return std::vector<std::string>{programa("rivazaza-bench-uma-nota"), dir, registro(n)}; },
        [&](std::size_t n) { return std::vector<std::string>{programa("rivazaza-bench-nativo-nota"), dir, registro(n)}; });
}
void BM_RazaoLotePendentesAoCat(benchmark::State& st, const fs::path& dir) {
    const std::string sinfes = xbase::findFile(dir, "SINFES", ".dbf")->string();
    cpuAlternados(
        st, [&](std::size_t) { return std::vector<std::string>{programa("rivazaza-bench-uma-nota"), dir.string(), "", "5"}; },
        [&](std::size_t) { return std::vector<std::string>{"/bin/cat", sinfes}; });
}
void BM_RazaoLotePendentesAoCat10mil(benchmark::State& st) { BM_RazaoLotePendentesAoCat(st, empresa10mil()); }
void BM_RazaoLotePendentesAoCat1milhao(benchmark::State& st) { BM_RazaoLotePendentesAoCat(st, empresaBench()); }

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
BENCHMARK(BM_RazaoUmaNotaAoNativo)->Unit(benchmark::kMillisecond)->MinTime(4.0)->UseRealTime();
BENCHMARK(BM_RazaoLotePendentesAoCat10mil)->Unit(benchmark::kMillisecond)->MinTime(4.0)->UseRealTime();
BENCHMARK(BM_RazaoLotePendentesAoCat1milhao)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace rivazaza::bench

BENCHMARK_MAIN();
