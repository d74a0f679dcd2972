#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/config.h"
#include "app/contexto.h"
#include "app/diretorios.h"
#include "operador_falso.h"
#include "pasta_temporaria.h"
#include "util/arquivos.h"
#include "util/cp1252.h"
#include "util/datas.h"
#include "util/sistema.h"

namespace fs = std::filesystem;
using namespace rivazaza;
using namespace std::chrono_literals;

namespace {
const std::string chave = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";

class Empresa : public ::testing::Test {
protected:
    Empresa() : ctx(op, relogio) {
        ctx.drive = pasta.raiz.string();
        ctx.diretorio = "\\FIRMA\\FIRMA001";
        pasta.escreve("cfg/rivazaza/instalacao.ini", "[SEGURANCA]\nCHAVE_SENHA=" + chave + "\n");
        ::setenv("XDG_CONFIG_HOME", (pasta.raiz / "cfg").c_str(), 1);
        fs::create_directories(pasta.raiz / "FIRMA" / "FIRMA001");
    }
    ~Empresa() override { ::unsetenv("XDG_CONFIG_HOME"); }
    std::string ini() const { return util::cp1252ParaUtf8(pasta.le("FIRMA/FIRMA001/nfseConfig.ini")); }

    testes::PastaTemporaria pasta;
    testes::OperadorFalso op;
    app::RelogioManual relogio{std::chrono::sys_days{std::chrono::year{2026} / 12 / 31} + 23h};
    app::Contexto ctx;
};
}  // namespace

TEST_F(Empresa, ConfiguracaoDeEmpresaNova) {
    std::string senha = util::utf8ParaCp1252(util::embaralha("segredo", chave));
    pasta.escreve("riva/nfe/RivaNfe.ini", "[CONFIGMAIL]\r\nLOGIN=nfe@empresa.com.br\r\nSENHA=" + senha +
                                              "\r\nMSG=Segue a nota\r\nPORTA=587\r\nSMTP=smtp.empresa.com.br\r\n");
    app::carregaConfiguracao(ctx);
    EXPECT_EQ(ini(),
              "[NFSE]\r\nFIRMA=FIRMA1\r\nNomeCertificado=\r\nMODELO=WEBISS\r\nVERSAOEXE=" + util::versaoPrograma() +
                  "\r\nVERSAO_WS=1.0\r\nTRANS_SEQ=N\r\nTIPO_VIS=I\r\nCANC_PARIDADE=N\r\nCALC_TRIB=S\r\nTRIB_ISS=N\r\n"
                  "XML_AUT=S\r\nENVEMAIL=N\r\nIE=S\r\n[IMPRESSAO]\r\nVIS_NFSE=S\r\nVIS_RPS=S\r\nVIS_LAYOUT=R\r\n"
                  "PREIMPRESSO=N\r\n[PROXY]\r\nID=\r\nUSUARIO=\r\nSENHA=\r\n[CONFIGMAIL]\r\n"
                  "LOGIN=nfe@empresa.com.br\r\nEMAILBCC=\r\nSENHA=" +
                  util::cp1252ParaUtf8(senha) +
                  "\r\nMSG=Segue a nota\r\nASSUNTO=Envio Nota Fiscal Serviço Eletrônica\r\nSSL=1\r\n"
                  "PORTA=587\r\nSMTP=smtp.empresa.com.br\r\n");
    const auto& c = ctx.config;
    EXPECT_EQ(c.modeloNFSe, "WEBISS");
    EXPECT_EQ(c.versaoWS, "1.0");
    EXPECT_EQ(c.tipoVisualizacao, "I");
    EXPECT_EQ(c.emailRemetente, "nfe@empresa.com.br");
    EXPECT_EQ(c.usuarioSMTP, "nfe@empresa.com.br");
    EXPECT_EQ(c.senhaSMTP, "segredo");
    EXPECT_EQ(c.portaSMTP, "587");
    EXPECT_EQ(c.idWS, "");
    EXPECT_EQ(ctx.avisos.caption, "Avisos - Versão :" + util::versaoPrograma());
}

TEST_F(Empresa, ConfiguracaoExistente) {
    pasta.escreve("FIRMA/FIRMA001/NFSECONFIG.INI",
                  "; ajustado pelo suporte\r\n[nfse]\r\nMODELO=udigital\r\nVERSAO_WS=2.0\r\nTIPO_VIS=   \r\n"
                  "ID=usuario-ws\r\n[CONFIGMAIL]\r\nLOGIN=proprio@empresa.com.br\r\nEXTRA=mantida\r\n");
    pasta.escreve("riva/nfe/RivaNfe.ini", "[CONFIGMAIL]\r\nLOGIN=familia@empresa.com.br\r\nSMTP=smtp.familia\r\n");
    app::carregaConfiguracao(ctx);
    EXPECT_EQ(ctx.config.modeloNFSe, "UDIGITAL");
    EXPECT_EQ(ctx.config.versaoWS, "1");           // UDIGITAL ignores VERSAO_WS
    EXPECT_EQ(ctx.config.tipoVisualizacao, "I");   // blanks count as missing
    EXPECT_EQ(ctx.config.idWS, "usuario-ws");
    EXPECT_EQ(ctx.config.emailRemetente, "proprio@empresa.com.br");  // never overwritten
    EXPECT_EQ(ctx.config.servidorSMTP, "smtp.familia");
    std::string texto = util::cp1252ParaUtf8(pasta.le("FIRMA/FIRMA001/NFSECONFIG.INI"));
    EXPECT_EQ(texto.rfind("; ajustado pelo suporte\r\n[nfse]\r\nMODELO=udigital\r\n", 0), 0u) << texto;
    EXPECT_NE(texto.find("TIPO_VIS=I\r\n"), std::string::npos);
    EXPECT_NE(texto.find("EXTRA=mantida\r\n"), std::string::npos);
    int arquivos = 0;  // the file found in its own spelling, no second one
    for ([[maybe_unused]] auto& e : fs::directory_iterator(pasta.raiz / "FIRMA/FIRMA001")) ++arquivos;
    EXPECT_EQ(arquivos, 1);
}

TEST_F(Empresa, ConfiguracaoComErro) {
    // A complete file that is read-only is read without writing.
    app::carregaConfiguracao(ctx);
    fs::path f = pasta.raiz / "FIRMA/FIRMA001/nfseConfig.ini";
    util::marcaSomenteLeitura(f);
    EXPECT_NO_THROW(app::carregaConfiguracao(ctx));
    // One that needs a default written says what is wrong; the file stays.
    fs::permissions(f, fs::perms::owner_write, fs::perm_options::add);
    std::string antes = pasta.le("FIRMA/FIRMA001/nfseConfig.ini");
    std::string semModelo = antes;
    semModelo.replace(semModelo.find("MODELO=WEBISS"), 13, "MODELO=");
    pasta.escreve("FIRMA/FIRMA001/nfseConfig.ini", semModelo);
    util::marcaSomenteLeitura(f);
    try {
        app::carregaConfiguracao(ctx);
        FAIL() << "wrote a read-only configuration";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("nfseConfig.ini"), std::string::npos) << e.what();
    }
    EXPECT_EQ(pasta.le("FIRMA/FIRMA001/nfseConfig.ini"), semModelo);
    // A line that is not key=value.
    fs::permissions(f, fs::perms::owner_write, fs::perm_options::add);
    pasta.escreve("FIRMA/FIRMA001/nfseConfig.ini", "[NFSE]\r\nMODELO WEBISS\r\n");
    EXPECT_THROW(app::carregaConfiguracao(ctx), std::runtime_error);
    EXPECT_EQ(pasta.le("FIRMA/FIRMA001/nfseConfig.ini"), "[NFSE]\r\nMODELO WEBISS\r\n");
}

TEST_F(Empresa, DiretoriosDeTrabalho) {
    fs::create_directories(pasta.raiz / "FIRMA/FIRMA001/rpsxml");  // an existing tree in another case
    app::criaDiretorios(ctx);
    fs::path rps = pasta.raiz / "FIRMA/FIRMA001/rpsxml";
    for (const char* d : {"LogCan", "TXT", "PDF"}) EXPECT_TRUE(fs::is_directory(rps / d)) << d;
    EXPECT_FALSE(fs::exists(rps / "WS"));
    EXPECT_FALSE(fs::exists(pasta.raiz / "FIRMA/FIRMA001/RPSxml"));
    EXPECT_EQ(app::arquivoRps(ctx, app::PastaRps::WS, "17", ".XML"), rps / "WS" / "17.XML");
    for (const char* ruim : {"../../x", "a/b", "", ".."})
        EXPECT_THROW(app::arquivoRps(ctx, app::PastaRps::Raiz, ruim, ""), std::invalid_argument) << ruim;
}

TEST_F(Empresa, LogDeEventosDoAnoDoInicio) {
    app::criaDiretorios(ctx);
    app::vinculaLog(ctx);  // 31/12/2026 23:00
    app::gravaLogNFSe(ctx, "15", "120", "P-9", "AB12", "31/12/2026", "23:10:00");
    relogio.avanca(2h);  // past midnight: still the start year's file
    app::gravaLogNFSe(ctx, "16", "", "P-10", "ção", "01/01/2027", "01:00:00");
    EXPECT_EQ(pasta.le("FIRMA/FIRMA001/RPSxml/LogCan/NFSeArq2026.log"),
              "RPS = 15 NFSe = 120 PROTOCOLO = P-9 CHAVE = AB12 DATA_AUT = 31/12/2026 HORA_AUT = 23:10:00\r\n"
              "RPS = 16 NFSe =  PROTOCOLO = P-10 CHAVE = \xe7\xe3o DATA_AUT = 01/01/2027 HORA_AUT = 01:00:00\r\n");
    EXPECT_FALSE(fs::exists(pasta.raiz / "FIRMA/FIRMA001/RPSxml/LogCan/NFSeArq2027.log"));
}

TEST_F(Empresa, LogRegistraCadaEventoUmaVez) {
    app::criaDiretorios(ctx);
    app::vinculaLog(ctx);
    const auto agora = util::dataHoraLocal(relogio.agora());
    const std::string quando =
        " DATA = " + util::dataTexto(agora.data) + " HORA = " + util::horaTexto(agora.hora, agora.minuto, agora.segundo);

    // The same authorisation seen by a second query is not recorded again; a
    // different one is.
    app::gravaLogNFSe(ctx, "15", "120", "P-9", "AB12", "31/12/2026", "23:10:00");
    app::gravaLogNFSe(ctx, "15", "120", "P-9", "AB12", "31/12/2026", "23:10:00");
    app::gravaLogNFSe(ctx, "16", "121", "P-9", "CD34", "31/12/2026", "23:10:00");
    // A cancellation once per NFS-e, even when the service confirms it again.
    app::gravaLogCancelamento(ctx, "15", "120", "AB12", "1 - Erro na Emissão");
    app::gravaLogCancelamento(ctx, "15", "120", "AB12", "1 - Erro na Emissão");
    // Every refusal is an event; the service's message on one line.
    app::gravaLogCancelamentoRecusado(ctx, "16", "121", "E12 |Código\r\ninválido");
    app::gravaLogCancelamentoRecusado(ctx, "16", "121", "E12 |Código\r\ninválido");

    const std::string recusa = "CANCELAMENTO RECUSADO RPS = 16 NFSe = 121 MENSAGEM = E12  C\xf3" "digo  inv\xe1lido" +
                               quando + "\r\n";
    EXPECT_EQ(pasta.le("FIRMA/FIRMA001/RPSxml/LogCan/NFSeArq2026.log"),
              "RPS = 15 NFSe = 120 PROTOCOLO = P-9 CHAVE = AB12 DATA_AUT = 31/12/2026 HORA_AUT = 23:10:00\r\n"
              "RPS = 16 NFSe = 121 PROTOCOLO = P-9 CHAVE = CD34 DATA_AUT = 31/12/2026 HORA_AUT = 23:10:00\r\n"
              "CANCELAMENTO RPS = 15 NFSe = 120 CHAVE = AB12 MOTIVO = 1 - Erro na Emiss\xe3o" + quando + "\r\n" +
                  recusa + recusa);
}

TEST_F(Empresa, GravadorDeRespostas) {
    app::criaDiretorios(ctx);
    fs::path f = app::arquivoRps(ctx, app::PastaRps::WS, "17", ".XML");
    app::gravaArquivoUTF8(" \r\n  \t", f);
    EXPECT_FALSE(fs::exists(f));
    app::gravaArquivoUTF8("<a>ção</a>\n<b/>", f);  // creates WS
    EXPECT_EQ(pasta.le("FIRMA/FIRMA001/RPSxml/WS/17.XML"), "\xEF\xBB\xBF<a>ção</a>\r\n<b/>\r\n");
    auto perms = fs::status(f).permissions();
    EXPECT_EQ(perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    EXPECT_THROW(app::gravaArquivoUTF8("<c/>", f), std::runtime_error);  // read-only is not replaced
    EXPECT_EQ(pasta.le("FIRMA/FIRMA001/RPSxml/WS/17.XML"), "\xEF\xBB\xBF<a>ção</a>\r\n<b/>\r\n");
}
