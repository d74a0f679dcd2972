// The data module over a generated company: locating rows, editing and
// posting them, deleted rows, locked records and missing tables.

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <ctime>
#include <unistd.h>

#include "data/xbase/xbase.h"
#include "tests/data/ambiente_dados.h"

namespace rivazaza::testes {
namespace {

using dados::Valor;

class DadosEmpresa : public AmbienteDados {};

TEST_F(DadosEmpresa, LocateNumCampoEmDoisCamposESemIndice) {
    auto& s = dm_.IBDSinfes();
    ASSERT_TRUE(s.locate("NO_REG", {Valor(12)}));
    EXPECT_EQ(s.fieldByName("NO_REG").asInteger(), 12);
    // A record number as the command line gives it.
    ASSERT_TRUE(s.locate("NO_REG", {Valor("13")}));
    EXPECT_EQ(s.fieldByName("NO_RPS").asInteger(), 13);
    ASSERT_TRUE(s.locate("NO_RPS;SERIE_RPS", {Valor(15), Valor("A")}));
    EXPECT_EQ(s.fieldByName("NO_REG").asInteger(), 15);
    EXPECT_FALSE(s.locate("NO_RPS;SERIE_RPS", {Valor(15), Valor("B")}));
    EXPECT_EQ(s.fieldByName("NO_REG").asInteger(), 15);  // the cursor stays
    // A field without a tag: the table is scanned.
    ASSERT_TRUE(s.locate("HORA", {s.fieldByName("HORA")}));
    EXPECT_THROW(s.locate("NAO_EXISTE", {Valor(1)}), dados::ErroDados);
    EXPECT_THROW(s.locate("NO_REG", {Valor("12a")}), dados::ErroDados);
}

TEST_F(DadosEmpresa, LinhasApagadasNaoAparecem) {
    // The generated SINFES holds a deleted copy of invoice 1 in batch 999999.
    auto& s = dm_.IBDSinfes();
    ASSERT_TRUE(s.locate("NO_REG", {Valor(1)}));
    EXPECT_NE(s.fieldByName("LOTE").asInteger(), 999999);
    EXPECT_FALSE(s.locate("LOTE", {Valor(999999)}));
    int linhas = 0;
    for (s.first(); !s.eof(); s.next()) ++linhas;
    EXPECT_EQ(linhas, kNotas);
    s.last();
    EXPECT_EQ(s.fieldByName("NO_REG").asInteger(), kNotas);
    auto n = dm_.consulta("SELECT COUNT(*) AS n, MAX(LOTE) AS m FROM SINFES WHERE NO_REG = 1");
    EXPECT_EQ(n.valor(0, "n").asInteger(), 1);
    EXPECT_NE(n.valor(0, "m").asInteger(), 999999);
}

TEST_F(DadosEmpresa, EditEPostGravamNaTabelaENosIndices) {
    const int reg = kNotas;  // pending
    altera("SINFES", "NO_REG", {Valor(reg)},
           {{"PROTOCOLO", Valor("20260000777")}, {"MENSAGEM", Valor("EM PROCESSAMENTO")}, {"LOTE", Valor(4242)}});
    EXPECT_EQ(dm_.IBDSinfes().fieldByName("PROTOCOLO").asString(), "20260000777");

    // Another data module sees it, through the tags and through SQL.
    dados::TDM outro;
    outro.abreDadosEmpresa(dirEmpresa_.string(), raiz_.string());
    auto& s = outro.IBDSinfes();
    ASSERT_TRUE(s.locate("LOTE", {Valor(4242)}));
    EXPECT_EQ(s.fieldByName("NO_REG").asInteger(), reg);
    EXPECT_EQ(s.fieldByName("MENSAGEM").asString(), "EM PROCESSAMENTO");
    auto r = outro.consulta("SELECT NO_REG FROM SINFES WHERE PROTOCOLO = ?1", {Valor("20260000777")});
    ASSERT_EQ(r.tamanho(), 1u);
    EXPECT_EQ(r.valor(0, "NO_REG").asInteger(), reg);
    EXPECT_TRUE(s.motor().check().empty());

    // cancel() drops what was set.
    s.edit();
    s.setField("MENSAGEM", Valor("AUTORIZADA"));
    EXPECT_EQ(s.fieldByName("MENSAGEM").asString(), "AUTORIZADA");
    s.cancel();
    EXPECT_EQ(s.fieldByName("MENSAGEM").asString(), "EM PROCESSAMENTO");
}

TEST_F(DadosEmpresa, RegistroBloqueadoDaAMensagemDoMotorENadaGrava) {
    auto& s = dm_.IBDSinfes();
    ASSERT_TRUE(s.locate("NO_REG", {Valor(5)}));
    const std::uint32_t recno = s.recNo();
    const std::string protocolo = s.fieldByName("PROTOCOLO").asString();
    // Another program holds the record lock.
    int fd = ::open(s.caminho().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFE - static_cast<off_t>(recno);
    fl.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);

    s.edit();
    s.setField("PROTOCOLO", Valor("OUTRO"));
    try {
        s.post();
        ADD_FAILURE() << "post went through a locked record";
    } catch (const dados::ErroDados& e) {
        EXPECT_NE(std::string(e.what()).find("SINFES"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(esperas_.empty());  // waited through the injected wait, not for real
    ::close(fd);

    dados::TDM outro;
    outro.abreDadosEmpresa(dirEmpresa_.string(), raiz_.string());
    ASSERT_TRUE(outro.IBDSinfes().locate("NO_REG", {Valor(5)}));
    EXPECT_EQ(outro.IBDSinfes().fieldByName("PROTOCOLO").asString(), protocolo);
}

TEST_F(DadosEmpresa, TabelaAusenteEDiretorioInvalido) {
    try {
        dm_.tabela("NAOEXISTE");
        ADD_FAILURE();
    } catch (const dados::ErroDados& e) {
        EXPECT_NE(std::string(e.what()).find("NAOEXISTE"), std::string::npos);
    }
    // SICEP and TBCNAE come from the shared directory.
    EXPECT_EQ(fs::path(dm_.caminhoTabela("sicep")).parent_path(), raiz_);
    EXPECT_EQ(fs::path(dm_.caminhoTabela("sinfserv")).parent_path(), dirEmpresa_);
    dados::TDM outro;
    EXPECT_THROW(outro.abreDadosEmpresa((raiz_ / "FIRMA9").string(), ""), dados::ErroDados);
}

// Names are looked up in a listing kept per directory: a table that
// appears, is renamed or goes away between two lookups of one process is
// seen as it is now, even when the directory looked unchanged for a while.
TEST_F(DadosEmpresa, TabelaQueApareceOuMudaDeNomeEntreDuasConsultas) {
    auto envelhece = [&] {
        // The directory last changed an hour ago: its listing is trusted.
        const struct timespec t[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dirEmpresa_.c_str(), t, 0), 0);
    };
    envelhece();
    EXPECT_FALSE(xbase::findFile(dirEmpresa_, "NOVA", ".dbf"));
    try {
        dm_.consulta("SELECT COUNT(*) AS n FROM NOVA");
        ADD_FAILURE() << "a missing table was read";
    } catch (const dados::ErroDados& e) {
        EXPECT_NE(std::string(e.what()).find("NOVA"), std::string::npos) << e.what();
    }

    xbase::Table::create(dirEmpresa_ / "nova.DBF", {{"CODIGO", 'N', 5, 0}}).append({{"CODIGO", Valor(7)}});
    EXPECT_EQ(dm_.consulta("SELECT COUNT(*) AS n FROM NOVA").valor(0, "n").asInteger(), 1);

    envelhece();
    EXPECT_EQ(xbase::findFile(dirEmpresa_, "NOVA", ".dbf")->filename(), "nova.DBF");
    fs::rename(dirEmpresa_ / "nova.DBF", dirEmpresa_ / "Nova.dbf");
    envelhece();
    EXPECT_EQ(xbase::findFile(dirEmpresa_, "NOVA", ".dbf")->filename(), "Nova.dbf");
    fs::remove(dirEmpresa_ / "Nova.dbf");
    envelhece();
    EXPECT_FALSE(xbase::findFile(dirEmpresa_, "NOVA", ".dbf"));
}

// A statement is prepared once and run again: each run has its own values
// (those not given are null, not the previous run's), reads the rows as they
// are now, and an error in one run leaves the next one whole.
TEST_F(DadosEmpresa, ComandoReusadoComNovosValores) {
    const std::string sql = "SELECT ?1 AS a, ?2 AS b, (SELECT COUNT(*) FROM SINFES WHERE LOTE = ?1) AS n";
    auto r = dm_.consulta(sql, {Valor(4242), Valor("x")});
    EXPECT_EQ(r.valor(0, "b").asString(), "x");
    EXPECT_EQ(r.valor(0, "n").asInteger(), 0);
    EXPECT_EQ(dm_.prepara(sql), dm_.prepara(sql));

    altera("SINFES", "NO_REG", {Valor(kNotas)}, {{"LOTE", Valor(4242)}});
    r = dm_.consulta(sql, {Valor(4242)});
    EXPECT_TRUE(r.valor(0, "b").nulo());
    EXPECT_EQ(r.valor(0, "n").asInteger(), 1);

    const std::string divide = "SELECT NO_REG, abs(?1) AS v FROM SINFES WHERE NO_REG <= 2 ORDER BY NO_REG";
    EXPECT_THROW(dm_.consulta(divide, {Valor(static_cast<std::int64_t>(INT64_MIN))}), dados::ErroDados);
    r = dm_.consulta(divide, {Valor(-3)});
    ASSERT_EQ(r.tamanho(), 2u);
    EXPECT_EQ(r.valor(1, "v").asInteger(), 3);
}

}  // namespace
}  // namespace rivazaza::testes
