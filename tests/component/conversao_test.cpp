// Conversion of the batch texts into the municipal batch XML: valid against
// the published schemas (checked by xmllint), every signature verified by
// the xmlsec1 tool, and each failure with its result code and messages.

#include <gtest/gtest.h>

#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>

#include <cstdlib>

#include "component/assinatura.h"
#include "component/certificado.h"
#include "component/componente.h"
#include "component/layout.h"
#include "component/xml.h"
#include "linhas.h"

namespace rivazaza::component {
namespace {

using namespace teste;

// Describes one municipal model for the tool checks. The schema file, xmlsec1 options that declare
// which elements' Id attribute acts as an ID, and the signature count for a three-RPS batch. The
// two ABRASF models sign each RPS plus the batch (3+1), and DSF signs only the batch.
struct Modelo {
    const char* nome;
    std::string xsd;       // relative to data/schemas
    std::string idAttrs;   // xmlsec1 --id-attr options
    int assinaturas;       // for a batch of three RPS
};

// RIVAZAZA_SOURCE_DIR is supplied by the build. The trailing slash lets schema paths be appended
// directly.
const std::string kSchemas = std::string(RIVAZAZA_SOURCE_DIR) + "/data/schemas/";

Modelo modeloWebIss{"WEBISS", "WebISS/1.00/servico_enviar_lote_rps_envio.xsd",
                    "--id-attr:Id http://www.abrasf.org.br/nfse:InfRps "
                    "--id-attr:Id http://www.abrasf.org.br/nfse:LoteRps",
                    4};
Modelo modeloIsse{"ISSE", "ISSe/2.01/nfse.xsd",
                  "--id-attr:Id http://www.abrasf.org.br/nfse.xsd:InfDeclaracaoPrestacaoServico "
                  "--id-attr:Id http://www.abrasf.org.br/nfse.xsd:LoteRps",
                  4};
// For DSF the Id attribute is declared on the unqualified Lote element only.
Modelo modeloDsf{"UDIGITAL", "ISSDSF/1.00/ReqEnvioLoteRPS.xsd", "--id-attr:Id Lote", 1};

class Conversao : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("RIVAZAZA_CERT_SENHA");
        geraCertificado(pasta.caminho(), "empresa", "segredo");
        gravaSenha(pasta.caminho(), "empresa", "segredo");
        cfg.dirSchemas = kSchemas;
        cfg.dirCertificados = pasta.caminho();
        cfg.arquivosEndpoints = {pasta.caminho() / "endpoints.ini"};
    }

    struct Saida {
        int codigo = 0;
        std::string m1, m2, xml;
    };

    // Each call builds a new component from cfg, so a setting a test changes takes effect on the
    // next conversion. The code, both messages and the XML come back through out-parameters. Any
    // model name other than WEBISS or ISSE goes to the DSF converter.
    Saida converte(const std::string& modelo, const std::string& texto, const std::string& cert = "empresa") {
        auto util = criaUtil(cfg);
        Saida s;
        if (modelo == "WEBISS") {
            util->GeraXmlWebISS(texto, "17", cert, "3126109", s.codigo, s.m1, s.m2, s.xml);
        } else if (modelo == "ISSE") {
            util->GeraXmlISSe("S", texto, "17", cert, "4115200", s.codigo, s.m1, s.m2, s.xml);
        } else {
            util->GeraXmlUdigital(texto, "17", "11222333000181", "EMPRESA TESTE LTDA", cert, "3170206", s.codigo,
                                  s.m1, s.m2, s.xml);
        }
        return s;
    }

    static std::string textoDe(const std::string& modelo, int quantos) {
        std::string t;
        if (modelo == "UDIGITAL") {
            for (int i = 0; i < quantos; ++i) {
                t += registroDsfR(100 + i) + "\r\n" + registroDsfI("RECAPAGEM 1000X20", 2, 25000, 50000) + "\r\n";
            }
            return t;
        }
        for (int i = 0; i < quantos; ++i) t += (modelo == "WEBISS" ? linhaWebIss(100 + i) : linhaIsse(100 + i)) + "\r\n";
        return t;
    }

    // Runs xmllint and xmlsec1 on the document; returns "" when all hold.
    std::string verificaComFerramentas(const Modelo& m, const std::string& xml, int assinaturas) {
        fs::path arq = pasta.caminho() / "lote.xml";
        gravaArquivo(arq, xml);
        std::string saida;
        // The schema check runs first, and any failure there returns xmllint's own output. --nonet
        // keeps the check from fetching anything over the network.
        if (roda("xmllint --noout --nonet --schema " + kSchemas + m.xsd + " " + arq.string(), &saida) != 0) {
            return "xmllint: " + saida;
        }
        // Verifies each signature on its own, selected by its 1-based position in document order,
        // trusting only the generated empresa.pem certificate.
        for (int k = 1; k <= assinaturas; ++k) {
            std::string cmd = "xmlsec1 --verify --trusted-pem " + (pasta.caminho() / "empresa.pem").string() + " " +
                              m.idAttrs + " --node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(k) +
                              "]\" " + arq.string();
            if (roda(cmd, &saida) != 0) return "xmlsec1, assinatura " + std::to_string(k) + ": " + saida;
        }
        // Counts occurrences of the literal opening text, so the document must carry exactly the
        // expected number of signatures, not only the ones xmlsec1 was asked to check.
        std::string cmd = "grep -o '<Signature xmlns=' " + arq.string() + " | wc -l";
        roda(cmd, &saida);
        if (std::stoi(saida) != assinaturas) return "esperadas " + std::to_string(assinaturas) + " assinaturas, há " + saida;
        return {};
    }

    PastaTemporaria pasta;
    Configuracao cfg;
};

TEST_F(Conversao, EachModelBecomesAValidBatchWithEveryElementSignedWhereItStands) {
    for (const Modelo& m : {modeloWebIss, modeloIsse, modeloDsf}) {
        Saida s = converte(m.nome, textoDe(m.nome, 3));
        // 5800 is the success code throughout these tests; the messages are printed to explain any
        // other code.
        ASSERT_EQ(s.codigo, 5800) << m.nome << ": " << s.m1 << " | " << s.m2;
        EXPECT_EQ(verificaComFerramentas(m, s.xml, m.assinaturas), "") << m.nome;
    }
}

TEST_F(Conversao, Sha256IsASetting) {
    cfg.assinaturaSha256 = true;
    // Two RPS give three signatures (two RPS plus the batch), and none of them may mention
    // rsa-sha1.
    Saida s = converte("WEBISS", textoDe("WEBISS", 2));
    ASSERT_EQ(s.codigo, 5800) << s.m2;
    EXPECT_NE(s.xml.find("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"), std::string::npos);
    EXPECT_EQ(s.xml.find("rsa-sha1"), std::string::npos);
    EXPECT_EQ(verificaComFerramentas(modeloWebIss, s.xml, 3), "");
}

TEST_F(Conversao, DsfBatchCarriesTheHashOfEachRps) {
    Saida s = converte("UDIGITAL", textoDe("UDIGITAL", 1));
    ASSERT_EQ(s.codigo, 5800) << s.m2;
    // The expected hash is recomputed by assinaturaDsf from the same record as parsed by
    // leTextoDsf.
    auto rps = leTextoDsf(textoDe("UDIGITAL", 1));
    EXPECT_NE(s.xml.find("<Assinatura>" + assinaturaDsf(rps[0]) + "</Assinatura>"), std::string::npos);
    EXPECT_NE(s.xml.find("<ValorTotalServicos>500.00</ValorTotalServicos>"), std::string::npos);
}

// A municipal registration is text: "0012345" stays "0012345" in every
// model (the DSF schema refuses fewer than 6 digits, so "12345" would fail).
TEST_F(Conversao, MunicipalRegistrationsKeepTheirLeadingZeros) {
    // pos is 1-based in the line and tamanho is the field width.
    struct Caso {
        const Modelo& m;
        std::size_t pos, tamanho;  // the provider's registration in the line
        std::string elemento;
        int assinaturas;
        bool tomador;  // DSF: the taker's registration too (position 229)
    };
    for (const Caso& c : {Caso{modeloWebIss, 2336, 15, "InscricaoMunicipal", 2, false},
                          Caso{modeloIsse, 2340, 15, "InscricaoMunicipal", 2, false},
                          Caso{modeloDsf, 2, 11, "InscricaoMunicipalPrestador", 1, true}}) {
        std::string t = textoDe(c.m.nome, 1);
        // The field becomes "0012345" padded with blanks to its width; a width of 15 gives seven
        // digits and eight blanks. The taker's field at position 229 is offset 228, 0-based.
        t.replace(c.pos - 1, c.tamanho, std::string("0012345").append(c.tamanho - 7, ' '));
        if (c.tomador) t.replace(228, 11, "0000987    ");
        Saida s = converte(c.m.nome, t);
        ASSERT_EQ(s.codigo, 5800) << c.m.nome << ": " << s.m1 << " | " << s.m2;
        EXPECT_NE(s.xml.find("<" + c.elemento + ">0012345</" + c.elemento + ">"), std::string::npos)
            << c.m.nome << ": " << s.xml;
        // ">12345<" would appear if any registration had lost its leading zeros.
        EXPECT_EQ(s.xml.find(">12345<"), std::string::npos) << c.m.nome;
        if (c.tomador) {
            EXPECT_NE(s.xml.find("<InscricaoMunicipalTomador>0000987</InscricaoMunicipalTomador>"),
                      std::string::npos);
        }
        EXPECT_EQ(verificaComFerramentas(c.m, s.xml, c.assinaturas), "") << c.m.nome;
    }
}

TEST_F(Conversao, FailuresCarryTheirCodeAndTheReason) {
    // Three extra certificates: an expired one, one whose .senha disagrees with its .pfx, and one
    // whose .senha other users can read.
    geraCertificado(pasta.caminho(), "vencido", "segredo", -400, -30);
    gravaSenha(pasta.caminho(), "vencido", "segredo");
    geraCertificado(pasta.caminho(), "outrasenha", "certa");
    gravaSenha(pasta.caminho(), "outrasenha", "errada");
    geraCertificado(pasta.caminho(), "aberto", "segredo");
    gravaSenha(pasta.caminho(), "aberto", "segredo", 0644);
    std::string semItem = linhaWebIss(1);
    // Offset 282 is position 283, 1-based.
    semItem.replace(282, 5, "     ");  // ItemListaServico blank: the schema refuses it

    struct Caso {
        const char* nome;
        std::string modelo, texto, cert;
        int codigo;
        std::string noDetalhe;
    };
    // Going by the cases, 5801 marks text problems, 5802 schema refusal and 5803 certificate
    // problems. Each case names the fragment m2 must contain.
    std::vector<Caso> casos = {
        {"texto curto", "WEBISS", linhaWebIss(1).substr(0, 100), "empresa", 5801, "linha 1: 100 caracteres"},
        {"RPS repetido", "ISSE", linhaIsse(5) + "\r\n" + linhaIsse(6) + "\r\n" + linhaIsse(5), "empresa", 5801,
         "repetido"},
        {"schema", "WEBISS", semItem, "empresa", 5802, "ItemListaServico"},
        {"sem certificado", "WEBISS", linhaWebIss(1), "naoexiste", 5803, "não encontrado"},
        {"vencido", "UDIGITAL", textoDe("UDIGITAL", 1), "vencido", 5803, "venceu"},
        {"senha errada", "ISSE", linhaIsse(1), "outrasenha", 5803, "senha incorreta"},
        {"senha exposta", "WEBISS", linhaWebIss(1), "aberto", 5803, "chmod 600"},
    };
    for (const auto& c : casos) {
        Saida s = converte(c.modelo, c.texto, c.cert);
        EXPECT_EQ(s.codigo, c.codigo) << c.nome << ": " << s.m1 << " | " << s.m2;
        EXPECT_TRUE(s.xml.empty()) << c.nome;
        // rfind at position 0 returns 0 only when m1 begins with "Codigo <code>: ".
        EXPECT_EQ(s.m1.rfind("Codigo " + std::to_string(c.codigo) + ": ", 0), 0u) << c.nome << ": " << s.m1;
        EXPECT_NE(s.m2.find(c.noDetalhe), std::string::npos) << c.nome << ": " << s.m2;
        // the password never shows in a message
        EXPECT_EQ(s.m2.find("segredo"), std::string::npos) << c.nome;
        EXPECT_EQ(s.m2.find("errada"), std::string::npos) << c.nome;
    }
}

TEST_F(Conversao, PasswordMayComeFromTheEnvironment) {
    fs::remove(pasta.caminho() / "empresa.senha");
    // With no .senha file and no variable the certificate cannot be opened (5803); setting the
    // variable supplies the password.
    EXPECT_EQ(converte("WEBISS", linhaWebIss(1)).codigo, 5803);
    ::setenv("RIVAZAZA_CERT_SENHA", "segredo", 1);
    EXPECT_EQ(converte("WEBISS", linhaWebIss(1)).codigo, 5800);
    ::unsetenv("RIVAZAZA_CERT_SENHA");
}

TEST_F(Conversao, CertificateDataGiveTheValidityAsTheProgramReadsIt) {
    auto util = criaUtil(cfg);
    std::string nome = "empresa", a, b, c, d, e, f, validade;
    // The eight out-parameters come back filled. a holds the subject CN, b the digits after its
    // colon, and f is "A1".
    util->DadosCertificado(nome, a, b, c, d, e, f, validade);
    EXPECT_EQ(a, "EMPRESA TESTE LTDA:11222333000181");
    EXPECT_EQ(b, "11222333000181");
    EXPECT_EQ(f, "A1");
    ASSERT_EQ(validade.size(), 19u);  // dd/mm/yyyy hh:mm:ss
    EXPECT_EQ(validade[2], '/');
    EXPECT_EQ(validade[10], ' ');
    // geraCertificado's default validity ends 365 days from now, so the date part must match that
    // moment in local time.
    std::time_t daqui = std::time(nullptr) + 365 * 86400L;
    char esperado[16];
    std::strftime(esperado, sizeof esperado, "%d/%m/%Y", std::localtime(&daqui));
    EXPECT_EQ(validade.substr(0, 10), esperado);

    std::string outro = "naoexiste";
    // An unknown certificate leaves the outputs empty, including ones filled by the call before.
    util->DadosCertificado(outro, a, b, c, d, e, f, validade);
    EXPECT_TRUE(validade.empty());
    EXPECT_TRUE(a.empty());
}

// After each failure motivoFalhaCertificado explains what to mend, naming the file or the variable
// involved but never the password itself.
TEST_F(Conversao, CertificateFailuresEachSayWhatToMend) {
    const fs::path dir = pasta.caminho();
    geraCertificado(dir, "errada", "certa");
    gravaSenha(dir, "errada", "outra");
    geraCertificado(dir, "aberto", "certa");
    gravaSenha(dir, "aberto", "certa", 0644);
    geraCertificado(dir, "semsenha", "certa");
    struct Caso {
        const char* nome;
        std::string certificado, variavel;  // RIVAZAZA_CERT_SENHA, "" unset
        std::string motivo;                 // what the reason must say
    };
    const Caso casos[] = {
        {"sem arquivo", "naoexiste", "", "\"naoexiste\" não encontrado em " + dir.string()},
        {"senha errada", "errada", "", "não abriu com a senha lida de " + (dir / "errada.senha").string()},
        {"senha da variavel errada", "semsenha", "outra", "não abriu com a senha da variável RIVAZAZA_CERT_SENHA"},
        {"senha exposta", "aberto", "", (dir / "aberto.senha").string() + " pode ser lido por outros usuários"},
        {"sem senha", "semsenha", "", "Falta a senha do certificado digital \"semsenha\": grave-a no arquivo " +
                                          (dir / "semsenha.senha").string()},
    };
    auto util = criaUtil(cfg);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The variable is set only for its case and unset right after the call, so it never
        // reaches the next case.
        if (!c.variavel.empty()) ::setenv("RIVAZAZA_CERT_SENHA", c.variavel.c_str(), 1);
        std::string nome = c.certificado, a, b, cc, d, e, f, validade;
        util->DadosCertificado(nome, a, b, cc, d, e, f, validade);
        ::unsetenv("RIVAZAZA_CERT_SENHA");
        EXPECT_TRUE(validade.empty());
        const std::string motivo = util->motivoFalhaCertificado();
        EXPECT_NE(motivo.find(c.motivo), std::string::npos) << motivo;
        for (const char* senha : {"certa", "outra"}) EXPECT_EQ(motivo.find(senha), std::string::npos) << motivo;
    }
    // A certificate that opens leaves no reason behind.
    std::string nome = "empresa", a, b, cc, d, e, f, validade;
    util->DadosCertificado(nome, a, b, cc, d, e, f, validade);
    EXPECT_FALSE(validade.empty());
    EXPECT_EQ(util->motivoFalhaCertificado(), "");
}

TEST_F(Conversao, SelectionTakesTheOnlyCertificateOrAsksTheFrontEnd) {
    auto util = criaUtil(cfg);
    std::string nome, retorno;
    // With a single certificate in the folder it is chosen without asking, and both outputs name
    // it.
    util->SelecionaCertificado(nome, retorno);
    EXPECT_EQ(nome, "empresa");
    EXPECT_EQ(retorno, "empresa");

    geraCertificado(pasta.caminho(), "filial", "x");
    std::vector<std::string> oferecidos;
    // With two certificates the callback receives their names and its answer is taken.
    cfg.escolheCertificado = [&](const std::vector<std::string>& nomes, const std::string&) {
        oferecidos = nomes;
        return std::optional<std::string>("filial");
    };
    auto comEscolha = criaUtil(cfg);
    nome.clear();
    comEscolha->SelecionaCertificado(nome, retorno);
    EXPECT_EQ(nome, "filial");
    EXPECT_EQ(oferecidos, (std::vector<std::string>{"empresa", "filial"}));

    cfg.escolheCertificado = [](const std::vector<std::string>&, const std::string&) {
        return std::optional<std::string>();
    };
    // A callback returning nullopt cancels: nome keeps its prior value and retorno reports the
    // cancellation.
    nome = "empresa";
    criaUtil(cfg)->SelecionaCertificado(nome, retorno);
    EXPECT_EQ(nome, "empresa");  // cancelled: unchanged
    EXPECT_NE(retorno.find("cancelada"), std::string::npos);
}

// Each signature is the one xmlsec's own signing gives on the whole
// document: emptied of its values and signed again by it in document order
// (a batch's signature covers those of its RPS), the document comes back
// byte for byte.
std::string assinadoPeloXmlsec(const std::string& xml, const ChaveAssinatura& chave) {
    std::string erro;
    Documento doc = parseXml(xml, erro);
    if (!doc) return erro;
    // Registers the Id attributes as XML IDs, so the "#id" references in each signature resolve.
    registraIds(doc.get());
    // Signatures are handled in document order, so each RPS signature is recomputed before the
    // batch signature that covers it.
    for (xmlNode* sig : buscaTodos(xmlDocGetRootElement(doc.get()), "Signature")) {
        for (const char* nome : {"DigestValue", "SignatureValue", "X509Certificate"}) {
            // Emptying the three values leaves a template that xmlsec fills in again.
            xmlNodeSetContent(busca(sig, nome), nullptr);
        }
        xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
        if (!ctx) return "sem contexto";
        // The key is duplicated because destroying the context frees its signKey.
        ctx->signKey = xmlSecKeyDuplicate(static_cast<xmlSecKeyPtr>(chave.chave()));
        int r = xmlSecDSigCtxSign(ctx, sig);
        xmlSecDSigCtxDestroy(ctx);
        if (r < 0) return "xmlsec não assinou";
    }
    // The caller compares this with the input; equality means every signature is byte for byte
    // what xmlsec produces.
    return serializa(doc.get());
}

TEST_F(Conversao, SignaturesAreTheOnesXmlsecMakesOnTheWholeDocument) {
    RepositorioCertificados repo(pasta.caminho());
    Certificado cert;
    std::string msg;
    // Loads the same certificate the component uses, to get its key for re-signing.
    ASSERT_EQ(repo.carrega("empresa", true, cert, msg), FalhaCertificado::Nenhuma) << msg;
    for (bool sha256 : {false, true}) {
        cfg.assinaturaSha256 = sha256;
        for (const Modelo& m : {modeloWebIss, modeloIsse, modeloDsf}) {
            if (sha256 && m.assinaturas == 1) continue;  // the DSF schema fixes RSA-SHA1
            SCOPED_TRACE(std::string(m.nome) + (sha256 ? " sha256" : " sha1"));
            Saida s = converte(m.nome, textoDe(m.nome, 2));
            ASSERT_EQ(s.codigo, 5800) << s.m1 << " | " << s.m2;
            EXPECT_EQ(assinadoPeloXmlsec(s.xml, *cert.chave), s.xml);
        }
    }
    // What the municipal models do not show: prefixed namespaces and xml:
    // attributes inherited from above, a comment, an escaped character, an
    // element signed in place beside one signed on a copy of its subtree.
    std::string erro;
    Documento doc = parseXml("<a:Envio xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xml:lang=\"pt\"><Lote Id=\"l\" "
                             "xmlns=\"urn:t\"><Rps xml:space=\"preserve\"><Inf b:k=\"1\" Id=\"i\"><!-- nota -->"
                             "<V>1 &amp; 2 &lt; 3</V><a:W/></Inf></Rps></Lote></a:Envio>",
                             erro);
    ASSERT_TRUE(doc) << erro;
    registraIds(doc.get());
    xmlNode* raiz = xmlDocGetRootElement(doc.get());
    // Inf is signed first, so the later Lote signature covers Inf's signature. Two algorithms are
    // mixed in one document.
    assinaElemento(doc.get(), busca(raiz, "Inf"), *cert.chave, AlgoritmoAssinatura::RsaSha256);
    assinaElemento(doc.get(), busca(raiz, "Lote"), *cert.chave, AlgoritmoAssinatura::RsaSha1);
    std::string nosso = serializa(doc.get());
    EXPECT_EQ(assinadoPeloXmlsec(nosso, *cert.chave), nosso);
    // An empty result from verificaAssinaturas means every signature held.
    EXPECT_TRUE(verificaAssinaturas(doc.get(), *cert.chave).empty());
}

// The certificate opened for one batch serves the next ones of the same
// component; a certificate or a password replaced in between is taken at once.
TEST_F(Conversao, CertificateReplacedBetweenBatchesIsTakenAtOnce) {
    // One component serves every batch here, so what it opened for the first batch is reused
    // unless the files change.
    auto util = criaUtil(cfg);
    const std::string texto = textoDe("WEBISS", 1);
    auto lote = [&] {
        Saida s;
        util->GeraXmlWebISS(texto, "17", "empresa", "3126109", s.codigo, s.m1, s.m2, s.xml);
        return s;
    };
    Saida a = lote();
    ASSERT_EQ(a.codigo, 5800) << a.m2;
    EXPECT_EQ(lote().xml, a.xml);  // RSA PKCS#1 v1.5 signatures repeat

    // The .pfx now has a new key and password while .senha still holds the old one, so the next
    // batch must fail on the password.
    geraCertificado(pasta.caminho(), "empresa", "nova");  // another key, another password
    Saida b = lote();
    EXPECT_EQ(b.codigo, 5803) << b.m2;
    EXPECT_NE(b.m2.find("senha"), std::string::npos) << b.m2;

    gravaSenha(pasta.caminho(), "empresa", "nova");
    Saida c = lote();
    ASSERT_EQ(c.codigo, 5800) << c.m2;
    // A new key gives different signatures, and the tools check them against the new empresa.pem.
    EXPECT_NE(c.xml, a.xml);
    EXPECT_EQ(verificaComFerramentas(modeloWebIss, c.xml, 2), "");  // with the new certificate
}

// Re-signs by xmlsec alone the element with the Id given, in a form this
// program does not use (exclusive C14N), in place of its signature.
void assinaEmOutraForma(xmlDoc* doc, xmlNode* alvo, const ChaveAssinatura& chave) {
    // The old signature is expected as the next element sibling of alvo; text nodes in between are
    // skipped.
    xmlNode* velha = alvo->next;
    while (velha && velha->type != XML_ELEMENT_NODE) velha = velha->next;
    ASSERT_TRUE(velha);
    xmlUnlinkNode(velha);
    xmlFreeNode(velha);
    // Builds a template for exclusive C14N with RSA-SHA256. The reference uses a SHA-256 digest
    // with the enveloped and exclusive C14N transforms, and KeyInfo carries the X509 certificate.
    xmlNodePtr sig = xmlSecTmplSignatureCreate(doc, xmlSecTransformExclC14NId, xmlSecTransformRsaSha256Id, nullptr);
    ASSERT_TRUE(sig && xmlAddNextSibling(alvo, sig));
    xmlChar* id = xmlGetProp(alvo, BAD_CAST "Id");
    // The reference URI points at alvo's Id attribute.
    std::string uri = std::string("#") + reinterpret_cast<const char*>(id);
    xmlFree(id);
    xmlNodePtr ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha256Id, nullptr, BAD_CAST uri.c_str(), nullptr);
    ASSERT_TRUE(ref && xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) &&
                xmlSecTmplReferenceAddTransform(ref, xmlSecTransformExclC14NId));
    ASSERT_TRUE(xmlSecTmplX509DataAddCertificate(xmlSecTmplKeyInfoAddX509Data(xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr))));
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
    ASSERT_TRUE(ctx);
    // The key is duplicated because destroying the context frees its signKey.
    ctx->signKey = xmlSecKeyDuplicate(static_cast<xmlSecKeyPtr>(chave.chave()));
    EXPECT_EQ(xmlSecDSigCtxSign(ctx, sig), 0);
    xmlSecDSigCtxDestroy(ctx);
}

// The program's own check of what it signed uses the key it signed with:
// it must still catch an altered element and a signature from another key,
// which the check by the carried certificate lets through. The check by the
// carried certificate must say what xmlsec says, in the program's form of
// signature (checked straight) and in any other (handed to xmlsec).
TEST_F(Conversao, OwnSignaturesAreCheckedWithTheKeyThatMadeThem) {
    geraCertificado(pasta.caminho(), "outra", "segredo");
    gravaSenha(pasta.caminho(), "outra", "segredo");
    RepositorioCertificados repo(pasta.caminho());
    Certificado nosso, alheio;
    std::string msg;
    ASSERT_EQ(repo.carrega("empresa", true, nosso, msg), FalhaCertificado::Nenhuma) << msg;
    ASSERT_EQ(repo.carrega("outra", true, alheio, msg), FalhaCertificado::Nenhuma) << msg;

    // faltasChave and faltasCertificado are the failure counts expected from the key-based check
    // and from the check by the carried certificate.
    struct Caso {
        const char* nome;
        bool alheioAssinaASegunda;  // the second element signed with the other key
        int altera;                 // element (1 or 2) whose text changes after signing, 0 none
        bool trocaCertificado;      // the first signature carries the second one's certificate
        bool outraForma;            // the second signature remade by xmlsec in another form
        std::size_t faltasChave, faltasCertificado;
    };
    // A wrong key or a foreign form fails only the key check, while a changed element or swapped
    // certificate fails both.
    const Caso casos[] = {
        {"intacto", false, 0, false, false, 0, 0},
        {"alterado", false, 1, false, false, 1, 1},
        {"outra chave", true, 0, false, false, 1, 0},
        {"certificado trocado", true, 0, true, false, 1, 1},
        {"outra forma", false, 0, false, true, 1, 0},
        {"outra forma, alterado", false, 2, false, true, 1, 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string erro;
        Documento doc = parseXml("<Lote xmlns=\"urn:t\"><Lista><Rps><Inf Id=\"a\"><V>1</V></Inf></Rps>"
                                 "<Rps><Inf Id=\"b\"><V>2</V></Inf></Rps></Lista></Lote>",
                                 erro);
        ASSERT_TRUE(doc) << erro;
        registraIds(doc.get());
        auto infs = buscaTodos(xmlDocGetRootElement(doc.get()), "Inf");
        ASSERT_EQ(infs.size(), 2u);
        assinaElemento(doc.get(), infs[0], *nosso.chave, AlgoritmoAssinatura::RsaSha256);
        assinaElemento(doc.get(), infs[1], *(c.alheioAssinaASegunda ? alheio : nosso).chave,
                       AlgoritmoAssinatura::RsaSha256);
        // The second Inf's signature is replaced by xmlsec's one in the other form, still made
        // with our key.
        if (c.outraForma) assinaEmOutraForma(doc.get(), infs[1], *nosso.chave);
        if (c.trocaCertificado) {
            // Copies the second signature's certificate into the first, so the first signature
            // names a certificate that does not match its key.
            auto certs = buscaTodos(xmlDocGetRootElement(doc.get()), "X509Certificate");
            ASSERT_EQ(certs.size(), 2u);
            xmlChar* outro = xmlNodeGetContent(certs[1]);
            xmlNodeSetContent(certs[0], outro);
            xmlFree(outro);
        }
        // altera 1 or 2 picks infs[altera-1], and the text of that Inf's first child becomes "9"
        // after signing.
        if (c.altera) xmlNodeSetContent(primeiroFilho(infs[static_cast<std::size_t>(c.altera - 1)]), BAD_CAST "9");
        int quantas = 0;
        // Checks with our key. quantas reports how many signatures were examined, two in every
        // case.
        EXPECT_EQ(verificaAssinaturas(doc.get(), *nosso.chave, &quantas).size(), c.faltasChave);
        EXPECT_EQ(quantas, 2);
        // Without a key, each signature is checked by the certificate it carries.
        EXPECT_EQ(verificaAssinaturas(doc.get()).size(), c.faltasCertificado);
    }
}

}  // namespace
}  // namespace rivazaza::component
