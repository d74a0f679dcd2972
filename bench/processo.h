#pragma once
// Whole processes as benchmarks: a child started per iteration with its
// standard streams on /dev/null, its CPU time (user + system, from wait4)
// averaged into the cpu_ms counter. Compare cpu_ms, not wall time: the
// machine may be loaded.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace rivazaza::bench {

// Runs args (args[0] a path) once per iteration, with the environment `env`
// ("NAME=value" lines; empty: this process's own); a child that fails stops
// the benchmark with an error.
inline void cpuDoProcesso(benchmark::State& st, std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    double cpu = 0;
    for (auto _ : st) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.empty() ? environ : envp.data()) != 0) {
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

}  // namespace rivazaza::bench
