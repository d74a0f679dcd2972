// The pending list of the batch query form (action 11) on the benchmark
// company, whose SINFES has tags on NO_NFES, PROTOCOLO and DATA_NF: the list as the
// form reads it, and the engine's full scan of the same condition (what a
// SINFES without those tags costs).

#include <benchmark/benchmark.h>

#include "app/contexto.h"
#include "app/relogio.h"
#include "bench/data/empresa_bench.h"
#include "data/tdm.h"
#include "forms/consulta_lote.h"

namespace {

using namespace rivazaza;

struct Ambiente {
    bench::OperadorMudo op;
    app::RelogioManual relogio;
    app::Contexto ctx{op, relogio};
    dados::TDM dm;
    Ambiente() {
        const auto dir = bench::empresaBench();
        dm.abreDadosEmpresa(dir.string(), dir.parent_path().string());
        ctx.dm = &dm;
        ctx.acao = "11";
    }
};

Ambiente& ambiente() {
    static Ambiente a;
    return a;
}

void BM_ListaPendentesPorTag(benchmark::State& st) {
    auto& a = ambiente();
    forms::TFrmConsultaNFSeLote f(a.ctx);
    for (auto _ : st) {
        f.atualizaGridPendentes("", "");
        benchmark::DoNotOptimize(f.linhas().size());
    }
    st.counters["linhas"] = static_cast<double>(f.linhas().size());
}
BENCHMARK(BM_ListaPendentesPorTag)->Unit(benchmark::kMillisecond);

// Action 14: one month of invoices, newest first, through the DATA_NF tag.
void BM_ListaDoMes(benchmark::State& st) {
    auto& a = ambiente();
    a.ctx.acao = "14";
    forms::TFrmConsultaNFSeLote f(a.ctx);
    f.FormShow();
    a.ctx.acao = "11";
    for (auto _ : st) {
        f.atualizaGridPendentes("01/03/2025", "31/03/2025");
        benchmark::DoNotOptimize(f.linhas().size());
    }
    st.counters["linhas"] = static_cast<double>(f.linhas().size());
}
BENCHMARK(BM_ListaDoMes)->Unit(benchmark::kMillisecond);

// The same condition with the tag out of reach ("+ 0"): every row read.
void BM_ListaPendentesVarreduraCompleta(benchmark::State& st) {
    auto& a = ambiente();
    std::int64_t n = 0;
    for (auto _ : st) {
        auto r = a.dm.consulta("SELECT COUNT(*) AS n FROM SINFES AS ES WHERE ES.NO_NFES + 0 = 0 "
                               "AND trim(ES.PROTOCOLO) <> ''");
        n = r.valor(0, "n").asInteger();
        benchmark::DoNotOptimize(n);
    }
    st.counters["linhas"] = static_cast<double>(n);
}
BENCHMARK(BM_ListaPendentesVarreduraCompleta)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
