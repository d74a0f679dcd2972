// The RPS query read straight from the tables gives what its SQL statement
// gives on the same tables: same columns, rows, order, values and kinds
// (an integer is not a real, a date is a date), for every invoice of a
// generated company, the pending batch and each batch, before and after the
// tables are bent into the shapes that SQL treats in its own way.

#include <cstdio>
#include <set>

#include "data/rps_direto.h"
#include "data/xbase/xbase.h"
#include "tests/data/ambiente_dados.h"

namespace rivazaza::testes {
namespace {

using dados::Dataset;
using dados::FiltroRPS;
using dados::Valor;

std::string mostra(const Valor& v) {
    struct V {
        std::string operator()(std::monostate) const { return "NULL"; }
        std::string operator()(const std::string& s) const { return "'" + s + "'"; }
        std::string operator()(double d) const {
            char b[40];
            std::snprintf(b, sizeof b, "%.17gR", d);
            return b;
        }
        std::string operator()(std::int64_t i) const { return std::to_string(i) + "I"; }
        std::string operator()(dados::Data d) const {
            return "D" + std::to_string(d.ano) + "-" + std::to_string(d.mes) + "-" + std::to_string(d.dia);
        }
        std::string operator()(bool b) const { return b ? "TRUE" : "FALSE"; }
    };
    return std::visit(V{}, v.variante());
}

std::size_t comparadas = 0;

void iguais(const Dataset& sql, const Dataset& direto, const std::string& rotulo) {
    comparadas += sql.tamanho();
    ASSERT_EQ(sql.colunas(), direto.colunas()) << rotulo;
    ASSERT_EQ(sql.tamanho(), direto.tamanho()) << rotulo;
    for (std::size_t i = 0; i < sql.tamanho(); ++i)
        for (std::size_t c = 0; c < sql.colunas().size(); ++c)
            EXPECT_EQ(mostra(sql.linha(i)[c]), mostra(direto.linha(i)[c]))
                << rotulo << " row " << i << " column " << sql.colunas()[c];
}

class ConsultaDireta : public AmbienteDados {
protected:
    // Every invoice (both HAVING forms), the pending batch, every batch, the
    // company, the instalments and the service counts.
    void comparaTudo(const std::string& quando) {
        std::vector<std::int64_t> registros, lotes;
        auto todos = dm_.consulta("SELECT NO_REG, LOTE FROM SINFES");
        for (std::size_t i = 0; i < todos.tamanho(); ++i) {
            registros.push_back(todos.valor(i, "NO_REG").asInteger());
            lotes.push_back(todos.valor(i, "LOTE").asInteger());
        }
        registros.push_back(9999);  // none
        std::sort(lotes.begin(), lotes.end());
        lotes.erase(std::unique(lotes.begin(), lotes.end()), lotes.end());

        dados::ConsultaRPSDireta direta(dm_);
        for (bool unitario : {true, false}) {
            const std::string rotulo = quando + (unitario ? " HAVING" : "");
            for (auto r : registros)
                iguais(dm_.consulta(dados::sqlRPS("1", true, !unitario), {Valor(r)}),
                       direta.linhas(FiltroRPS::Registro, Valor(r), unitario, false),
                       rotulo + " NO_REG " + std::to_string(r));
            iguais(dm_.consulta(dados::sqlRPS("5", true, !unitario)),
                   direta.linhas(FiltroRPS::Pendentes, Valor(), unitario, true), rotulo + " pending");
            for (auto l : lotes)
                iguais(dm_.consulta(dados::sqlRPS("5", false, !unitario), {Valor(l)}),
                       direta.linhas(FiltroRPS::Lote, Valor(l), unitario, true),
                       rotulo + " LOTE " + std::to_string(l));
        }
        iguais(dm_.consulta(dados::sqlEmpresaRPS()), direta.empresa(), quando + " company");
        // Instalments and service counts asked one by one, and read
        // together for the invoices told beforehand.
        dados::ConsultaRPSDireta juntas(dm_);
        juntas.preparaNotas(std::vector<std::int64_t>(registros.begin(), registros.end() - 1), true);
        for (auto* d : {&direta, &juntas})
            for (auto r : registros) {
                iguais(dm_.consulta(dados::sqlParcelasRPS(), {Valor(r)}), d->parcelas(r),
                       quando + " instalments " + std::to_string(r));
                auto n = dm_.consulta(dados::sqlItensServicoRPS(), {Valor(r)});
                EXPECT_EQ(n.vazio() ? 0 : n.linha(0)[0].asInteger(), d->itensServico(r))
                    << quando << " services " << std::to_string(r);
            }
    }
    void acrescenta(const std::string& tabela, const xbase::Changes& valores) {
        dm_.tabela(tabela).motor().append(valores);
    }
};

TEST_F(ConsultaDireta, MesmasLinhasQueAConsultaSql) {
    comparadas = 0;
    comparaTudo("generated");
    EXPECT_GT(comparadas, 100u);

    // Shapes SQL treats in its own way, on invoices 1, 4 and 7 and on the
    // pending ones.
    using C = std::pair<std::string, Valor>;
    // A taker twice in CLIENTES (every item twice), one with an accented,
    // upper-case e-mail and a street of one word, no CPF, a postal code
    // with no municipality.
    auto cli1 = dm_.consulta("SELECT CODCLI_NF FROM SINFES WHERE NO_REG = 1").linha(0)[0];
    acrescenta("CLIENTES", {C{"CODIGO_CLI", cli1}, C{"NOME_CLI", Valor("SEGUNDO CADASTRO")},
                            C{"EMAIL", Valor("JOÃO.SILVA@EXEMPLO.COM.BR")}, C{"END_CLI", Valor("ÁVENIDA")},
                            C{"CPF_CLI", Valor("   ")}, C{"CGC_CLI", Valor("12345678000195")},
                            C{"CEP_CLI", Valor("99999-999")}, C{"RET_ISS", Valor(" S ")}});
    // An item written twice, identical: one group, its sums doubled.
    altera("SINFES", "NO_REG", {Valor(4)},
           {{"HORA", Valor("9:5")}, {"TRIB_NFS", Valor(" ")}, {"OPER_NFS", Valor("X")}, {"NF_CAN", Valor("S")},
            {"PIS_RET", Valor(1.25)}});
    auto item4 = dm_.consulta("SELECT * FROM SISNFES WHERE NO_REG = 4 ORDER BY recno").linha(0);
    auto colunasItem = dm_.consulta("SELECT * FROM SISNFES WHERE NO_REG = 4").colunas();
    xbase::Changes copia;
    for (std::size_t c = 0; c < colunasItem.size(); ++c)
        if (colunasItem[c] != "recno") copia.emplace_back(colunasItem[c], item4[c]);
    acrescenta("SISNFES", copia);
    // A blank date and hour, a taker missing from CLIENTES, a blank
    // item tax code and a repeated item position.
    altera("SINFES", "NO_REG", {Valor(7)},
           {{"DATA_NF", Valor()}, {"HORA", Valor("")}, {"CODCLI_NF", Valor("NAOEXISTE")}});
    altera("SISNFES", "NO_REG;POS_DOC", {Valor(7), Valor("002")}, {{"POS_DOC", Valor("001")}, {"TRIBUTACAO", Valor("")}});
    // A pending invoice with a negative NFS-e number stays pending.
    auto pendente = dm_.consulta("SELECT MAX(NO_REG) AS r FROM SINFES").linha(0)[0];
    altera("SINFES", "NO_REG", {pendente}, {{"NO_NFES", Valor(-1)}});
    comparaTudo("bent");
    // The bent shapes are there: invoice 1 twice over, invoice 4's copied
    // item summed into its group.
    dados::ConsultaRPSDireta direta(dm_);
    auto um = direta.linhas(FiltroRPS::Registro, Valor(1), true, false);
    ASSERT_EQ(um.tamanho(), 6u);
    std::set<std::string> emails;
    for (std::size_t i = 0; i < um.tamanho(); ++i) emails.insert(um.valor(i, "email").asString());
    EXPECT_TRUE(emails.count("joÃo.silva@exemplo.com.br"));
    auto quatro = direta.linhas(FiltroRPS::Registro, Valor(4), false, false);
    ASSERT_FALSE(quatro.vazio());
    EXPECT_EQ(mostra(quatro.valor(0, "vr_pis")), "2.5R");
}

// A row this program writes right after the tables were opened is in the
// next query, however soon it runs.
TEST_F(ConsultaDireta, EscritaLogoAposAbrirAparece) {
    const auto antes = dm_.consulta(dados::sqlRPS("1", true, true), {Valor(1)}).tamanho();
    auto item = dm_.consulta("SELECT * FROM SISNFES WHERE NO_REG = 1 ORDER BY recno").linha(0);
    auto colunas = dm_.consulta("SELECT * FROM SISNFES WHERE NO_REG = 1").colunas();
    xbase::Changes copia;
    for (std::size_t c = 0; c < colunas.size(); ++c)
        if (colunas[c] == "POS_DOC") copia.emplace_back(colunas[c], Valor("009"));
        else if (colunas[c] != "recno") copia.emplace_back(colunas[c], item[c]);
    auto& escrita = dm_.tabela("SISNFES").motor();
    xbase::WaitPolicy semDemora;
    semDemora.sync = false;  // no flush: the write lands within moments of the opening
    escrita.setWaitPolicy(semDemora);
    for (const char* t : {"SINFES", "SISNFES", "CLIENTES", "SICEP", "SIESTCPG", "ITEM", "TIPOMOV"})
        dm_.tabelaLeitura(t);
    escrita.append(copia);
    dados::ConsultaRPSDireta direta(dm_);
    EXPECT_EQ(direta.linhas(FiltroRPS::Registro, Valor(1), false, false).tamanho(), antes + 1);
}

// Without tags the same rows come from reading the tables whole.
TEST_F(ConsultaDireta, SemIndicesLeATabelaToda) {
    dm_.desconecta();
    for (const char* t : {"SISNFES", "CLIENTES", "SIFATURA"}) {
        auto cdx = xbase::findFile(dirEmpresa_, t, ".cdx");
        ASSERT_TRUE(cdx) << t;
        fs::remove(*cdx);
    }
    dm_.abreDadosEmpresa(dirEmpresa_.string(), raiz_.string());
    comparaTudo("no tags");
    ASSERT_TRUE(consulta("1", "1")) << ctx.avisos.texto;
    EXPECT_EQ(ctx.ibqNFS_e.tamanho(), 3u);
}

}  // namespace
}  // namespace rivazaza::testes
