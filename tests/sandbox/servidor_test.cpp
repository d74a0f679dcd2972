// The sandbox as a server: faults on demand, bad input, state across
// restarts, portal pages, HTTPS, the program itself and a bounded load test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "apoio.h"

namespace rivazaza::sandbox::teste {
namespace {

// Each test gets a fresh Sandbox, temporary directory and certificate, plus helpers that sign,
// send and issue webiss batches, so no state carries over between tests.
class ServidorTest : public ::testing::Test {
 protected:
  Sandbox sb;
  DirTemp tmp;
  // Members initialise in declaration order, so tmp must stay declared before cert, which is built
  // in tmp.p; reordering them would hand Certificado a path that is not yet constructed.
  Certificado cert{tmp.p};
  // Signs a message with the fixture's certificate through assinaXmlsec, using the fixture's
  // temporary directory as the directory argument.
  std::string assina(const std::string& m) { return assinaXmlsec(m, cert, tmp.p); }

  // Sends one signed RPS in a webiss batch and returns the protocol; a missing protocol is only an
  // EXPECT failure, so the caller goes on with an empty string.
  std::string envia(const std::string& numero, const std::string& lote = "1") {
    Resposta r = sb.chama("webiss", "RecepcionarLoteRps", assina(loteWebiss(lote, {rpsWebiss(numero)})));
    EXPECT_FALSE(r.em("Protocolo").empty()) << r.corpo;
    return r.em("Protocolo");
  }
  // Sends a batch and has it processed; returns (number, code) of its NFS-e.
  std::pair<std::string, std::string> emite(const std::string& numero) {
    // Zero status queries is set first, so the query by RPS that follows right after envia already
    // finds the NFS-e.
    EXPECT_EQ(sb.controle("{\"status_queries\": 0}"), 200);
    envia(numero);
    // Both strings come back empty if the query finds no NFS-e for that RPS.
    Resposta r = sb.chama("webiss", "ConsultarNfsePorRps", porRpsWebiss(numero));
    return {r.em("CompNfse/Nfse/InfNfse/Numero"), r.em("CompNfse/Nfse/InfNfse/CodigoVerificacao")};
  }
};

// Each fault is armed for one request, checked on that request, then shown not to touch the next
// one.
TEST_F(ServidorTest, FalhasSobDemanda) {
  const std::string consulta = consultaWebiss("ConsultarSituacaoLoteRpsEnvio", "1");
  auto cli = sb.cliente();
  auto post = [&](httplib::Client& c) {
    return c.Post("/webiss/NfseServices.svc", envelope("webiss", "ConsultarSituacaoLoteRps", consulta),
                  "text/xml");
  };
  // One fault case: the fault name sent to the control API, the HTTP status expected, and whether
  // the body must be empty.
  struct Caso {
    const char* falha;
    int status;  // 0 = no answer
    // True only for "empty", where the server answers 200 with nothing in the body.
    bool corpoVazio;
  };
  // "empty" and "not_xml" keep status 200 and only spoil the body; "drop" gives no usable answer
  // at all.
  for (const Caso& c : {Caso{"http500", 500, false}, Caso{"http503", 503, false}, Caso{"empty", 200, true},
                        Caso{"not_xml", 200, false}, Caso{"drop", 0, false}}) {
    // fault_times 1 limits the fault to the next request only.
    ASSERT_EQ(sb.controle(std::string("{\"fault\":\"") + c.falha + "\",\"fault_times\":1}"), 200);
    auto r = post(*cli);
    if (c.status == 0) {
      // For "drop", either no response or anything short of a 200 with a body passes; only a
      // normal-looking answer fails.
      EXPECT_FALSE(r && r->status == 200 && !r->body.empty()) << c.falha;
    } else {
      ASSERT_TRUE(r) << c.falha;
      EXPECT_EQ(r->status, c.status) << c.falha;
      EXPECT_EQ(r->body.empty(), c.corpoVazio) << c.falha;
      std::string erro;
      if (!r->body.empty()) {
        // Any non-empty body a fault produces must be rejected by parseSeguro, so a client cannot
        // take it for a real reply.
        EXPECT_FALSE(parseSeguro(r->body, erro)) << c.falha;
      }
    }
    // one request only: the next one is answered normally
    auto depois = sb.chama("webiss", "ConsultarSituacaoLoteRps", consulta);
    // On a fresh sandbox this query for batch "1" normally returns the single code E86, so seeing
    // E86 shows the fault was used up.
    EXPECT_EQ(depois.codigos(), std::vector<std::string>{"E86"}) << c.falha;
  }

  // a delay past the client's time-out
  ASSERT_EQ(sb.controle("{\"fault\":\"delay\",\"delay_ms\":1500,\"fault_times\":1}"), 200);
  // A second client with a 300 ms read timeout, well under the 1500 ms delay, so its request times
  // out and Post yields no result.
  auto impaciente = sb.cliente();
  impaciente->set_read_timeout(0, 300000);
  EXPECT_FALSE(post(*impaciente));
  // The delay had fault_times 1, so the next call is answered at once.
  EXPECT_EQ(sb.chama("webiss", "ConsultarSituacaoLoteRps", consulta).codigos(), std::vector<std::string>{"E86"});

  // a fault limited to one operation leaves the others alone, until reset
  ASSERT_EQ(sb.controle("{\"fault\":\"http503\",\"fault_operation\":\"ConsultarLoteRps\"}"), 200);
  // Without fault_times the fault stays armed; fault_operation limits it to ConsultarLoteRps, so
  // this other operation still gets 200.
  EXPECT_EQ(sb.chama("webiss", "ConsultarSituacaoLoteRps", consulta).status, 200);
  EXPECT_EQ(sb.chama("webiss", "ConsultarLoteRps", consultaWebiss("ConsultarLoteRpsEnvio", "1")).status, 503);
  // A second 503 in a row shows the fault is not one-shot.
  EXPECT_EQ(sb.chama("webiss", "ConsultarLoteRps", consultaWebiss("ConsultarLoteRpsEnvio", "1")).status, 503);
  // The reset endpoint clears the fault and reports it as "none" in its JSON body.
  auto reset = cli->Post("/_sandbox/reset", "", "application/json");
  ASSERT_TRUE(reset);
  EXPECT_NE(reset->body.find("\"fault\":\"none\""), std::string::npos);
  EXPECT_EQ(sb.chama("webiss", "ConsultarLoteRps", consultaWebiss("ConsultarLoteRpsEnvio", "1")).status, 200);
}

// Posts a service request over a bare socket and returns every byte that
// comes back before the server closes (10-second limit).
std::string bytesDaResposta(int porta, const std::string& servico, const std::string& op,
                            const std::string& msg) {
  // Built the same way as the sandbox's SOAP calls, but sent by hand so that a reply of zero bytes
  // can be told apart.
  const std::string corpo = envelope(servico, op, msg);
  // Content-Length gives the exact body size, and Connection: close makes the server close after
  // its reply, which ends the read loop below.
  const std::string pedido = "POST " + caminhoServico(servico) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: " + soapAction(servico, op) +
                             "\r\nConnection: close\r\nContent-Length: " + std::to_string(corpo.size()) +
                             "\r\n\r\n" + corpo;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // SO_RCVTIMEO makes recv fail after 10 s instead of blocking forever if the server neither
  // answers nor closes.
  timeval limite{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string recebido;
  // If connect fails or the request is not sent in full, nothing is read and the result is empty,
  // just like a reply of no bytes.
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(s, pedido.data(), pedido.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(pedido.size())) {
    char b[4096];
    ssize_t n;
    while ((n = recv(s, b, sizeof b, 0)) > 0) recebido.append(b, static_cast<size_t>(n));
    // A negative recv means the timeout ran out; the marker makes the result non-empty, so a
    // stalled server is not mistaken for one that closed with no reply.
    if (n < 0) recebido += "<tempo esgotado>";
  }
  close(s);
  return recebido;
}

// "Accept then drop": the operation takes full effect (the batch is stored
// and processed, the cancellation recorded), yet not one byte of a reply
// comes back.
TEST_F(ServidorTest, AceitaEDerrubaAResposta) {
  // Per-model data: service, send operation, signed batch, query-by-RPS operation and message,
  // path to the NFS-e number in the reply, and the code a repeated send must get.
  struct Caso {
    std::string servico, envio, lote, consulta, porRps, numero, duplicado;
  };
  // One case per model, each with its own RPS number (61, 62, 63) so the batches do not collide.
  const std::vector<Caso> casos = {
      {"webiss", "RecepcionarLoteRps", assina(loteWebiss("1", {rpsWebiss("61")})), "ConsultarNfsePorRps",
       porRpsWebiss("61"), "CompNfse/Nfse/InfNfse/Numero", "E10"},
      {"isse", "EnviarLoteRps", assina(loteIsse("1", {rpsIsse("62")})), "ConsultarNfseRps", porRpsIsse("62"),
       "CompNfse/Nfse/InfNfse/Numero", "E10"},
      {"dsf", "enviar", assina(loteDsf({rpsDsf("63")})), "consultarNFSeRps", porRpsDsf("63"),
       "NotasConsultadas/Nota/NumeroNota", "010"},
  };
  // Zero status queries lets each batch be processed right after it is received, so the query
  // after the lost reply already finds the NFS-e.
  ASSERT_EQ(sb.controle("{\"status_queries\": 0}"), 200);
  int lotes = 0;
  for (const auto& c : casos) {
    // The fault is armed once and only for this model's send operation.
    ASSERT_EQ(sb.controle("{\"fault\":\"accept_then_drop\",\"fault_times\":1,\"fault_operation\":\"" +
                          c.envio + "\"}"),
              200);
    // another operation is not touched by the fault
    EXPECT_EQ(sb.chama(c.servico, c.consulta, c.porRps).status, 200) << c.servico;
    // The raw socket read must come back empty: the connection closes without one byte of HTTP
    // reply.
    EXPECT_EQ(bytesDaResposta(sb.servidor().port(), c.servico, c.envio, c.lote), "") << c.servico;
    // Counts the batches the server should have stored despite the dropped replies; checked
    // against the state endpoint below.
    ++lotes;
    // Sending the same batch again gets the model's duplicate code, which shows the first,
    // unanswered send was stored.
    Resposta de_novo = sb.chama(c.servico, c.envio, c.lote);
    EXPECT_EQ(de_novo.codigos(), std::vector<std::string>{c.duplicado}) << c.servico << ": " << de_novo.xml;
    Resposta q = sb.chama(c.servico, c.consulta, c.porRps);
    // A non-empty NFS-e number shows the lost batch was also processed.
    EXPECT_FALSE(q.em(c.numero).empty()) << c.servico << ": " << q.xml;
  }
  auto cli = sb.cliente();
  auto estado = cli->Get("/_sandbox");
  ASSERT_TRUE(estado);
  // Each one-shot fault was used up by its send, so none is left armed.
  EXPECT_NE(estado->body.find("\"fault\":\"none\""), std::string::npos) << estado->body;
  // Three dropped sends, three batches stored: the batch count equals lotes.
  EXPECT_NE(estado->body.find("\"batches\":" + std::to_string(lotes)), std::string::npos) << estado->body;

  // any operation: a cancellation is recorded though its reply is lost
  const std::string nfse = sb.chama("webiss", "ConsultarNfsePorRps", porRpsWebiss("61")).em(casos[0].numero);
  // An empty fault_operation arms the fault for whatever request comes next, here a cancellation.
  ASSERT_EQ(sb.controle("{\"fault\":\"accept_then_drop\",\"fault_times\":1,\"fault_operation\":\"\"}"), 200);
  const std::string pedido = assina(cancelaWebiss(nfse));
  auto perdida = cli->Post("/webiss/NfseServices.svc", {{"SOAPAction", soapAction("webiss", "CancelarNfse")}},
                           envelope("webiss", "CancelarNfse", pedido), "text/xml; charset=utf-8");
  // No response at all reaches the client for the cancellation.
  EXPECT_FALSE(perdida);
  // Repeating it gets E79, the same code the already-cancelled imported NFS-e 45 gets in the
  // import test, so the first cancellation was recorded.
  EXPECT_EQ(sb.chama("webiss", "CancelarNfse", pedido).codigos(), std::vector<std::string>{"E79"});
}

// NFS-e the company got from the real service are taken in and answer as if
// the sandbox had issued them; its own numbering goes on after them.
TEST_F(ServidorTest, ImportaNotasAutorizadas) {
  // Posts to the import endpoint and returns (status, body), or (0, "") when no response arrives.
  auto cli = sb.cliente();
  auto importa = [&](const std::string& json) {
    auto r = cli->Post("/_sandbox/importar", json, "application/json");
    return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string{});
  };
  // Two invoices: RPS 7 as NFS-e 41 with full details, and RPS 8 as NFS-e 45 already cancelled;
  // rps_number is a string in one and a number in the other, and only the isse form adds series A.
  auto notas = [](const std::string& servico, const std::string& im) {
    return "{\"service\":\"" + servico + "\",\"cnpj\":\"" + kCnpj + "\",\"municipal_registration\":\"" + im +
           "\",\"invoices\":[{\"rps_number\":\"7\"," + (servico == "isse" ? "\"rps_series\":\"A\"," : "") +
           "\"nfse_number\":41,\"verification_code\":\"ABCD-1234\",\"issued\":\"2026-03-02T10:20:30\","
           "\"amount\":150.5,\"iss_amount\":\"7.53\",\"description\":\"Suporte t\\u00e9cnico\","
           "\"taker_document\":\"" + kCnpj2 + "\",\"taker_name\":\"Tomador & Cia\",\"protocol\":\"20260000000777\"},"
           "{\"rps_number\":8,\"nfse_number\":45,\"verification_code\":\"EF01-2345\",\"issued\":\"2026-03-03\","
           "\"cancelled\":true}]}";
  };
  auto [status, corpo] = importa(notas("webiss", kIm));
  ASSERT_EQ(status, 200) << corpo;
  // Both invoices are taken and none skipped on the first import.
  EXPECT_EQ(corpo, "{\"imported\":2,\"skipped\":[]}");

  Resposta q = sb.chama("webiss", "ConsultarNfsePorRps", porRpsWebiss("7"));
  EXPECT_EQ(q.em("CompNfse/Nfse/InfNfse/Numero"), "41") << q.xml;
  EXPECT_EQ(q.em("CompNfse/Nfse/InfNfse/CodigoVerificacao"), "ABCD-1234");
  // The imported amount 150.5 comes back formatted with two decimals as 150.50.
  EXPECT_EQ(q.em("CompNfse/Nfse/InfNfse/Servico/Valores/ValorServicos"), "150.50");
  // An empty xmllint result means the reply validates against the WebISS schema for this response.
  EXPECT_EQ(xmllint(q.xml, kEsquemas / "WebISS" / "1.00" / "servico_consultar_nfse_rps_resposta.xsd", tmp.p), "");
  // The protocol given in the import finds the imported batch, with NFS-e 41 in its list.
  Resposta lote = sb.chama("webiss", "ConsultarLoteRps", consultaWebiss("ConsultarLoteRpsEnvio", "20260000000777"));
  EXPECT_EQ(lote.em("ListaNfse/CompNfse/Nfse/InfNfse/Numero"), "41") << lote.xml;
  // An imported, active NFS-e can be cancelled with no error codes.
  EXPECT_EQ(sb.chama("webiss", "CancelarNfse", assina(cancelaWebiss("41"))).codigos(), std::vector<std::string>{});
  // NFS-e 45 was imported as cancelled, so cancelling it gets E79.
  EXPECT_EQ(sb.chama("webiss", "CancelarNfse", assina(cancelaWebiss("45"))).codigos(),
            std::vector<std::string>{"E79"});
  // the sandbox's own next NFS-e comes after the highest imported one
  EXPECT_EQ(emite("9").first, "46");
  // an imported RPS is known: sending it is a duplicate, importing it again is skipped
  EXPECT_EQ(sb.chama("webiss", "RecepcionarLoteRps", assina(loteWebiss("3", {rpsWebiss("7")}))).codigos(),
            std::vector<std::string>{"E10"});
  // Re-importing the same invoices takes none of them in.
  auto [s2, de_novo] = importa(notas("webiss", kIm));
  EXPECT_EQ(s2, 200);
  EXPECT_NE(de_novo.find("\"imported\":0"), std::string::npos) << de_novo;

  // the other models answer their queries by RPS for imported NFS-e, valid
  // against their schemas
  ASSERT_EQ(importa(notas("isse", kIm)).first, 200);
  // The same invoices imported for isse answer the isse query by RPS with number 41.
  Resposta isse = sb.chama("isse", "ConsultarNfseRps", porRpsIsse("7"));
  EXPECT_EQ(isse.em("CompNfse/Nfse/InfNfse/Numero"), "41") << isse.xml;
  EXPECT_EQ(xmllint(isse.xml, kEsquemas / "ISSe" / "2.01" / "nfse.xsd", tmp.p), "");
  // The import names this model UDIGITAL with the kImDsf registration, while the SOAP calls below
  // go to the dsf service.
  ASSERT_EQ(importa(notas("UDIGITAL", kImDsf)).first, 200);
  Resposta dsf = sb.chama("dsf", "consultarNFSeRps", porRpsDsf("7"));
  EXPECT_EQ(dsf.em("NotasConsultadas/Nota/NumeroNota"), "41") << dsf.xml;
  EXPECT_EQ(dsf.em("NotasConsultadas/Nota/CodigoVerificacao"), "ABCD-1234");
  EXPECT_EQ(xmllint(dsf.xml, kEsquemas / "ISSDSF" / "1.00" / "RetornoConsultaNFSeRPS.xsd", tmp.p), "");
  // A DSF cancellation needs both the NFS-e number and its verification code; here it succeeds
  // with no codes.
  EXPECT_EQ(sb.chama("dsf", "cancelar", assina(cancelaDsf("41", "ABCD-1234"))).codigos(),
            std::vector<std::string>{});

  // Each payload must be refused with 400 and an error field: a non-object, an unknown service, a
  // CNPJ that differs from the good one only in its last digit, an invoice without nfse_number, a
  // non-date issued value, and an unknown invoice field.
  for (const char* ruim :
       {"[]", "{\"service\":\"nacional\",\"cnpj\":\"11222333000181\",\"municipal_registration\":\"1\",\"invoices\":[]}",
        "{\"service\":\"webiss\",\"cnpj\":\"11222333000180\",\"municipal_registration\":\"1\",\"invoices\":[]}",
        "{\"service\":\"webiss\",\"cnpj\":\"11222333000181\",\"municipal_registration\":\"1\",\"invoices\":"
        "[{\"rps_number\":\"1\",\"verification_code\":\"X\",\"issued\":\"2026-01-01\"}]}",
        "{\"service\":\"webiss\",\"cnpj\":\"11222333000181\",\"municipal_registration\":\"1\",\"invoices\":"
        "[{\"rps_number\":\"1\",\"nfse_number\":1,\"verification_code\":\"X\",\"issued\":\"ontem\"}]}",
        "{\"service\":\"webiss\",\"cnpj\":\"11222333000181\",\"municipal_registration\":\"1\",\"invoices\":"
        "[{\"rps_number\":\"1\",\"nfse_number\":1,\"verification_code\":\"X\",\"issued\":\"2026-01-01\","
        "\"numero\":1}]}"}) {
    auto [st, resp] = importa(ruim);
    EXPECT_EQ(st, 400) << ruim << " -> " << resp;
    EXPECT_NE(resp.find("\"error\":"), std::string::npos) << resp;
  }
}

// Malformed JSON, a non-object, an unknown fault name, a negative count, an unknown key and a
// wrongly typed value must all get 400.
TEST_F(ServidorTest, ControleRecusaPedidosInvalidos) {
  for (const char* json : {"{", "[1]", "{\"fault\":\"crash\"}", "{\"status_queries\":-1}",
                           "{\"desconhecida\":1}", "{\"stay_processing\":\"sim\"}"}) {
    EXPECT_EQ(sb.controle(json), 400) << json;
  }
  auto cli = sb.cliente();
  auto r = cli->Get("/_sandbox");
  ASSERT_TRUE(r);
  // None of the refused requests changed the state: status_queries still shows 1, the value a
  // fresh sandbox reports.
  EXPECT_NE(r->body.find("\"status_queries\":1"), std::string::npos) << r->body;
}

TEST_F(ServidorTest, EntradaRuimRecebeErroEOServidorContinua) {
  auto cli = sb.cliente();
  const std::string caminho = "/webiss/NfseServices.svc";
  // Posts a body with an optional SOAPAction, expects a 500 SOAP fault, and returns the body for
  // further checks (empty if no response).
  auto falha = [&](const std::string& corpo, const std::string& acao = {}) {
    httplib::Headers h;
    if (!acao.empty()) h.emplace("SOAPAction", acao);
    auto r = cli->Post(caminho.c_str(), h, corpo, "text/xml");
    EXPECT_TRUE(r);
    if (!r) return std::string{};
    EXPECT_EQ(r->status, 500) << corpo.substr(0, 80);
    EXPECT_NE(r->body.find("<faultcode>"), std::string::npos);
    return r->body;
  };
  const std::string consulta = consultaWebiss("ConsultarSituacaoLoteRpsEnvio", "1");
  // Text that is not XML at all.
  falha("isto não é XML");
  // A DOCTYPE declaring entities, where b expands to three copies of a, must be refused before the
  // body is read.
  falha("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>&b;"
        "</soap:Body></soap:Envelope>");
  // The SOAP 1.2 envelope namespace with an empty body is a fault here too.
  falha("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body/></soap:Envelope>");
  // An operation the service does not have.
  falha(envelope("webiss", "Inexistente", consulta));
  // A SOAPAction naming CancelarNfse while the body holds ConsultarSituacaoLoteRps; the mismatch
  // is a fault.
  falha(envelope("webiss", "ConsultarSituacaoLoteRps", consulta), "\"http://tempuri.org/INfseServices/CancelarNfse\"");
  // the message as literal elements instead of escaped text
  std::string literal = envelope("webiss", "ConsultarSituacaoLoteRps", "x");
  // Swaps the 12-character "<msg>x</msg>" for the query as raw XML starting at "<Consultar", so
  // the XML prologue is dropped.
  literal.replace(literal.find("<msg>x</msg>"), 12, "<msg>" + consulta.substr(consulta.find("<Consultar")) + "</msg>");
  // The fault text for unescaped content contains the word "escapado".
  EXPECT_NE(falha(literal).find("escapado"), std::string::npos);

  // a message with a DOCTYPE inside a good envelope: the service's own error
  Resposta dtd = sb.chama("webiss", "ConsultarSituacaoLoteRps",
                          "<!DOCTYPE ConsultarSituacaoLoteRpsEnvio SYSTEM \"http://127.0.0.1:1/x.dtd\">" +
                              consulta.substr(consulta.find("<Consultar")));
  // A DOCTYPE inside an escaped message is not a SOAP fault: the envelope is answered with 200 and
  // the service code E160.
  EXPECT_EQ(dtd.status, 200);
  EXPECT_EQ(dtd.codigos(), std::vector<std::string>{"E160"});
  // A truncated message also gets E160.
  Resposta quebrada = sb.chama("webiss", "ConsultarLoteRps", "<ConsultarLoteRpsEnvio");
  EXPECT_EQ(quebrada.codigos(), std::vector<std::string>{"E160"});
  // A ConsultarSituacaoLoteRpsEnvio message sent to ConsultarLoteRps is also refused with E160.
  Resposta trocada = sb.chama("webiss", "ConsultarLoteRps", consulta);
  EXPECT_EQ(trocada.codigos(), std::vector<std::string>{"E160"});

  auto soap12 = cli->Post(caminho.c_str(), envelope("webiss", "ConsultarSituacaoLoteRps", consulta),
                         "application/soap+xml; charset=utf-8");
  ASSERT_TRUE(soap12);
  // A SOAP 1.2 content type on the SOAP 1.1 path is refused with 415.
  EXPECT_EQ(soap12->status, 415);
  auto grande = cli->Post(caminho.c_str(), std::string(5 * 1024 * 1024, 'x'), "text/xml");
  ASSERT_TRUE(grande);
  // A 5 MiB body is refused with 413.
  EXPECT_EQ(grande->status, 413);
  auto nada = cli->Get("/nao/existe.asmx");
  ASSERT_TRUE(nada);
  EXPECT_EQ(nada->status, 404);
  // still serving
  EXPECT_EQ(sb.chama("webiss", "ConsultarSituacaoLoteRps", consulta).codigos(), std::vector<std::string>{"E86"});
}

// The sandbox restarts between steps, and batches, NFS-e numbering and cancellations must all
// persist.
TEST_F(ServidorTest, EstadoSobreviveAoReinicio) {
  ASSERT_EQ(sb.controle("{\"status_queries\": 0}"), 200);
  const std::string prot = envia("11");
  sb.reinicia();
  Resposta s = sb.chama("webiss", "ConsultarSituacaoLoteRps", consultaWebiss("ConsultarSituacaoLoteRpsEnvio", prot));
  // With zero status queries the batch is already in situation 4 after the restart.
  EXPECT_EQ(s.em("Situacao"), "4") << s.xml;
  const std::string nfse = sb.chama("webiss", "ConsultarNfsePorRps", porRpsWebiss("11")).em("CompNfse/Nfse/InfNfse/Numero");
  // The first NFS-e of a fresh state is number 1.
  EXPECT_EQ(nfse, "1");
  // the RPS stays known, the numbering goes on, a cancellation stays
  sb.reinicia();
  // RPS 11 stays known after a restart, so sending it in a new batch is a duplicate (E10).
  EXPECT_EQ(sb.chama("webiss", "RecepcionarLoteRps", assina(loteWebiss("2", {rpsWebiss("11")}))).codigos(),
            std::vector<std::string>{"E10"});
  EXPECT_EQ(sb.chama("webiss", "CancelarNfse", assina(cancelaWebiss(nfse))).codigos(), std::vector<std::string>{});
  sb.reinicia();
  // The cancellation made before this restart is still there, so a second one gets E79.
  EXPECT_EQ(sb.chama("webiss", "CancelarNfse", assina(cancelaWebiss(nfse))).codigos(),
            std::vector<std::string>{"E79"});
  ASSERT_EQ(sb.controle("{\"status_queries\": 0}"), 200);
  envia("12", "3");
  // The numbering goes on from the stored state: the next NFS-e is 2, not 1 again.
  EXPECT_EQ(sb.chama("webiss", "ConsultarNfsePorRps", porRpsWebiss("12")).em("CompNfse/Nfse/InfNfse/Numero"), "2");
}

// A state directory of the earlier layout (RPS unique table-wide) is
// carried over: its data stay, and an RPS of its batch processed with
// errors may be sent again.
TEST(ServidorEstadoAnterior, TabelaDeRpsAntigaEMigrada) {
  DirTemp tmp;
  const fs::path dir = tmp.p / "estado";
  fs::create_directories(dir);
  {
    sqlite3* db = nullptr;
    // The old-layout database is written where the sandbox expects its state before the Sandbox
    // opens that directory.
    ASSERT_EQ(sqlite3_open((dir / "sandbox.db").string().c_str(), &db), SQLITE_OK);
    // Old layout: the rps table is unique on (servico, cnpj, numero, serie, tipo) across every
    // batch; the one batch stored holds RPS 71 with error E180.
    const char* sql =
        "CREATE TABLE lote(id INTEGER PRIMARY KEY, servico TEXT NOT NULL, protocolo TEXT NOT NULL, "
        "numero_lote TEXT, cnpj TEXT, inscricao TEXT, razao TEXT, recebido TEXT, consultas INTEGER, "
        "necessarias INTEGER, com_erros INTEGER, situacao INTEGER, quantidade INTEGER, "
        "UNIQUE(servico, protocolo));"
        "CREATE TABLE rps(id INTEGER PRIMARY KEY, servico TEXT NOT NULL, cnpj TEXT NOT NULL, inscricao TEXT, "
        "numero TEXT NOT NULL, serie TEXT NOT NULL, tipo TEXT NOT NULL, lote INTEGER NOT NULL, xml TEXT, "
        "data_emissao TEXT, nfse INTEGER DEFAULT 0, codigo TEXT DEFAULT '', emitida TEXT DEFAULT '', "
        "cancelamento TEXT DEFAULT '', cancelada_em TEXT DEFAULT '', codigo_cancelamento TEXT DEFAULT '', "
        "erro_codigo TEXT DEFAULT '', erro_mensagem TEXT DEFAULT '', UNIQUE(servico, cnpj, numero, serie, tipo));"
        "CREATE INDEX rps_lote ON rps(lote);"
        "INSERT INTO lote VALUES(1, 'webiss', '20260000000001', '1', '11222333000181', '12345', '', "
        "'2026-01-01T10:00:00', 1, 0, 1, 3, 1);"
        "INSERT INTO rps(servico, cnpj, inscricao, numero, serie, tipo, lote, xml, erro_codigo, erro_mensagem) "
        "VALUES('webiss', '11222333000181', '12345', '71', '1', '1', 1, '<Rps/>', 'E180', 'Erro antigo.');";
    // sqlite3_exec runs the whole semicolon-separated script; any failing statement stops it and
    // fails the test with SQLite's message.
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // Opening the sandbox on this directory carries the old tables over.
  Sandbox sb(dir);
  Certificado cert(tmp.p);
  Resposta antigo = sb.chama("webiss", "ConsultarLoteRps", consultaWebiss("ConsultarLoteRpsEnvio", "20260000000001"));
  // The old batch still answers with its stored error E180.
  EXPECT_EQ(antigo.codigos(), std::vector<std::string>{"E180"}) << antigo.xml;
  Resposta novo = sb.chama("webiss", "RecepcionarLoteRps", assinaXmlsec(loteWebiss("2", {rpsWebiss("71")}), cert, tmp.p));
  EXPECT_FALSE(novo.em("Protocolo").empty()) << novo.xml;
  // Resending RPS 71 is accepted and gets a new protocol, where the old uniqueness rule would have
  // refused it.
  EXPECT_NE(novo.em("Protocolo"), "20260000000001");
}

TEST_F(ServidorTest, PaginasDoPortal) {
  // Issues RPS 21 so the portal pages have a real number and code to verify.
  auto [numero, codigo] = emite("21");
  ASSERT_EQ(numero, "1");
  auto cli = sb.cliente();
  auto inicio = cli->Get("/formigamg/?Login=ANONIMO&idRec=NFSe&tipo=");
  ASSERT_TRUE(inicio);
  EXPECT_EQ(inicio->status, 200);
  // The verification form must offer every field and both buttons the posts below use.
  auto form = cli->Get("/arcosmg/FormVerificarNFE.aspx?Login=ANONIMO&idRec=verificarnfse&tipo=");
  ASSERT_TRUE(form);
  for (const char* campo : {"edNumDocReceitaPrestador", "edNumeroNota", "edCodigoVerificacao", "btnVerificar",
                            "btnImprimir"}) {
    EXPECT_NE(form->body.find(std::string("name=\"") + campo + "\""), std::string::npos) << campo;
  }
  httplib::Params p{{"edNumDocReceitaPrestador", kCnpj}, {"edNumeroNota", numero},
                    {"edCodigoVerificacao", codigo}, {"btnVerificar", "Verificar"}};
  auto verifica = cli->Post("/formigamg/FormVerificarNFE.aspx?Login=ANONIMO&idRec=verificarnfse&tipo=", p);
  ASSERT_TRUE(verifica);
  // Posting the right CNPJ, number and code with the verify button reports the NFS-e as valid.
  EXPECT_NE(verifica->body.find("NFS-e válida"), std::string::npos);
  // The same fields with the print button instead bring up the printed NFS-e.
  p.erase("btnVerificar");
  p.emplace("btnImprimir", "Imprimir");
  auto imprime = cli->Post("/formigamg/FormVerificarNFE.aspx?Login=ANONIMO&idRec=verificarnfse&tipo=", p);
  ASSERT_TRUE(imprime);
  // Text the printed page must show for this issued NFS-e.
  EXPECT_NE(imprime->body.find("Manutencao de sistemas"), std::string::npos);
  EXPECT_NE(imprime->body.find("Tomador de Teste Ltda"), std::string::npos);
  httplib::Params errado{{"edNumDocReceitaPrestador", kCnpj}, {"edNumeroNota", numero},
                         {"edCodigoVerificacao", "0000-0000"}, {"btnImprimir", "Imprimir"}};
  // A wrong verification code is refused; this post also leaves out the query string.
  auto nega = cli->Post("/formigamg/FormVerificarNFE.aspx", errado);
  ASSERT_TRUE(nega);
  EXPECT_NE(nega->body.find("Nenhuma NFS-e confere"), std::string::npos);

  // the ISS.e print view: code after "codval= ", hyphens removed
  std::string semHifen = codigo;
  // Erase-remove drops every hyphen from the verification code.
  semHifen.erase(std::remove(semHifen.begin(), semHifen.end(), '-'), semHifen.end());
  // The path starts with a double slash and codval carries a URL-encoded space before the code.
  auto isse = cli->Get("//print/nfse/?numnfe=" + numero + "&cnpj=" + kCnpj + "&codval=%20" + semHifen);
  ASSERT_TRUE(isse);
  EXPECT_NE(isse->body.find("NFS-e válida"), std::string::npos) << isse->body;

  // the UDigital / DSF training verification page
  for (const std::string base : {"/nfse", "/NotaFiscal"}) {
    // Both bases serve the same start page and verification form.
    auto ini = cli->Get(base + "/index.php?codCidIni=5403");
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->status, 200);
    auto ver = cli->Get(base + "/verificarAutenticidade.php?temPrestador=Tg==");
    ASSERT_TRUE(ver);
    for (const char* campo : {"rPrest", "rNumNota", "rInsMun", "rCodigoVerificacao"}) {
      EXPECT_NE(ver->body.find(std::string("name=\"") + campo + "\""), std::string::npos) << campo;
    }
    // The provider document, NFS-e number, municipal registration and verification code together
    // identify the NFS-e.
    httplib::Params d{{"rPrest", kCnpj}, {"rNumNota", numero}, {"rInsMun", kIm}, {"rCodigoVerificacao", codigo}};
    auto ok = cli->Post(base + "/verificarAutenticidade.php?temPrestador=Tg==", d);
    ASSERT_TRUE(ok);
    EXPECT_NE(ok->body.find("NFS-e válida"), std::string::npos);
  }
}

TEST(ServidorTls, HttpsComCertificadoDoCliente) {
  DirTemp tmp;
  // The server's certificate and key; the client's pair is made separately in its own
  // subdirectory.
  Certificado servidor(tmp.p);
  fs::create_directories(tmp.p / "cliente");
  Certificado cliente(tmp.p / "cliente");
  Options o;
  o.dir = tmp.p / "estado";
  o.schemas = kEsquemas;
  o.tlsCert = servidor.cert;
  o.tlsKey = servidor.chave;
  Server s(o);
  s.start();
  // With a certificate and key set, the base URL uses https.
  EXPECT_EQ(s.baseUrl(), "https://127.0.0.1:" + std::to_string(s.port()));
  // The server must answer both a client without a certificate and one presenting its own.
  for (bool comCertificado : {false, true}) {
    std::unique_ptr<httplib::SSLClient> c =
        comCertificado ? std::make_unique<httplib::SSLClient>("127.0.0.1", s.port(), cliente.cert, cliente.chave)
                       : std::make_unique<httplib::SSLClient>("127.0.0.1", s.port());
    // Server certificate checking is turned off so the client accepts the test certificate.
    c->enable_server_certificate_verification(false);
    c->set_read_timeout(10, 0);
    auto r = c->Get("/_sandbox");
    ASSERT_TRUE(r) << comCertificado;
    EXPECT_EQ(r->status, 200);
  }
  httplib::Client claro("127.0.0.1", s.port());
  claro.set_read_timeout(5, 0);
  auto r = claro.Get("/_sandbox");
  // Plain HTTP to the TLS port must not get a normal 200 answer.
  EXPECT_FALSE(r && r->status == 200);
  s.stop();

  // A key path that does not exist makes start throw, instead of the server running without TLS.
  o.tlsKey = (tmp.p / "nao-existe.pem").string();
  Server ruim(o);
  EXPECT_THROW(ruim.start(), std::runtime_error);
}

TEST(ServidorPrograma, ImprimeEnderecoEParaComSigterm) {
  DirTemp tmp;
  int tubo[2];
  ASSERT_EQ(pipe(tubo), 0);
  // The child becomes the sandbox program with its stdout on the pipe; the parent reads the
  // address it prints.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(tubo[1], STDOUT_FILENO);
    close(tubo[0]);
    const std::string prog = std::string(RIVAZAZA_BINARY_DIR) + "/src/sandbox/rivazaza-sandbox";
    const std::string dir = (tmp.p / "estado").string();
    const std::string esq = kEsquemas.string();
    // Port 0 leaves the port choice to the system; the program reports it in its first line.
    execl(prog.c_str(), prog.c_str(), "--dir", dir.c_str(), "--schemas", esq.c_str(), "--port", "0",
          static_cast<char*>(nullptr));
    // Reached only if execl fails, so the child never runs the rest of the test.
    _exit(127);
  }
  // Closing the write end in the parent lets fgets see end-of-file if the child dies without
  // printing.
  close(tubo[1]);
  FILE* f = fdopen(tubo[0], "r");
  char linha[256] = {0};
  ASSERT_NE(fgets(linha, sizeof linha, f), nullptr);
  std::string base = linha;
  ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
  int porta = std::stoi(base.substr(17));
  httplib::Client c("127.0.0.1", porta);
  c.set_read_timeout(10, 0);
  auto r = c.Get("/_sandbox");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // SIGTERM must end the program with exit status 0 and leave its database file on disk.
  kill(pid, SIGTERM);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  fclose(f);
  EXPECT_TRUE(fs::exists(tmp.p / "estado" / "sandbox.db"));
}

TEST(ServidorCarga, MilharesDePedidosSemErroNemLotePerdido) {
  Sandbox sb;
  // With one status query, each batch reports situation 2 on the first query and 4 on the second,
  // as checked below.
  ASSERT_EQ(sb.controle("{\"status_queries\": 1}"), 200);
  DirTemp tmp;
  Assinador assinador(tmp.p);
  // 4 threads times 100 batches makes 400 batches.
  constexpr int kThreads = 4, kLotes = 100;  // 5 requests per batch: 2000 requests
  std::atomic<int> erros{0};
  std::vector<std::set<std::string>> nfses(kThreads);
  std::vector<std::string> falhas(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes while the threads run.
    ts.emplace_back([&, t] {
      auto cli = sb.cliente(30);
      // Counts every failure in the shared atomic and keeps only the first message of this thread;
      // each thread writes only its own slot, so falhas needs no lock.
      auto falhou = [&](const std::string& o) {
        ++erros;
        if (falhas[static_cast<size_t>(t)].empty()) falhas[static_cast<size_t>(t)] = o;
      };
      for (int i = 0; i < kLotes; ++i) {
        // 10000 times (t+1) plus i gives thread 0 RPS 10000 to 10099 and thread 3 RPS 40000 to
        // 40099, so no two threads share an RPS; the same string is also the batch number.
        const std::string rps = std::to_string(10000 * (t + 1) + i);
        Resposta e = chama(*cli, "webiss", "RecepcionarLoteRps",
                           assinaInterno(loteWebiss(rps, {rpsWebiss(rps)}), assinador));
        const std::string prot = e.em("Protocolo");
        if (e.status != 200 || prot.empty()) {
          falhou(e.corpo);
          continue;
        }
        const std::string sit = consultaWebiss("ConsultarSituacaoLoteRpsEnvio", prot);
        if (chama(*cli, "webiss", "ConsultarSituacaoLoteRps", sit).em("Situacao") != "2") falhou("situação 1");
        if (chama(*cli, "webiss", "ConsultarSituacaoLoteRps", sit).em("Situacao") != "4") falhou("situação 2");
        Resposta l = chama(*cli, "webiss", "ConsultarLoteRps", consultaWebiss("ConsultarLoteRpsEnvio", prot));
        std::string n = l.em("ListaNfse/CompNfse/Nfse/InfNfse/Numero");
        if (n.empty()) falhou(l.corpo);
        Resposta q = chama(*cli, "webiss", "ConsultarNfsePorRps", porRpsWebiss(rps));
        // The query by RPS must return the same NFS-e number the batch query listed.
        if (q.em("CompNfse/Nfse/InfNfse/Numero") != n) falhou(q.corpo);
        nfses[static_cast<size_t>(t)].insert(n);
      }
    });
  }
  for (auto& th : ts) th.join();
  for (const auto& f : falhas) EXPECT_EQ(f, "");
  EXPECT_EQ(erros.load(), 0);
  std::set<std::string> todas;
  for (const auto& s : nfses) todas.insert(s.begin(), s.end());
  EXPECT_EQ(todas.size(), static_cast<size_t>(kThreads * kLotes));  // every NFS-e number distinct
  auto cli = sb.cliente();
  auto estado = cli->Get("/_sandbox");
  ASSERT_TRUE(estado);
  // The state endpoint must count all 400 batches, so none was lost under concurrent load.
  EXPECT_NE(estado->body.find("\"batches\":" + std::to_string(kThreads * kLotes)), std::string::npos);
}

}  // namespace
}  // namespace rivazaza::sandbox::teste
