#include <gtest/gtest.h>

#include <filesystem>

#include "app/abort.h"
#include "app/acoes.h"
#include "app/contexto.h"
#include "app/inicio.h"
#include "operador_falso.h"
#include "pasta_temporaria.h"
#include "util/datas.h"
#include "util/texto.h"

namespace fs = std::filesystem;
using namespace rivazaza;
using namespace std::chrono_literals;
using app::Saida;

namespace nfse {
class NFSe_Util_Interface;
}

namespace {

const dados::Data hojeTeste{2026, 12, 13};

// A component instance that is never called: the start-up only needs one.
std::shared_ptr<rivazaza::nfse::NFSe_Util_Interface> componenteVazio() {
    auto dono = std::make_shared<int>(0);
    return std::shared_ptr<rivazaza::nfse::NFSe_Util_Interface>(
        dono, reinterpret_cast<rivazaza::nfse::NFSe_Util_Interface*>(dono.get()));
}

class Inicio : public ::testing::Test {
protected:
    Inicio() : ctx(op, relogio) {
        ctx.drive = pasta.raiz.string();
        pasta.escreve("RIVA/FIRMA001/DADOSSIS.DBF", "dbf");
        pasta.escreve("RIVA/tbcnae.dbf", "dbf");
        pasta.escreve("cfg/rivazaza/instalacao.ini", "");
        ::setenv("XDG_CONFIG_HOME", (pasta.raiz / "cfg").c_str(), 1);
        ctx.criaComponente = [this](app::Contexto&) {
            ++componentesCriados;
            return componenteVazio();
        };
    }
    ~Inicio() override { ::unsetenv("XDG_CONFIG_HOME"); }

    Saida roda(const std::string& acao, const std::string& registro = "15",
               const std::string& diretorio = "\\RIVA\\FIRMA001") {
        return app::executa(ctx, tabela, {diretorio, acao, registro});
    }
    void configura(const std::string& linhas) {
        pasta.escreve("RIVA/FIRMA001/nfseConfig.ini", "[NFSE]\r\n" + linhas);
    }
    // Points an action at a recorder.
    void grava(int codigo) {
        tabela.define(codigo, [this, codigo](app::Contexto&) { executadas.push_back(codigo); });
    }
    bool avisoContem(const std::string& s) const { return ctx.avisos.texto.find(s) != std::string::npos; }

    testes::PastaTemporaria pasta;
    testes::OperadorFalso op;
    app::RelogioManual relogio{std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 12h};
    app::Contexto ctx;
    app::TabelaAcoes tabela;
    int componentesCriados = 0;
    std::vector<int> executadas;
};

}  // namespace

TEST(ListaDeAcoes, Texto) {
    std::string t = app::textoParametros();
    EXPECT_EQ(t.rfind("            >>>>>>  OPÇÕES DE PARÂMETROS  <<<<<< \r\n\r\n", 0), 0u);
    ASSERT_EQ(t.back(), ' ');
    auto corpo = t.substr(t.find("\r\n\r\n") + 4);
    corpo.pop_back();
    auto ls = util::linhas(corpo);
    ASSERT_EQ(ls.size(), 15u);
    for (const auto& l : ls) EXPECT_EQ(util::comprimento(l), 68u) << l;
    EXPECT_EQ(util::trimDireita(ls[0]), "  1 - Enviar uma RPS ( fica aguardando a consulta do mesmo ).");
    EXPECT_EQ(util::trimDireita(ls[6]), "  7 - Envia XML | Imprimi Rps OU Detalhamento");
    EXPECT_EQ(util::trimDireita(ls[12]), " 14 - Consulta varias NFSe por RPS");
    EXPECT_EQ(util::trimDireita(ls[14]), " 99 - Mostra estas informações.");
}

TEST_F(Inicio, InterrogacaoSoMostraALista) {
    EXPECT_EQ(roda("0", "0", " ? "), Saida::Ok);
    ASSERT_EQ(op.caixas.size(), 1u);
    EXPECT_EQ(op.caixas[0].titulo, "RivaZAZa Informa !");
    EXPECT_EQ(op.caixas[0].texto, app::textoParametros());
    EXPECT_EQ(op.caixas[0].icone, app::Icone::Aviso);
    EXPECT_EQ(componentesCriados, 0);
    EXPECT_FALSE(fs::exists(pasta.raiz / "RIVA/FIRMA001/RPSxml"));
    EXPECT_FALSE(fs::exists(pasta.raiz / "RIVA/FIRMA001/nfseConfig.ini"));
}

TEST_F(Inicio, DiretorioSemDadossis) {
    grava(1);
    EXPECT_EQ(roda("1", "15", "\\RIVA\\FIRMA999"), Saida::NaoConcluida);
    EXPECT_TRUE(executadas.empty());
    EXPECT_EQ(ctx.acao, "0");
    EXPECT_TRUE(ctx.avisos.visivel);
    // The notice names the folder looked for, drive and all.
    EXPECT_TRUE(avisoContem(app::bannerErro(37) + "\r\n \r\nDiretório inválido. Favor forneca o diretório correto\r\n"
                            "Pasta procurada: " + (pasta.raiz / "RIVA" / "FIRMA999").string() +
                            "\r\nEntre em contato com o suporte \r\n"))
        << ctx.avisos.texto;
    EXPECT_EQ(op.esperouOperador, 1);  // the window stays for the operator
    EXPECT_FALSE(fs::exists(pasta.raiz / "RIVA/FIRMA999/nfseConfig.ini"));
}

TEST_F(Inicio, CaminhoNativoSemDriveAchaAsTabelasCompartilhadas) {
    // No drive, forward slashes, a full path of this system.
    ctx.drive.clear();
    grava(2);
    EXPECT_EQ(roda("2", "15", (pasta.raiz / "RIVA" / "FIRMA001").string()), Saida::NaoConcluida);
    EXPECT_EQ(executadas, std::vector<int>{2});  // the start-up checks passed
    EXPECT_EQ(ctx.auxDir, (pasta.raiz / "RIVA").string() + "/");
    EXPECT_FALSE(avisoContem("TBCNAE")) << ctx.avisos.texto;
}

TEST_F(Inicio, AcaoQuatroSemDadossisAbreAConfiguracao) {
    grava(4);
    fs::create_directories(pasta.raiz / "RIVA/FIRMA999");
    roda("4", "", "\\RIVA\\FIRMA999");
    EXPECT_EQ(executadas, std::vector<int>{4});
}

TEST_F(Inicio, SemTbcnae) {
    fs::remove(pasta.raiz / "RIVA/tbcnae.dbf");
    grava(2);
    EXPECT_EQ(roda("2"), Saida::NaoConcluida);
    EXPECT_TRUE(executadas.empty());
    EXPECT_EQ(componentesCriados, 1);  // still created
    EXPECT_TRUE(avisoContem("Tabela TBCNAE não encontrá-se no diretório abaixo:\r\n" +
                            (pasta.raiz / "RIVA" / "TBCNAE.dbf").string() + "\r\nEntre em contato com o suporte "));
}

TEST_F(Inicio, ComponenteNaoRegistrado) {
    ctx.criaComponente = [](app::Contexto&) -> std::shared_ptr<rivazaza::nfse::NFSe_Util_Interface> {
        throw std::runtime_error("OLE error 80131040, ClassID: {EAABBBFA-6D3A-4AA5-A0CF-2EB093DDD3C9}");
    };
    grava(2);
    EXPECT_EQ(roda("2"), Saida::NaoConcluida);
    EXPECT_TRUE(executadas.empty());
    // The script's folder is found in the case it exists in (RIVA).
    EXPECT_TRUE(avisoContem("DLL não registrada.\r\nFavor registre a Dll que encontrá-se no diretório abaixo:\r\n" +
                            (pasta.raiz / "RIVA/NFSE/registraDLLNFSe.bat").string() + "\r\n"));
    EXPECT_EQ(ctx.avisos.abaVisivel, (std::array<bool, 4>{true, false, false, false}));
    EXPECT_FALSE(fs::exists(pasta.raiz / "RIVA/FIRMA001/nfseConfig.ini"));
    EXPECT_FALSE(fs::exists(pasta.raiz / "RIVA/FIRMA001/RPSxml"));
}

TEST_F(Inicio, SemComponenteNaCompilacao) {
    ctx.criaComponente = nullptr;
    EXPECT_EQ(roda("2"), Saida::NaoConcluida);
    EXPECT_TRUE(avisoContem("Componente NFS-e não disponível"));
}

TEST_F(Inicio, AcaoVaziaOuInvalida) {
    EXPECT_EQ(roda(" "), Saida::LinhaComando);
    EXPECT_EQ(relogio.esperas, std::vector<std::chrono::milliseconds>{5000ms});
    ASSERT_FALSE(op.apresentados.empty());
    EXPECT_EQ(op.apresentados[0], app::bannerErro(38) + "\rParâmetro <ACÃO> inválido. Consulte o suporte  ");
    ASSERT_EQ(op.caixas.size(), 1u);
    EXPECT_EQ(op.caixas[0].titulo, "RivaZAZa Informa !");
    EXPECT_TRUE(fs::exists(pasta.raiz / "RIVA/FIRMA001/nfseConfig.ini"));  // the start-up went on

    app::Contexto outro(op, relogio);
    outro.drive = ctx.drive;
    outro.criaComponente = ctx.criaComponente;
    op.caixas.clear();
    EXPECT_EQ(app::executa(outro, tabela, {"\\RIVA\\FIRMA001", "abc", "1"}), Saida::LinhaComando);
    ASSERT_EQ(op.caixas.size(), 1u);
    EXPECT_NE(op.caixas[0].texto.find("'abc'"), std::string::npos);
    EXPECT_EQ(relogio.esperas.size(), 1u);  // no second wait
}

TEST_F(Inicio, CodigoSemManipulador) {
    for (int c : {0, 1, 2, 5, 8}) grava(c);
    EXPECT_EQ(roda("50"), Saida::NaoConcluida);  // nothing was done
    EXPECT_TRUE(executadas.empty());
    EXPECT_TRUE(ctx.encerrar);  // TIPO_VIS "I", production: the closing rule ends the program
}

TEST_F(Inicio, RemapeamentoDoCodigo16) {
    grava(8);
    grava(2);
    grava(16);
    configura("MODELO=ISSe\r\n");
    roda("16");
    configura("MODELO=Udigital\r\n");
    app::Contexto outro(op, relogio);
    outro.drive = ctx.drive;
    outro.criaComponente = ctx.criaComponente;
    app::executa(outro, tabela, {"\\RIVA\\FIRMA001", "16", "15"});
    configura("MODELO=WEBISS\r\n");
    app::Contexto terceiro(op, relogio);
    terceiro.drive = ctx.drive;
    terceiro.criaComponente = ctx.criaComponente;
    app::executa(terceiro, tabela, {"\\RIVA\\FIRMA001", "16", "15"});
    EXPECT_EQ(executadas, (std::vector<int>{8, 2, 16}));
}

TEST_F(Inicio, ErrosNoNivelDaAcao) {
    tabela.define(1, [](app::Contexto& c) {
        c.avisos.substituiErro("falhou antes");
        app::aborta();
    });
    EXPECT_EQ(roda("1"), Saida::NaoConcluida);
    EXPECT_EQ(ctx.avisos.texto, app::bannerErro(38) + "\rfalhou antes");  // silent abort keeps the notice
    EXPECT_TRUE(ctx.avisos.visivel);
    EXPECT_TRUE(op.caixas.empty());

    app::Contexto c5(op, relogio);
    c5.drive = ctx.drive;
    c5.criaComponente = ctx.criaComponente;
    tabela.define(5, [](app::Contexto& c) {
        c.aguarde("Lote 7 em análise.");
        c.avisos.substitui("notice");
        throw std::runtime_error("disco cheio");
    });
    relogio.esperas.clear();
    EXPECT_EQ(app::executa(c5, tabela, {"\\RIVA\\FIRMA001", "5", ""}), Saida::NaoConcluida);
    EXPECT_EQ(c5.avisos.texto, "notice\r\r\rdisco cheio");
    EXPECT_FALSE(c5.janelaAguarde.has_value());
    EXPECT_EQ(relogio.esperas, std::vector<std::chrono::milliseconds>{3000ms});
    EXPECT_TRUE(c5.avisos.visivel);
    EXPECT_EQ(c5.avisos.paginaAtiva, app::PaginaMensagem);
}

TEST_F(Inicio, ErroForaDasAcoesProtegidasVaiAoTratadorDeInicio) {
    tabela.define(2, [](app::Contexto&) { throw std::runtime_error("tabela SINFES corrompida"); });
    EXPECT_EQ(roda("2"), Saida::LinhaComando);
    ASSERT_EQ(op.caixas.size(), 1u);
    EXPECT_EQ(op.caixas[0].texto, "tabela SINFES corrompida");
    EXPECT_EQ(op.caixas[0].icone, app::Icone::Pergunta);
    EXPECT_TRUE(ctx.formFechado);
}

TEST_F(Inicio, AbortoSilenciosoForaDasAcoesProtegidasMostraOsAvisos) {
    tabela.define(2, [](app::Contexto& c) {
        c.avisos.substituiErro("Lote não encontrado");
        app::aborta();
    });
    EXPECT_EQ(roda("2"), Saida::NaoConcluida);
    EXPECT_TRUE(op.caixas.empty());
    EXPECT_TRUE(ctx.avisos.visivel);
    EXPECT_EQ(op.apresentados.back(), app::bannerErro(38) + "\rLote não encontrado");
}

TEST_F(Inicio, AcaoSemAsPartesNecessarias) {
    EXPECT_EQ(roda("1"), Saida::NaoConcluida);
    EXPECT_TRUE(avisoContem(app::mensagemIndisponivel(1)));
    EXPECT_EQ(ctx.acao, "0");
}

TEST_F(Inicio, ValidadeDoCertificado) {
    configura("NomeCertificado=EMPRESA LTDA\r\n");
    int consultas = 0;
    ctx.servicos.validadeCertificado = [&](app::Contexto&) {
        ++consultas;
        return dados::Data{2027, 1, 27};  // 45 days ahead
    };
    grava(2);
    roda("2");
    EXPECT_EQ(consultas, 1);
    EXPECT_EQ(ctx.avisos.corDataCertificado, app::corLaranja);
    EXPECT_EQ(ctx.avisos.dataCertificado, "27/01/2027");
    for (const char* semVerificar : {"4", "10", "12", "18"}) {
        app::Contexto c(op, relogio);
        c.drive = ctx.drive;
        c.criaComponente = ctx.criaComponente;
        c.servicos.validadeCertificado = ctx.servicos.validadeCertificado;
        app::executa(c, tabela, {"\\RIVA\\FIRMA001", semVerificar, "15"});
    }
    EXPECT_EQ(consultas, 1);
}

TEST(Certificado, Cores) {
    struct Caso {
        long dias;
        app::Cor cor;
    } casos[] = {{20, app::corVermelha}, {30, app::corVermelha}, {31, app::corLaranja},
                 {45, app::corLaranja},  {60, app::corLaranja},  {61, app::corPreta},
                 {90, app::corPreta},    {-3, app::corVermelha}};
    for (const auto& c : casos)
        EXPECT_EQ(app::corCertificado(hojeTeste, util::somaDias(hojeTeste, c.dias)), c.cor) << c.dias;
    EXPECT_EQ(app::corCertificado(hojeTeste, dados::Data{}), app::corVermelha);
}

TEST(LinhaDeComando, AuxDirEConversaoDaAcao) {
    EXPECT_EQ(app::derivaAuxDir("\\dados\\FIRMA001"), "\\dados\\");
    EXPECT_EQ(app::derivaAuxDir("\\x\\firma\\Firma2"), "\\x\\");
    EXPECT_EQ(app::derivaAuxDir("\\empresa"), "");
    // A path of this system finds the shared folder the same way.
    EXPECT_EQ(app::derivaAuxDir("/srv/dados/FIRMA001"), "/srv/dados/");
    EXPECT_EQ(app::derivaAuxDir("/srv/dados/firma001/"), "/srv/dados/");
    EXPECT_EQ(app::derivaAuxDir("D:/riva\\FIRMA3"), "D:/riva\\");
    EXPECT_EQ(app::derivaAuxDir("/srv/a/FIRMA1/sub/FIRMA2"), "/srv/a/");
    EXPECT_EQ(app::derivaAuxDir("/srv/empresa"), "");
    EXPECT_EQ(app::converteAcao(" 16 "), 16);
    EXPECT_EQ(app::converteAcao("-3"), -3);
    for (const char* ruim : {"", "abc", "1a", "+", "99999999999"})
        EXPECT_THROW(app::converteAcao(ruim), std::invalid_argument) << ruim;
}
