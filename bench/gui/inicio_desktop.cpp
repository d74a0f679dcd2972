// Start-up of the desktop front-end: from the start of rivazaza (which hands
// over to rivazaza-qt) to the first painted notices window, on Qt's
// offscreen platform; next to it the terminal program's whole run of the
// same command. Each iteration is one process: action 0 on a company whose
// tables are present, so the start-up checks and the component run.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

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

// Runs the program once; `cpuMs` gets the process's own CPU time (user +
// system), which a busy machine does not stretch as it does wall time.
int roda(const std::vector<std::string>& ambiente, double& cpuMs) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), ambiente.begin(), ambiente.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = RIVAZAZA_PROGRAMA, dir = "\\RIVA\\FIRMA001", acao = "0", reg = "0";
    char* argv[] = {prog.data(), dir.data(), acao.data(), reg.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int r = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) return -1;
    int status = 0;
    struct rusage uso {};
    ::wait4(pid, &status, 0, &uso);
    cpuMs += (uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) * 1e3 + (uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e3;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_DesktopAtePrimeiraPintura(benchmark::State& st) {
    const std::vector<std::string> amb = {"RIVAZAZA_DRIVE=" + empresa().string(), "RIVAZAZA_INTERFACE=qt",
                                          "QT_QPA_PLATFORM=offscreen", "RIVAZAZA_SAI_APOS_PINTURA=1"};
    double cpu = 0;
    for (auto _ : st)
        if (roda(amb, cpu) != 0) st.SkipWithError("rivazaza-qt did not paint its window");
    st.counters["cpu_ms"] = cpu / static_cast<double>(st.iterations());
}
BENCHMARK(BM_DesktopAtePrimeiraPintura)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_TerminalExecucaoInteira(benchmark::State& st) {
    const std::vector<std::string> amb = {"RIVAZAZA_DRIVE=" + empresa().string(), "RIVAZAZA_INTERFACE=terminal"};
    double cpu = 0;
    for (auto _ : st)
        if (roda(amb, cpu) != 0) st.SkipWithError("rivazaza failed");
    st.counters["cpu_ms"] = cpu / static_cast<double>(st.iterations());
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
