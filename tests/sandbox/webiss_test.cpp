// WebISS (ABRASF 1.00): a batch from reception to cancellation, and the
// refusals a municipality makes, with requests signed by the xmlsec1 tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "apoio.h"

namespace rivazaza::sandbox::teste {
namespace {

// Directory of the WebISS 1.00 XSDs; every xmllint call in this file validates a request or a
// reply against a schema here, and an empty xmllint output counts as valid.
const fs::path kWebiss = kEsquemas / "WebISS" / "1.00";

// Each test gets its own fixture; tmp is declared before cert because members are initialized in
// declaration order and the certificate is created in tmp.p.
class WebissTest : public ::testing::Test {
 protected:
  Sandbox sb;
  DirTemp tmp;
  Certificado cert{tmp.p};

  // Signs with the xmlsec1-based helper, using the fixture's certificate and putting its working
  // files in tmp.p.
  std::string assina(const std::string& m) { return assinaXmlsec(m, cert, tmp.p); }

  // Builds one RPS per number, wraps them in batch `lote`, signs the batch, checks it against the
  // request schema and sends it to RecepcionarLoteRps. It uses EXPECT rather than ASSERT, so a
  // refused batch still returns, with an empty protocol; callers that depend on the protocol check
  // for that.
  std::string envia(const std::vector<std::string>& numeros, const std::string& lote = "1") {
    std::vector<std::string> rps;
    for (const auto& n : numeros) rps.push_back(rpsWebiss(n));
    std::string msg = assina(loteWebiss(lote, rps));
    // Validating before sending means a later refusal points at the sandbox and not at a malformed
    // request.
    EXPECT_EQ(xmllint(msg, kWebiss / "servico_enviar_lote_rps_envio.xsd", tmp.p), "");
    Resposta r = sb.chama("webiss", "RecepcionarLoteRps", msg);
    EXPECT_EQ(r.status, 200);
    // No return codes means the batch was accepted; the reply XML is printed when this fails.
    EXPECT_EQ(r.codigos(), std::vector<std::string>{}) << r.xml;
    return r.em("Protocolo");
  }
};

TEST_F(WebissTest, LoteRecebidoProcessadoConsultadoECancelado) {
  std::string prot = envia({"101", "102"});
  ASSERT_FALSE(prot.empty());

  // first status query: not processed; the next: processed
  const std::string situacao = consultaWebiss("ConsultarSituacaoLoteRpsEnvio", prot);
  // The same status query is sent twice on purpose, because the answer changes with each query.
  // NumeroLote echoes the default batch number "1" used by envia.
  Resposta s1 = sb.chama("webiss", "ConsultarSituacaoLoteRps", situacao);
  EXPECT_EQ(s1.em("Situacao"), "2");
  EXPECT_EQ(s1.em("NumeroLote"), "1");
  Resposta s2 = sb.chama("webiss", "ConsultarSituacaoLoteRps", situacao);
  EXPECT_EQ(s2.em("Situacao"), "4");
  EXPECT_EQ(xmllint(s2.xml, kWebiss / "servico_consultar_situacao_lote_rps_resposta.xsd", tmp.p), "");

  Resposta lote = sb.chama("webiss", "ConsultarLoteRps", consultaWebiss("ConsultarLoteRpsEnvio", prot));
  ASSERT_EQ(lote.status, 200);
  EXPECT_EQ(xmllint(lote.xml, kWebiss / "servico_consultar_lote_rps_resposta.xsd", tmp.p), "");
  // the reading of the reply: first child / CompNfse, then its siblings
  std::vector<xmlNode*> comps = filhos(primeiroFilho(lote.raiz()), "CompNfse");
  // One CompNfse per RPS, in sending order: the first carries RPS 101 and NFS-e number 1, and the
  // second carries number 2.
  ASSERT_EQ(comps.size(), 2u);
  xmlNode* inf = caminho(comps[0], "Nfse/InfNfse");
  EXPECT_EQ(textoEm(inf, "IdentificacaoRps/Numero"), "101");
  const std::string numero = textoEm(inf, "Numero");
  const std::string codigo = textoEm(inf, "CodigoVerificacao");
  EXPECT_EQ(numero, "1");
  EXPECT_EQ(textoEm(caminho(comps[1], "Nfse/InfNfse"), "Numero"), "2");
  EXPECT_EQ(codigo.size(), 9u);
  // 19 characters is the length of a date-time such as 2026-03-05T10:30:00, with no fraction and
  // no zone.
  EXPECT_EQ(textoEm(inf, "DataEmissao").size(), 19u);
  // the NFS-e is signed by the municipality: the xmlsec1 tool verifies it
  std::string out;
  // xmlsec1 reads from disk, so the reply is written to a file first.
  fs::path arq = tmp.p / "lote-resposta.xml";
  { std::ofstream(arq) << lote.xml; }
  // --id-attr:Id InfNfse declares the Id attribute of InfNfse as an ID so that the signature's
  // reference resolves; --insecure skips checking the certificate chain. Exit code 0 means
  // verified, and the tool's output is printed otherwise.
  EXPECT_EQ(roda("xmlsec1 --verify --insecure --id-attr:Id InfNfse '" + arq.string() + "'", &out), 0) << out;

  Resposta porRps = sb.chama("webiss", "ConsultarNfsePorRps", porRpsWebiss("102"));
  EXPECT_EQ(xmllint(porRps.xml, kWebiss / "servico_consultar_nfse_rps_resposta.xsd", tmp.p), "");
  EXPECT_EQ(porRps.em("CompNfse/Nfse/InfNfse/Numero"), "2");
  EXPECT_EQ(porRps.em("CompNfse/Nfse/InfNfse/IdentificacaoRps/Serie"), "1");
  // Before any cancellation, the reply has no NfseCancelamento.
  EXPECT_EQ(caminho(porRps.raiz(), "CompNfse/NfseCancelamento"), nullptr);

  // Cancels NFS-e number 1 with a signed request; the reply must echo that number inside
  // Confirmacao/Pedido.
  Resposta canc = sb.chama("webiss", "CancelarNfse", assina(cancelaWebiss(numero)));
  EXPECT_EQ(xmllint(canc.xml, kWebiss / "servico_cancelar_nfse_resposta.xsd", tmp.p), "");
  EXPECT_EQ(canc.em("RetCancelamento/NfseCancelamento/Confirmacao/Pedido/InfPedidoCancelamento/"
                    "IdentificacaoNfse/Numero"),
            numero);
  EXPECT_FALSE(canc.em("RetCancelamento/NfseCancelamento/Confirmacao/DataHora").empty());
  // both signatures hold: the provider's request, kept as sent, and ours
  fs::path arqCanc = tmp.p / "cancelamento-resposta.xml";
  { std::ofstream(arqCanc) << canc.xml; }
  // The XPath picks the k-th Signature anywhere in the document, and local-name() makes the match
  // independent of namespace prefixes; both Id-bearing elements are declared so that either
  // reference can resolve.
  for (int k : {1, 2}) {
    EXPECT_EQ(roda("xmlsec1 --verify --insecure --id-attr:Id InfPedidoCancelamento --id-attr:Id Confirmacao "
                   "--node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(k) + "]\" '" +
                   arqCanc.string() + "'", &out), 0)
        << k << ": " << out;
  }

  // A second cancellation of the same NFS-e is refused with E79 and this exact message text.
  Resposta deNovo = sb.chama("webiss", "CancelarNfse", assina(cancelaWebiss(numero)));
  EXPECT_EQ(deNovo.codigos(), std::vector<std::string>{"E79"});
  EXPECT_EQ(deNovo.em("ListaMensagemRetorno/MensagemRetorno/Mensagem"), "Essa NFS-e já está cancelada.");

  // queries now carry the cancellation
  Resposta depois = sb.chama("webiss", "ConsultarNfsePorRps", porRpsWebiss("101"));
  // RPS 101 became NFS-e 1, the one cancelled above, so its query now includes the cancellation
  // with its DataHora.
  EXPECT_NE(caminho(depois.raiz(), "CompNfse/NfseCancelamento/Confirmacao/DataHora"), nullptr);
  EXPECT_EQ(xmllint(depois.xml, kWebiss / "servico_consultar_nfse_rps_resposta.xsd", tmp.p), "");
  // The period from 2000 to 2100 surely contains the emission date, so only the provider CNPJ and
  // the NFS-e number select: exactly one CompNfse.
  Resposta periodo = sb.chama(
      "webiss", "ConsultarNfse",
      "<ConsultarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse\"><Prestador><Cnpj>" + kCnpj +
          "</Cnpj></Prestador><NumeroNfse>" + numero + "</NumeroNfse><PeriodoEmissao><DataInicial>"
          "2000-01-01</DataInicial><DataFinal>2100-12-31</DataFinal></PeriodoEmissao></ConsultarNfseEnvio>");
  EXPECT_EQ(xmllint(periodo.xml, kWebiss / "servico_consultar_nfse_resposta.xsd", tmp.p), "");
  EXPECT_EQ(filhos(filho(periodo.raiz(), "ListaNfse"), "CompNfse").size(), 1u);
  EXPECT_NE(caminho(periodo.raiz(), "ListaNfse/CompNfse/NfseCancelamento"), nullptr);
}

// The status of a real protocol, queried with another provider's CNPJ, gets the same E86 as the
// unknown protocol "999", and the error reply still validates. RPS 8 was never sent, so it gets
// E4.
TEST_F(WebissTest, ConsultasDeProtocoloOuRpsDesconhecidos) {
  std::string prot = envia({"7"});
  Resposta outro = sb.chama("webiss", "ConsultarSituacaoLoteRps",
                            consultaWebiss("ConsultarSituacaoLoteRpsEnvio", prot, kCnpj2));
  EXPECT_EQ(outro.codigos(), std::vector<std::string>{"E86"});
  Resposta inexistente = sb.chama("webiss", "ConsultarLoteRps",
                                  consultaWebiss("ConsultarLoteRpsEnvio", "999"));
  EXPECT_EQ(inexistente.codigos(), std::vector<std::string>{"E86"});
  EXPECT_EQ(xmllint(inexistente.xml, kWebiss / "servico_consultar_lote_rps_resposta.xsd", tmp.p), "");
  Resposta semRps = sb.chama("webiss", "ConsultarNfsePorRps", porRpsWebiss("8"));
  EXPECT_EQ(semRps.codigos(), std::vector<std::string>{"E4"});
  // an RPS of a batch not yet processed: the query counts, then the NFS-e exists
  ASSERT_EQ(sb.controle("{\"status_queries\": 2}"), 200);
  // Batch number "2", distinct from the batch sent above.
  envia({"9"}, "2");
  EXPECT_EQ(sb.chama("webiss", "ConsultarNfsePorRps", porRpsWebiss("9")).codigos(),
            std::vector<std::string>{"E92"});
  EXPECT_EQ(sb.chama("webiss", "ConsultarNfsePorRps", porRpsWebiss("9")).codigos(),
            std::vector<std::string>{"E92"});
  EXPECT_FALSE(sb.chama("webiss", "ConsultarNfsePorRps", porRpsWebiss("9"))
                   .em("CompNfse/Nfse/InfNfse/Numero").empty());
  // NFS-e 4242 was never issued, so cancelling it is refused with E78.
  Resposta cancInexistente = sb.chama("webiss", "CancelarNfse", assina(cancelaWebiss("4242")));
  EXPECT_EQ(cancInexistente.codigos(), std::vector<std::string>{"E78"});
}

// One refused reception: nome labels failures, codigo must be among the reply's codes, and assinar
// chooses between assina and semAssinatura.
struct Recusa {
  const char* nome;
  std::string mensagem;  // with signature marks
  bool assinar;
  std::string codigo;
};

TEST_F(WebissTest, RecusasDoEnvio) {
  // Accepted first so that the "RPS já recebido" case has an earlier RPS 500 to collide with.
  envia({"500"}, "9");  // an RPS already received
  std::string assinado = assina(loteWebiss("20", {rpsWebiss("600")}));
  std::string alterado = assinado;
  // Changes one letter after signing, so the signed content no longer matches. If the text were
  // absent, find would return npos and replace would throw std::out_of_range.
  alterado.replace(alterado.find("Manutencao de sistemas"), 10, "Manutencaa");
  std::string semLote = assina(loteWebiss("21", {rpsWebiss("601")}));
  // Removes only the last <Signature> element, from its opening tag through the 12 characters of
  // "</Signature>"; any earlier Signature elements stay.
  const size_t ini = semLote.rfind("<Signature xmlns");
  semLote.erase(ini, semLote.rfind("</Signature>") + 12 - ini);
  std::string foraDoEsquema = loteWebiss("22", {rpsWebiss("602")});
  // Replacing zero characters inserts <Desconhecido/> just before QuantidadeRps. This case is
  // signed afterwards, so the only fault left is the schema, giving E160.
  foraDoEsquema.replace(foraDoEsquema.find("<QuantidadeRps>"), 0, "<Desconhecido/>");
  std::string repetido = rpsWebiss("608");
  // 9 and 8 are the lengths of Id="R608" and SIG:R608. The copy gets a new Id and a new signature
  // mark but keeps the RPS number, so only the repetition is left to trigger E10.
  repetido.replace(repetido.find("Id=\"R608\""), 9, "Id=\"R608b\"");
  repetido.replace(repetido.find("SIG:R608"), 8, "SIG:R608b");
  // Each case uses its own batch number, 20 to 28; "quantidade errada" sends two RPS but declares
  // 3.
  const std::vector<Recusa> casos = {
      {"fora do esquema", foraDoEsquema, true, "E160"},
      {"sem assinatura", loteWebiss("23", {rpsWebiss("603")}), false, "E172"},
      {"sem assinatura do lote", semLote, false, "E172"},
      {"conteúdo alterado", alterado, false, "E172"},
      {"CNPJ sem dígitos válidos", loteWebiss("24", {rpsWebiss("604", "11222333000182")}, "11222333000182"),
       true, "E46"},
      {"inscrição diferente no RPS", loteWebiss("25", {rpsWebiss("605", kCnpj, "999")}), true, "E50"},
      {"quantidade errada", loteWebiss("26", {rpsWebiss("606"), rpsWebiss("607")}, kCnpj, kIm, 3), true, "E69"},
      {"RPS repetido no lote", loteWebiss("27", {rpsWebiss("608"), repetido}), true, "E10"},
      {"RPS já recebido", loteWebiss("28", {rpsWebiss("500")}), true, "E10"},
  };
  // Refusals still come back as HTTP 200, with the codes in the body, no Protocolo, and a reply
  // that is valid against the schema.
  for (const auto& c : casos) {
    std::string msg = c.assinar ? assina(c.mensagem) : semAssinatura(c.mensagem);
    Resposta r = sb.chama("webiss", "RecepcionarLoteRps", msg);
    EXPECT_EQ(r.status, 200) << c.nome;
    std::vector<std::string> cods = r.codigos();
    EXPECT_NE(std::find(cods.begin(), cods.end(), c.codigo), cods.end()) << c.nome << ": " << r.xml;
    EXPECT_TRUE(r.em("Protocolo").empty()) << c.nome;
    EXPECT_EQ(xmllint(r.xml, kWebiss / "servico_enviar_lote_rps_resposta.xsd", tmp.p), "") << c.nome;
  }
  // a refused batch leaves no trace: its RPS can be sent afterwards
  EXPECT_FALSE(envia({"603", "604", "608"}, "30").empty());
}

TEST_F(WebissTest, LoteProcessadoComErrosEMensagem203) {
  // status_queries 0 makes the first status query already see the result: here Situacao 3,
  // processed with errors.
  ASSERT_EQ(sb.controle("{\"process_with_errors\": true, \"status_queries\": 0}"), 200);
  // a refused batch does not use the setting up
  EXPECT_EQ(sb.chama("webiss", "RecepcionarLoteRps", semAssinatura(loteWebiss("1", {rpsWebiss("39")})))
                .codigos()
                .front(),
            "E172");
  std::string prot = envia({"40", "41"});
  Resposta s = sb.chama("webiss", "ConsultarSituacaoLoteRps", consultaWebiss("ConsultarSituacaoLoteRpsEnvio", prot));
  EXPECT_EQ(s.em("Situacao"), "3");
  Resposta l = sb.chama("webiss", "ConsultarLoteRps", consultaWebiss("ConsultarLoteRpsEnvio", prot));
  // Two E180 codes are expected for the batch of two RPS.
  EXPECT_EQ(l.codigos(), (std::vector<std::string>{"E180", "E180"}));
  // the flag served one batch only
  std::string prot2 = envia({"42"}, "2");
  // The next accepted batch processes normally, with Situacao 4.
  EXPECT_EQ(sb.chama("webiss", "ConsultarSituacaoLoteRps",
                     consultaWebiss("ConsultarSituacaoLoteRpsEnvio", prot2)).em("Situacao"), "4");

  // The injected fault hits only the next call: that ConsultarLoteRps returns only code 203, with
  // a reply still valid, and the following identical call returns no codes.
  ASSERT_EQ(sb.controle("{\"fault\": \"msg203\", \"fault_times\": 1}"), 200);
  Resposta m = sb.chama("webiss", "ConsultarLoteRps", consultaWebiss("ConsultarLoteRpsEnvio", prot2));
  EXPECT_EQ(m.codigos(), std::vector<std::string>{"203"});
  EXPECT_EQ(xmllint(m.xml, kWebiss / "servico_consultar_lote_rps_resposta.xsd", tmp.p), "");
  EXPECT_EQ(sb.chama("webiss", "ConsultarLoteRps", consultaWebiss("ConsultarLoteRpsEnvio", prot2)).codigos(),
            std::vector<std::string>{});
}

TEST_F(WebissTest, LoteQueFicaEmProcessamento) {
  // With stay_processing, any number of status queries keeps answering 2, and the batch query
  // answers 203.
  ASSERT_EQ(sb.controle("{\"stay_processing\": true}"), 200);
  std::string prot = envia({"70"});
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(sb.chama("webiss", "ConsultarSituacaoLoteRps",
                       consultaWebiss("ConsultarSituacaoLoteRpsEnvio", prot)).em("Situacao"), "2");
  }
  EXPECT_EQ(sb.chama("webiss", "ConsultarLoteRps", consultaWebiss("ConsultarLoteRpsEnvio", prot)).codigos(),
            std::vector<std::string>{"203"});
}

}  // namespace
}  // namespace rivazaza::sandbox::teste
