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

// The CPU time in ms of one run of args (args[0] a path) with the
// environment envp (nullptr: this process's own), or a negative value when
// it could not start or ended in error.
inline double cpuDeUmProcesso(std::vector<std::string> args, char** envp = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp ? envp : environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    rusage uso{};
    wait4(pid, &status, 0, &uso);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e3;
}

// One process per iteration, its arguments argumentos(n) for the n-th; a
// child that fails stops the benchmark with an error.
template <typename F>
void cpuDosProcessos(benchmark::State& st, F argumentos, char** envp = nullptr) {
    double cpu = 0;
    std::size_t n = 0;
    for (auto _ : st) {
        const double c = cpuDeUmProcesso(argumentos(n++), envp);
        if (c < 0) {
            st.SkipWithError("o processo não pôde rodar ou terminou com erro");
            break;
        }
        cpu += c;
    }
    st.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// Two programs side by side, one run of each per iteration, so that both
// see the same load (on a shared machine it drifts between benchmarks run
// one after the other): cpu_ms of each and their ratio, razao = a / b. Both
// run with the environment envp (nullptr: this process's own).
template <typename A, typename B>
void cpuAlternados(benchmark::State& st, A argumentosA, B argumentosB, char** envp = nullptr) {
    double a = 0, b = 0;
    std::size_t n = 0;
    for (auto _ : st) {
        const double ca = cpuDeUmProcesso(argumentosA(n), envp);
        const double cb = cpuDeUmProcesso(argumentosB(n), envp);
        ++n;
        if (ca < 0 || cb < 0) {
            st.SkipWithError("o processo não pôde rodar ou terminou com erro");
            break;
        }
        a += ca;
        b += cb;
    }
    st.counters["cpu_ms"] = benchmark::Counter(a, benchmark::Counter::kAvgIterations);
    st.counters["cpu_ms_par"] = benchmark::Counter(b, benchmark::Counter::kAvgIterations);
    st.counters["razao"] = b > 0 ? a / b : 0;
}

// An environment for a child: "NAME=value" lines, pointed at by ponteiros().
class Ambiente {
public:
    explicit Ambiente(std::vector<std::string> linhas) : linhas_(std::move(linhas)) {
        for (auto& e : linhas_) ptrs_.push_back(e.data());
        ptrs_.push_back(nullptr);
    }
    // nullptr when empty: the child gets this process's own.
    char** ponteiros() { return linhas_.empty() ? nullptr : ptrs_.data(); }

private:
    std::vector<std::string> linhas_;
    std::vector<char*> ptrs_;
};

// The same arguments every time, with the environment `env` ("NAME=value"
// lines; empty: this process's own).
inline void cpuDoProcesso(benchmark::State& st, std::vector<std::string> args, std::vector<std::string> env = {}) {
    Ambiente amb(std::move(env));
    cpuDosProcessos(st, [&](std::size_t) { return args; }, amb.ponteiros());
}

// Two fixed command lines alternately (cpuAlternados), with the environment
// `env`.
inline void cpuAlternadosFixos(benchmark::State& st, std::vector<std::string> a, std::vector<std::string> b,
                               std::vector<std::string> env = {}) {
    Ambiente amb(std::move(env));
    cpuAlternados(
        st, [&](std::size_t) { return a; }, [&](std::size_t) { return b; }, amb.ponteiros());
}

}  // namespace rivazaza::bench
