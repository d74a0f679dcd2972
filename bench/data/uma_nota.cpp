// One run of the RPS query for one invoice, as a fresh process would do it:
// rivazaza-bench-uma-nota COMPANY_DIR NO_REG; with "lote" for NO_REG, the
// pending batch of action 5. Exit 0: rows; 1: the query refused (its notice
// on stderr); 2: bad use.

#include <cstdio>
#include <string>

#include "app/abort.h"
#include "app/contexto.h"
#include "app/relogio.h"
#include "bench/data/empresa_bench.h"
#include "data/rps_query.h"
#include "data/tdm.h"

int main(int argc, char** argv) {
    using namespace rivazaza;
    if (argc != 3) return 2;
    bench::OperadorMudo op;
    app::RelogioManual rel;
    app::Contexto ctx(op, rel);
    dados::TDM dm;
    dm.abreDadosEmpresa(argv[1], "");
    ctx.dm = &dm;
    const bool lote = std::string(argv[2]) == "lote";
    ctx.acao = lote ? "5" : "1";
    if (!lote) ctx.numRegistro = argv[2];
    ctx.config.modeloNFSe = "WEBISS";
    try {
        dados::exeSQL(ctx, true, "");
    } catch (const app::AbortoSilencioso&) {
        std::fprintf(stderr, "%s\n", ctx.avisos.texto.c_str());
        return 1;
    }
    std::printf("%zu\n", ctx.ibqNFS_e.tamanho());
    return 0;
}
