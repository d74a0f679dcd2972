// The RPS query over a generated company: rows, derivations, calculated
// fields, the batch number, the strict-sequence rules and bad input.

#include <cmath>

#include "data/xbase/xbase.h"
#include "output/extenso.h"
#include "tests/data/ambiente_dados.h"

namespace rivazaza::testes {
namespace {

using dados::Valor;

class ConsultaRPS : public AmbienteDados {};

TEST_F(ConsultaRPS, NotaDeTresItensComTomadorCpfRuaDeTresPalavrasESeteParcelas) {
    ASSERT_TRUE(consulta("1", "1")) << ctx.avisos.texto;
    const auto& r = ctx.ibqNFS_e;
    ASSERT_EQ(r.tamanho(), 3u);  // the deleted fourth item stays out
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(q(i, "pos_doc"), "00" + std::to_string(i + 1));
        for (const char* c : {"no_reg", "DATA", "NO_RPS", "protocolo", "vr_servico", "cpfCnpjTom", "DUPL1",
                              "VR_EXTENSO", "numeroLote", "empresa", "codMuncEmp"})
            EXPECT_EQ(q(i, c), q(0, c)) << c;
    }
    EXPECT_EQ(q(0, "TipoLogr"), "RUA ");
    EXPECT_EQ(q(0, "endcli"), "SANTOS DUMONT");
    EXPECT_EQ(q(0, "cpfCnpjTom").size(), 11u);
    EXPECT_EQ(q(0, "qtdeSer"), "3");
    EXPECT_EQ(q(0, "nf_CAN"), "N");
    EXPECT_EQ(q(0, "DATA").size(), 19u);
    EXPECT_EQ(q(0, "DATA")[10], 'T');

    // Seven instalments: five shown, the amount in words is the sum of all.
    auto parcelas = dm_.consulta(
        "SELECT VALOR FROM SIFATURA WHERE NO_REG = 1 AND TIPO_REG = 16 ORDER BY recno");
    ASSERT_EQ(parcelas.tamanho(), 7u);
    double soma = 0;
    for (std::size_t i = 0; i < parcelas.tamanho(); ++i) soma += parcelas.valor(i, "VALOR").asFloat();
    for (int k = 1; k <= 5; ++k) {
        std::string d = q(0, "DUPL" + std::to_string(k));
        EXPECT_EQ(d.rfind(" R$ ", 0), 0u) << d;
        EXPECT_NE(d.find(" -  "), std::string::npos) << d;
    }
    output::TValorPorExtenso extenso;
    extenso.setValor(soma);
    extenso.montaExtenso();
    EXPECT_EQ(q(0, "VR_EXTENSO"), extenso.Texto());

    // Unit-level values from the first row; a sent invoice keeps its batch.
    EXPECT_EQ(ctx.numeroRPS, "1");
    EXPECT_EQ(ctx.codMunicipio, "3170206");
    EXPECT_EQ(ctx.codSiafiEmp, "5403");
    EXPECT_EQ(ctx.loteAtual, "1");
    EXPECT_EQ(ctx.numeroNFSe, "1");
    EXPECT_EQ(ctx.qtdeRegistros, 1);
    EXPECT_FALSE(ctx.protocoloRPS.empty());
    EXPECT_EQ(q(0, "numeroLote"), std::to_string(resumo_.ultimoLote + 1));
}

// One invoice and its items are read through the NO_REG tags and the
// postal codes through theirs: none of the large tables is scanned. (The
// small look-up tables may be read whole when that is cheaper.)
TEST_F(ConsultaRPS, UmaNotaLidaPelosIndicesSemVarrerTabelas) {
    // Action 5 finds the pending invoices through the PROTOCOLO tag.
    auto grandesPorIndice = [&](const std::string& sql, const std::vector<Valor>& par, const std::string& rotulo) {
        auto plano = dm_.consulta("EXPLAIN QUERY PLAN " + sql, par);
        int grandes = 0;
        for (std::size_t i = 0; i < plano.tamanho(); ++i) {
            std::string d = plano.valor(i, "detail").asString();
            for (const char* alias : {" nfs ", " nfsi ", " codM ", " si "}) {
                if (d.find(alias) == std::string::npos) continue;
                ++grandes;
                EXPECT_EQ(d.find("INDEX 0:"), std::string::npos) << rotulo << ": " << d;
            }
        }
        return grandes;
    };
    for (const char* acao : {"1", "10", "5"}) {
        const bool lote = std::string(acao) == "5";
        EXPECT_EQ(grandesPorIndice(dados::sqlRPS(acao, true, false),
                                   lote ? std::vector<Valor>{} : std::vector<Valor>{Valor(1)}, acao),
                  3)
            << acao;
    }
    // The company's postal code, read once per run.
    EXPECT_EQ(grandesPorIndice(dados::sqlEmpresaRPS(), {}, "empresa"), 1);
}

TEST_F(ConsultaRPS, ItensDeValorUnitarioZero) {
    struct Caso {
        const char* registro;
        const char* modelo;
        const char* rpsUdigital;
        int linhas;  // -1: the empty-result notice
    };
    const Caso casos[] = {
        {"2", "WEBISS", "", 2},  {"2", "UDIGITAL", "S", 3}, {"3", "UDIGITAL", "S", 1},
        {"3", "UDIGITAL", "", -1}, {"3", "WEBISS", "S", -1},
    };
    for (const auto& c : casos) {
        ctx.config.modeloNFSe = c.modelo;
        ctx.avisos.limpa();
        bool ok = consulta("1", c.registro, c.rpsUdigital);
        if (c.linhas < 0) {
            EXPECT_FALSE(ok) << c.registro << " " << c.modelo;
            EXPECT_NE(ctx.avisos.texto.find("Nenhum registro encontrado na base de dados"), std::string::npos);
            EXPECT_NE(ctx.avisos.texto.find("E R R O"), std::string::npos);
        } else {
            ASSERT_TRUE(ok) << ctx.avisos.texto;
            EXPECT_EQ(ctx.ibqNFS_e.tamanho(), static_cast<std::size_t>(c.linhas)) << c.registro << " " << c.modelo;
        }
    }
}

TEST_F(ConsultaRPS, TomadorSemCpfUsaCnpjEObservacaoViraLinhas) {
    ASSERT_TRUE(consulta("1", "4")) << ctx.avisos.texto;
    ASSERT_GE(ctx.ibqNFS_e.tamanho(), 1u);
    EXPECT_EQ(q(0, "cpfCnpjTom").size(), 14u);
    EXPECT_EQ(q(0, "tipo_rec"), "R");
    EXPECT_NE(q(0, "OBSADD").find("\r\n"), std::string::npos);
    EXPECT_EQ(q(0, "OBSADD").find('|'), std::string::npos);
    // PIS and COFINS are the header's, per row group.
    auto cab = dm_.consulta("SELECT PIS_RET FROM SINFES WHERE NO_REG = 4");
    for (std::size_t i = 0; i < ctx.ibqNFS_e.tamanho(); ++i)
        EXPECT_DOUBLE_EQ(ctx.ibqNFS_e.valor(i, "vr_pis").asFloat(), cab.valor(0, "PIS_RET").asFloat());
}

TEST_F(ConsultaRPS, LinhasIguaisAsDeUmLeitorIndependente) {
    auto compara = [&](const std::string& alvo, const std::string& acao, const std::string& registro) {
        auto esperado = leituraIndependente(dirEmpresa_, raiz_, alvo);
        ASSERT_TRUE(consulta(acao, registro)) << ctx.avisos.texto;
        ASSERT_EQ(ctx.ibqNFS_e.tamanho(), esperado.size()) << alvo;
        for (std::size_t i = 0; i < esperado.size(); ++i) {
            for (const auto& [coluna, v] : esperado[i]) {
                if (coluna == "soma_parcelas") continue;
                const Valor& obtido = ctx.ibqNFS_e.valor(i, coluna);
                if (v.rfind("N:", 0) == 0)
                    EXPECT_NEAR(obtido.asFloat(), std::stod(v.substr(2)), 1e-6) << alvo << " " << i << " " << coluna;
                else
                    EXPECT_EQ(obtido.asString(), v.substr(2)) << alvo << " " << i << " " << coluna;
            }
        }
    };
    for (const char* reg : {"1", "2", "4", "7", "25"}) compara(reg, "1", reg);
    compara("pendentes", "5", "");
}

TEST_F(ConsultaRPS, LoteDePendentes) {
    ASSERT_TRUE(consulta("5", "")) << ctx.avisos.texto;
    const auto& r = ctx.ibqNFS_e;
    ASSERT_GT(r.tamanho(), 0u);
    long long anterior = 0;
    std::string posAnterior;
    for (std::size_t i = 0; i < r.tamanho(); ++i) {
        long long reg = r.valor(i, "no_reg").asInteger();
        EXPECT_GT(reg, kNotas - kPendentes);
        EXPECT_EQ(q(i, "protocolo"), "");
        EXPECT_EQ(q(i, "NO_NFES"), "0");
        ASSERT_GE(reg, anterior);
        if (reg == anterior) {
            EXPECT_LT(posAnterior, q(i, "pos_doc"));
        }
        anterior = reg;
        posAnterior = q(i, "pos_doc");
    }
    EXPECT_EQ(ctx.loteAtual, std::to_string(resumo_.ultimoLote + 1));
    EXPECT_EQ(ctx.qtdeRegistros, static_cast<long long>(r.tamanho()));
    EXPECT_EQ(ctx.numeroNFSe, "");

    // The same batch once sent, read back by its number.
    ctx.loteAtual = "4";  // invoice 4 went alone in batch 4
    ctx.acao = "5";
    dados::exeSQL(ctx, false, "");
    ASSERT_EQ(ctx.ibqNFS_e.tamanho(), 2u);
    for (std::size_t i = 0; i < ctx.ibqNFS_e.tamanho(); ++i) {
        EXPECT_EQ(q(i, "loteConsulta"), "4");
        EXPECT_EQ(q(i, "no_reg"), "4");
    }
}

TEST_F(ConsultaRPS, SequenciaEstritaDoLote) {
    ctx.config.transSequencial = "S";
    ASSERT_TRUE(consulta("5", "")) << ctx.avisos.texto;
    EXPECT_EQ(ctx.loteAtual, std::to_string(resumo_.ultimoLote + 1));

    // The previous batch has not got its NFS-e yet.
    const int ultimaEnviada = kNotas - kPendentes;
    auto doLote = dm_.consulta("SELECT NO_REG FROM SINFES WHERE LOTE = ?1",
                               {Valor(static_cast<std::int64_t>(resumo_.ultimoLote))});
    ASSERT_GT(doLote.tamanho(), 0u);
    for (std::size_t i = 0; i < doLote.tamanho(); ++i)
        altera("SINFES", "NO_REG", {doLote.valor(i, "NO_REG")}, {{"NO_NFES", Valor(0)}});
    ctx.loteAtual = "";
    EXPECT_FALSE(consulta("5", ""));
    EXPECT_NE(ctx.avisos.texto.find("Não foi possível enviar este lote. Estamos aguardando o lote " +
                                    std::to_string(resumo_.ultimoLote)),
              std::string::npos)
        << ctx.avisos.texto;
    EXPECT_EQ(ctx.loteAtual, "");

    // Only actions 5, 7 and 9 follow the rule.
    EXPECT_TRUE(consulta("1", std::to_string(ultimaEnviada + 1)));

    // A company that never sent a batch: the first one goes.
    auto enviadas = dm_.consulta("SELECT NO_REG FROM SINFES WHERE LOTE > 0");
    for (std::size_t i = 0; i < enviadas.tamanho(); ++i)
        altera("SINFES", "NO_REG", {enviadas.valor(i, "NO_REG")}, {{"LOTE", Valor(0)}});
    EXPECT_TRUE(consulta("5", "")) << ctx.avisos.texto;
    EXPECT_EQ(ctx.loteAtual, "1");
}

TEST_F(ConsultaRPS, SequenciaEstritaDeUmaNota) {
    const std::string primeiraPendente = std::to_string(kNotas - kPendentes + 1);
    ctx.numRegistro = primeiraPendente;
    ctx.config.transSequencial = "N";
    EXPECT_TRUE(dados::verificaNFSeAnterior(ctx, ""));
    ctx.config.transSequencial = "S";
    EXPECT_TRUE(dados::verificaNFSeAnterior(ctx, ""));

    // The invoice before it waits for its NFS-e.
    altera("SINFES", "NO_REG", {Valor(kNotas - kPendentes)}, {{"NO_NFES", Valor(0)}});
    EXPECT_THROW(dados::verificaNFSeAnterior(ctx, ""), app::AbortoSilencioso);
    EXPECT_NE(ctx.avisos.texto.find("Não foi possível enviar esta NFSe. Estamos aguardando o registro " +
                                    std::to_string(kNotas - kPendentes)),
              std::string::npos)
        << ctx.avisos.texto;

    ctx.numRegistro = "999";
    EXPECT_FALSE(dados::verificaNFSeAnterior(ctx, ""));
    ctx.numRegistro = "1";  // nothing before the first invoice
    EXPECT_TRUE(dados::verificaNFSeAnterior(ctx, ""));
}

TEST_F(ConsultaRPS, SinfesVaziaDaLoteUmEFonteDoSistemaDeGestao) {
    auto& t = dm_.IBDSinfes().motor();
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r)
        if (!t.deleted(r)) t.remove(r);
    ASSERT_TRUE(consulta("10", "1")) << ctx.avisos.texto;
    ASSERT_EQ(ctx.ibqNFS_e.tamanho(), 3u);
    EXPECT_EQ(q(0, "numeroLote"), "1");
    EXPECT_EQ(q(0, "NO_RPS"), "0");
    EXPECT_EQ(q(0, "protocolo"), "");
    EXPECT_EQ(q(0, "LST"), "99999");
    EXPECT_EQ(q(0, "codAtiv"), "0000000");
    EXPECT_EQ(q(0, "natOperServ"), "1");
    EXPECT_EQ(q(0, "DUPL1"), "");  // instalments are read through SINFES
    EXPECT_EQ(q(0, "qtdeSer"), "3");
}

TEST_F(ConsultaRPS, JuncoesInternasDeixamDeFora) {
    altera("SISNFES", "NO_REG;POS_DOC", {Valor(7), Valor("001")}, {{"CODIGO_NFP", Valor("SEMCADASTRO")}});
    auto antes = dm_.consulta("SELECT COUNT(*) AS n FROM SISNFES WHERE NO_REG = 7 AND VALOR > 0");
    ASSERT_TRUE(consulta("1", "7")) << ctx.avisos.texto;
    EXPECT_EQ(static_cast<long long>(ctx.ibqNFS_e.tamanho()), antes.valor(0, "n").asInteger() - 1);

    for (auto [campo, valor] : {std::pair{"COD_CPG", "999"}, std::pair{"NATOPER_NF", "999"}}) {
        altera("SINFES", "NO_REG", {Valor(8)}, {{campo, Valor(valor)}});
        EXPECT_FALSE(consulta("1", "8")) << campo;
        EXPECT_NE(ctx.avisos.texto.find("Nenhum registro encontrado"), std::string::npos);
        altera("SINFES", "NO_REG", {Valor(8)}, {{campo, Valor("001")}});
    }
}

TEST_F(ConsultaRPS, EntradaRuimDaUmAvisoQueNomeiaOProblema) {
    // A record number with letters.
    ctx.loteAtual = "7";
    EXPECT_FALSE(consulta("1", "12a"));
    EXPECT_NE(ctx.avisos.texto.find("\"12a\""), std::string::npos) << ctx.avisos.texto;
    EXPECT_TRUE(ctx.ibqNFS_e.vazio());
    EXPECT_EQ(ctx.loteAtual, "7");

    // A table the query joins is missing.
    dm_.desconecta();
    fs::rename(dirEmpresa_ / "TIPOMOV.DBF", raiz_ / "TIPOMOV.DBF");
    dm_.abreDadosEmpresa(dirEmpresa_.string(), raiz_.string());
    EXPECT_FALSE(consulta("1", "1"));
    EXPECT_NE(ctx.avisos.texto.find("TIPOMOV"), std::string::npos) << ctx.avisos.texto;
    fs::rename(raiz_ / "TIPOMOV.DBF", dirEmpresa_ / "TIPOMOV.DBF");

    // A column of another type.
    dm_.desconecta();
    for (const char* ext : {"DBF", "CDX"}) fs::remove(dirEmpresa_ / (std::string("SIESTCPG.") + ext));
    xbase::Table::create(dirEmpresa_ / "SIESTCPG.DBF", {{"CODIGO_CPG", 'N', 3, 0}, {"NOME_CPG", 'C', 40, 0}});
    dm_.abreDadosEmpresa(dirEmpresa_.string(), raiz_.string());
    EXPECT_FALSE(consulta("1", "1"));
    EXPECT_NE(ctx.avisos.texto.find("CODIGO_CPG"), std::string::npos) << ctx.avisos.texto;
    EXPECT_NE(ctx.avisos.texto.find("SIESTCPG"), std::string::npos) << ctx.avisos.texto;
    EXPECT_NE(ctx.avisos.texto.find("texto"), std::string::npos) << ctx.avisos.texto;
}

TEST_F(ConsultaRPS, ColunaAusenteNomeiaTabelaECampo) {
    dm_.desconecta();
    for (const char* ext : {"DBF", "CDX"}) fs::remove(dirEmpresa_ / (std::string("ITEM.") + ext));
    xbase::Table::create(dirEmpresa_ / "ITEM.DBF", {{"CODITEM", 'C', 10, 0}, {"DESCRICAO", 'C', 80, 0}, {"UNIDADE", 'C', 3, 0}});
    dm_.abreDadosEmpresa(dirEmpresa_.string(), raiz_.string());
    EXPECT_FALSE(consulta("1", "1"));
    EXPECT_NE(ctx.avisos.texto.find("ITEM"), std::string::npos) << ctx.avisos.texto;
    EXPECT_NE(ctx.avisos.texto.find("TRIB_LST"), std::string::npos) << ctx.avisos.texto;
}

}  // namespace
}  // namespace rivazaza::testes
