// End to end against the municipal sandbox (rivazaza-sandbox): for each
// model, a batch converted, signed, sent, followed, queried by RPS and by
// number and period, and cancelled; and the sandbox's faults seen through
// the component's result codes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cstdio>

#include "component/componente.h"
#include "component/xml.h"
#include "linhas.h"

namespace rivazaza::component {
namespace {

using namespace teste;

// The sandbox and the component both read the schemas from the source tree's data folder.
const std::string kSchemas = std::string(RIVAZAZA_SOURCE_DIR) + "/data/schemas";
const std::string kCnpj = "11222333000181";

// The sandbox as a child process; its first line is the base address.
class Sandbox {
public:
    // Starts the sandbox binary with its state folder and schemas, with its standard output sent
    // into a pipe. It blocks until the first line arrives; that line, stripped of CR and LF, is
    // the base address that every endpoint and control call is built on.
    explicit Sandbox(const fs::path& dir) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        // The child runs only dup2, close, execl and _exit. If execl fails, _exit(127) closes the
        // pipe's write end, the parent's fgets meets end of file, and the constructor throws.
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execl(RIVAZAZA_SANDBOX, RIVAZAZA_SANDBOX, "--dir", dir.c_str(), "--schemas", kSchemas.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent's own write end is already closed, so a child that dies before printing gives
        // end of file here instead of a hang.
        saida_ = ::fdopen(fds[0], "r");
        char linha[256] = {0};
        if (!std::fgets(linha, sizeof linha, saida_)) throw std::runtime_error("o sandbox não iniciou");
        base_ = linha;
        while (!base_.empty() && (base_.back() == '\n' || base_.back() == '\r')) base_.pop_back();
    }
    // SIGTERM then waitpid, so the child is reaped before the pipe is closed and no sandbox
    // outlives its test.
    ~Sandbox() {
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        std::fclose(saida_);
    }
    const std::string& base() const { return base_; }

    // POST to the control API.
    void controle(const std::string& json, const std::string& caminho = "/_sandbox") {
        CURL* c = curl_easy_init();
        std::string url = base_ + caminho;
        curl_slist* cab = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, cab);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, json.c_str());
        // The body is discarded, but the callback returns the full t * n; returning less would
        // make curl end the transfer as a write error.
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t t, std::size_t n, void*) { return t * n; });
        CURLcode r = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // Headers and handle are freed before the ASSERTs, which return from controle early on
        // failure.
        curl_slist_free_all(cab);
        curl_easy_cleanup(c);
        ASSERT_EQ(r, CURLE_OK);
        // A failed control call records a test failure but returns only from controle, so the test
        // body continues.
        ASSERT_EQ(status, 200) << url << " " << json;
    }

private:
    pid_t pid_ = -1;
    FILE* saida_ = nullptr;
    std::string base_;
};

class ContraSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("RIVAZAZA_CERT_SENHA");
        // With RIVAZAZA_CERT_SENHA removed from the environment above, the certificate password is
        // the one gravaSenha writes into the certificate folder.
        fs::create_directories(pasta.caminho() / "certs");
        geraCertificado(pasta.caminho() / "certs", "empresa", "segredo");
        gravaSenha(pasta.caminho() / "certs", "empresa", "segredo");
        // The sandbox must be running before endpoints.ini is written, since every address in that
        // file starts with its base.
        sb = std::make_unique<Sandbox>(pasta.caminho() / "estado");
        const std::string& b = sb->base();
        // Each of the three municipalities gets its model and the same sandbox path for production
        // and homologation. The DSF one also carries siafi 5403, the code its cancellation passes.
        gravaArquivo(pasta.caminho() / "endpoints.ini",
                     "[3126109]\npadrao = WEBISS\nproducao = " + b + "/webiss/NfseServices.svc\nhomologacao = " + b +
                         "/webiss/NfseServices.svc\n"
                         "[4115200]\npadrao = ISSE\nproducao = " + b + "/isse/v2.01\nhomologacao = " + b +
                         "/isse/v2.01\n"
                         "[3170206]\npadrao = DSF\nsiafi = 5403\nproducao = " + b +
                         "/dsf/WsNFe2/LoteRps.jws\nhomologacao = " + b + "/dsf/WsNFe2/LoteRps.jws\n");
        cfg.dirSchemas = kSchemas;
        cfg.dirCertificados = pasta.caminho() / "certs";
        cfg.arquivosEndpoints = {pasta.caminho() / "endpoints.ini"};
        cfg.transporte.timeoutTotalMs = 20000;
        // criaUtil takes the finished configuration, so it comes last.
        util = criaUtil(cfg);
    }

    // Frame outputs of one call.
    struct Chamada {
        std::string xml, mensagem, resposta;
        int codigo = 0;
    };

    // Gives the local date as YYYY-MM-DD; the period query uses it as both start and end to find
    // the note issued during the run.
    static std::string hoje() {
        std::time_t t = std::time(nullptr);
        char b[16];
        std::strftime(b, sizeof b, "%Y-%m-%d", std::localtime(&t));
        return b;
    }

    PastaTemporaria pasta;
    std::unique_ptr<Sandbox> sb;
    Configuracao cfg;
    std::unique_ptr<nfse::NFSe_Util_Interface> util;
};

TEST_F(ContraSandbox, WebIssBatchFromSendingToCancellation) {
    const std::string mun = "3126109";
    int codigo = 0;
    std::string m1, m2, lote;
    util->GeraXmlWebISS(linhaWebIss(501) + "\r\n" + linhaWebIss(502) + "\r\n", "31", "empresa", mun, codigo, m1, m2,
                        lote);
    // Generation must return 5800 with the lot XML in lote; otherwise m2 holds the reason.
    ASSERT_EQ(codigo, 5800) << m2;

    Chamada env;
    env.xml = lote;
    std::string numeroLote, data, protocolo, erros;
    util->EnviaLoteRps(mun, "empresa", 2, "1.0", env.xml, env.codigo, env.mensagem, kCnpj, numeroLote, data,
                       protocolo, erros, "", "", "", env.resposta);
    ASSERT_EQ(env.codigo, 5000) << env.mensagem;
    ASSERT_EQ(erros, "") << erros;
    ASSERT_FALSE(protocolo.empty());
    // The lot number echoes the "31" given at generation.
    EXPECT_EQ(numeroLote, "31");

    // not processed at the first status query, processed at the next
    std::vector<std::string> situacoes;
    for (int i = 0; i < 2; ++i) {
        Chamada c;
        std::string situacao, nl;
        util->ConsultaSituacaoLote(mun, "empresa", 2, "1.0", c.xml, c.codigo, c.mensagem, kCnpj, "12345", protocolo,
                                   situacao, nl, erros, "", "", "", c.resposta);
        ASSERT_EQ(c.codigo, 5000) << c.mensagem;
        situacoes.push_back(situacao);
    }
    EXPECT_EQ(situacoes, (std::vector<std::string>{"2", "4"}));

    Chamada lote1;
    util->ConsultaLoteRps(mun, "empresa", 2, "1.0", lote1.xml, lote1.codigo, lote1.mensagem, kCnpj, "12345",
                          protocolo, erros, "", "", "", lote1.resposta);
    ASSERT_EQ(lote1.codigo, 5000);
    EXPECT_EQ(lote1.mensagem, "");
    // the shape the program reads: first child / CompNfse and its siblings
    std::string erro;
    // The response is parsed the way the program reads it: the root's first child must be
    // ListaNfse, holding one CompNfse per RPS sent.
    Documento r = parseXml(lote1.resposta, erro);
    ASSERT_TRUE(r) << erro;
    xmlNode* lista = primeiroFilho(xmlDocGetRootElement(r.get()));
    ASSERT_EQ(nomeLocal(lista), "ListaNfse");
    auto comps = buscaTodos(lista, "CompNfse");
    ASSERT_EQ(comps.size(), 2u);
    // The number of the first note drives the period query and the cancellations below.
    std::string numeroNfse = textoDe(busca(comps[0], "InfNfse"), "Numero");
    ASSERT_FALSE(numeroNfse.empty());

    Chamada porRps;
    util->ConsultaNFSePorRps(mun, "empresa", 2, "1.0", porRps.xml, porRps.codigo, porRps.mensagem, kCnpj, "12345",
                             "501", "24", "1", erros, "", "", "", porRps.resposta);
    ASSERT_EQ(porRps.codigo, 5000) << porRps.mensagem;
    // A found RPS comes back with an empty message and the CompNfse in the response.
    EXPECT_EQ(porRps.mensagem, "");
    EXPECT_NE(porRps.resposta.find("CompNfse"), std::string::npos);

    Chamada periodo;
    util->ConsultaNFSePeriodo(mun, "empresa", 2, "1.0", periodo.xml, periodo.codigo, periodo.mensagem, kCnpj, "12345",
                              numeroNfse, hoje(), hoje(), "", "", "", "", "", "", "", erros, "", "", "",
                              periodo.resposta);
    ASSERT_EQ(periodo.codigo, 5000) << periodo.mensagem;
    EXPECT_NE(periodo.resposta.find("CompNfse"), std::string::npos) << periodo.resposta;

    // The same note is cancelled twice: both answers keep code 5000, and only the second carries a
    // message.
    for (int vez = 0; vez < 2; ++vez) {
        Chamada canc;
        std::string dataHora, situacao;
        util->CancelaNFSe(mun, "empresa", 2, "1.0", canc.xml, canc.codigo, canc.mensagem, kCnpj, "12345", numeroNfse,
                          "", "1", "1 - Erro na Emissão", dataHora, situacao, erros, "", "", "", canc.resposta);
        ASSERT_EQ(canc.codigo, 5000) << canc.mensagem;
        if (vez == 0) {
            EXPECT_EQ(canc.mensagem, "");
            EXPECT_EQ(situacao, "S");
            EXPECT_FALSE(dataHora.empty());
        } else {
            // the program recognises "E79 |" as already cancelled
            EXPECT_EQ(canc.mensagem.rfind("E79 |", 0), 0u) << canc.mensagem;
        }
    }
}

TEST_F(ContraSandbox, IsseBatchFromSendingToCancellation) {
    const std::string mun = "4115200";
    int codigo = 0;
    std::string m1, m2, lote;
    util->GeraXmlISSe("S", linhaIsse(601) + "\r\n", "41", "empresa", mun, codigo, m1, m2, lote);
    ASSERT_EQ(codigo, 5800) << m2;

    Chamada env;
    env.xml = lote;
    std::string numeroLote, data, protocolo, situacao, qtd, erros, alertas, nfse, verif;
    util->EnviaLoteRpsV2(mun, "empresa", 2, "2.0", env.xml, env.codigo, env.mensagem, kCnpj, numeroLote, data,
                         protocolo, situacao, qtd, erros, alertas, nfse, verif, "", "", "", env.resposta);
    ASSERT_EQ(env.codigo, 5000) << env.mensagem;
    ASSERT_EQ(erros, "");
    ASSERT_FALSE(protocolo.empty());

    std::string numeroNfse, codigoVerificacao, dataEmissao;
    Chamada porRps;
    // Queries up to three times and stops once numeroNfse is filled, as the note may not exist at
    // the first query after sending.
    for (int i = 0; i < 3 && numeroNfse.empty(); ++i) {
        util->ConsultaNFSePorRpsV2(mun, "empresa", 2, "2.0", porRps.xml, porRps.codigo, porRps.mensagem, kCnpj,
                                   "12345", "601", "24", "1", numeroNfse, codigoVerificacao, dataEmissao, erros, "",
                                   "", "", porRps.resposta);
        ASSERT_EQ(porRps.codigo, 5000) << porRps.mensagem;
    }
    ASSERT_FALSE(numeroNfse.empty()) << porRps.resposta;
    EXPECT_FALSE(codigoVerificacao.empty());
    // the shape the program reads: first child / Nfse / InfNfse / ... / IdentificacaoRps / Numero
    std::string erro;
    Documento r = parseXml(porRps.resposta, erro);
    ASSERT_TRUE(r);
    xmlNode* inf = filho(filho(primeiroFilho(xmlDocGetRootElement(r.get())), "Nfse"), "InfNfse");
    ASSERT_NE(inf, nullptr);
    // The RPS number read back through that path must be the 601 that was sent.
    EXPECT_EQ(textoDe(busca(inf, "IdentificacaoRps"), "Numero"), "601");

    Chamada lote1;
    util->ConsultaLoteRps(mun, "empresa", 2, "2.0", lote1.xml, lote1.codigo, lote1.mensagem, kCnpj, "12345",
                          protocolo, erros, "", "", "", lote1.resposta);
    EXPECT_EQ(lote1.codigo, 5000) << lote1.mensagem;
    // Once the note exists, the lot query must show Situacao 4.
    EXPECT_NE(lote1.resposta.find("<Situacao>4</Situacao>"), std::string::npos) << lote1.resposta;

    Chamada canc;
    std::string dataHora, sit, numCanc, verCanc;
    // CancelaNFSeV2 takes the cancellation code "4", where the WebISS and DSF cancellations pass
    // "1".
    util->CancelaNFSeV2(mun, "empresa", 2, "2.0", canc.xml, canc.codigo, canc.mensagem, kCnpj, "12345", numeroNfse,
                        "", "4", dataHora, sit, erros, numCanc, verCanc, "", "", "", canc.resposta);
    ASSERT_EQ(canc.codigo, 5000) << canc.mensagem;
    EXPECT_EQ(canc.mensagem, "");
    EXPECT_EQ(sit, "S");
}

TEST_F(ContraSandbox, DsfBatchFromSendingToCancellation) {
    const std::string mun = "3170206";
    int codigo = 0;
    std::string m1, m2, lote;
    util->GeraXmlUdigital(registroDsfR(701) + "\r\n" + registroDsfI("RECAPAGEM 1000X20", 2, 25000, 50000) + "\r\n",
                          "51", kCnpj, "EMPRESA TESTE LTDA", "empresa", mun, codigo, m1, m2, lote);
    ASSERT_EQ(codigo, 5800) << m2;

    Chamada env;
    env.xml = lote;
    std::string numeroLote, data, protocolo, erros;
    // DSF sends use 1 in the third argument, and DSF queries name the registration 1234567 written
    // in the R record rather than 12345.
    util->EnviaLoteRps(mun, "empresa", 1, "1.0", env.xml, env.codigo, env.mensagem, kCnpj, numeroLote, data,
                       protocolo, erros, "", "", "", env.resposta);
    ASSERT_EQ(env.codigo, 5000) << env.mensagem;
    ASSERT_EQ(erros, "") << env.resposta;
    // For DSF, the returned lot number, not the protocol, is what the lot query names.
    ASSERT_FALSE(numeroLote.empty());

    Chamada consulta;
    // Polls up to three times until the answer holds a ConsultaNFSe element. The last answer is
    // parsed either way, and the ASSERT_NE below shows it if none came.
    for (int i = 0; i < 3; ++i) {
        util->ConsultaLoteRps(mun, "empresa", 1, "1.0", consulta.xml, consulta.codigo, consulta.mensagem, kCnpj,
                              "1234567", numeroLote, erros, "", "", "", consulta.resposta);
        ASSERT_EQ(consulta.codigo, 5000) << consulta.mensagem;
        if (consulta.resposta.find("ConsultaNFSe") != std::string::npos) break;
    }
    std::string erro;
    Documento r = parseXml(consulta.resposta, erro);
    ASSERT_TRUE(r);
    xmlNode* nota = busca(xmlDocGetRootElement(r.get()), "ConsultaNFSe");
    ASSERT_NE(nota, nullptr) << consulta.resposta;
    std::string numeroNfse = textoDe(nota, "NumeroNFe");
    // The note found must be the one for RPS 701.
    EXPECT_EQ(textoDe(nota, "NumeroRPS"), "701");

    Chamada porRps;
    util->ConsultaNFSePorRps(mun, "empresa", 1, "1.0", porRps.xml, porRps.codigo, porRps.mensagem, kCnpj, "1234567",
                             "701", "NF", "1", erros, "", "", "", porRps.resposta);
    EXPECT_EQ(porRps.codigo, 5000) << porRps.mensagem;
    EXPECT_EQ(porRps.mensagem, "") << porRps.resposta;

    Chamada canc;
    std::string dataHora, situacao;
    // 5403 is the siafi code of endpoints.ini and the value at position 697 of the R record.
    util->CancelaNFSe(mun, "empresa", 1, "1.0", canc.xml, canc.codigo, canc.mensagem, kCnpj, "1234567", numeroNfse,
                      "5403", "1", "Erro na emissão", dataHora, situacao, erros, "", "", "", canc.resposta);
    ASSERT_EQ(canc.codigo, 5000) << canc.mensagem;
    EXPECT_EQ(canc.mensagem, "") << canc.resposta;
    EXPECT_EQ(situacao, "S");
}

// Each case arms one fault in the sandbox, makes one lot query and checks the code that the fault
// maps to.
TEST_F(ContraSandbox, FaultsOfTheSandboxReachTheProgramAsResultCodes) {
    // a batch of our own, so that the queries name a protocol the sandbox knows
    int codigo = 0;
    std::string m1, m2, xml, numeroLote, data, protocolo, erros0, mensagem, resposta;
    util->GeraXmlWebISS(linhaWebIss(801) + "\r\n", "61", "empresa", "3126109", codigo, m1, m2, xml);
    ASSERT_EQ(codigo, 5800) << m2;
    util->EnviaLoteRps("3126109", "empresa", 1, "1.0", xml, codigo, mensagem, kCnpj, numeroLote, data, protocolo,
                       erros0, "", "", "", resposta);
    ASSERT_EQ(codigo, 5000) << mensagem;
    struct Caso {
        const char* falha;
        int codigo;
        std::string mensagem;  // start of the message when the code is 5000
    };
    // Each case names the fault, the expected code and, for code 5000, the start of the message;
    // msg203 still arrives as an answer whose message starts with "203 |".
    for (const auto& c : std::vector<Caso>{{"http503", 5010, ""},
                                           {"not_xml", 5101, ""},
                                           {"empty", 5018, ""},
                                           {"drop", 5013, ""},
                                           {"msg203", 5000, "203 |"}}) {
        // fault_times 1 limits the fault to one request, the query that follows.
        sb->controle(std::string("{\"fault\":\"") + c.falha + "\",\"fault_times\":1}");
        Chamada ch;
        std::string erros;
        util->ConsultaLoteRps("3126109", "empresa", 1, "1.0", ch.xml, ch.codigo, ch.mensagem, kCnpj, "12345",
                              protocolo, erros, "", "", "", ch.resposta);
        EXPECT_EQ(ch.codigo, c.codigo) << c.falha << ": " << ch.mensagem;
        if (c.codigo == 5000) {
            EXPECT_EQ(ch.mensagem.rfind(c.mensagem, 0), 0u) << c.falha << ": " << ch.mensagem;
        }
        // A reset after every case keeps a fault that was not consumed, such as one the query
        // never reached, from spilling into the next case.
        sb->controle("{}", "/_sandbox/reset");
    }
}

}  // namespace
}  // namespace rivazaza::component
