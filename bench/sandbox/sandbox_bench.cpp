// Request cost of the sandbox over loopback HTTP: receiving a signed batch
// (schema, two signatures, store), a batch query (the NFS-e built and signed)
// and a status query.
#include <benchmark/benchmark.h>

#include "apoio.h"

namespace rivazaza::sandbox::teste {
namespace {

struct Ambiente {
  Sandbox sb;
  DirTemp tmp;
  Assinador assinador{tmp.p};
  std::unique_ptr<httplib::Client> cli = sb.cliente();
  int proximo = 1;
};

Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

void BM_EnvioLote(benchmark::State& st) {
  Ambiente& a = ambiente();
  for (auto _ : st) {
    st.PauseTiming();
    const std::string n = std::to_string(a.proximo++);
    const std::string msg = assinaInterno(loteWebiss(n, {rpsWebiss(n)}), a.assinador);
    st.ResumeTiming();
    Resposta r = chama(*a.cli, "webiss", "RecepcionarLoteRps", msg);
    if (r.em("Protocolo").empty()) st.SkipWithError("lote recusado");
  }
}
BENCHMARK(BM_EnvioLote)->Unit(benchmark::kMillisecond);

std::string loteProcessado(Ambiente& a) {
  static std::string prot;
  if (prot.empty()) {
    a.sb.controle("{\"status_queries\": 0}");
    const std::string n = std::to_string(a.proximo++);
    prot = chama(*a.cli, "webiss", "RecepcionarLoteRps",
                 assinaInterno(loteWebiss(n, {rpsWebiss(n)}), a.assinador)).em("Protocolo");
  }
  return prot;
}

void BM_ConsultaLote(benchmark::State& st) {
  Ambiente& a = ambiente();
  const std::string msg = consultaWebiss("ConsultarLoteRpsEnvio", loteProcessado(a));
  for (auto _ : st) {
    Resposta r = chama(*a.cli, "webiss", "ConsultarLoteRps", msg);
    if (r.em("ListaNfse/CompNfse/Nfse/InfNfse/Numero").empty()) st.SkipWithError("sem NFS-e");
  }
}
BENCHMARK(BM_ConsultaLote)->Unit(benchmark::kMillisecond);

void BM_ConsultaSituacao(benchmark::State& st) {
  Ambiente& a = ambiente();
  const std::string msg = consultaWebiss("ConsultarSituacaoLoteRpsEnvio", loteProcessado(a));
  for (auto _ : st) {
    Resposta r = chama(*a.cli, "webiss", "ConsultarSituacaoLoteRps", msg);
    if (r.em("Situacao") != "4") st.SkipWithError("situação inesperada");
  }
}
BENCHMARK(BM_ConsultaSituacao)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rivazaza::sandbox::teste

BENCHMARK_MAIN();
