#pragma once
// A generated company in a temporary directory, the data module opened on
// it and a context for the RPS query: what the data tests share.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/abort.h"
#include "app/contexto.h"
#include "app/operador_silencioso.h"
#include "app/relogio.h"
#include "data/rps_query.h"
#include "data/tdm.h"
#include "tools/empresa_demo/empresa_demo.h"

namespace rivazaza::testes {

namespace fs = std::filesystem;

// An operator nobody answers; the complementary-information window counts as
// confirmed.
class OperadorMudo : public app::OperadorSilencioso {
public:
    OperadorMudo() : app::OperadorSilencioso(forms::SaidaOutrasInformacoes::Confirmou) {}
};

class AmbienteDados : public ::testing::Test {
protected:
    // 30 invoices, the last 6 pending.
    static constexpr int kNotas = 30;
    static constexpr int kPendentes = 6;

    void SetUp() override {
        raiz_ = fs::temp_directory_path() /
                ("rz-d-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                 std::to_string(::getpid()));
        fs::remove_all(raiz_);
        dirEmpresa_ = raiz_ / "FIRMA1";
        empresa_demo::Opcoes opcoes;
        opcoes.notas = kNotas;
        opcoes.pendentes = kPendentes;
        resumo_ = empresa_demo::gera(dirEmpresa_, opcoes);
        dm_.abreDadosEmpresa(dirEmpresa_.string(), raiz_.string());
        dm_.defineEspera([this](std::chrono::milliseconds ms) { esperas_.push_back(ms); },
                         std::chrono::milliseconds(300));
        ctx.dm = &dm_;
        ctx.diretorio = dirEmpresa_.string();
        ctx.acao = "1";
        ctx.config.modeloNFSe = "WEBISS";
        ctx.config.transSequencial = "N";
    }
    void TearDown() override {
        dm_.desconecta();
        std::error_code ec;
        fs::remove_all(raiz_, ec);
    }

    // Runs the RPS query as an action does; false when it aborted (its
    // notice is then in ctx.avisos).
    bool consulta(const std::string& acao, const std::string& registro, const std::string& rpsUdigital = "") {
        ctx.acao = acao;
        ctx.numRegistro = registro;
        try {
            dados::exeSQL(ctx, true, rpsUdigital);
        } catch (const app::AbortoSilencioso&) {
            return false;
        }
        return true;
    }

    // Changes one row of a company table through the data module.
    void altera(const std::string& tabela, const std::string& campos, const std::vector<dados::Valor>& chave,
                const std::vector<std::pair<std::string, dados::Valor>>& valores) {
        auto& t = dm_.tabela(tabela);
        t.first();
        ASSERT_TRUE(t.locate(campos, chave)) << tabela;
        t.edit();
        for (const auto& [c, v] : valores) t.setField(c, v);
        t.post();
    }

    std::string q(std::size_t linha, const std::string& coluna) const {
        return ctx.ibqNFS_e.valor(linha, coluna).asString();
    }

    app::RelogioManual relogio;
    OperadorMudo op;
    app::Contexto ctx{op, relogio};
    dados::TDM dm_;
    fs::path raiz_, dirEmpresa_;
    empresa_demo::Resumo resumo_;
    std::vector<std::chrono::milliseconds> esperas_;
};

// The rows an independent reader (dbfread) derives from the same tables.
inline std::vector<std::map<std::string, std::string>> leituraIndependente(const fs::path& empresa,
                                                                           const fs::path& compartilhado,
                                                                           const std::string& alvo) {
    std::string cmd = "/usr/bin/python3 '" RIVAZAZA_SOURCE_DIR "/tests/data/rps_independente.py' '" +
                      empresa.string() + "' '" + compartilhado.string() + "' '" + alvo + "'";
    std::vector<std::map<std::string, std::string>> linhas;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return linhas;
    std::string tudo;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) tudo.append(buf, n);
    EXPECT_EQ(::pclose(f), 0) << cmd;
    std::map<std::string, std::string> atual;
    std::size_t p = 0;
    while (p < tudo.size()) {
        auto e = tudo.find('\n', p);
        if (e == std::string::npos) e = tudo.size();
        std::string l = tudo.substr(p, e - p);
        p = e + 1;
        if (l == "--") {
            linhas.push_back(std::move(atual));
            atual.clear();
            continue;
        }
        auto t = l.find('\t');
        if (t == std::string::npos) continue;
        std::string v, bruto = l.substr(t + 1);
        for (std::size_t i = 0; i < bruto.size(); ++i) {
            if (bruto[i] == '\\' && i + 1 < bruto.size()) {
                char c = bruto[++i];
                v += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
            } else {
                v += bruto[i];
            }
        }
        atual[l.substr(0, t)] = v;
    }
    return linhas;
}

}  // namespace rivazaza::testes
