#pragma once
// The benchmark company: 1,000,000 invoices generated once under /tmp (or
// the directory in RIVAZAZA_EMPRESA_BENCH) and reused by later runs.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/operador.h"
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

class OperadorMudo : public app::Operador {
public:
    app::Resposta caixa(std::string_view, std::string_view, app::Icone, app::Botoes) override {
        return app::Resposta::Ok;
    }
    std::optional<std::string> entrada(std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    void mostraAguarde(const forms::JanelaAguarde&) override {}
    void fechaAguarde() override {}
    void atualizaAvisos(const app::Avisos&) override {}
    void apresentaAvisos(const app::Avisos&) override {}
    void aguardaOperador(const app::Avisos&) override {}
    forms::SaidaOutrasInformacoes outrasInformacoes(forms::OutrasInformacoes&) override {
        return forms::SaidaOutrasInformacoes::Confirmou;
    }
    void abreArquivo(std::string_view, std::string_view) override {}
};

}  // namespace rivazaza::bench
