// What a program working on the tables directly does for one invoice, in a
// fresh process: rivazaza-bench-nativo-nota COMPANY_DIR NO_REG. Seeks the
// invoice by its NO_REG tag, its items by theirs and the taker by its code,
// and reads every field of those rows. The peer of rivazaza-bench-uma-nota
// (the RPS query of the same invoice). Exit 0: found; 1: not found; 2: bad use.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/xbase/xbase.h"
#include "util/texto.h"

namespace {

using rivazaza::dados::Valor;
namespace xbase = rivazaza::xbase;

// The tag whose key is the field itself.
std::string tagDe(const xbase::Table& t, const std::string& campo) {
    for (const auto& tag : t.tags())
        if (rivazaza::util::maiusculas(tag.key) == campo && tag.forExpr.empty()) return tag.name;
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::filesystem::path dir = argv[1];
    const Valor registro(static_cast<std::int64_t>(std::atoll(argv[2])));
    try {
        auto notas = xbase::Table::open(dir / "SINFES");
        auto itens = xbase::Table::open(dir / "SISNFES");
        auto clientes = xbase::Table::open(dir / "CLIENTES");
        auto r = notas.seek(tagDe(notas, "NO_REG"), registro);
        if (!r) return 1;
        std::size_t campos = notas.read(*r).size();
        for (auto i : itens.seekAll(tagDe(itens, "NO_REG"), registro)) campos += itens.read(i).size();
        if (auto c = clientes.seek(tagDe(clientes, "CODIGO_CLI"), notas.value(*r, "CODCLI_NF")))
            campos += clientes.read(*c).size();
        std::printf("%zu\n", campos);
    } catch (const xbase::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
