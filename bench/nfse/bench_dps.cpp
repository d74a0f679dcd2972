// One national DPS per iteration: built from the RPS query rows of an invoice
// of three service items, signed (RSA-SHA256) and checked against
// DPS_v1.01.xsd and its own signature, as it is before it leaves.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "component/apoio.h"
#include "component/nacional.h"
#include "nfse/dps.h"
#include "support/rps_linhas.h"

namespace fs = std::filesystem;
using namespace rivazaza;

static void BM_DpsMontaAssinaValida(benchmark::State& state) {
    const fs::path dados = fs::path(RIVAZAZA_SOURCE_DIR) / "data";
    const auto tabela = nfse::TabelaTributacaoNacional::carrega(dados / "codigos_tributacao_nacional.csv");
    const auto q = testes::rpsLinhas({{{"SERIE_RPS", "1"}},
                                      {{"SERIE_RPS", "1"}, {"servico", "REVISAO"}},
                                      {{"SERIE_RPS", "1"}, {"servico", "AJUSTE"}}});
    char modelo[] = "/tmp/rz-bench-dps-XXXXXX";
    const fs::path pasta = ::mkdtemp(modelo);
    component::teste::geraCertificado(pasta, "empresa", "senha");
    component::ChaveAssinatura chave(component::teste::leArquivo(pasta / "empresa.pfx"), "senha");
    fs::remove_all(pasta);
    nfse::OpcoesDps op;
    op.verAplic = "RivaZAZa bench";
    for (auto _ : state) {
        const std::string dps = nfse::montaDps(q, 0, q.tamanho(), tabela, op);
        benchmark::DoNotOptimize(component::assinaDps(dps, chave, dados / "schemas"));
    }
}
BENCHMARK(BM_DpsMontaAssinaValida)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
