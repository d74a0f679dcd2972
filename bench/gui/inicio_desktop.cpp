// Start-up of the desktop front-end: from the start of rivazaza (which hands
// over to rivazaza-qt) to the first painted notices window, on Qt's
// offscreen platform; next to it the terminal program's whole run of the
// same command. Each iteration is one process: action 0 on a company whose
// tables are present, so the start-up checks and the component run.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/processo.h"

namespace {

namespace fs = std::filesystem;

fs::path empresa() {
    static const fs::path raiz = [] {
        fs::path r = fs::temp_directory_path() / ("rz-bench-gui-" + std::to_string(::getpid()));
        fs::create_directories(r / "RIVA" / "FIRMA001");
        std::ofstream(r / "RIVA" / "FIRMA001" / "DADOSSIS.DBF") << "dbf";
        std::ofstream(r / "RIVA" / "TBCNAE.dbf") << "dbf";
        return r;
    }();
    return raiz;
}

// Runs the program once per iteration with these variables added to the
// environment; cpu_ms is the process's own CPU time (user + system), which a
// busy machine does not stretch as it does wall time.
void roda(benchmark::State& st, const std::vector<std::string>& ambiente) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), ambiente.begin(), ambiente.end());
    rivazaza::bench::cpuDoProcesso(st, {RIVAZAZA_PROGRAMA, "\\RIVA\\FIRMA001", "0", "0"}, env);
}

// (A failed run stops the benchmark: rivazaza-qt did not paint its window.)
void BM_DesktopAtePrimeiraPintura(benchmark::State& st) {
    roda(st, {"RIVAZAZA_DRIVE=" + empresa().string(), "RIVAZAZA_INTERFACE=qt", "QT_QPA_PLATFORM=offscreen",
              "RIVAZAZA_SAI_APOS_PINTURA=1"});
}
BENCHMARK(BM_DesktopAtePrimeiraPintura)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_TerminalExecucaoInteira(benchmark::State& st) {
    roda(st, {"RIVAZAZA_DRIVE=" + empresa().string(), "RIVAZAZA_INTERFACE=terminal"});
}
BENCHMARK(BM_TerminalExecucaoInteira)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(empresa(), ec);
    return 0;
}
