#include <gtest/gtest.h>

#include "app/abort.h"
#include "app/acoes.h"
#include "app/contexto.h"
#include "app/inicio.h"
#include "operador_falso.h"
#include "pasta_temporaria.h"
#include "util/numeros.h"

using namespace rivazaza;
using namespace std::chrono_literals;

namespace {

// Handlers run over recorded operations of the other parts.
class Acoes : public ::testing::Test {
protected:
    Acoes() : ctx(op, relogio) {
        ctx.drive = pasta.raiz.string();
        ctx.diretorio = "\\FIRMA\\FIRMA001";
        ctx.numRegistro = "15";
        auto& s = ctx.servicos;
        auto nota = [this](const std::string& n) { chamadas.push_back(n); };
        s.abreDadosEmpresa = [nota](app::Contexto&) { nota("abreDadosEmpresa"); };
        s.reconectaDadosEmpresa = [nota](app::Contexto&) { nota("reconectaDadosEmpresa"); };
        s.abreSinfes = [nota](app::Contexto&) { nota("abreSinfes"); };
        s.carregaDadosEmpresa = [nota](app::Contexto& c) {
            nota("carregaDadosEmpresa");
            c.tipoAmbiente = "Produção";
        };
        s.exeSQL = [this, nota](app::Contexto& c, bool, const std::string&) {
            nota("exeSQL");
            c.ibqNFS_e = linha;
            c.codMunicipio = municipio;
            c.numeroRPS = "15";
        };
        s.CriaXml = [nota](app::Contexto&, const std::string& st) { nota("CriaXml(" + st + ")"); };
        s.consutaLoteRps = [nota](app::Contexto&, const std::string& p, bool so) {
            nota("consutaLoteRps(" + p + "," + (so ? "true" : "false") + ")");
        };
        s.CancelarNFSe = [nota](app::Contexto&) { nota("CancelarNFSe"); };
        s.localizaSinfesRps = [this, nota](app::Contexto&, const std::string& rps, const std::string& serie)
            -> std::optional<app::LinhaSinfes> {
            nota("localiza(" + rps + "," + serie + ")");
            return sinfes;
        };
        s.consutaNFSe = [nota](app::Contexto&, const std::string& n, const std::string& a, const std::string& b,
                               bool) { nota("consutaNFSe(" + n + "," + a + "," + b + ")"); };
        ctx.criaComponente = [](app::Contexto&) {
            auto dono = std::make_shared<int>(0);
            return std::shared_ptr<nfse::NFSe_Util_Interface>(dono,
                                                              reinterpret_cast<nfse::NFSe_Util_Interface*>(dono.get()));
        };
        linhaRps("", "0", "15");
    }
    void linhaRps(const std::string& protocolo, const std::string& noNfes, const std::string& noReg) {
        linha = dados::Dataset({"PROTOCOLO", "NO_NFES", "NO_REG", "SERIE_RPS"});
        linha.adicionaLinha({protocolo, noNfes, noReg, "A"});
    }
    void executa(int codigo) { tabela.procura(codigo)->executa(ctx); }

    testes::PastaTemporaria pasta;
    testes::OperadorFalso op;
    app::RelogioManual relogio;
    app::Contexto ctx;
    app::TabelaAcoes tabela;
    dados::Dataset linha;
    std::string municipio = "3126109";
    std::optional<app::LinhaSinfes> sinfes;
    std::vector<std::string> chamadas;
};

}  // namespace

TEST_F(Acoes, EnviarUmaRps) {
    executa(1);
    EXPECT_EQ(chamadas, (std::vector<std::string>{"abreDadosEmpresa", "carregaDadosEmpresa", "exeSQL", "CriaXml()"}));
    EXPECT_EQ(op.aguardes, std::vector<std::string>{"Analisando Lote \rProdução"});
}

TEST_F(Acoes, EnviarComProtocoloConsultaOLote) {
    linhaRps("PRT-1", "0", "15");
    executa(1);
    EXPECT_EQ(chamadas.back(), "consutaLoteRps(PRT-1,false)");
}

TEST_F(Acoes, MunicipioNaoPermitido) {
    municipio = "3550308";
    executa(1);
    EXPECT_EQ(ctx.acao, "0");
    EXPECT_EQ(ctx.avisos.texto, app::bannerErro(37) +
                                    "\rNFS_e não permitida para este municipio \r Favor, verifique o código do "
                                    "municipio de sua empresa. ");
    EXPECT_EQ(chamadas.back(), "exeSQL");
    chamadas.clear();
    EXPECT_THROW(executa(5), app::AbortoSilencioso);  // the batch send aborts instead
    EXPECT_EQ(chamadas.back(), "exeSQL");
}

TEST_F(Acoes, RegistroVazio) {
    ctx.numRegistro = "  ";
    EXPECT_THROW(executa(1), app::AbortoSilencioso);
    EXPECT_EQ(ctx.avisos.texto, app::bannerErro(38) + "\rParâmetro <Registro> inválido. Consulte o suporte  ");
    EXPECT_EQ(relogio.esperas, std::vector<std::chrono::milliseconds>{5000ms});
    EXPECT_EQ(op.apresentados.size(), 1u);  // the operator reads it during the wait
}

TEST_F(Acoes, CancelamentoComParidade) {
    ctx.config.cancParidade = "S";
    linhaRps("P", "12", "10");
    executa(3);
    EXPECT_EQ(ctx.avisos.texto, app::bannerAviso(37) + "\r  O nº do registro (10) difere da NFSe (12)");
    EXPECT_TRUE(ctx.pulaRegraFechamento);
    EXPECT_EQ(std::count(chamadas.begin(), chamadas.end(), "CancelarNFSe"), 0);

    chamadas.clear();
    ctx.config.cancParidade = "N";
    ctx.pulaRegraFechamento = false;
    executa(3);
    EXPECT_EQ(chamadas.back(), "CancelarNFSe");
}

TEST_F(Acoes, CancelamentoDeNotaNaoAutorizada) {
    linhaRps("P", " ", "10");
    executa(3);
    EXPECT_EQ(ctx.avisos.texto, app::bannerErro(38) + "\rNOTA FISCAL DE SERVIÇO ELETRONICA AINDA NÃO AUTORIZADA ");
    EXPECT_TRUE(ctx.formFechado);
    EXPECT_EQ(relogio.esperas, std::vector<std::chrono::milliseconds>{5000ms});
}

TEST_F(Acoes, ConsultaPeloNumeroDaNFSe) {
    linhaRps("P", "120", "15");
    pasta.escreve("FIRMA/FIRMA001/RPSxml/PDF/120.PDF", "%PDF");
    executa(8);
    ASSERT_EQ(op.abertos.size(), 1u);
    EXPECT_EQ(op.abertos[0], (pasta.raiz / "FIRMA/FIRMA001/RPSxml/PDF/120.PDF").string());
    EXPECT_TRUE(ctx.encerrar);
    EXPECT_EQ(std::count_if(chamadas.begin(), chamadas.end(),
                            [](const std::string& c) { return c.rfind("consutaNFSe", 0) == 0; }),
              0);

    struct Caso {
        std::optional<app::LinhaSinfes> linha;
        const char* aviso;   // expected notice, or nullptr when the query runs
    } casos[] = {
        {std::nullopt, "REGISTRO NÃO ENCONTRADO NA BASE DE DADOS  "},
        {app::LinhaSinfes{"0", "01/12/2026"}, "Numero da NFSe inválido "},
        {app::LinhaSinfes{"121", " "}, "DATA AUTORIZAÇÃO INVALIDA "},
        {app::LinhaSinfes{"121", "01/12/2026"}, nullptr},
    };
    linhaRps("P", "121", "15");
    for (const auto& c : casos) {
        sinfes = c.linha;
        chamadas.clear();
        ctx.avisos.limpa();
        executa(8);
        if (c.aviso)
            EXPECT_EQ(ctx.avisos.texto, app::bannerErro(38) + "\r" + c.aviso);
        else
            EXPECT_EQ(chamadas.back(), "consutaNFSe(121,01/12/2026,01/12/2026)");
    }
}

TEST_F(Acoes, NumeroDeNotaComSeparadorNaoViraCaminho) {
    linhaRps("P", "../../../etc/passwd", "15");
    sinfes = std::nullopt;
    executa(8);
    EXPECT_TRUE(op.abertos.empty());
    EXPECT_FALSE(ctx.encerrar);
}

struct CasoFechamento {
    const char* nome;
    std::string tipoVis, modelo, acao;
    int ambiente;
    bool erroEnvio;
    std::string msgErroWS;
    // expected
    std::array<bool, 4> abas;
    int pagina;
    bool visivel, encerra, imprimir;
};

class RegraFechamento : public Acoes, public ::testing::WithParamInterface<CasoFechamento> {};

TEST_P(RegraFechamento, Paginas) {
    const auto& c = GetParam();
    ctx.config.tipoVisualizacao = c.tipoVis;
    ctx.config.modeloNFSe = c.modelo;
    ctx.acao = c.acao;
    ctx.ambiente = c.ambiente;
    ctx.erroEnvio = c.erroEnvio;
    ctx.msgErroWS = c.msgErroWS;
    ctx.avisos.paginaAtiva = app::PaginaPortal;
    ctx.avisos.escondeAba(app::PaginaNFSe);  // as the start-up leaves them
    ctx.avisos.escondeAba(app::PaginaPortal);
    ctx.aguarde("Consultando");
    app::regraFechamento(ctx);
    EXPECT_EQ(ctx.avisos.abaVisivel, c.abas);
    EXPECT_EQ(ctx.avisos.paginaAtiva, c.pagina);
    EXPECT_EQ(ctx.avisos.visivel, c.visivel);
    EXPECT_EQ(ctx.encerrar, c.encerra);
    EXPECT_EQ(ctx.avisos.imprimirHabilitado, c.imprimir);
    EXPECT_EQ(ctx.janelaAguarde.has_value(), c.acao == " 0");  // "0" leaves the wait window
}

constexpr std::array<bool, 4> inicial{true, true, false, false};
constexpr std::array<bool, 4> soMensagem{true, false, false, false};

INSTANTIATE_TEST_SUITE_P(
    Casos, RegraFechamento,
    ::testing::Values(
        CasoFechamento{"zero", "I", "WEBISS", " 0", 1, false, "", inicial, 3, true, false, true},
        CasoFechamento{"ie_erro", "I", "WEBISS", "7", 1, true, "", inicial, 0, true, false, true},
        CasoFechamento{"ie_lote", "I", "WEBISS", "5", 1, false, "", inicial, 0, true, false, true},
        CasoFechamento{"ie_webiss_homolog", "I", "WEBISS", "7", 2, false, "", soMensagem, 0, true, false, true},
        CasoFechamento{"ie_udigital_prod", "I", "UDIGITAL", "7", 1, false, "", soMensagem, 0, true, false, true},
        CasoFechamento{"ie_encerra", "I", "WEBISS", "7", 1, false, "", inicial, 3, true, true, true},
        CasoFechamento{"wb_ok", "W", "WEBISS", "7", 1, false, "", {false, true, true, true}, 3, true, false, false},
        CasoFechamento{"wb_isse", "W", "ISSE", "15", 1, false, "", {false, true, true, false}, 3, true, false,
                       false},
        CasoFechamento{"wb_homolog", "W", "WEBISS", "2", 2, false, "", soMensagem, 0, true, false, false},
        CasoFechamento{"wb_msg", "W", "WEBISS", "8", 1, false, "falhou", inicial, 0, true, false,
                       true},
        CasoFechamento{"wb_17_oculta", "W", "WEBISS", "17", 1, false, "", {false, true, true, true}, 3, false,
                       false, false},
        CasoFechamento{"wb_envio", "W", "WEBISS", "1", 1, false, "", inicial, 0, true, false,
                       true},
        CasoFechamento{"wb_acao_com_espaco", "W", "WEBISS", " 7", 1, false, "", inicial, 3, true, false, true}),
    [](const auto& caso) { return std::string(caso.param.nome); });

TEST(Centavos, ColunasDaConsulta) {
    dados::Dataset q({"VR_ISS", "VR_PIS"});
    q.adicionaLinha({12.345, std::string("3,5")});
    EXPECT_EQ(util::centavos("VR_ISS", q, 6), "001235");
    EXPECT_EQ(util::centavosTributo("VR_ISS", q, 6, " N "), "000000");
    EXPECT_EQ(util::centavosTributo("VR_ISS", q, 6, "S"), "001235");
    EXPECT_THROW(util::centavos("NAO_EXISTE", q, 6), std::out_of_range);
}
