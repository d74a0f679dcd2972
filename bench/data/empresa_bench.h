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

inline std::filesystem::path empresaBench() {
    const char* env = std::getenv("RIVAZAZA_EMPRESA_BENCH");
    std::filesystem::path dir = env && *env ? env : "/tmp/rz-empresa-1m/FIRMA1";
    if (!xbase::findFile(dir, "COBRANCA", ".dbf") || !xbase::findFile(dir, "SISERDED", ".dbf")) {
        std::fprintf(stderr, "gerando a empresa de %llu notas em %s ...\n",
                     static_cast<unsigned long long>(kNotasBench), dir.string().c_str());
        std::filesystem::remove_all(dir);
        empresa_demo::Opcoes op;
        op.notas = kNotasBench;
        empresa_demo::gera(dir, op);
    }
    return dir;
}

// The benchmarks' runs have no operator; the complementary-information
// window counts as confirmed.
class OperadorMudo : public app::OperadorSilencioso {
public:
    OperadorMudo() : app::OperadorSilencioso(forms::SaidaOutrasInformacoes::Confirmou) {}
};

}  // namespace rivazaza::bench
