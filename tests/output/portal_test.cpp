// The portal display's decisions (addresses, the request per model and
// environment, the notices) and the filing of the portal's PDF, without a
// browser: the operator records the request and answers as scripted.

#include "output/portal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "../app/operador_falso.h"
#include "app/contexto.h"
#include "app/relogio.h"

namespace rivazaza::output {
namespace {

namespace fs = std::filesystem;

TEST(EnderecosPortal, PorModeloEAmbiente) {
    struct Caso {
        std::string obtido, esperado;
    } casos[] = {
        {enderecoInicioWebiss("https://p.example/", "3126109"), "https://p.example/formigamg/?Login=ANONIMO&idRec=NFSe&tipo="},
        {enderecoFormularioWebiss("https://p.example", "3104205"),
         "https://p.example/arcosmg/FormVerificarNFE.aspx?Login=ANONIMO&idRec=verificarnfse&tipo="},
        {enderecoFormularioWebiss("https://p.example", "9999999"),
         "https://p.example/formigamg/FormVerificarNFE.aspx?Login=ANONIMO&idRec=verificarnfse&tipo="},
        // The code loses its hyphens and keeps the blank after "codval=".
        {enderecoImpressaoIsse("https://i.example", "202600000000041", "11222333000181", "AB-12-C3"),
         "https://i.example//print/nfse/?numnfe=202600000000041&cnpj=11222333000181&codval= AB12C3"},
        // A value cannot add a parameter to the address.
        {enderecoImpressaoIsse("https://i.example", "41&x=1", "1", "A#B"),
         "https://i.example//print/nfse/?numnfe=41%26x%3D1&cnpj=1&codval= A%23B"},
        {enderecoInicioUdigital("https://u.example", true), "https://u.example/nfse/index.php?codCidIni=5403"},
        {enderecoVerificacaoUdigital("https://u.example", false),
         "https://u.example/NotaFiscal/verificarAutenticidade.php?temPrestador=Tg=="},
    };
    for (const auto& c : casos) EXPECT_EQ(c.obtido, c.esperado);

    BasesPortal bases{{"isse_producao", "https://i.example/"}, {"isse_homologacao", " "}};
    EXPECT_EQ(basePortal(bases, "ISSE", 1), "https://i.example");
    EXPECT_THROW(basePortal(bases, "ISSE", 2), std::runtime_error);  // blank
    try {
        basePortal(bases, "UDIGITAL", 1);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("udigital_producao"), std::string::npos) << e.what();
    }
}

TEST(PedidoPortal, LinhaDeComandoIdaEVolta) {
    PedidoPortal p;
    p.modelo = "WEBISS";
    p.nota = "41";
    p.pastaPdf = "/tmp/cache com espaço";
    p.prefixoPdf = "NFSE-1241-";
    p.enderecos = {"http://a/?x=1&y=2", "http://b/"};
    p.pausaMs = 2000;
    p.campos = {{"edNumeroNota", "41"}, {"edCodigoVerificacao", "A=B C"}};
    p.botoes = {"btnVerificar", "btnImprimir"};
    p.porTimer = p.popupNaPaginaNFSe = true;
    PedidoPortal v = pedidoDeArgumentos(argumentosPedido(p));
    EXPECT_EQ(v.modelo, p.modelo);
    EXPECT_EQ(v.nota, p.nota);
    EXPECT_EQ(v.pastaPdf, p.pastaPdf);
    EXPECT_EQ(v.prefixoPdf, p.prefixoPdf);
    EXPECT_EQ(v.enderecos, p.enderecos);
    EXPECT_EQ(v.pausaMs, 2000);
    EXPECT_EQ(v.campos, p.campos);
    EXPECT_EQ(v.botoes, p.botoes);
    EXPECT_TRUE(v.porTimer && v.popupNaPaginaNFSe && v.obterPdf);
    EXPECT_FALSE(v.naPaginaNFSe || v.enviaFormulario);

    for (const std::vector<std::string>& ruim : std::vector<std::vector<std::string>>{
             {},                                           // no address
             {"--endereco", "http://a/", "--campo", "=x"},  // a field without a name
             {"--endereco", "http://a/", "--pausa-ms", "-1"},
             {"--endereco", "http://a/", "--modelo"},       // value missing
             {"--endereco", "http://a/", "--executa", "x"}})
        EXPECT_THROW(pedidoDeArgumentos(ruim), std::invalid_argument);
}

// A company directory with RPSxml\PDF and a cache folder.
class Pastas : public ::testing::Test {
protected:
    void SetUp() override {
        raiz = fs::temp_directory_path() /
               ("rz-portal-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        fs::remove_all(raiz);
        fs::create_directories(raiz / "FIRMA1" / "RPSxml" / "PDF");
        cache = raiz / "cache";
        fs::create_directories(cache);
        ctx.diretorio = (raiz / "FIRMA1").string();
        ctx.dirTempInternetFiles = cache.string();
        ctx.inscMunicipal = "12345";
        ctx.cnpjEmpresa = "11222333000181";
        ctx.codMunicipio = "3126109";
        ctx.ambiente = 1;
        ctx.basesPortal = {{"webiss_producao", "http://127.0.0.1:9/"},
                           {"isse_producao", "http://127.0.0.1:9"},
                           {"isse_homologacao", "http://127.0.0.1:8"},
                           {"udigital_producao", "http://127.0.0.1:7"},
                           {"udigital_homologacao", "http://127.0.0.1:6"}};
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }
    static void escreve(const fs::path& p, const std::string& conteudo) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << conteudo;
    }
    static std::string le(const fs::path& p) {
        std::ifstream f(p);
        std::string linha;
        std::getline(f, linha);
        return linha;
    }
    fs::path pdf(const std::string& nome) { return raiz / "FIRMA1" / "RPSxml" / "PDF" / nome; }

    fs::path raiz, cache;
    testes::OperadorFalso op;
    app::RelogioManual relogio;
    app::Contexto ctx{op, relogio};
};

TEST_F(Pastas, ListarArquivosMoveOPrimeiroQueConfere) {
    escreve(cache / "outro.pdf", "x");
    escreve(cache / "NFSE-1234541-a.txt", "texto");        // other extension
    escreve(cache / "NFSE-12345410-a.pdf", "outra nota");  // longer number, other prefix
    escreve(cache / "b" / "NFSE-1234541-2.PDF", "segundo");
    escreve(cache / "a" / "NFSE-1234541-1.pdf", "primeiro");
    escreve(pdf("41.PDF"), "antigo");

    auto movido = ListarArquivos(ctx, cache.string(), true, ".PDF", "41.PDF", "NFSE-1234541-");
    ASSERT_TRUE(movido);
    EXPECT_EQ(*movido, pdf("41.PDF"));
    EXPECT_EQ(le(pdf("41.PDF")), "primeiro");  // replaced
    EXPECT_FALSE(fs::exists(cache / "a" / "NFSE-1234541-1.pdf"));
    EXPECT_TRUE(fs::exists(cache / "b" / "NFSE-1234541-2.PDF"));  // only the first moves
    EXPECT_TRUE(fs::exists(cache / "NFSE-12345410-a.pdf"));

    // Without sub-folders the rest is not found.
    EXPECT_FALSE(ListarArquivos(ctx, cache.string(), false, ".PDF", "41.PDF", "NFSE-1234541-"));
    // Nothing leaves the PDF folder, and an empty start matches nothing.
    EXPECT_FALSE(ListarArquivos(ctx, cache.string(), true, ".PDF", "../41.PDF", "NFSE-1234541-"));
    EXPECT_FALSE(ListarArquivos(ctx, cache.string(), true, ".PDF", ".PDF", "NFSE-1234541-"));
    EXPECT_FALSE(ListarArquivos(ctx, cache.string(), true, ".PDF", "41.PDF", ""));
    EXPECT_TRUE(fs::exists(cache / "b" / "NFSE-1234541-2.PDF"));
    EXPECT_FALSE(ListarArquivos(ctx, (raiz / "nao-existe").string(), true, ".PDF", "41.PDF", "NFSE-1234541-"));
}

TEST_F(Pastas, ListarArquivosNaoSegueLigacoes) {
    escreve(raiz / "fora" / "NFSE-1234541-1.pdf", "fora do cache");
    fs::create_directory_symlink(raiz / "fora", cache / "ligada");
    fs::create_symlink(raiz / "fora" / "NFSE-1234541-1.pdf", cache / "NFSE-1234541-9.pdf");
    EXPECT_FALSE(ListarArquivos(ctx, cache.string(), true, ".PDF", "41.PDF", "NFSE-1234541-"));
    EXPECT_TRUE(fs::exists(raiz / "fora" / "NFSE-1234541-1.pdf"));
}

TEST(TemAtributo, TodosOsBits) {
    EXPECT_TRUE(TemAtributo(faDirectory | faReadOnly, faDirectory));
    EXPECT_TRUE(TemAtributo(faDirectory | faReadOnly, faDirectory | faReadOnly));
    EXPECT_FALSE(TemAtributo(faDirectory, faDirectory | faReadOnly));
    EXPECT_FALSE(TemAtributo(faArchive, faDirectory));
}

// An operator that records the requests and answers with `resposta`.
struct OperadorPortal : testes::OperadorFalso {
    std::vector<PedidoPortal> pedidos;
    ResultadoPortal resposta{true, "", false, ""};
    std::vector<std::string> arquivados;
    ResultadoPortal exibePortal(const PedidoPortal& p) override {
        pedidos.push_back(p);
        return resposta;
    }
    void pdfArquivado(std::string_view c) override { arquivados.emplace_back(c); }
};

class Exibe : public Pastas {
protected:
    void SetUp() override {
        Pastas::SetUp();
        ctx.~Contexto();
        new (&ctx) app::Contexto(opp, relogio);
        Pastas::SetUp();
        ctx.config.modeloNFSe = "ISSE";
        ctx.numeroNFSe = "41";
        ctx.chaveNFSe = "AB-12";
        ctx.numRegistro = "7";
    }
    OperadorPortal opp;
};

TEST_F(Exibe, IsseNaPaginaDaNota) {
    ctx.acao = "15";
    MostraWebBrowser(ctx, "7");
    ASSERT_EQ(opp.pedidos.size(), 1u);
    const PedidoPortal& p = opp.pedidos[0];
    EXPECT_EQ(p.exibicao, output::Exibicao::Embutida);
    EXPECT_EQ(p.enderecos, std::vector<std::string>{"http://127.0.0.1:9//print/nfse/?numnfe=41&cnpj=11222333000181&codval= AB12"});
    EXPECT_TRUE(p.naPaginaNFSe);
    EXPECT_TRUE(p.campos.empty());
    EXPECT_EQ(p.prefixoPdf, "NFSE-1234541-");
    EXPECT_EQ(p.pastaPdf, cache.string());
    EXPECT_FALSE(p.obterPdf);
    EXPECT_EQ(ctx.prefixoPDF, "NFSE-1234541-");
    EXPECT_EQ(ctx.avisos.paginaAtiva, app::PaginaNFSe);
    EXPECT_FALSE(ctx.avisos.abaVisivel[app::PaginaPortal]);
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Concluido);

    // Homologation has a portal of its own; action 16 wants the PDF.
    ctx.ambiente = 2;
    ctx.acao = "16";
    MostraWebBrowser(ctx, "7");
    ASSERT_EQ(opp.pedidos.size(), 2u);
    EXPECT_EQ(opp.pedidos[1].enderecos[0].rfind("http://127.0.0.1:8//print/", 0), 0u);
    EXPECT_TRUE(opp.pedidos[1].obterPdf);
}

TEST_F(Exibe, Acao17FechaAoCarregarANotaEArquivaOPdf) {
    ctx.acao = "17";
    ctx.servicos.ListarArquivos = [&](app::Contexto& c, const std::string& d, bool s, const std::string& a,
                                      const std::string& n, const std::string& b) {
        if (auto p = ListarArquivos(c, d, s, a, n, b)) c.operador.pdfArquivado(p->string());
    };
    escreve(cache / "NFSE-1234541-1.pdf", "%PDF");
    opp.resposta = {true, "", true, (cache / "NFSE-1234541-1.pdf").string()};
    MostraWebBrowser(ctx, "7");
    EXPECT_TRUE(ctx.formFechado);
    EXPECT_EQ(opp.arquivados, std::vector<std::string>{pdf("41.PDF").string()});
}

TEST_F(Exibe, FalhaDoPortalDeixaAvisoEAcaoNaoConcluida) {
    ctx.acao = "15";
    opp.resposta = {false, "A página x não terminou de carregar em 30 s.", false, ""};
    MostraWebBrowser(ctx, "7");
    EXPECT_NE(ctx.avisos.texto.find("E R R O\rFalha ao conectar ao site \rA página x não terminou"), std::string::npos)
        << ctx.avisos.texto;
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);

    // A portal whose address is not configured says which key is missing.
    ctx.basesPortal.erase("isse_producao");
    MostraWebBrowser(ctx, "7");
    EXPECT_NE(ctx.avisos.texto.find("isse_producao"), std::string::npos) << ctx.avisos.texto;
    EXPECT_EQ(opp.pedidos.size(), 1u);
}

TEST_F(Exibe, WebissHomologacaoNaoMostraPortal) {
    ctx.config.modeloNFSe = "webiss";
    ctx.ambiente = 2;
    ctx.acao = "15";
    MostraWebBrowser(ctx, "7");
    EXPECT_EQ(ctx.avisos.texto, "                             A U T O R I Z A D A");
    ctx.acao = "7";
    ctx.avisos.limpa();
    MostraWebBrowser(ctx, "7");
    EXPECT_EQ(ctx.avisos.texto, "");
    abreNoInternetExplorer(ctx, "11222333000181", "41", "AB-12");
    EXPECT_NE(ctx.avisos.texto.find("Nota Serviço em homologação"), std::string::npos);
    EXPECT_TRUE(opp.pedidos.empty());
}

TEST_F(Exibe, JanelaPropriaPorModelo) {
    ctx.acao = "15";
    ctx.config.modeloNFSe = "WEBISS";
    abreNoInternetExplorer(ctx, "11222333000181", "41", "AB-12");
    ctx.config.modeloNFSe = "UDIGITAL";
    abreNoInternetExplorer(ctx, "11222333000181", "41", "AB-12");
    ctx.ambiente = 2;
    abreNoInternetExplorer(ctx, "11222333000181", "41", "AB-12");
    ctx.config.modeloNFSe = "ISSE";
    abreNoInternetExplorer(ctx, "11222333000181", "41", "AB-12");
    ASSERT_EQ(opp.pedidos.size(), 4u);
    for (const auto& p : opp.pedidos) EXPECT_EQ(p.exibicao, output::Exibicao::Externa);

    const auto& w = opp.pedidos[0];
    EXPECT_EQ(w.enderecos, std::vector<std::string>{enderecoFormularioWebiss("http://127.0.0.1:9", "3126109")});
    EXPECT_EQ(w.campos, (std::vector<std::pair<std::string, std::string>>{
                            {"edNumDocReceitaPrestador", "11222333000181"}, {"edNumeroNota", "41"}, {"edCodigoVerificacao", "AB-12"}}));
    EXPECT_EQ(w.botoes, (std::vector<std::string>{"btnVerificar", "btnImprimir"}));
    EXPECT_TRUE(w.dialogoImpressao && w.popupNaPaginaNFSe && !w.porTimer);

    const auto& u = opp.pedidos[1];
    EXPECT_EQ(u.enderecos, (std::vector<std::string>{"http://127.0.0.1:7/nfse/index.php?codCidIni=5403",
                                                     "http://127.0.0.1:7/nfse/verificarAutenticidade.php?temPrestador=Tg=="}));
    EXPECT_EQ(u.pausaMs, 2000);
    EXPECT_EQ(u.campos, (std::vector<std::pair<std::string, std::string>>{
                            {"rPrest", "11222333000181"}, {"rNumNota", "41"}, {"rInsMun", "12345"}, {"rCodigoVerificacao", "AB-12"}}));
    EXPECT_TRUE(u.botoes.empty());
    EXPECT_FALSE(u.enviaFormulario);  // the operator verifies
    EXPECT_EQ(opp.pedidos[2].enderecos[0], "http://127.0.0.1:6/NotaFiscal/index.php?codCidIni=5403");
    EXPECT_EQ(opp.pedidos[2].pausaMs, 0);
    EXPECT_EQ(opp.pedidos[3].enderecos[0].rfind("http://127.0.0.1:8//print/nfse/?numnfe=41&", 0), 0u);

    // A failure reaches imprimiNFSe's message box.
    opp.resposta = {false, "sem rede", false, ""};
    ctx.config.tipoVisualizacao = "I";
    imprimiNFSe(ctx, "11222333000181", "41", "AB-12");
    ASSERT_FALSE(opp.caixas.empty());
    EXPECT_EQ(opp.caixas.back().texto, "sem rede");
}

TEST_F(Exibe, ImprimiNFSeEscolheAExibicao) {
    struct Caso {
        const char* tipoVis;
        const char* acao;
        output::Exibicao esperada;
    } casos[] = {{"W", "7", output::Exibicao::Embutida},
                 {"W", "11", output::Exibicao::Externa},  // the batch query form keeps its own window
                 {"W", "14", output::Exibicao::Externa},
                 {"I", "7", output::Exibicao::Externa}};
    for (const auto& c : casos) {
        opp.pedidos.clear();
        ctx.config.tipoVisualizacao = c.tipoVis;
        ctx.acao = c.acao;
        imprimiNFSe(ctx, "11222333000181", "41", "AB-12");
        ASSERT_EQ(opp.pedidos.size(), 1u) << c.tipoVis << " " << c.acao;
        EXPECT_EQ(opp.pedidos[0].exibicao, c.esperada) << c.tipoVis << " " << c.acao;
    }
}

}  // namespace
}  // namespace rivazaza::output
