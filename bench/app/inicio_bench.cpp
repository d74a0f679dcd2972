// Start-up cost of whole processes, in CPU time of the child (user + system,
// from wait4), next to /bin/true: the action list and the path of action 0
// (tables opened, configuration, log, the component only checked) on a small
// generated company. Compare the cpu_ms counters, not wall time: the machine
// may be loaded.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/processo.h"
#include "tools/empresa_demo/empresa_demo.h"

namespace {

namespace fs = std::filesystem;

// A company under a temporary drive, generated once per run.
const fs::path& drive() {
    static const fs::path d = [] {
        fs::path raiz = fs::temp_directory_path() / "rz-bench-inicio";
        fs::remove_all(raiz);
        rivazaza::empresa_demo::Opcoes op;
        op.notas = 10;
        op.modelo = "WEBISS";
        rivazaza::empresa_demo::gera(raiz / "RIVA" / "FIRMA001", op);
        return raiz;
    }();
    return d;
}

std::vector<std::string> ambiente() {
    return {"RIVAZAZA_INTERFACE=terminal", "RIVAZAZA_DRIVE=" + drive().string(), "PATH=/usr/bin:/bin"};
}

void processo(benchmark::State& st, std::vector<std::string> args) {
    rivazaza::bench::cpuDoProcesso(st, std::move(args), ambiente());
}

const std::vector<std::string> kTrue{"/bin/true"};
const std::vector<std::string> kLista{RIVAZAZA_PROGRAMA, "?", "0", "0"};
const std::vector<std::string> kAcao0{RIVAZAZA_PROGRAMA, "\\RIVA\\FIRMA001", "0", "0"};

void BM_BinTrue(benchmark::State& st) { processo(st, kTrue); }
void BM_ListaDeAcoes(benchmark::State& st) { processo(st, kLista); }
void BM_Acao0(benchmark::State& st) { processo(st, kAcao0); }
// The same, each run alternately with /bin/true: `razao` is the ratio to it
// under the same load (the sequential figures drift with the machine's).
void BM_RazaoListaDeAcoesAoTrue(benchmark::State& st) {
    rivazaza::bench::cpuAlternadosFixos(st, kLista, kTrue, ambiente());
}
void BM_RazaoAcao0AoTrue(benchmark::State& st) { rivazaza::bench::cpuAlternadosFixos(st, kAcao0, kTrue, ambiente()); }

BENCHMARK(BM_BinTrue)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ListaDeAcoes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Acao0)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RazaoListaDeAcoesAoTrue)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_RazaoAcao0AoTrue)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
