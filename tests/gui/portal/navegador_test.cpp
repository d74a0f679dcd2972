// The portal display against the municipal sandbox's portal pages, with a
// browser that shows nothing (QtWebEngine, offscreen): per model the
// authorised NFS-e of a generated company is shown, its print view loads and
// its PDF lands in RPSxml\PDF under the NFS-e number; a portal that never
// completes a page, a page without the fields and a wrong verification code
// end within their limits with a message.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QWebEngineProfile>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "../../nfse/ambiente_f.h"
#include "app/diretorios.h"
#include "app/inicio.h"
#include "gui/portal/navegador_portal.h"
#ifdef RZ_JANELA_AVISOS
#include <QTabWidget>
#include <QWebEngineView>

#include "gui/janelas.h"
#include "gui/operador_qt.h"
#endif
#include "output/portal.h"
#include "sandbox/sandbox.h"

namespace rivazaza::testes {
namespace {

namespace fs = std::filesystem;

QWebEngineProfile* perfil() {
    static QWebEngineProfile* p = new QWebEngineProfile(qApp);  // stores nothing on disk
    return p;
}

// Hands every request to a browser of its own, as a window front-end does.
struct OperadorNavegador : OperadorGravador {
    gui::portal::Limites limites;
    std::vector<output::PedidoPortal> pedidos;
    output::ResultadoPortal exibePortal(const output::PedidoPortal& p) override {
        pedidos.push_back(p);
        gui::portal::PaginaPortal paginaPortal(perfil());
        QWebEnginePage nfse(perfil());
        gui::portal::NavegadorPortal navegador(&paginaPortal, &nfse, limites);
        return navegador.executa(p);
    }
};

std::string textoDoPdf(const fs::path& pdf) {
    std::string saida;
    FILE* f = ::popen(("pdftotext '" + pdf.string() + "' - 2>/dev/null").c_str(), "r");
    if (!f) return saida;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) saida.append(buf, n);
    ::pclose(f);
    return saida;
}

class PortalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        estado = fs::temp_directory_path() / ("rz-portal-sandbox-" + std::to_string(::getpid()));
        sandbox::Options o;
        o.dir = estado;
        o.schemas = fs::path(RIVAZAZA_SOURCE_DIR) / "data" / "schemas";
        servidor = std::make_unique<sandbox::Server>(o);
        servidor->start();
    }
    static void TearDownTestSuite() {
        servidor.reset();
        std::error_code ec;
        fs::remove_all(estado, ec);
    }

    void SetUp() override {
        geraEmpresaDeTeste("rz-portal-", raiz, dirEmpresa, dm);
        ctx.drive = "";
        ctx.diretorio = dirEmpresa.string();
        ctx.dm = &dm;
        ctx.ambiente = 1;
        ctx.cnpjEmpresa = "11222333000181";
        ctx.inscMunicipal = "12345";
        ctx.codMunicipio = "3126109";
        ctx.dirTempInternetFiles = (raiz / "cache").string();
        const std::string b = servidor->baseUrl();
        ctx.basesPortal = {{"webiss_producao", b}, {"isse_producao", b}, {"udigital_producao", b}};
        ctx.servicos.localizaSinfesRegistro = [](app::Contexto& c, const std::string& reg) {
            return c.dm->IBDSinfes().locate("NO_REG", {dados::Valor(reg)});
        };
        ctx.servicos.ListarArquivos = [](app::Contexto& c, const std::string& d, bool s, const std::string& a,
                                         const std::string& n, const std::string& busca) {
            output::ListarArquivos(c, d, s, a, n, busca);
        };
        app::criaDiretorios(ctx);
        op.limites.paginaMs = 15000;
    }
    void TearDown() override {
        dm.desconecta();
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }

    // Invoice `reg` (authorised by the generator) as the sandbox's NFS-e of
    // the model, and as the RPS query leaves it in the run.
    void notaAutorizada(const std::string& reg, const std::string& servico) {
        auto& s = dm.IBDSinfes();
        s.first();
        ASSERT_TRUE(s.locate("NO_REG", {dados::Valor(reg)}));
        nota = s.fieldByName("NO_NFES").asString();
        chave = s.fieldByName("CHAVE_NFES").asString();
        ASSERT_FALSE(nota.empty() || chave.empty());
        httplib::Client cli(servidor->baseUrl());
        auto r = cli.Post("/_sandbox/importar",
                          "{\"service\":\"" + servico + "\",\"cnpj\":\"" + ctx.cnpjEmpresa +
                              "\",\"municipal_registration\":\"" + ctx.inscMunicipal + "\",\"invoices\":[{\"rps_number\":\"" +
                              s.fieldByName("NO_RPS").asString() + "\",\"nfse_number\":" + nota +
                              ",\"verification_code\":\"" + chave + "\",\"issued\":\"2026-03-02\"}]}",
                          "application/json");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        ctx.numRegistro = reg;
        ctx.numeroNFSe = nota;
        ctx.chaveNFSe = chave;
    }

    // The run of one model and action on invoice `reg`.
    void execucao(const char* modelo, const char* tipoVis, const char* acao, const char* municipio,
                  const std::string& reg, const std::string& servico) {
        ctx.config.modeloNFSe = modelo;
        ctx.config.tipoVisualizacao = tipoVis;
        ctx.acao = acao;
        ctx.codMunicipio = municipio;
        notaAutorizada(reg, servico);
    }

    fs::path pdfArquivado() { return app::arquivoRps(ctx, app::PastaRps::PDF, nota, ".PDF"); }

    static inline fs::path estado;
    static inline std::unique_ptr<sandbox::Server> servidor;
    OperadorNavegador op;
    app::RelogioManual relogio;
    app::Contexto ctx{op, relogio};
    dados::TDM dm;
    fs::path raiz, dirEmpresa;
    std::string nota, chave;
};

// Action 17 with the window's pages: the WebISS form filled from the
// invoice's SINFES row by the timer, "verify", "print" opening the print view
// in the NFS-e page, its PDF downloaded; the main form closes and files it.
TEST_F(PortalTest, WebissNaJanelaArquivaOPdfDoPortal) {
    execucao("WEBISS", "W", "17", "3126109", "2", "webiss");
    output::MostraWebBrowser(ctx, "2");

    ASSERT_EQ(op.pedidos.size(), 1u) << ctx.avisos.texto;
    EXPECT_EQ(op.pedidos[0].campos,
              (std::vector<std::pair<std::string, std::string>>{
                  {"edNumDocReceitaPrestador", "11222333000181"}, {"edNumeroNota", nota}, {"edCodigoVerificacao", chave}}));
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Concluido) << ctx.avisos.texto;
    EXPECT_TRUE(ctx.formFechado);
    ASSERT_TRUE(fs::exists(pdfArquivado())) << ctx.avisos.texto;
    EXPECT_NE(textoDoPdf(pdfArquivado()).find("Numero: " + nota), std::string::npos);
    EXPECT_TRUE(fs::is_empty(ctx.dirTempInternetFiles));
}

// ISS.e: the print view opens in the NFS-e page and is printed to PDF.
TEST_F(PortalTest, IsseImprimeAVistaDaNota) {
    execucao("ISSE", "W", "17", "4115200", "3", "isse");
    chave.insert(2, "-");  // the portal gets the code without hyphens
    ctx.chaveNFSe = chave;
    output::MostraWebBrowser(ctx, "3");
    ASSERT_EQ(op.pedidos.size(), 1u);
    EXPECT_NE(op.pedidos[0].enderecos[0].find("&codval= " + chave.substr(0, 2) + chave.substr(3)), std::string::npos);
    EXPECT_TRUE(ctx.formFechado) << ctx.avisos.texto;
    ASSERT_TRUE(fs::exists(pdfArquivado())) << ctx.avisos.texto;
    EXPECT_NE(textoDoPdf(pdfArquivado()).find(nota), std::string::npos);
}

// UDigital, action 16 without an operator: the verification form filled and
// sent, the answer printed to PDF and filed as action 16 does.
TEST_F(PortalTest, UdigitalPreencheEVerifica) {
    execucao("UDIGITAL", "I", "16", "3170206", "4", "dsf");
    output::imprimiNFSe(ctx, ctx.cnpjEmpresa, nota, chave);
    ASSERT_EQ(op.pedidos.size(), 1u);
    EXPECT_EQ(op.pedidos[0].campos[2], (std::pair<std::string, std::string>{"rInsMun", "12345"}));
    EXPECT_TRUE(op.caixas.empty()) << op.caixas[0].texto;
    output::ListarArquivos(ctx, ctx.dirTempInternetFiles, true, ".PDF", nota + ".PDF", ctx.prefixoPDF);
    ASSERT_TRUE(fs::exists(pdfArquivado()));
    EXPECT_NE(textoDoPdf(pdfArquivado()).find(nota), std::string::npos);
}

#ifdef RZ_JANELA_AVISOS
// The desktop's notices window: the WebISS form in "Portal", the print view
// in "Nota Serviço Eletrônica", which comes forward.
TEST_F(PortalTest, NasPaginasDaJanelaDeAvisos) {
    notaAutorizada("2", "webiss");
    gui::OperadorQt qt;
    app::Avisos av;
    av.visivel = true;
    av.ativa(app::PaginaPortal);
    qt.atualizaAvisos(av);

    output::PedidoPortal p;
    const std::string b = servidor->baseUrl();
    p.enderecos = {output::enderecoInicioWebiss(b, "3126109"), output::enderecoFormularioWebiss(b, "3126109")};
    p.campos = {{"edNumDocReceitaPrestador", ctx.cnpjEmpresa}, {"edNumeroNota", nota}, {"edCodigoVerificacao", chave}};
    p.botoes = {"btnVerificar", "btnImprimir"};
    p.porTimer = p.popupNaPaginaNFSe = true;
    p.modelo = "WEBISS";
    p.nota = nota;
    p.pastaPdf = ctx.dirTempInternetFiles;
    p.prefixoPdf = output::prefixoPdfNFSe(ctx.inscMunicipal, nota);
    output::ResultadoPortal r = qt.exibePortal(p);
    ASSERT_TRUE(r.ok) << r.mensagem;
    EXPECT_TRUE(r.paginaNFSeCarregada);
    gui::TFrmPrincipalNFSE& j = qt.janelaAvisos();
    EXPECT_EQ(j.CXPCTAvisos()->currentIndex(), app::PaginaNFSe);
    EXPECT_TRUE(j.wb_webMain()->url().toString().contains("FormVerificarNFE.aspx"));
    EXPECT_TRUE(fs::exists(r.pdf));
    if (const char* png = std::getenv("RIVAZAZA_PNG_PORTAL")) j.grab().save(png);
}
#endif

// What goes wrong ends within the limits, with the reason.
TEST_F(PortalTest, FalhasTerminamComAviso) {
    // A server that takes the connection and never answers.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 4), 0);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    const std::string mudo = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    // A portal whose every page holds no form (a maintenance notice).
    httplib::Server manutencao;
    manutencao.Get(".*", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("<html><body><p>Portal em manutenção.</p></body></html>", "text/html; charset=utf-8");
    });
    const int porta = manutencao.bind_to_any_port("127.0.0.1");
    std::thread servindo([&] { manutencao.listen_after_bind(); });
    const std::string semFormulario = "http://127.0.0.1:" + std::to_string(porta);

    execucao("WEBISS", "W", "15", "3126109", "5", "webiss");
    op.limites.paginaMs = 1500;
    op.limites.intervaloMs = 50;
    op.limites.tentativas = 3;

    struct Caso {
        std::string base, codigo, mensagem;
    } casos[] = {
        {mudo, chave, "não terminou de carregar em 2 s"},
        {semFormulario, chave, "campo \"edNumDocReceitaPrestador\" da verificação da NFSe após 3 tentativas"},
        {servidor->baseUrl(), "ERRADO", "O portal não mostrou a NFSe " + nota},
    };
    for (const auto& c : casos) {
        ctx.basesPortal["webiss_producao"] = c.base;
        auto& sinfes = dm.IBDSinfes();
        ASSERT_TRUE(sinfes.locate("NO_REG", {dados::Valor(std::string("5"))}));
        sinfes.edit();
        sinfes.setField("CHAVE_NFES", dados::Valor(c.codigo));
        sinfes.post();
        ctx.avisos.limpa();
        ctx.desfecho = app::Contexto::Desfecho::Nenhum;
        output::MostraWebBrowser(ctx, "5");
        EXPECT_NE(ctx.avisos.texto.find("Falha ao conectar ao site \r"), std::string::npos) << ctx.avisos.texto;
        EXPECT_NE(ctx.avisos.texto.find(c.mensagem), std::string::npos) << ctx.avisos.texto;
        EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);
    }
    ::close(s);
    manutencao.stop();
    servindo.join();
    EXPECT_TRUE(!fs::exists(ctx.dirTempInternetFiles) || fs::is_empty(ctx.dirTempInternetFiles));
}

}  // namespace
}  // namespace rivazaza::testes

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("RIVAZAZA_ESPERA_MS_MAX", "50", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
