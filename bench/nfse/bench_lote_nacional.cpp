// Action 5 of a company of model NACIONAL with 50 pending invoices, run as the
// ERP runs it (the program as its own process, terminal front-end), against
// the sandbox's national service over HTTPS with mutual TLS on loopback: 50
// DPS built, signed, checked, sent, and their NFS-e recorded in SINFES. Each
// iteration takes a fresh company (a new seed, so a new CNPJ and new DPS);
// only the program's run is timed.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "sandbox/sandbox.h"

namespace fs = std::filesystem;

namespace {

int roda(const std::string& linha) { return std::system(("(" + linha + ") >/dev/null 2>&1 </dev/null").c_str()); }

struct Ambiente {
    fs::path dir;
    std::unique_ptr<rivazaza::sandbox::Server> servidor;
    int semente = 1;

    Ambiente() {
        char modelo[] = "/tmp/rz-bench-nac-XXXXXX";
        dir = ::mkdtemp(modelo);
        fs::create_directories(dir / "certificados");
        const int r = roda("umask 077 && cd '" + dir.string() +
                           "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
                           " -subj '/CN=AC de teste' && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
                           " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj '/CN=127.0.0.1'"
                           " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                           " -extfile san.ext -out srv.pem"
                           " && openssl req -newkey rsa:2048 -nodes -keyout demo.key -out demo.csr -subj '/CN=DEMO'"
                           " && openssl x509 -req -in demo.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                           " -out demo.pem && openssl rand -hex 16 > certificados/DEMO.senha"
                           " && openssl pkcs12 -export -inkey demo.key -in demo.pem -out certificados/DEMO.pfx"
                           " -passout file:certificados/DEMO.senha");
        if (r != 0) return;
        rivazaza::sandbox::Options o;
        o.dir = dir / "sandbox";
        o.schemas = fs::path(RIVAZAZA_SOURCE_DIR) / "data" / "schemas";
        o.tlsCert = (dir / "srv.pem").string();
        o.tlsKey = (dir / "srv.key").string();
        o.tlsCa = (dir / "ca.pem").string();
        servidor = std::make_unique<rivazaza::sandbox::Server>(o);
        servidor->start();
        const std::string b = servidor->baseUrl();
        const fs::path endpoints = dir / "endpoints.ini";
        roda("printf '[NACIONAL]\\nproducao = %s\\nhomologacao = %s\\ndanfse_producao = %s\\ndanfse_homologacao = "
             "%s\\n' " + b + " " + b + " " + b + " " + b + " > '" + endpoints.string() + "'");
        ::setenv("RIVAZAZA_ENDPOINTS", endpoints.c_str(), 1);
        ::setenv("RIVAZAZA_CA_BUNDLE", (dir / "ca.pem").c_str(), 1);
        ::setenv("RIVAZAZA_CERTIFICADOS", (dir / "certificados").c_str(), 1);
        ::setenv("RIVAZAZA_INTERFACE", "terminal", 1);
        ::setenv("RIVAZAZA_ESPERA_MS_MAX", "0", 1);
    }
    ~Ambiente() {
        servidor.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A new drive with a company of 50 pending invoices; false when it could
    // not be made.
    bool novaEmpresa() {
        const fs::path drive = dir / ("drive" + std::to_string(semente));
        fs::create_directories(drive / "RIVA" / "FIRMA001");
        ::setenv("RIVAZAZA_DRIVE", drive.c_str(), 1);
        return roda(std::string("'") + RZ_EMPRESA_DEMO + "' '" + (drive / "RIVA" / "FIRMA001").string() +
                    "' --notas 60 --pendentes 50 --modelo NACIONAL --municipio 3106200 --certificado DEMO"
                    " --semente " + std::to_string(semente++)) == 0;
    }
};

void BM_Acao5Nacional50(benchmark::State& state) {
    static Ambiente a;
    if (!a.servidor) {
        state.SkipWithError("certificados ou sandbox não preparados");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!a.novaEmpresa()) {
            state.SkipWithError("empresa de demonstração não gerada");
            return;
        }
        state.ResumeTiming();
        if (roda(std::string("'") + RZ_PROGRAMA + "' '\\RIVA\\FIRMA001' 5 0") != 0) {
            state.SkipWithError("a ação 5 não autorizou as 50 notas");
            return;
        }
    }
}
BENCHMARK(BM_Acao5Nacional50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
