// The configuration form's model over real nfseConfig.ini files: what each
// control shows for the file's values, what saving writes, what it keeps,
// and the proxy password that never lands in the file in the clear.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/config.h"
#include "app/contexto.h"
#include "forms/configuracao.h"
#include "frontend/terminal.h"
#include "operador_falso.h"
#include "support/util_roteirizado.h"
#include "util/cp1252.h"
#include "util/ini.h"
#include "util/sistema.h"

using namespace rivazaza;
using forms::TFrmConfiguracao;
namespace fs = std::filesystem;

namespace {

struct Configuracao : ::testing::Test {
    fs::path dir, ini;
    testes::OperadorFalso op;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("rz-cfg-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ini = dir / "nfseConfig.ini";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(ini, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    // Writes the file in the family's encoding and line ends.
    void escreve(const std::string& utf8) {
        std::string t;
        for (char c : utf8) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
        std::ofstream(ini, std::ios::binary) << util::utf8ParaCp1252(t);
    }
    std::string bruto() const {
        std::ifstream f(ini, std::ios::binary);
        std::ostringstream o;
        o << f.rdbuf();
        return o.str();
    }
    std::string le(const char* secao, const char* chave) const { return util::ArquivoIni(ini).le(secao, chave); }
};

}  // namespace

// What each control shows for the values of the file, and what saving
// writes back for each: the stored value of the chosen item, the list's text.
TEST_F(Configuracao, CadaControleMostraEGravaSeuValor) {
    struct Caso {
        std::string arquivo;                          // [NFSE]/[IMPRESSAO] lines
        std::map<std::string, std::string> gravado;   // section/key -> value after saving
    };
    const std::vector<Caso> casos = {
        // Values other than the first item everywhere.
        {"[NFSE]\nNomeCertificado=EMPRESA A1\nMODELO=isse\nVERSAO_WS=2.0\nXML_AUT=N\nENVEMAIL=S\nIE=N\n"
         "TRANS_SEQ=S\nCANC_PARIDADE=S\nTIPO_VIS=W\nTRIB_ISS=S\n[IMPRESSAO]\nVIS_NFSE=N\nVIS_RPS=N\nVIS_LAYOUT=D\n",
         {{"NFSE/NomeCertificado", "EMPRESA A1"}, {"NFSE/MODELO", "ISSe"}, {"NFSE/VERSAO_WS", "2.0"},
          {"NFSE/XML_AUT", "N"}, {"NFSE/ENVEMAIL", "S"}, {"NFSE/IE", "N"}, {"NFSE/TRANS_SEQ", "S"},
          {"NFSE/CANC_PARIDADE", "S"}, {"NFSE/TIPO_VIS", "W"}, {"NFSE/TRIB_ISS", "S"}, {"IMPRESSAO/VIS_NFSE", "N"},
          {"IMPRESSAO/VIS_RPS", "N"}, {"IMPRESSAO/VIS_LAYOUT", "D"}}},
        // The start-up's defaults: first items; an upper-case model shows its item.
        {"[NFSE]\nNomeCertificado=X\nMODELO=WEBISS\nVERSAO_WS=1.0\nXML_AUT=S\nENVEMAIL=N\nIE=S\nTRANS_SEQ=N\n"
         "CANC_PARIDADE=N\nTIPO_VIS=I\nTRIB_ISS=N\n[IMPRESSAO]\nVIS_NFSE=S\nVIS_RPS=S\nVIS_LAYOUT=R\n",
         {{"NFSE/MODELO", "WebISS"}, {"NFSE/VERSAO_WS", "1.0"}, {"NFSE/XML_AUT", "S"}, {"NFSE/ENVEMAIL", "N"},
          {"NFSE/IE", "S"}, {"NFSE/TIPO_VIS", "I"}, {"IMPRESSAO/VIS_NFSE", "S"}, {"IMPRESSAO/VIS_RPS", "S"},
          {"IMPRESSAO/VIS_LAYOUT", "R"}}},
        // The national model and its layout version.
        {"[NFSE]\nMODELO=NACIONAL\nVERSAO_WS=1.01\n", {{"NFSE/MODELO", "Nacional"}, {"NFSE/VERSAO_WS", "1.01"}}},
        // Unknown texts: "Sem Modelo", "Nenhum", the second item of S/N groups.
        {"[NFSE]\nMODELO=ABRASF\nVERSAO_WS=\nENVEMAIL=x\n[IMPRESSAO]\nVIS_LAYOUT=Q\n",
         {{"NFSE/MODELO", "Sem Modelo"}, {"NFSE/VERSAO_WS", "1.0"}, {"NFSE/ENVEMAIL", "N"},
          {"IMPRESSAO/VIS_LAYOUT", "N"}, {"NFSE/NomeCertificado", ""}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.arquivo);
        escreve(c.arquivo);
        TFrmConfiguracao f(ini, "1.2.3.4");
        EXPECT_EQ(f.lblVersaoNFSe(), "Versão : 1.2.3.4");
        ASSERT_TRUE(f.btnGravarClick(op));
        EXPECT_EQ(op.caixas.back().texto, "Alterações realizadas com sucesso.");
        EXPECT_EQ(op.caixas.back().titulo, "RivaZAZa Informa !");
        for (const auto& [k, v] : c.gravado) {
            const auto barra = k.find('/');
            EXPECT_EQ(le(k.substr(0, barra).c_str(), k.substr(barra + 1).c_str()), v) << k;
        }
        // Every key of the form is in the file after a save, and the proxy's.
        for (const auto& ctl : TFrmConfiguracao::controles())
            EXPECT_TRUE(util::ArquivoIni(ini).procura(ctl.secao, ctl.chave)) << ctl.chave;
    }
}

TEST_F(Configuracao, EstadoAoAbrirERegrasDeInteracao) {
    escreve("[NFSE]\nMODELO=UDIGITAL\nTIPO_VIS=W\nXML_AUT=N\n[IMPRESSAO]\nVIS_LAYOUT=N\n");
    TFrmConfiguracao f(ini, "1");
    // No certificate: the design text in red.
    EXPECT_EQ(f.estado("edtCertificado").texto, "Certificado Digital");
    EXPECT_TRUE(f.estado("edtCertificado").vermelho);
    EXPECT_FALSE(f.estado("cbbModeloNFSe").vermelho);
    EXPECT_EQ(f.valor("cbbModeloNFSe"), "Udigital");
    // Loaded UDIGITAL with W: shown as is until the model is clicked.
    EXPECT_EQ(f.valor("rdgRadioTipoVisualizacao"), "W");
    EXPECT_TRUE(f.estado("rdgRadioTipoVisualizacao").habilitado);
    // "NÃO" at opening does not disable "Visualizar NFSE ?" yet; "Nenhum" does disable RPS.
    EXPECT_EQ(f.valor("cbbXmlAutomatico"), "N");
    EXPECT_TRUE(f.estado("rdgRadioVisualizarNFSe").habilitado);
    EXPECT_FALSE(f.estado("rdgRadioVisualizarRPS").habilitado);

    f.cbbModeloNFSeClick();
    EXPECT_EQ(f.valor("rdgRadioTipoVisualizacao"), "I");
    EXPECT_FALSE(f.estado("rdgRadioTipoVisualizacao").habilitado);
    f.escolhe("cbbModeloNFSe", 2);
    f.cbbModeloNFSeClick();
    EXPECT_TRUE(f.estado("rdgRadioTipoVisualizacao").habilitado);

    f.cbbXmlAutomaticoClick();
    EXPECT_EQ(f.valor("rdgRadioVisualizarNFSe"), "N");
    EXPECT_FALSE(f.estado("rdgRadioVisualizarNFSe").habilitado);
    f.escolhe("cbbXmlAutomatico", 0);
    f.cbbXmlAutomaticoClick();
    EXPECT_EQ(f.valor("rdgRadioVisualizarNFSe"), "S");
    EXPECT_TRUE(f.estado("rdgRadioVisualizarNFSe").habilitado);

    f.escolhe("rdgRadioTipoLayout", 1);
    f.rdgRadioTipoLayoutClick();
    EXPECT_TRUE(f.estado("rdgRadioVisualizarRPS").habilitado);
    f.escolhe("rdgRadioTipoVisualizacao", 1);
    f.rdgRadioTipoVisualizacaoClick();
    EXPECT_FALSE(f.estado("rdgRadioIE").habilitado);

    // The picker of the form's component puts its choice in black.
    auto util = std::make_shared<testes::UtilRoteirizado>();
    util->roteiro("SelecionaCertificado", testes::resposta().resp("EMPRESA A1"));
    f.util = util;
    f.edtCertificadoClick();
    EXPECT_EQ(f.estado("edtCertificado").texto, "EMPRESA A1");
    EXPECT_FALSE(f.estado("edtCertificado").vermelho);
    // A cancelled choice leaves the box as it was.
    util->roteiro("SelecionaCertificado", testes::resposta().msg("Seleção de certificado cancelada"));
    f.edtCertificadoClick();
    EXPECT_EQ(f.estado("edtCertificado").texto, "EMPRESA A1");
}

// Comments, unknown keys, other sections and the order of the file stay as
// they were; only the form's keys change.
TEST_F(Configuracao, GravarMantemOResto) {
    escreve("; configuração da empresa\n[NFSE]\nFIRMA=FIRMA7\nMODELO=WEBISS\nCALC_TRIB=N\nX_LOCAL=ação\n\n"
            "[CONFIGMAIL]\nSENHA=abc\n# fim\n");
    TFrmConfiguracao f(ini, "1");
    f.escolhe("cbbModeloNFSe", 3);
    f.grava();
    const std::string t = util::cp1252ParaUtf8(bruto());
    EXPECT_EQ(t.rfind("; configuração da empresa\r\n[NFSE]\r\nFIRMA=FIRMA7\r\nMODELO=ISSe\r\nCALC_TRIB=N\r\n"
                      "X_LOCAL=ação\r\n",
                      0),
              0u)
        << t;
    EXPECT_NE(t.find("[CONFIGMAIL]\r\nSENHA=abc\r\n# fim\r\n"), std::string::npos) << t;
    // Written in Windows-1252.
    EXPECT_NE(bruto().find("a\xE7\xE3o"), std::string::npos);
}

// A file that cannot be written: the operator is told why, the form stays
// open and the file is unchanged.
TEST_F(Configuracao, ArquivoSomenteLeituraNaoMuda) {
    escreve("[NFSE]\nMODELO=WEBISS\n");
    const std::string antes = bruto();
    fs::permissions(ini, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    TFrmConfiguracao f(ini, "1");
    f.escolhe("cbbModeloNFSe", 1);
    EXPECT_FALSE(f.btnGravarClick(op));
    ASSERT_FALSE(op.caixas.empty());
    EXPECT_EQ(op.caixas.back().icone, app::Icone::Erro);
    EXPECT_NE(op.caixas.back().texto.find("nfseConfig.ini"), std::string::npos) << op.caixas.back().texto;
    EXPECT_NE(op.caixas.back().texto.find("Nada foi alterado"), std::string::npos);
    EXPECT_EQ(bruto(), antes);
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "nfseConfig.ini");

    // A line the file format does not allow: a clear message at opening.
    fs::permissions(ini, fs::perms::owner_all, fs::perm_options::add);
    escreve("[NFSE]\nMODELO WEBISS\n");
    EXPECT_THROW(
        {
            try {
                TFrmConfiguracao g(ini, "1");
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("linha 2"), std::string::npos) << e.what();
                throw;
            }
        },
        std::runtime_error);
}

// The proxy password goes scrambled into the file, comes back in the clear
// for the form and for the web-service calls, and is never listed.
TEST_F(Configuracao, SenhaDoProxyNuncaEmClaro) {
    escreve("[NFSE]\nMODELO=WEBISS\n");
    {
        TFrmConfiguracao f(ini, "1");
        f.digita("edtIdProxy", "proxy.local:3128");
        f.digita("edtUserProxy", "joana");
        f.digita("edtSenhaProxy", "s3nh@ Proxy");
        f.grava();
        EXPECT_EQ(f.listagem().find("s3nh@"), std::string::npos) << f.listagem();
        EXPECT_NE(f.listagem().find("\nSENHA=********\n"), std::string::npos) << f.listagem();
    }
    EXPECT_EQ(util::cp1252ParaUtf8(bruto()).find("s3nh@"), std::string::npos) << bruto();
    EXPECT_EQ(util::desembaralha(le("PROXY", "SENHA")), "s3nh@ Proxy");
    TFrmConfiguracao g(ini, "1");
    EXPECT_EQ(g.estado("edtSenhaProxy").texto, "s3nh@ Proxy");

    // The masked value as listed leaves the password alone.
    std::string erro;
    EXPECT_TRUE(g.defineChave("SENHA", "********", erro));
    g.gravaChaves({"SENHA"});
    EXPECT_EQ(util::desembaralha(le("PROXY", "SENHA")), "s3nh@ Proxy");

    // The start-up hands the form's proxy to the web-service calls.
    testes::OperadorFalso op2;
    app::RelogioManual relogio;
    app::Contexto ctx(op2, relogio);
    ctx.diretorio = dir.string();
    app::carregaConfiguracao(ctx);
    EXPECT_EQ(ctx.config.idWS, "proxy.local:3128");
    EXPECT_EQ(ctx.config.usuarioWS, "joana");
    EXPECT_EQ(ctx.config.senhaWS, "s3nh@ Proxy");
}

// The terminal's keys: lists and groups take their stored values; the
// first unknown key or value is refused with the accepted ones; only the
// keys given are written.
TEST_F(Configuracao, DefineChaveSoAsDadas) {
    escreve("[NFSE]\nNomeCertificado=\nMODELO=WEBISS\nTIPO_VIS=I\n[IMPRESSAO]\nVIS_LAYOUT=R\n");
    TFrmConfiguracao f(ini, "1");
    std::string erro;
    EXPECT_FALSE(f.defineChave("MODELO", "ABRASF", erro));
    EXPECT_NE(erro.find("Sem Modelo Udigital WebISS ISSe"), std::string::npos) << erro;
    EXPECT_FALSE(f.defineChave("CALC_TRIB", "S", erro));
    EXPECT_NE(erro.find("Chave desconhecida"), std::string::npos) << erro;
    EXPECT_FALSE(f.defineChave("cbbWs", "2.0", erro)) << "controls are named by their keys";
    ASSERT_TRUE(f.defineChave("modelo", "isse", erro));
    ASSERT_TRUE(f.defineChave("VIS_LAYOUT", "d", erro));
    f.gravaChaves({"modelo", "VIS_LAYOUT"});
    EXPECT_EQ(util::cp1252ParaUtf8(bruto()),
              "[NFSE]\r\nNomeCertificado=\r\nMODELO=ISSe\r\nTIPO_VIS=I\r\n[IMPRESSAO]\r\nVIS_LAYOUT=D\r\n");
}

// Action 4 in the terminal: the listing on standard output, then the keys
// read from standard input; no input changes nothing; a bad line changes
// nothing at all.
TEST_F(Configuracao, Terminal) {
    escreve("[NFSE]\nNomeCertificado=A1\nMODELO=WEBISS\n");
    struct Caso {
        std::string entrada;
        bool gravou;
        std::string modelo;  // MODELO after the run
    };
    for (const Caso& c : std::vector<Caso>{{"", true, "WEBISS"},
                                           {"\n; nada\n", true, "WEBISS"},
                                           {"MODELO=ISSe\r\nVIS_LAYOUT=N\n", true, "ISSe"},
                                           {"MODELO=ISSe\nVIS_LAYOUT=X\n", false, "WEBISS"},
                                           {"MODELO\n", false, "WEBISS"}}) {
        SCOPED_TRACE(c.entrada);
        escreve("[NFSE]\nNomeCertificado=A1\nMODELO=WEBISS\n");
        const std::string antes = bruto();
        std::istringstream in(c.entrada);
        std::ostringstream out, err;
        frontend::OperadorTerminal t(in, out, err);
        TFrmConfiguracao f(ini, "1");
        EXPECT_EQ(t.formConfiguracao(f), c.gravou);
        EXPECT_EQ(out.str().rfind("NomeCertificado=A1\nMODELO=WebISS\nVERSAO_WS=1.0\n", 0), 0u) << out.str();
        EXPECT_EQ(le("NFSE", "MODELO"), c.modelo);
        if (c.modelo == "WEBISS") {
            EXPECT_EQ(bruto(), antes);
        }
        if (!c.gravou) {
            EXPECT_NE(out.str().find("Nada foi alterado"), std::string::npos) << out.str();
        }
    }
}
