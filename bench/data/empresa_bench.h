#pragma once
// The benchmark company: 1,000,000 invoices generated once under /tmp (or
// the directory in RIVAZAZA_EMPRESA_BENCH) and reused by later runs.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/operador_silencioso.h"
#include "data/xbase/xbase.h"
#include "tools/empresa_demo/empresa_demo.h"

namespace rivazaza::bench {

inline constexpr std::uint64_t kNotasBench = 1000000;

// A generated company of `notas` invoices in `padrao` (or the directory in
// the environment variable `variavel`), made on the first run.
inline std::filesystem::path empresaBench(std::uint64_t notas, const char* padrao, const char* variavel) {
    const char* env = std::getenv(variavel);
    std::filesystem::path dir = env && *env ? env : padrao;
    if (!xbase::findFile(dir, "COBRANCA", ".dbf") || !xbase::findFile(dir, "SISERDED", ".dbf")) {
        std::fprintf(stderr, "gerando a empresa de %llu notas em %s ...\n",
                     static_cast<unsigned long long>(notas), dir.string().c_str());
        std::filesystem::remove_all(dir);
        empresa_demo::Opcoes op;
        op.notas = notas;
        empresa_demo::gera(dir, op);
    }
    return dir;
}

inline std::filesystem::path empresaBench() {
    return empresaBench(kNotasBench, "/tmp/rz-empresa-1m/FIRMA1", "RIVAZAZA_EMPRESA_BENCH");
}

// The benchmarks' runs have no operator; the complementary-information
// window counts as confirmed.
class OperadorMudo : public app::OperadorSilencioso {
public:
    OperadorMudo() : app::OperadorSilencioso(forms::SaidaOutrasInformacoes::Confirmou) {}
};

}  // namespace rivazaza::bench
