// Printing speed: one RPS rendered to PDF in process (query, layout,
// painting, file), and a 500-invoice statement range to PDF.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QGuiApplication>

#include <filesystem>
#include <sstream>

#include "tools/empresa_demo/empresa_demo.h"
#include "tools/relatorio/renderizador.h"

namespace fs = std::filesystem;
using namespace rivazaza;

namespace {

struct Empresa {
    fs::path raiz;
    Empresa() {
        raiz = fs::temp_directory_path() / ("rz-bench-rel-" + std::to_string(::getpid()));
        fs::remove_all(raiz);
        empresa_demo::Opcoes o;
        o.notas = 520;
        o.pendentes = 10;
        empresa_demo::gera(raiz / "FIRMA1", o);
    }
    ~Empresa() {
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }
};

Empresa& empresa() {
    static Empresa e;
    return e;
}

output::PedidoImpressao pedido(output::PedidoImpressao::Documento d) {
    output::PedidoImpressao p;
    p.documento = d;
    p.dados = (empresa().raiz / "FIRMA1").string();
    p.compartilhado = empresa().raiz.string();
    p.pdf = (empresa().raiz / "saida.pdf").string();
    return p;
}

void BM_RpsParaPdf(benchmark::State& state) {
    auto p = pedido(output::PedidoImpressao::Documento::Rps);
    p.modelo = state.range(0) ? "UDIGITAL" : "WEBISS";
    p.acao = state.range(0) ? "10" : "6";
    p.rpsUdigital = state.range(0) != 0;
    p.registro = "1";
    for (auto _ : state) {
        std::ostringstream out;
        if (relatorio::renderiza(p, out) != 0) state.SkipWithError(out.str().c_str());
    }
}
BENCHMARK(BM_RpsParaPdf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Demonstrativo500(benchmark::State& state) {
    auto p = pedido(output::PedidoImpressao::Documento::Demonstrativo);
    p.modelo = "WEBISS";
    p.preImpresso = "N";
    p.detalhamento = true;
    p.detIni = "1";
    p.detFim = "500";
    for (auto _ : state) {
        std::ostringstream out;
        if (relatorio::renderiza(p, out) != 0) state.SkipWithError(out.str().c_str());
    }
}
BENCHMARK(BM_Demonstrativo500)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qargc = 1;
    QGuiApplication app(qargc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
