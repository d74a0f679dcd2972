// Start-up cost of whole processes, in CPU time of the child (user + system,
// from wait4), next to /bin/true: the action list and the path of action 0
// (tables opened, configuration, log, the component only checked) on a small
// generated company. Compare the cpu_ms counters, not wall time: the machine
// may be loaded.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/empresa_demo/empresa_demo.h"

extern char** environ;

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

void processo(benchmark::State& st, std::vector<std::string> args) {
    std::vector<std::string> amb = {"RIVAZAZA_INTERFACE=terminal", "RIVAZAZA_DRIVE=" + drive().string(),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : amb) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    double cpu = 0;
    for (auto _ : st) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
            st.SkipWithError("não foi possível iniciar o processo");
            break;
        }
        int status = 0;
        rusage uso{};
        wait4(pid, &status, 0, &uso);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            st.SkipWithError("o processo terminou com erro");
            break;
        }
        cpu += static_cast<double>(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) * 1e3 +
               static_cast<double>(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e3;
    }
    posix_spawn_file_actions_destroy(&fa);
    st.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_BinTrue(benchmark::State& st) { processo(st, {"/bin/true"}); }
void BM_ListaDeAcoes(benchmark::State& st) { processo(st, {RIVAZAZA_PROGRAMA, "?", "0", "0"}); }
void BM_Acao0(benchmark::State& st) { processo(st, {RIVAZAZA_PROGRAMA, "\\RIVA\\FIRMA001", "0", "0"}); }

BENCHMARK(BM_BinTrue)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ListaDeAcoes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Acao0)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
