// The national service end to end in process: DPS built and signed by the
// program's code, sent by its HTTPS client with mutual TLS to the sandbox,
// queried, cancelled, its DANFSe fetched; and each refusal the client must
// tell apart.

#include <httplib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "component/apoio.h"
#include "component/nacional.h"
#include "nfse/chave_nacional.h"
#include "nfse/dps.h"
#include "sandbox/sandbox.h"
#include "support/rps_linhas.h"

namespace fs = std::filesystem;
using namespace rivazaza;

namespace {

const fs::path kSchemas = fs::path(RIVAZAZA_SOURCE_DIR) / "data" / "schemas";
const fs::path kTabela = fs::path(RIVAZAZA_SOURCE_DIR) / "data" / "codigos_tributacao_nacional.csv";

// A test CA, the server's certificate (127.0.0.1) and two client
// certificates it issued, plus one it did not; the sandbox serving over TLS.
class Nacional : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char modelo[] = "/tmp/rz-nacional-XXXXXX";
        dir = ::mkdtemp(modelo);
        const std::string d = "'" + dir.string() + "'";
        std::string out;
        const std::string cmd =
            "cd " + d +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=AC de teste'"
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
            " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj '/CN=127.0.0.1'"
            " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext"
            " -out srv.pem"
            " && for c in empresa outra; do openssl req -newkey rsa:2048 -nodes -keyout $c.key -out $c.csr"
            " -subj \"/CN=$c:11222333000181\" && openssl x509 -req -in $c.csr -CA ca.pem -CAkey ca.key"
            " -CAcreateserial -days 2 -out $c.pem && openssl pkcs12 -export -inkey $c.key -in $c.pem -out $c.pfx"
            " -passout pass:senha; done"
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout estranha.key -out estranha.pem -days 2"
            " -subj '/CN=estranha' && openssl pkcs12 -export -inkey estranha.key -in estranha.pem -out estranha.pfx"
            " -passout pass:senha";
        ASSERT_EQ(component::teste::roda(cmd, &out), 0) << out;
        sandbox::Options o;
        o.dir = dir / "estado";
        o.schemas = kSchemas;
        o.tlsCert = (dir / "srv.pem").string();
        o.tlsKey = (dir / "srv.key").string();
        o.tlsCa = (dir / "ca.pem").string();
        servidor = std::make_unique<sandbox::Server>(o);
        servidor->start();
    }
    static void TearDownTestSuite() {
        servidor.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static std::string pfx(const std::string& nome) { return component::teste::leArquivo(dir / (nome + ".pfx")); }

    static component::AcessoNacional acesso(const std::string& cert = "empresa") {
        component::AcessoNacional a;
        a.urlBase = servidor->baseUrl();
        if (!cert.empty()) a.pkcs12 = pfx(cert);
        a.senha = "senha";
        a.transporte.caBundle = (dir / "ca.pem").string();
        a.transporte.timeoutTotalMs = 20000;
        return a;
    }

    // A DPS of RPS `numero`, signed with `cert`.
    static std::string dps(int numero, const std::string& cert = "empresa") {
        testes::Sobrescritas l{{"SERIE_RPS", "1"}, {"NO_RPS", static_cast<double>(numero)}};
        const auto q = testes::rpsLinhas({l});
        static const auto tabela = nfse::TabelaTributacaoNacional::carrega(kTabela);
        nfse::OpcoesDps op;
        op.ambiente = 2;
        op.verAplic = "RivaZAZa 1.0";
        component::ChaveAssinatura chave(pfx(cert), "senha");
        return component::assinaDps(nfse::montaDps(q, 0, q.tamanho(), tabela, op), chave, kSchemas);
    }

    static int controle(const std::string& json) {
        httplib::SSLClient c("127.0.0.1", servidor->port(), (dir / "empresa.pem").string(),
                             (dir / "empresa.key").string());
        c.set_ca_cert_path((dir / "ca.pem").string().c_str());
        auto r = c.Post("/_sandbox", json, "application/json");
        return r ? r->status : -1;
    }

    static inline fs::path dir;
    static inline std::unique_ptr<sandbox::Server> servidor;
};

TEST_F(Nacional, EmiteConsultaCancelaEBaixaODanfse) {
    const auto a = acesso();
    auto r = component::enviaDps(a, dps(101));
    ASSERT_TRUE(r.aceito()) << r.codigo << " " << r.mensagem << "\n" << r.corpo;
    EXPECT_EQ(r.status, 201);
    EXPECT_TRUE(nfse::chaveValida(r.chave)) << r.chave;
    EXPECT_EQ(r.chave.substr(0, 7), "3170206");  // the municipality of issue leads the key
    EXPECT_NE(r.documento.find("<nNFSe>"), std::string::npos);
    EXPECT_NE(r.documento.find("infDPS"), std::string::npos) << "the NFS-e carries the DPS";

    // Sent again: the service knows the DPS and says so in its error list.
    auto dup = component::enviaDps(a, dps(101));
    EXPECT_EQ(dup.codigo, 5000);
    ASSERT_EQ(dup.erros.size(), 1u) << dup.corpo;
    EXPECT_EQ(dup.erros[0].codigo, "E0008");
    EXPECT_NE(dup.mensagem.find(r.chave), std::string::npos) << dup.mensagem;

    auto c = component::consultaNfse(a, r.chave);
    ASSERT_TRUE(c.aceito()) << c.mensagem;
    EXPECT_EQ(c.documento, r.documento);

    component::PedidoCancelamentoNacional p;
    p.chave = r.chave;
    p.verAplic = "RivaZAZa 1.0";
    p.dhEvento = "2026-12-13T10:00:00-03:00";
    p.cpfCnpjAutor = "11222333000181";
    p.motivo = 1;
    p.justificativa = "Emitida com erro no valor";
    component::ChaveAssinatura chave(pfx("empresa"), "senha");
    const std::string pedido = component::assinaPedidoEvento(component::pedidoCancelamento(p), chave, kSchemas);
    auto e = component::registraEvento(a, r.chave, pedido);
    ASSERT_TRUE(e.aceito()) << e.mensagem << "\n" << e.corpo;
    EXPECT_NE(e.documento.find("e101101"), std::string::npos);
    auto outra = component::registraEvento(a, r.chave, pedido);
    ASSERT_EQ(outra.erros.size(), 1u) << outra.corpo;
    EXPECT_EQ(outra.erros[0].codigo, "E0840");

    auto pdf = component::baixaDanfse(a, r.chave);
    ASSERT_TRUE(pdf.aceito()) << pdf.mensagem;
    const fs::path arq = dir / "danfse.pdf";
    component::teste::gravaArquivo(arq, pdf.documento);
    std::string texto;
    ASSERT_EQ(component::teste::roda("pdftotext '" + arq.string() + "' -", &texto), 0) << texto;
    EXPECT_NE(texto.find(r.chave), std::string::npos) << texto;
    EXPECT_NE(texto.find("CANCELADA"), std::string::npos) << texto;
}

// Each refusal ends in a result code and a message the operator can act on;
// the service issues nothing for any of them.
TEST_F(Nacional, Recusas) {
    struct Caso {
        const char* nome;
        std::string certConexao, dps, controle;
        int codigo;
        std::string erro;  // the service's code, or a fragment of the message
    };
    std::string foraDoSchema = dps(201);
    foraDoSchema.replace(foraDoSchema.find("<serie>1</serie>"), 16, "<serie>A B</serie>");
    const std::vector<Caso> casos = {
        {"fora_do_schema", "empresa", foraDoSchema, "", 5000, "E1235"},
        {"assinada_por_outro_certificado", "empresa", dps(202, "outra"), "", 5000, "E0012"},
        {"certificado_de_outra_autoridade", "estranha", dps(203), "", 5000, "E0011"},
        {"sem_certificado_do_cliente", "", dps(204), "", 5000, "E0010"},
        {"excesso_de_requisicoes", "empresa", dps(205), R"({"fault":"http429","fault_times":1})", 5014, "HTTP 429"},
        {"servidor_fora", "empresa", dps(206), R"({"fault":"http503","fault_times":1})", 5010, "HTTP 503"},
        {"erro_interno", "empresa", dps(207), R"({"fault":"http500","fault_times":1})", 5008, "HTTP 500"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        if (!c.controle.empty()) {
            ASSERT_EQ(controle(c.controle), 200);
        }
        auto r = component::enviaDps(acesso(c.certConexao), c.dps);
        EXPECT_FALSE(r.aceito());
        EXPECT_EQ(r.codigo, c.codigo) << r.mensagem << "\n" << r.corpo;
        EXPECT_TRUE(r.chave.empty());
        if (r.codigo == 5000) {
            ASSERT_FALSE(r.erros.empty()) << r.corpo;
            EXPECT_EQ(r.erros[0].codigo, c.erro);
            EXPECT_FALSE(r.erros[0].descricao.empty());
        } else {
            EXPECT_NE(r.mensagem.find(c.erro), std::string::npos) << r.mensagem;
        }
    }
    // None of them issued anything: the next DPS of the same numbers goes.
    auto r = component::enviaDps(acesso(), dps(205));
    EXPECT_TRUE(r.aceito()) << r.mensagem;
}

}  // namespace
