// Writing the text layout of a 1,000-RPS batch: every line of the batch,
// then the file's bytes (Windows-1252, CR LF).

#include <benchmark/benchmark.h>

#include "layouts/dsf.h"
#include "layouts/webiss.h"
#include "support/rps_linhas.h"
#include "util/cp1252.h"

using namespace rivazaza;

namespace {

dados::Dataset lote(int n) {
    std::vector<testes::Sobrescritas> linhas;
    linhas.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i)
        linhas.push_back({{"no_reg", std::to_string(i)},
                          {"NO_RPS", static_cast<double>(i)},
                          {"razaoSocTomador", "Comércio de Peças Ação Ltda " + std::to_string(i)},
                          {"itemCompl", "Serviço nº " + std::to_string(i) + "|revisão"},
                          {"obs", "Recapagem ICMS isento"}});
    return testes::rpsLinhas(linhas);
}

std::string arquivo(const std::vector<std::string>& linhas) {
    std::string s;
    for (const auto& l : linhas) {
        s += util::utf8ParaCp1252(l);
        s += "\r\n";
    }
    return s;
}

template <class Escreve>
void roda(benchmark::State& state, Escreve escreve) {
    auto q = lote(static_cast<int>(state.range(0)));
    layouts::OpcoesLayout op;
    op.hoje = {2026, 12, 13};
    op.inscMunicipal = "123456";
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::string> texto, rps;
        std::string ultimo;
        layouts::LoteTexto l{texto, rps, ultimo};
        for (q.first(); !q.eof(); q.next()) escreve(q, l, op);
        const std::string f = arquivo(texto);
        bytes = f.size();
        benchmark::DoNotOptimize(f.data());
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WebISS(benchmark::State& state) {
    roda(state, [](dados::Dataset& q, layouts::LoteTexto& l, const layouts::OpcoesLayout& op) {
        layouts::txtWebISS(q, l, op);
    });
}
void BM_WebISS_V2(benchmark::State& state) {
    roda(state, [](dados::Dataset& q, layouts::LoteTexto& l, const layouts::OpcoesLayout& op) {
        layouts::txtWebISS_V2(q, l, op);
    });
}
void BM_DSF(benchmark::State& state) {
    roda(state, [](dados::Dataset& q, layouts::LoteTexto& l, const layouts::OpcoesLayout& op) {
        layouts::txtUberlandia(q, l, op, q.fieldByName("NO_RPS").asString());
    });
}

}  // namespace

BENCHMARK(BM_WebISS)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebISS_V2)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DSF)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
