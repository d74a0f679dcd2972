// Web-service calls over a loopback server: what the component sends, the
// outputs it fills from the reply, the parameter checks, and every
// transport or reply fault ending in its result code.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "component/componente.h"
#include "component/endpoints.h"
#include "component/transporte.h"
#include "component/xml.h"
#include "linhas.h"
#include "servidor_teste.h"

namespace rivazaza::component {
namespace {

using namespace teste;

// Schema folder in the source tree, given to every fixture as cfg.dirSchemas.
const std::string kSchemas = std::string(RIVAZAZA_SOURCE_DIR) + "/data/schemas/";

// Builds a SOAP 1.1 reply that carries xml, passed through escapaXml, as the text of <opResult>
// inside <opResponse>, so the component must read the result out of that text. For example, op
// 'RecepcionarLoteRps' gives RecepcionarLoteRpsResponse/RecepcionarLoteRpsResult.
std::string envelopeResposta(const std::string& op, const std::string& xml) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><" + op +
           "Response xmlns=\"http://tempuri.org/\"><" + op + "Result>" + escapaXml(xml) + "</" + op + "Result></" + op +
           "Response></s:Body></s:Envelope>";
}

// The message the component put into <msg> of a WebISS request.
std::string mensagemDoPedido(const std::string& corpo) {
    // A body that does not parse yields an empty string, so a comparison with a lot fails instead
    // of using an empty document.
    std::string erro;
    Documento d = parseXml(corpo, erro);
    return d ? textoDe(xmlDocGetRootElement(d.get()), "msg") : std::string();
}

// Reply to a send whose lot number, receipt date and protocol the first test expects back in the
// outputs.
const std::string kRespostaLote =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnviarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse\">"
    "<NumeroLote>17</NumeroLote><DataRecebimento>2024-05-10T14:31:00</DataRecebimento>"
    "<Protocolo>1234567890123456</Protocolo></EnviarLoteRpsResposta>";

class Transporte : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder holding certificate 'empresa' with its password
    // file, plus an endpoints file whose production address is this fixture's loopback server.
    // RIVAZAZA_CERT_SENHA is cleared first, so every test starts without it.
    void SetUp() override {
        ::unsetenv("RIVAZAZA_CERT_SENHA");
        geraCertificado(pasta.caminho(), "empresa", "segredo");
        gravaSenha(pasta.caminho(), "empresa", "segredo");
        cfg.dirSchemas = kSchemas;
        cfg.dirCertificados = pasta.caminho();
        cfg.arquivosEndpoints = {pasta.caminho() / "endpoints.ini"};
        cfg.transporte.timeoutTotalMs = 3000;
        enderecos("http://127.0.0.1:" + std::to_string(srv.porta()) + "/webiss/NfseServices.svc");
    }

    // Rewrites the single endpoints file: municipality 3126109 on WEBISS, with url as production
    // and an empty homologation address, which is why ambiente 2 ends in 5203 below. extra is
    // appended after that section.
    void enderecos(const std::string& url, const std::string& extra = "") {
        gravaArquivo(pasta.caminho() / "endpoints.ini",
                     "[3126109]\npadrao = WEBISS\nproducao = " + url + "\nhomologacao =\n" + extra);
    }

    // Generates a signed lot from the lines linhaWebIss(200), linhaWebIss(201) and so on, joined
    // by CRLF. EXPECT is used instead of ASSERT because this helper returns a value.
    std::string loteAssinado(int quantos = 2) {
        std::string texto;
        for (int i = 0; i < quantos; ++i) texto += linhaWebIss(200 + i) + "\r\n";
        int codigo = 0;
        std::string m1, m2, xml;
        criaUtil(cfg)->GeraXmlWebISS(texto, "17", "empresa", "3126109", codigo, m1, m2, xml);
        EXPECT_EQ(codigo, 5800) << m2;
        return xml;
    }

    struct Envio {
        int codigo = 0;
        std::string mensagem, numeroLote, data, protocolo, erros, resposta, xml;
    };
    // Sends xml with the fixed CNPJ 11222333000181 and collects every output. The default ambiente
    // 1 uses the production address set in SetUp.
    Envio envia(std::string xml, int ambiente = 1) {
        Envio e;
        e.xml = std::move(xml);
        criaUtil(cfg)->EnviaLoteRps("3126109", "empresa", ambiente, "1.0", e.xml, e.codigo, e.mensagem,
                                    "11222333000181", e.numeroLote, e.data, e.protocolo, e.erros, "", "", "",
                                    e.resposta);
        return e;
    }

    struct Consulta {
        int codigo = 0;
        std::string mensagem, erros, resposta, xml;
    };
    // The defaults pass every parameter check and reach the server; the parameter test changes one
    // argument at a time to hit each check.
    Consulta consultaLote(const std::string& mun = "3126109", int ambiente = 1,
                          const std::string& cnpj = "11222333000181", const std::string& cert = "empresa") {
        Consulta c;
        criaUtil(cfg)->ConsultaLoteRps(mun, cert, ambiente, "1.0", c.xml, c.codigo, c.mensagem, cnpj, "12345",
                                       "1234567890123456", c.erros, "", "", "", c.resposta);
        return c;
    }

    ServidorTeste srv;
    PastaTemporaria pasta;
    Configuracao cfg;
};

TEST_F(Transporte, BatchGoesSignedInTheWebIssEnvelopeAndTheReplyFillsTheOutputs) {
    srv.trata([](const httplib::Request&, httplib::Response& res) {
        res.set_content(envelopeResposta("RecepcionarLoteRps", kRespostaLote), "text/xml");
    });
    std::string lote = loteAssinado();
    Envio e = envia(lote);
    ASSERT_EQ(e.codigo, 5000) << e.mensagem;
    EXPECT_EQ(e.numeroLote, "17");
    EXPECT_EQ(e.data, "2024-05-10T14:31:00");
    EXPECT_EQ(e.protocolo, "1234567890123456");
    EXPECT_EQ(e.erros, "");
    EXPECT_NE(e.resposta.find("<Protocolo>1234567890123456</Protocolo>"), std::string::npos);
    // The SOAPAction value must include its surrounding quotes.
    EXPECT_EQ(srv.ultimoSoapAction(), "\"http://tempuri.org/INfseServices/RecepcionarLoteRps\"");
    // the batch travels as it was signed, byte for byte
    EXPECT_EQ(mensagemDoPedido(srv.ultimoCorpo()), lote);
}

TEST_F(Transporte, ServiceErrorsComeBackAsTheErrorList) {
    srv.trata([](const httplib::Request&, httplib::Response& res) {
        res.set_content(envelopeResposta("RecepcionarLoteRps",
                                         "<EnviarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse\">"
                                         "<ListaMensagemRetorno><MensagemRetorno><Codigo>E10</Codigo>"
                                         "<Mensagem>RPS já informado</Mensagem><Correcao>Envie outro</Correcao>"
                                         "</MensagemRetorno><MensagemRetorno><Codigo>E46</Codigo><Mensagem>CNPJ"
                                         "</Mensagem></MensagemRetorno></ListaMensagemRetorno>"
                                         "</EnviarLoteRpsResposta>"),
                        "text/xml");
    });
    Envio e = envia(loteAssinado(1));
    EXPECT_EQ(e.codigo, 5000);
    // Each MensagemRetorno becomes 'Codigo |Mensagem |Correcao', and the entries are joined by
    // '|'. The second entry has no Correcao, so it stops at 'E46 |CNPJ'. The call still returns
    // 5000, because the service errors arrive only through this list.
    EXPECT_EQ(e.erros, "E10 |RPS já informado |Envie outro|E46 |CNPJ");
    EXPECT_TRUE(e.protocolo.empty());
}

TEST_F(Transporte, AlteredOrUnreadableBatchIsRefusedAndNeverSent) {
    std::string lote = loteAssinado(1);
    std::string alterado = lote;
    // '<ValorServicos>1500.00' is 22 characters, so the value becomes 1.00 in place after signing,
    // and the signature check must report 5020.
    alterado.replace(alterado.find("<ValorServicos>1500.00"), 22, "<ValorServicos>1.00");
    struct Caso {
        const char* nome;
        std::string xml;
        int codigo;
        std::string noTexto;
    };
    // The schema failure shares code 5020 with the altered lot, so the message text is what tells
    // the two cases apart.
    std::vector<Caso> casos = {
        {"alterado depois de assinado", alterado, 5020, "não confere"},
        {"não é XML", "<EnviarLoteRpsEnvio><LoteRps>", 5701, "não é um XML válido"},
        {"sem Cnpj", "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse\"/>", 5702, "Cnpj"},
        {"fora do schema",
         "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse\"><Cnpj>1</Cnpj></EnviarLoteRpsEnvio>", 5020,
         "inválida"},
    };
    for (const auto& c : casos) {
        Envio e = envia(c.xml);
        EXPECT_EQ(e.codigo, c.codigo) << c.nome << ": " << e.mensagem;
        EXPECT_NE(e.mensagem.find(c.noTexto), std::string::npos) << c.nome << ": " << e.mensagem;
    }
    // No case may produce a single request.
    EXPECT_EQ(srv.pedidos(), 0);
}

// Simulates a caller that read the UTF-8 lot file as if each byte were one character, and checks
// that the signed lot still goes out byte for byte. The second half repeats this for a cp1252
// file.
TEST_F(Transporte, BatchReadBackByteByByteStillGoesOut) {
    srv.trata([](const httplib::Request&, httplib::Response& res) {
        res.set_content(envelopeResposta("RecepcionarLoteRps", kRespostaLote), "text/xml");
    });
    std::string texto = linhaWebIss(300);
    // The replacement is also 14 bytes, so the line keeps its length.
    texto.replace(2390, 14, "JOS\xC9 CONCEI\xC7\xC3O");  // cp1252 text of the taker
    int codigo = 0;
    std::string m1, m2, lote;
    criaUtil(cfg)->GeraXmlWebISS(texto, "17", "empresa", "3126109", codigo, m1, m2, lote);
    ASSERT_EQ(codigo, 5800) << m2;
    ASSERT_NE(lote.find("JOS\xC3\x89"), std::string::npos);
    // each byte of the UTF-8 file as the character of the same code
    std::string lido;
    // Each byte from 0x80 up becomes the two-byte UTF-8 form of the code point with that value,
    // e.g. 0xC3 becomes 0xC3 0x83 (0xC0|3, 0x80|3). ASCII bytes pass unchanged.
    for (unsigned char b : lote) {
        if (b < 0x80) {
            lido.push_back(static_cast<char>(b));
        } else {
            lido.push_back(static_cast<char>(0xC0 | (b >> 6)));
            lido.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    Envio e = envia(lido);
    EXPECT_EQ(e.codigo, 5000) << e.mensagem;
    // The server must receive the generated lot, not the doubly encoded text.
    EXPECT_EQ(mensagemDoPedido(srv.ultimoCorpo()), lote);

    // a cp1252 file read the same way: its 0x80-0x9F bytes arrive as
    // U+0080-U+009F (the left quotation mark is written as the byte 0x91)
    texto.replace(2390, 3, "\x91" "A" "\x92");
    criaUtil(cfg)->GeraXmlWebISS(texto, "17", "empresa", "3126109", codigo, m1, m2, lote);
    ASSERT_EQ(codigo, 5800) << m2;
    std::string cp1252Lido = lote;
    // The first occurrence of each quotation mark's UTF-8 form in the lot is swapped for the UTF-8
    // of U+0091 or U+0092, which is what a byte-per-character reader of the cp1252 bytes would
    // pass.
    for (auto [de, para] : {std::pair<std::string, std::string>{"\xE2\x80\x98", "\xC2\x91"},
                            {"\xE2\x80\x99", "\xC2\x92"}}) {
        auto pos = cp1252Lido.find(de);
        ASSERT_NE(pos, std::string::npos);
        cp1252Lido.replace(pos, de.size(), para);
    }
    // The appended CRLF checks that a trailing line break does not stop the send.
    Envio e2 = envia(cp1252Lido + "\r\n");
    EXPECT_EQ(e2.codigo, 5000) << e2.mensagem;
    EXPECT_EQ(mensagemDoPedido(srv.ultimoCorpo()), lote);
}

// After checking the outputs from the reply, the sent request is checked with the xmlsec1 tool,
// which trusts only empresa.pem and takes the Id attribute of InfPedidoCancelamento as the
// reference target.
TEST_F(Transporte, CancellationRequestIsSignedSoThatXmlsec1VerifiesIt) {
    srv.trata([](const httplib::Request&, httplib::Response& res) {
        res.set_content(envelopeResposta("CancelarNfse",
                                         "<CancelarNfseResposta xmlns=\"http://www.abrasf.org.br/nfse\">"
                                         "<RetCancelamento><NfseCancelamento><Confirmacao><Pedido>"
                                         "<InfPedidoCancelamento><IdentificacaoNfse><Numero>88</Numero>"
                                         "</IdentificacaoNfse></InfPedidoCancelamento></Pedido>"
                                         "<DataHora>2024-05-11T09:00:00</DataHora></Confirmacao>"
                                         "</NfseCancelamento></RetCancelamento></CancelarNfseResposta>"),
                        "text/xml");
    });
    int codigo = 0;
    std::string xml, mensagem, dataHora, situacao, erros, resposta;
    criaUtil(cfg)->CancelaNFSe("3126109", "empresa", 1, "1.0", xml, codigo, mensagem, "11222333000181", "12345", "88",
                               "", "2", "2 - Serviço não prestado", dataHora, situacao, erros, "", "", "", resposta);
    ASSERT_EQ(codigo, 5000) << mensagem;
    EXPECT_EQ(situacao, "S");
    EXPECT_EQ(dataHora, "2024-05-11T09:00:00");
    EXPECT_EQ(mensagem, "");
    std::string enviado = mensagemDoPedido(srv.ultimoCorpo());
    EXPECT_EQ(enviado, xml);
    gravaArquivo(pasta.caminho() / "cancelamento.xml", enviado);
    std::string saida;
    EXPECT_EQ(roda("xmlsec1 --verify --trusted-pem " + (pasta.caminho() / "empresa.pem").string() +
                       " --id-attr:Id http://www.abrasf.org.br/nfse:InfPedidoCancelamento " +
                       (pasta.caminho() / "cancelamento.xml").string(),
                   &saida),
              0)
        << saida;
    EXPECT_NE(enviado.find("<CodigoCancelamento>2</CodigoCancelamento>"), std::string::npos);
}

TEST_F(Transporte, EachReplyFaultEndsInItsCode) {
    // The 64 KiB limit makes the 200 KiB body of 'grande demais' exceed it, and the 300 ms timeout
    // makes the held 'lento' handler end in 5006 well before the 10 s bound of segura().
    cfg.transporte.limiteResposta = 64 * 1024;
    cfg.transporte.timeoutTotalMs = 300;
    struct Caso {
        const char* nome;
        ServidorTeste::Tratador tratador;
        int codigo;
    };
    auto responde = [](int status, std::string corpo) {
        return [status, corpo](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(corpo, "text/xml");
        };
    };
    const std::string fault =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>s:Server"
        "</faultcode><faultstring>banco fora do ar</faultstring></s:Fault></s:Body></s:Envelope>";
    // Several faults share a code. A plain 500 and a SOAP Fault both give 5008, and every body or
    // result that is not acceptable XML, including one with a DOCTYPE, gives 5101.
    std::vector<Caso> casos = {
        {"HTTP 500", responde(500, "erro"), 5008},
        {"falha SOAP", responde(500, fault), 5008},
        {"HTTP 503", responde(503, "ocupado"), 5010},
        {"HTTP 404", responde(404, "não há"), 5003},
        {"HTTP 405", responde(405, ""), 5004},
        {"corpo vazio", responde(200, ""), 5018},
        {"não é XML", responde(200, "<html><body>Manutenção"), 5101},
        {"sem envelope", responde(200, "<resposta/>"), 5104},
        {"resultado vazio", responde(200, envelopeResposta("ConsultarLoteRps", "")), 5105},
        {"resultado não XML", responde(200, envelopeResposta("ConsultarLoteRps", "Lote em processamento")), 5101},
        {"com DOCTYPE", responde(200, "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>"), 5101},
        {"grande demais", responde(200, std::string(200 * 1024, 'x')), 5007},
        {"lento", [this](const httplib::Request&, httplib::Response&) { srv.segura(); }, 5006},
    };
    // Each case swaps the handler on the same server. The handler held by 'lento' stays blocked
    // until the 10 s bound of segura() or until the server's destructor calls libera().
    for (const auto& c : casos) {
        srv.trata(c.tratador);
        Consulta r = consultaLote();
        EXPECT_EQ(r.codigo, c.codigo) << c.nome << ": " << r.mensagem;
        EXPECT_FALSE(r.mensagem.empty()) << c.nome;
        EXPECT_TRUE(r.resposta.empty()) << c.nome;
    }
    // Outside the table, the SOAP faultstring must also reach the message, not only the code.
    srv.trata(responde(500, fault));
    EXPECT_NE(consultaLote().mensagem.find("banco fora do ar"), std::string::npos);
}

// Destroying a second server first leaves a loopback port that was just listening and now has no
// listener, so the connection is refused.
TEST_F(Transporte, ServerDownEndsInItsCode) {
    int porta = 0;
    {
        ServidorTeste outro;
        porta = outro.porta();
    }  // closed: nothing listens there any more
    const std::string url = "http://127.0.0.1:" + std::to_string(porta) + "/webiss";
    enderecos(url);
    Consulta r = consultaLote();
    EXPECT_EQ(r.codigo, 5013);
    // In the operator's language, with the address tried.
    EXPECT_NE(r.mensagem.find("Falha na comunicação com " + url + ": não foi possível conectar ao servidor"),
              std::string::npos)
        << r.mensagem;
}

// Checks textoFalhaTransporte on its own. The same libcurl timeout code gets a connect text or a
// reply text depending on conectou. A code without its own phrase names its number, e.g.
// CURLE_UNSUPPORTED_PROTOCOL, which is 1.
TEST(TextoTransporte, CadaFalhaComumTemSeuTextoEmPortugues) {
    struct Caso {
        CURLcode codigo;
        bool conectou;
        const char* texto;
    };
    const Caso casos[] = {
        {CURLE_COULDNT_RESOLVE_HOST, false, "endereço do servidor não foi encontrado (DNS)"},
        {CURLE_COULDNT_CONNECT, false, "não foi possível conectar ao servidor"},
        {CURLE_OPERATION_TIMEDOUT, false, "tempo esgotado ao tentar conectar"},
        {CURLE_OPERATION_TIMEDOUT, true, "tempo esgotado esperando a resposta"},
        {CURLE_PEER_FAILED_VERIFICATION, true, "certificado do servidor não é confiável"},
        {CURLE_SSL_CONNECT_ERROR, true, "conexão segura (TLS)"},
        {CURLE_GOT_NOTHING, true, "encerrou a conexão sem enviar resposta"},
        {CURLE_RECV_ERROR, true, "caiu enquanto a resposta do servidor era recebida"},
        {CURLE_SEND_ERROR, true, "caiu enquanto os dados eram enviados"},
        {CURLE_SSL_CACERT_BADFILE, false, "RIVAZAZA_CA_BUNDLE"},
        {CURLE_UNSUPPORTED_PROTOCOL, false, "código 1 da biblioteca de transporte"},
    };
    for (const auto& c : casos) {
        const std::string t = textoFalhaTransporte(c.codigo, c.conectou);
        EXPECT_NE(t.find(c.texto), std::string::npos) << c.codigo << ": " << t;
        for (const char* ingles : {"Couldn't", "Could not", "timed out", "Failure", "failed", "error"})
            EXPECT_EQ(t.find(ingles), std::string::npos) << t;  // not the library's English
    }
}

// Every case must fail before the server is contacted. The two endpoint-file errors at the end
// replace cfg.arquivosEndpoints outright.
TEST_F(Transporte, ParametersAreCheckedBeforeAnythingIsSent) {
    // 'vencido' is made with the -400 and -30 arguments for the expired case, and 'trocado' gets a
    // password file that differs from the password it was made with.
    geraCertificado(pasta.caminho(), "vencido", "segredo", -400, -30);
    gravaSenha(pasta.caminho(), "vencido", "segredo");
    geraCertificado(pasta.caminho(), "trocado", "certa");
    gravaSenha(pasta.caminho(), "trocado", "errada");
    gravaArquivo(pasta.caminho() / "outro.ini",
                 "[3104205]\npadrao = WEBISS\nproducao = http://www1.example.com/ws\n");
    cfg.arquivosEndpoints.push_back(pasta.caminho() / "outro.ini");
    struct Caso {
        const char* nome;
        std::string municipio;
        int ambiente;
        std::string cnpj, cert;
        int codigo;
    };
    // 3126108 differs from the configured 3126109 only in its last digit. 3550308 passes the code
    // checks but is in no endpoints file, so it gets 5602.
    std::vector<Caso> casos = {
        {"ambiente", "3126109", 3, "11222333000181", "empresa", 5201},
        {"município vazio", "", 1, "11222333000181", "empresa", 5601},
        {"UF inexistente", "9926109", 1, "11222333000181", "empresa", 5603},
        {"dígito do município", "3126108", 1, "11222333000181", "empresa", 5604},
        {"município sem serviço", "3550308", 1, "11222333000181", "empresa", 5602},
        {"CNPJ vazio", "3126109", 1, "", "empresa", 5605},
        {"CNPJ curto", "3126109", 1, "1122233300018", "empresa", 5606},
        {"CNPJ com dígito errado", "3126109", 1, "11222333000182", "empresa", 5606},
        {"sem homologação", "3126109", 2, "11222333000181", "empresa", 5203},
        {"http fora do loopback", "3104205", 1, "11222333000181", "empresa", 5205},
        {"certificado vencido", "3126109", 1, "11222333000181", "vencido", 5001},
        {"certificado ausente", "3126109", 1, "11222333000181", "nenhum", 5001},
        {"senha errada", "3126109", 1, "11222333000181", "trocado", 5016},
    };
    for (const auto& c : casos) {
        Consulta r = consultaLote(c.municipio, c.ambiente, c.cnpj, c.cert);
        EXPECT_EQ(r.codigo, c.codigo) << c.nome << ": " << r.mensagem;
        EXPECT_FALSE(r.mensagem.empty()) << c.nome;
    }
    // the queries by RPS report the CNPJ and the environment with their own codes
    struct CasoRps {
        const char* nome;
        int ambiente;
        std::string cnpj;
        int codigo;
        std::string mensagem;
    };
    // ConsultaNFSePorRpsV2 reports these checks with its own codes and exact messages, and the
    // length message shows the length given, e.g. [3] for '123'.
    for (const auto& c : std::vector<CasoRps>{
             {"ambiente", 0, "11222333000181", 7006, "O tipo de ambiente informado é inválido."},
             {"CNPJ vazio", 1, "", 7001, "O CNPJ não foi informado."},
             {"CNPJ de 3", 1, "123", 7002, "O CNPJ informado tem tamanho diferente de 14 [3]."},
         }) {
        int codigo = 0;
        std::string xml, mensagem, n, v, d, erros, resposta;
        criaUtil(cfg)->ConsultaNFSePorRpsV2("3126109", "empresa", c.ambiente, "2.0", xml, codigo, mensagem, c.cnpj,
                                            "12345", "10", "24", "1", n, v, d, erros, "", "", "", resposta);
        EXPECT_EQ(codigo, c.codigo) << c.nome;
        EXPECT_EQ(mensagem, c.mensagem) << c.nome;
    }
    EXPECT_EQ(srv.pedidos(), 0);

    // In the endpoint test below, a missing file among others is skipped. Here, a list whose only
    // file is missing ends in 5204, and a key before any section ends in 5202.
    cfg.arquivosEndpoints = {pasta.caminho() / "naoexiste.ini"};
    EXPECT_EQ(consultaLote().codigo, 5204);
    gravaArquivo(pasta.caminho() / "ruim.ini", "padrao = WEBISS\n");
    cfg.arquivosEndpoints = {pasta.caminho() / "ruim.ini"};
    EXPECT_EQ(consultaLote().codigo, 5202);
}

TEST_F(Transporte, HttpsVerifiesTheServerAndPresentsTheClientCertificate) {
    geraCertificado(pasta.caminho(), "servidor", "x", -1, 30, "127.0.0.1", true);
    ServidorTeste https((pasta.caminho() / "servidor.pem").string(), (pasta.caminho() / "servidor.key").string(),
                        (pasta.caminho() / "empresa.pem").string());
    https.trata([](const httplib::Request&, httplib::Response& res) {
        res.set_content(envelopeResposta("ConsultarLoteRps",
                                         "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse\">"
                                         "<ListaNfse/></ConsultarLoteRpsResposta>"),
                        "text/xml");
    });
    enderecos("https://127.0.0.1:" + std::to_string(https.porta()) + "/webiss");
    // a server the installation does not trust
    Consulta recusado = consultaLote();
    EXPECT_EQ(recusado.codigo, 5002);
    EXPECT_NE(recusado.mensagem.find("certificado do servidor não é confiável"), std::string::npos)
        << recusado.mensagem;
    // trusted through the extra chain setting; the server demands our certificate
    cfg.transporte.cadeiaExtra = (pasta.caminho() / "servidor.pem").string();
    Consulta ok = consultaLote();
    EXPECT_EQ(ok.codigo, 5000) << ok.mensagem;
    // Only the second call reaches the handler, because the refused one stops at server
    // verification.
    EXPECT_EQ(https.pedidos(), 1);
}

}  // namespace
}  // namespace rivazaza::component

namespace rivazaza::component {
namespace {

// Files load in order, and later ones override key by key. b.ini changes only producao of 3126109,
// so homologacao and padrao still come from a.ini, and the missing file in the middle is skipped
// without failing.
TEST(Enderecos, InstallationFilesOverrideTheShippedOneKeyByKey) {
    teste::PastaTemporaria p;
    teste::gravaArquivo(p.caminho() / "a.ini",
                        "; shipped\n[3126109]\nnome = Formiga/MG\npadrao = WEBISS\nproducao = https://a.example/ws\n"
                        "homologacao = https://a.example/h\n[3170206]\npadrao = DSF\nsiafi = 5403\n");
    teste::gravaArquivo(p.caminho() / "b.ini", "[3126109]\nproducao = http://127.0.0.1:9/ws\n");
    Endpoints ep;
    int codigo = 0;
    std::string mensagem;
    ASSERT_TRUE(ep.carrega({p.caminho() / "a.ini", p.caminho() / "naoexiste.ini", p.caminho() / "b.ini"}, codigo,
                           mensagem));
    auto m = ep.municipio("3126109");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->urlProducao, "http://127.0.0.1:9/ws");
    EXPECT_EQ(m->urlHomologacao, "https://a.example/h");
    EXPECT_EQ(m->padrao, Padrao::WebIss);
    EXPECT_EQ(ep.municipio("3170206")->siafi, "5403");
    EXPECT_FALSE(ep.municipio("4115200"));

    ::setenv("RIVAZAZA_ENDPOINTS", (p.caminho() / "b.ini").c_str(), 1);
    auto arquivos = arquivosEndpoints(p.caminho() / "a.ini");
    ::unsetenv("RIVAZAZA_ENDPOINTS");
    EXPECT_EQ(arquivos.front(), p.caminho() / "a.ini");
    EXPECT_EQ(arquivos.back(), p.caminho() / "b.ini");
}

// Loads only the shipped data file. Each of the four municipalities must have a valid code, a
// production address that verificaUrl accepts, and an https scheme.
TEST(Enderecos, ShippedFileServesTheFourMunicipalitiesOverHttps) {
    Endpoints ep;
    int codigo = 0;
    std::string mensagem;
    ASSERT_TRUE(ep.carrega({std::string(RIVAZAZA_SOURCE_DIR) + "/data/endpoints.ini"}, codigo, mensagem)) << mensagem;
    for (const char* c : {"3170206", "3126109", "3104205", "4115200"}) {
        auto m = ep.municipio(c);
        ASSERT_TRUE(m) << c;
        EXPECT_EQ(verificaMunicipio(c), 0) << c;
        EXPECT_EQ(verificaUrl(m->urlProducao), "") << c;
        EXPECT_EQ(m->urlProducao.rfind("https://", 0), 0u) << c;
    }
    EXPECT_EQ(ep.municipio("3170206")->padrao, Padrao::Dsf);
    EXPECT_EQ(ep.municipio("4115200")->padrao, Padrao::Isse);
}

}  // namespace
}  // namespace rivazaza::component
