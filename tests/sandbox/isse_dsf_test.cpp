// ISS.e (ABRASF 2.01) and DSF: the batch life cycle of each and the checks
// that differ from WebISS (signature of every declaration, the DSF RPS hash);
// the resending rule every model shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "apoio.h"

namespace rivazaza::sandbox::teste {
namespace {

// ISS.e uses a single schema file for every message.
const fs::path kIsse = kEsquemas / "ISSe" / "2.01" / "nfse.xsd";
// DSF has a directory with one schema per message type, joined with each file name below.
const fs::path kDsf = kEsquemas / "ISSDSF" / "1.00";

// Members are built in declaration order: the server, then the scratch directory, then a key whose
// files live in tmp.p. Each test therefore starts with a fresh sandbox and key.
class ServicoTest : public ::testing::Test {
 protected:
  Sandbox sb;
  DirTemp tmp;
  Certificado cert{tmp.p};
  // Signs through the xmlsec1 tool, not in-process.
  std::string assina(const std::string& m) { return assinaXmlsec(m, cert, tmp.p); }
};

TEST_F(ServicoTest, IsseLoteConsultaPorRpsECancelamento) {
  // Marks D31, D32 and L5 make three signatures: one per declaration and then the batch.
  std::string msg = assina(loteIsse("5", {rpsIsse("31"), rpsIsse("32")}));
  // The request is checked against the schema before sending, so a later failure points at the
  // sandbox and not at the builder.
  ASSERT_EQ(xmllint(msg, kIsse, tmp.p), "");
  Resposta env = sb.chama("isse", "EnviarLoteRps", msg);
  ASSERT_EQ(env.status, 200) << env.corpo;
  EXPECT_EQ(xmllint(env.xml, kIsse, tmp.p), "");
  const std::string prot = env.em("Protocolo");
  ASSERT_FALSE(prot.empty()) << env.xml;
  // a plain number that a 10-digit numeric batch field holds
  EXPECT_LE(prot.size(), 10u) << prot;
  // Digits only, besides the length limit above.
  EXPECT_EQ(prot.find_first_not_of("0123456789"), std::string::npos) << prot;
  // the reply keeps the namespace of the request's operation
  EXPECT_NE(env.corpo.find("xmlns:ns1=\"http://127.0.0.1/isse/v2.01\""), std::string::npos);
  // The reply's return element is typed as an xsd:string.
  EXPECT_NE(env.corpo.find("<return xsi:type=\"xsd:string\">"), std::string::npos);

  // version 2 follows a batch by RPS: the first query counts as the status query
  Resposta pendente = sb.chama("isse", "ConsultarNfseRps", porRpsIsse("31"));
  // E92 is expected only on the first query; the second, below, returns the note.
  EXPECT_EQ(pendente.codigos(), std::vector<std::string>{"E92"});
  Resposta r = sb.chama("isse", "ConsultarNfseRps", porRpsIsse("31"));
  EXPECT_EQ(xmllint(r.xml, kIsse, tmp.p), "");
  xmlNode* inf = caminho(r.raiz(), "CompNfse/Nfse/InfNfse");
  ASSERT_NE(inf, nullptr) << r.xml;
  EXPECT_EQ(textoEm(inf, "DeclaracaoPrestacaoServico/InfDeclaracaoPrestacaoServico/Rps/IdentificacaoRps/Numero"),
            "31");
  // Equals ValorServicos 200.00 in rpsIsse.
  EXPECT_EQ(textoEm(inf, "ValoresNfse/ValorLiquidoNfse"), "200.00");
  const std::string numero = textoEm(inf, "Numero");
  // the declaration travels as signed, and the NFS-e carries our signature
  fs::path arq = tmp.p / "nfse.xml";
  { std::ofstream(arq) << r.xml; }
  // Signature[1] is the one carried over from the declaration, and Signature[2] is the one on
  // InfNfse. --insecure skips checking the self-signed certificate.
  for (int k : {1, 2}) {
    std::string out;
    EXPECT_EQ(roda("xmlsec1 --verify --insecure --id-attr:Id InfDeclaracaoPrestacaoServico --id-attr:Id InfNfse "
                   "--node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(k) + "]\" '" +
                   arq.string() + "'", &out), 0)
        << k << ": " << out;
  }

  Resposta lote = sb.chama("isse", "ConsultarLoteRps", consultaLoteIsse(prot));
  EXPECT_EQ(xmllint(lote.xml, kIsse, tmp.p), "");
  // The batch query is expected to report Situacao 4 with both notes listed.
  EXPECT_EQ(lote.em("Situacao"), "4");
  EXPECT_EQ(filhos(filho(lote.raiz(), "ListaNfse"), "CompNfse").size(), 2u);

  Resposta canc = sb.chama("isse", "CancelarNfse", assina(cancelaIsse(numero)));
  EXPECT_EQ(xmllint(canc.xml, kIsse, tmp.p), "");
  EXPECT_NE(caminho(canc.raiz(), "RetCancelamento/NfseCancelamento/Confirmacao/Pedido"), nullptr) << canc.xml;
  // A second cancellation of the same note is refused with E79.
  EXPECT_EQ(sb.chama("isse", "CancelarNfse", assina(cancelaIsse(numero))).codigos(),
            std::vector<std::string>{"E79"});
  Resposta depois = sb.chama("isse", "ConsultarNfseRps", porRpsIsse("31"));
  EXPECT_NE(caminho(depois.raiz(), "CompNfse/NfseCancelamento"), nullptr);
  EXPECT_EQ(xmllint(depois.xml, kIsse, tmp.p), "");
  // Built inline; the wide period makes both notes of the batch fall inside it, the cancelled one
  // included.
  Resposta prestado = sb.chama(
      "isse", "ConsultarNfseServicoPrestado",
      "<ConsultarNfseServicoPrestadoEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Prestador><CpfCnpj><Cnpj>" +
          kCnpj + "</Cnpj></CpfCnpj><InscricaoMunicipal>" + kIm + "</InscricaoMunicipal></Prestador>"
          "<PeriodoEmissao><DataInicial>2000-01-01</DataInicial><DataFinal>2100-01-01</DataFinal></PeriodoEmissao>"
          "<Pagina>1</Pagina></ConsultarNfseServicoPrestadoEnvio>");
  EXPECT_EQ(xmllint(prestado.xml, kIsse, tmp.p), "");
  EXPECT_EQ(filhos(filho(prestado.raiz(), "ListaNfse"), "CompNfse").size(), 2u) << prestado.xml;
}

TEST_F(ServicoTest, IsseExigeAssinaturaDeCadaDeclaracao) {
  std::string msg = assina(loteIsse("6", {rpsIsse("41")}));
  // drop the declaration's signature, keep the batch's: the batch signature
  // then no longer matches either, and the missing one is named
  std::string semRps = msg;
  // The declaration's mark comes before the batch mark, so the first Signature in the text is the
  // declaration's.
  size_t ini = semRps.find("<Signature xmlns");
  // The 12 covers the length of "</Signature>", so the whole element is removed.
  semRps.erase(ini, semRps.find("</Signature>", ini) + 12 - ini);
  Resposta r = sb.chama("isse", "EnviarLoteRps", semRps);
  std::vector<std::string> cods = r.codigos();
  EXPECT_FALSE(cods.empty());
  EXPECT_TRUE(std::all_of(cods.begin(), cods.end(), [](const std::string& c) { return c == "E172"; })) << r.xml;
  EXPECT_EQ(xmllint(r.xml, kIsse, tmp.p), "");
  // a query of an unknown protocol still answers with the situation first
  Resposta q = sb.chama("isse", "ConsultarLoteRps", consultaLoteIsse("123"));
  EXPECT_EQ(q.em("Situacao"), "1");
  EXPECT_EQ(q.codigos(), std::vector<std::string>{"E86"});
  EXPECT_EQ(xmllint(q.xml, kIsse, tmp.p), "");
}

TEST_F(ServicoTest, DsfLoteConsultasECancelamento) {
  std::string msg = assina(loteDsf({rpsDsf("77"), rpsDsf("78")}));
  ASSERT_EQ(xmllint(msg, kDsf / "ReqEnvioLoteRPS.xsd", tmp.p), "");
  // The test run must not record the RPS, since enviar with the same message is expected to
  // succeed next.
  Resposta teste = sb.chama("dsf", "testeEnviar", msg);
  EXPECT_EQ(teste.em("Cabecalho/Sucesso"), "true") << teste.xml;
  Resposta env = sb.chama("dsf", "enviar", msg);
  ASSERT_EQ(env.status, 200) << env.corpo;
  EXPECT_NE(env.corpo.find("<enviarReturn xsi:type=\"xsd:string\">"), std::string::npos);
  EXPECT_EQ(xmllint(env.xml, kDsf / "RetornoEnvioLoteRPS.xsd", tmp.p), "");
  EXPECT_EQ(env.em("Cabecalho/Sucesso"), "true") << env.xml;
  const std::string lote = env.em("Cabecalho/NumeroLote");
  ASSERT_FALSE(lote.empty());
  // The first key returned belongs to RPS 77, the first in the batch.
  EXPECT_EQ(env.em("ChavesNFSeRPS/ChaveNFSeRPS/ChaveRPS/NumeroRPS"), "77");

  Resposta c1 = sb.chama("dsf", "consultarLote", consultaLoteDsf(lote));
  // Like E92 for ISS.e, 203 is expected on the first batch query only.
  EXPECT_EQ(c1.codigos(), std::vector<std::string>{"203"});
  EXPECT_EQ(xmllint(c1.xml, kDsf / "RetornoConsultaLote.xsd", tmp.p), "");
  Resposta c2 = sb.chama("dsf", "consultarLote", consultaLoteDsf(lote));
  EXPECT_EQ(xmllint(c2.xml, kDsf / "RetornoConsultaLote.xsd", tmp.p), "");
  // the batch reading: first child / DataEnvioLote, last child / ConsultaNFSe...
  xmlNode* ultimo = filhos(c2.raiz()).back();
  std::vector<xmlNode*> notas = filhos(ultimo, "ConsultaNFSe");
  ASSERT_EQ(notas.size(), 2u) << c2.xml;
  EXPECT_FALSE(textoEm(primeiroFilho(c2.raiz()), "DataEnvioLote").empty());
  EXPECT_EQ(textoEm(notas[1], "NumeroRPS"), "78");
  // The number and verification code of the first note feed the cancellation checks below.
  const std::string nfse = textoEm(notas[0], "NumeroNFe");
  const std::string codigo = textoEm(notas[0], "CodigoVerificacao");

  Resposta porRps = sb.chama("dsf", "consultarNFSeRps", porRpsDsf("77"));
  EXPECT_EQ(xmllint(porRps.xml, kDsf / "RetornoConsultaNFSeRPS.xsd", tmp.p), "");
  EXPECT_EQ(porRps.em("NotasConsultadas/Nota/NumeroNota"), nfse);

  Resposta periodo = sb.chama("dsf", "consultarNota", notasDsf("2000-01-01", "2100-12-31"));
  EXPECT_EQ(xmllint(periodo.xml, kDsf / "RetornoConsultaNotas.xsd", tmp.p), "");
  // the query-by-number reading: last child / Nota / NumeroNota
  EXPECT_EQ(textoEm(filhos(periodo.raiz()).back(), "Nota/NumeroNota"), nfse);

  // The wrong verification code gives 078, and a repeated valid cancellation gives 079.
  Resposta errado = sb.chama("dsf", "cancelar", assina(cancelaDsf(nfse, "XXXX")));
  EXPECT_EQ(errado.codigos(), std::vector<std::string>{"078"});
  Resposta canc = sb.chama("dsf", "cancelar", assina(cancelaDsf(nfse, codigo)));
  EXPECT_EQ(xmllint(canc.xml, kDsf / "RetornoCancelamentoNFSe.xsd", tmp.p), "");
  EXPECT_EQ(canc.em("Cabecalho/Sucesso"), "true") << canc.xml;
  EXPECT_EQ(canc.em("NotasCanceladas/Nota/NumeroNota"), nfse);
  EXPECT_EQ(sb.chama("dsf", "cancelar", assina(cancelaDsf(nfse, codigo))).codigos(),
            std::vector<std::string>{"079"});
  Resposta cancelada = sb.chama("dsf", "consultarNFSeRps", porRpsDsf("77"));
  // After cancellation the RPS query reports situation C.
  EXPECT_EQ(cancelada.em("NotasConsultadas/Nota/SituacaoRPS"), "C");
  EXPECT_EQ(xmllint(cancelada.xml, kDsf / "RetornoConsultaNFSeRPS.xsd", tmp.p), "");
}

TEST_F(ServicoTest, DsfRecusas) {
  struct Caso {
    const char* nome;
    std::string msg;
    std::string codigo;
  };
  // The Id is renamed to rps93b, but NumeroRPS stays 93. The batch then has two distinct elements
  // with the same RPS number and a hash that is still right for 93.
  std::string repetido = rpsDsf("93");
  repetido.replace(repetido.find("rps93"), 5, "rps93b");
  const std::vector<Caso> casos = {
      {"hash do RPS errado", assina(loteDsf({rpsDsf("90", std::string(40, 'a'))})), "172"},
      {"lote sem assinatura", semAssinatura(loteDsf({rpsDsf("91")})), "172"},
      {"CNPJ inválido", assina(loteDsf({rpsDsf("92")}, "11222333000100")), "046"},
      {"RPS repetido", assina(loteDsf({rpsDsf("93"), repetido})), "010"},
  };
  for (const auto& c : casos) {
    Resposta r = sb.chama("dsf", "enviar", c.msg);
    EXPECT_EQ(r.em("Cabecalho/Sucesso"), "false") << c.nome << ": " << r.xml;
    std::vector<std::string> cods = r.codigos();
    // The expected code only needs to be among those returned.
    EXPECT_NE(std::find(cods.begin(), cods.end(), c.codigo), cods.end()) << c.nome << ": " << r.xml;
    EXPECT_EQ(xmllint(r.xml, kDsf / "RetornoEnvioLoteRPS.xsd", tmp.p), "") << c.nome;
  }
  // the hash check can be switched off for a client that computes it otherwise
  ASSERT_EQ(sb.controle("{\"check_rps_hash\": false}"), 200);
  EXPECT_EQ(sb.chama("dsf", "enviar", casos[0].msg).em("Cabecalho/Sucesso"), "true");
}

// An RPS whose batch ended processed with errors may be sent again in a new
// batch (corrected); once a batch of it is accepted without errors, sending
// it again is the duplicate error. Same rule in every model.
TEST_F(ServicoTest, RpsDeLoteComErrosPodeSerReenviado) {
  // Per service: the operation names, the reply paths for the protocol and note number, and the
  // duplicate and with-errors codes.
  struct Caso {
    std::string servico, envio, lote, protocolo, consulta, porRps, numero, duplicado, comErros;
    std::string opLote;
    std::function<std::string(const std::string&)> consultaLote;
  };
  const std::vector<Caso> casos = {
      {"webiss", "RecepcionarLoteRps", assina(loteWebiss("1", {rpsWebiss("51")})), "Protocolo",
       "ConsultarNfsePorRps", porRpsWebiss("51"), "CompNfse/Nfse/InfNfse/Numero", "E10", "E180", "ConsultarLoteRps",
       [](const std::string& p) { return consultaWebiss("ConsultarLoteRpsEnvio", p); }},
      {"isse", "EnviarLoteRps", assina(loteIsse("1", {rpsIsse("52")})), "Protocolo", "ConsultarNfseRps",
       porRpsIsse("52"), "CompNfse/Nfse/InfNfse/Numero", "E10", "E180", "ConsultarLoteRps",
       [](const std::string& p) { return consultaLoteIsse(p); }},
      {"dsf", "enviar", assina(loteDsf({rpsDsf("53")})), "Cabecalho/NumeroLote", "consultarNFSeRps",
       porRpsDsf("53"), "NotasConsultadas/Nota/NumeroNota", "010", "180", "consultarLote",
       [](const std::string& p) { return consultaLoteDsf(p); }},
  };
  // Queries here answer on the first try, unlike the E92 and 203 first answers in the tests above.
  ASSERT_EQ(sb.controle("{\"status_queries\": 0}"), 200);
  for (const auto& c : casos) {
    // Set at the start of each service's round, so that service's first batch ends processed with
    // errors.
    ASSERT_EQ(sb.controle("{\"process_with_errors\": true}"), 200);
    Resposta primeiro = sb.chama(c.servico, c.envio, c.lote);
    ASSERT_FALSE(primeiro.em(c.protocolo).empty()) << c.servico << ": " << primeiro.xml;
    // not yet processed: still the batch's RPS
    EXPECT_EQ(sb.chama(c.servico, c.envio, c.lote).codigos(), std::vector<std::string>{c.duplicado})
        << c.servico;
    // The RPS query reports the batch's error code.
    EXPECT_EQ(sb.chama(c.servico, c.consulta, c.porRps).codigos(), std::vector<std::string>{c.comErros})
        << c.servico;

    // Resending after the failed batch is accepted under a new protocol.
    Resposta segundo = sb.chama(c.servico, c.envio, c.lote);
    ASSERT_FALSE(segundo.em(c.protocolo).empty()) << c.servico << ": " << segundo.xml;
    EXPECT_NE(segundo.em(c.protocolo), primeiro.em(c.protocolo)) << c.servico;
    Resposta q = sb.chama(c.servico, c.consulta, c.porRps);
    EXPECT_EQ(q.codigos(), std::vector<std::string>{}) << c.servico << ": " << q.xml;
    // Each service is expected to issue note number 1 here.
    EXPECT_EQ(q.em(c.numero), "1") << c.servico << ": " << q.xml;
    // Once a batch of it is accepted without errors, the same RPS is a duplicate.
    EXPECT_EQ(sb.chama(c.servico, c.envio, c.lote).codigos(), std::vector<std::string>{c.duplicado})
        << c.servico;
    // the batch that ended with errors still answers with its errors
    Resposta antigo = sb.chama(c.servico, c.opLote, c.consultaLote(primeiro.em(c.protocolo)));
    EXPECT_EQ(antigo.codigos(), std::vector<std::string>{c.comErros}) << c.servico << ": " << antigo.xml;
  }
}

}  // namespace
}  // namespace rivazaza::sandbox::teste
