// Building and sending a batch over a generated company with the scripted
// component: the text files, the conversion, the send outcome in SINFES per
// model, the refusals, the data checks, the company environment and the
// certificate expiry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ambiente_f.h"
#include "app/abort.h"
#include "layouts/campos.h"
#include "layouts/webiss.h"
#include "nfse/empresa.h"
#include "nfse/envio.h"
#include "support/rps_linhas.h"

namespace rivazaza::testes {
namespace {

using namespace std::chrono_literals;

// Drives nfse::CriaXml end to end over a generated company database and a scripted component
// (UtilRoteirizado). The AmbienteEnvio fixture builds the company and context, and prepara
// supplies the RPS rows a query would yield. converte and roteiro queue the component's reply for
// each named operation. Each test then checks SINFES and SINFSERV rows, files under RPSxml, the
// context's notices and outcome, and the recorded calls. Later tests cover validaEmail,
// separaEntradaRps, carregaDadosEmpresa, validadeCertificado and a row locked by another file
// descriptor. leArquivo reads bytes in binary mode so CR LF and non-UTF-8 bytes compare as
// written.
std::string leArquivo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A scripted reply: code, message, protocol, first result, error list,
// second message, converted XML.
RespostaRoteirizada resposta(int codigo, std::string mensagem = "", std::string protocolo = "",
                             std::string numeroLote = "", std::string erros = "", std::string mensagem2 = "",
                             std::string xml = "") {
    RespostaRoteirizada r;
    r.codigo = codigo;
    r.mensagem = std::move(mensagem);
    r.protocolo = std::move(protocolo);
    r.numeroLote = std::move(numeroLote);
    r.erros = std::move(erros);
    r.mensagem2 = std::move(mensagem2);
    // The converted XML travels in resposta; for a conversion operation it is the batch XML that
    // CriaXml then writes and sends.
    r.resposta = std::move(xml);
    return r;
}

RespostaRoteirizada falhaDoComponente() {
    RespostaRoteirizada r;
    // lanca makes the scripted component throw on that operation; the tests see this as CriaXml
    // throwing AbortoSilencioso with a "Falha no componente NFS-e" notice.
    r.lanca = true;
    return r;
}

// Also keeps the notices each time the operator is meant to read them.
struct OperadorAvisos : OperadorGravador {
    std::vector<std::string> apresentados;
    // Each call records the notice text as it stood, so a test can see how the text grew between
    // successive checks.
    void apresentaAvisos(const app::Avisos& a) override { apresentados.push_back(a.texto); }
};

// Invoices 1-5 authorised; 6, 7 and 8 pending (no protocol, LOTE 0).
class AmbienteEnvio : public ::testing::Test {
protected:
    void SetUp() override {
        // Supplies raiz_ and dirEmpresa_ for this test and readies dm_; TearDown disconnects dm_
        // before removing raiz_.
        geraEmpresaDeTeste("rz-e-", raiz_, dirEmpresa_, dm_);

        // The defaults are homologation (2), WEBISS 1.0 and automatic XML; single tests override
        // the model, version and S/N flags.
        ctx.drive = "";
        ctx.diretorio = dirEmpresa_.string();
        ctx.dm = &dm_;
        ctx.acao = "1";
        ctx.ambiente = 2;
        ctx.tipoAmbiente = "Homologação";
        ctx.anoLog = "2026";
        ctx.config.modeloNFSe = "WEBISS";
        ctx.config.versaoWS = "1.0";
        ctx.config.xmlAutomatico = "S";
        ctx.config.visLayout = "N";
        ctx.config.visNFSe = "N";
        ctx.config.calcTributos = "S";
        ctx.config.transSequencial = "N";
        ctx.config.nomeCertificado = "EMPRESA A1";
        // Tests that swap util also rebuild this factory and reset ctx.Util, so the new script is
        // the one used.
        ctx.criaComponente = fabrica(util);
        // The directories must exist before CriaXml writes under RPSxml.
        app::criaDiretorios(ctx);
    }
    void TearDown() override {
        dm_.desconecta();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(raiz_, ec);
    }

    // The handler's steps before CriaXml: company data, then the RPS query's
    // rows (built here: one item per pending invoice asked for, as the query
    // yields them) and the values it leaves.
    void prepara(const std::string& acao, const std::string& registro) {
        ctx.acao = acao;
        ctx.numRegistro = registro;
        // carregaDadosEmpresa sets ambiente itself; the next line overwrites it with the fixture
        // member so a test can pick production (1) or homologation (2).
        nfse::carregaDadosEmpresa(ctx);
        ctx.ambiente = ambiente;
        std::vector<Sobrescritas> linhas;
        // Action "5" takes all three pending invoices, 6, 7 and 8. Any other action takes only the
        // given record, parsed with stoi, so that record must be numeric.
        const std::vector<int> regs = acao == "5" ? std::vector<int>{6, 7, 8} : std::vector<int>{std::stoi(registro)};
        for (int reg : regs)
            linhas.push_back({{"no_reg", std::to_string(reg)}, {"NO_RPS", static_cast<double>(reg)}, {"SERIE_RPS", "A"},
                              {"LOTECONSULTA", 0.0}, {"protocolo", ""}, {"DAD_COMPL", ""},
                              {"CODSIAFICLI", "5403"}, {"CODSIAFIEMP", "5403"}});
        ctx.ibqNFS_e = rpsLinhas(linhas);
        ctx.numeroRPS = std::to_string(regs.front());
        // Incremented before use, so successive prepara calls in one test give 41, 42, ..., and
        // their files never share a name.
        ctx.loteAtual = std::to_string(++ultimoLote_);
        ctx.codMunicipio = "3170206";
        // For action 5 the record argument is a count. prepara("5", "2") builds three rows but
        // sets qtdeRegistros to 2, and an empty argument means every row.
        ctx.qtdeRegistros = registro.empty() ? static_cast<long long>(linhas.size()) : std::stoll(registro);
        // Puts the cursor back on the first row before CriaXml reads.
        ctx.ibqNFS_e.first();
    }
    void converte(const std::string& operacao, const std::string& xml = "<EnviarLoteRpsEnvio>ação</EnviarLoteRpsEnvio>") {
        // The conversion is scripted with code 5800 and the XML as its reply; the default XML
        // holds "ação" so the tests can see the encoding survive.
        util->roteiro(operacao, resposta(5800, "", "", "", "", "", xml));
    }
    std::string sinfes(int reg, const std::string& campo) {
        // Closes and reopens the table before each read, so the value comes from what was stored.
        dm_.fechaTabela("SINFES");
        auto& s = dm_.IBDSinfes();
        s.first();
        // EXPECT rather than ASSERT, so a missing record is reported without stopping the test.
        EXPECT_TRUE(s.locate("NO_REG", {dados::Valor(reg)})) << reg;
        return s.fieldByName(campo).asString();
    }
    std::string sinfserv(int reg, const std::string& campo) {
        dm_.fechaTabela("SINFSERV");
        auto& s = dm_.ibdSinfserv();
        s.first();
        EXPECT_TRUE(s.locate("NO_REG", {dados::Valor(reg)})) << reg;
        return s.fieldByName(campo).asString();
    }
    fs::path rpsxml(const std::string& rel) { return dirEmpresa_ / "RPSxml" / rel; }

    // prepara copies this into ctx.ambiente; 1 is production and 2 homologation, matching the
    // tipoAmbiente strings checked later.
    int ambiente = 2;
    int ultimoLote_ = 40;
    OperadorAvisos op;
    app::RelogioManual relogio;
    // Built from op and relogio, so those members must be declared above it, since members
    // initialise in declaration order.
    app::Contexto ctx{op, relogio};
    std::shared_ptr<UtilRoteirizado> util = std::make_shared<UtilRoteirizado>();
    dados::TDM dm_;
    fs::path raiz_, dirEmpresa_;
};

TEST_F(AmbienteEnvio, AcceptedSingleWebISSBuildsFilesSendsAndRecords) {
    prepara("1", "6");
    converte("GeraXmlWebISS");
    util->roteiro("EnviaLoteRps", resposta(5000, "Lote recebido", "P-0042", "55"));
    const std::string lote = ctx.loteAtual;
    ASSERT_FALSE(lote.empty());

    nfse::CriaXml(ctx, "");

    // The text: one line per row, cp1252, CR LF; the RPSxml copy is gone.
    EXPECT_FALSE(fs::exists(rpsxml(lote + ".TXT")));
    const std::string txt = leArquivo(rpsxml("TXT/" + lote + ".TXT"));
    // Each line is kTamanhoWebISS characters plus CR LF, so the total is a multiple of
    // kTamanhoWebISS + 2. The first 15 characters are record 6 padded with zeros.
    ASSERT_GE(txt.size(), layouts::kTamanhoWebISS + 2);
    EXPECT_EQ(txt.substr(layouts::kTamanhoWebISS, 2), "\r\n");
    EXPECT_EQ(txt.size() % (layouts::kTamanhoWebISS + 2), 0u);
    EXPECT_EQ(txt.substr(0, 15), "000000000000006");

    // The conversion got the file's bytes, the batch number, certificate and municipality.
    const auto* g = util->ultima("GeraXmlWebISS");
    ASSERT_NE(g, nullptr);
    // The file is cp1252 on disk, but the component receives it converted to UTF-8.
    EXPECT_EQ(g->argumentos[0], layouts::cp1252ParaUtf8(txt));
    EXPECT_EQ(g->argumentos[1], lote);
    EXPECT_EQ(g->argumentos[2], "EMPRESA A1");
    EXPECT_EQ(g->argumentos[3], ctx.codMunicipio);

    // The XML as sent: one line, CR LF, in the encoding it declares (none:
    // UTF-8); sent as read back.
    EXPECT_EQ(leArquivo(rpsxml(lote + ".XML")), "<EnviarLoteRpsEnvio>ação</EnviarLoteRpsEnvio>\r\n");
    const auto* e = util->ultima("EnviaLoteRps");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->argumentos[4], "<EnviarLoteRpsEnvio>ação</EnviarLoteRpsEnvio>\r\n");
    // The third argument is the environment, "2" here from ctx.ambiente.
    EXPECT_EQ(e->argumentos[2], "2");

    EXPECT_EQ(sinfes(6, "PROTOCOLO"), "P-0042");
    // The accepted row gets the protocol, "EM PROCESSAMENTO" and the batch number; record 7 was
    // not in the batch and stays blank.
    EXPECT_EQ(sinfes(6, "MENSAGEM"), "EM PROCESSAMENTO");
    EXPECT_EQ(sinfes(6, "LOTE"), lote);
    EXPECT_EQ(sinfes(7, "PROTOCOLO"), "");
    EXPECT_EQ(ctx.protocoloRPS, "P-0042");
    EXPECT_EQ(ctx.numeroEnvio, "55");
    EXPECT_TRUE(ctx.msgErroWS.empty());
    EXPECT_FALSE(ctx.erroEnvio);
    EXPECT_EQ(ctx.avisos.texto, app::bannerAviso(38) + "\rXML enviado com sucesso.   ");
    EXPECT_EQ(ctx.avisos.documento[app::PaginaXmlEnviado], rpsxml(lote + ".XML").string());
    // Entries are "number-series", built from NO_RPS 6 and SERIE_RPS A.
    EXPECT_EQ(ctx.listaRps.front(), "6-A");
}

// Each model: conversion, sending form, and what PROTOCOLO and LOTE receive.
TEST_F(AmbienteEnvio, ModelRulesForProtocolAndBatch) {
    struct Caso {
        const char* modelo;
        const char* versao;
        const char* conversao;
        const char* envio;
        const char* protocolo;  // expected PROTOCOLO
        bool loteEhProtocolo;   // LOTE = protocol (ISSe) or loteAtual
        const char* terceiro = "778899";  // protocol the service answers
    } casos[] = {
        {"WEBISS", "1", "GeraXmlWebISS", "EnviaLoteRps", "778899", false},
        {"WEBISS", "2.0", "GeraXmlWebISS", "EnviaLoteRpsV2", "778899", false},
        {"ISSE", "2.0", "GeraXmlISSe", "EnviaLoteRpsV2", "778899", true},
        // a protocol wider than LOTE N(10) stays whole in PROTOCOLO only
        {"ISSE", "2.0", "GeraXmlISSe", "EnviaLoteRpsV2", "20260000000001", false, "20260000000001"},
        {"UDIGITAL", "1", "GeraXmlUdigital", "EnviaLoteRps", "31", false},
    };
    int reg = 6;
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.modelo) + " " + c.versao);
        ctx.config.modeloNFSe = c.modelo;
        ctx.config.versaoWS = c.versao;
        // A fresh component for each case, so quantas counts only this case's calls.
        util = std::make_shared<UtilRoteirizado>();
        ctx.criaComponente = fabrica(util);
        ctx.Util = nullptr;
        // Only the UDIGITAL case copies this text, into DAD_COMPL of both SINFES and SINFSERV.
        ctx.outrasInformacoes.outrasInf = "Entrega na obra";
        converte(c.conversao);
        util->roteiro(c.envio, resposta(5000, "", c.terceiro, "31"));
        // reg runs 6, 7, 8 and then stays at 8. prepara always builds the row with an empty
        // protocol, so record 8 is sent again in the later cases.
        prepara("1", std::to_string(reg > 8 ? 8 : reg));
        const std::string lote = ctx.loteAtual;
        nfse::CriaXml(ctx, "");
        EXPECT_EQ(util->quantas(c.conversao), 1);
        EXPECT_EQ(util->quantas(c.envio), 1);
        const int r = reg > 8 ? 8 : reg;
        EXPECT_EQ(sinfes(r, "PROTOCOLO"), c.protocolo);
        // For ISSE with a protocol that fits, LOTE takes the protocol; otherwise it takes
        // loteAtual.
        EXPECT_EQ(sinfes(r, "LOTE"), c.loteEhProtocolo ? c.terceiro : lote);
        EXPECT_EQ(sinfes(r, "MENSAGEM"), "EM PROCESSAMENTO");
        const bool complemento = std::string(c.modelo) == "UDIGITAL";
        EXPECT_EQ(sinfes(r, "DAD_COMPL") == "Entrega na obra", complemento);
        if (complemento) {
            EXPECT_EQ(sinfserv(r, "DAD_COMPL"), "Entrega na obra");
            // The DSF text: one "R" record and the "I" records of the invoice.
            const std::string texto = util->ultima(c.conversao)->argumentos[0];
            EXPECT_EQ(texto[0], 'R');
            EXPECT_NE(texto.find("\r\nI"), std::string::npos);
        }
        if (std::string(c.modelo) == "ISSE") {
            // ISSE keeps the text file under TXT just as WEBISS does.
            EXPECT_TRUE(fs::exists(rpsxml("TXT/" + lote + ".TXT")));
        }
        // Protocol written: the next case takes the next pending invoice.
        if (++reg > 8) reg = 8;
    }
}

// Every XML file is well formed in the encoding it declares, and a file of
// the same name is kept under a numbered name, never overwritten.
TEST_F(AmbienteEnvio, BatchXmlInItsDeclaredEncodingAndEarlierFileKept) {
    prepara("1", "6");
    const std::string lote = ctx.loteAtual;
    // Writes the given XML under the batch name with CR LF added; UTF-8 text declared as UTF-8 is
    // kept unchanged.
    nfse::carregaArqXML(ctx, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>ação</a>");
    EXPECT_EQ(leArquivo(rpsxml(lote + ".XML")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>ação</a>\r\n");
    // Removing the owner's write bit stops the old file from being overwritten in place, so the
    // checks below show it was moved aside to the _1 name.
    fs::permissions(rpsxml(lote + ".XML"), fs::perms::owner_write, fs::perm_options::remove);
    nfse::carregaArqXML(ctx, "<?xml version='1.0' encoding='ISO-8859-1'?><a>ação</a>");
    // Declared ISO-8859-1, so the UTF-8 ç and ã are re-encoded as the single bytes E7 and E3 of
    // that standard.
    EXPECT_EQ(leArquivo(rpsxml(lote + ".XML")), "<?xml version='1.0' encoding='ISO-8859-1'?><a>a\xe7\xe3o</a>\r\n");
    EXPECT_EQ(leArquivo(rpsxml(lote + "_1.XML")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>ação</a>\r\n");
}

TEST_F(AmbienteEnvio, RefusedWithErrorListKeepsSinfesAndShowsTheList) {
    prepara("7", "6");
    converte("GeraXmlWebISS");
    util->roteiro("EnviaLoteRps", resposta(5000, "Lote com erros", "", "", "E160 |CNPJ do tomador inválido|Corrija"));
    const std::string lote = ctx.loteAtual;
    nfse::CriaXml(ctx, "");
    // An error list marks the send failed even with code 5000. The list becomes msgErroWS and the
    // notice, the row gets no protocol, and the sent XML file stays.
    EXPECT_TRUE(ctx.erroEnvio);
    EXPECT_EQ(ctx.msgErroWS, "E160 |CNPJ do tomador inválido|Corrija");
    EXPECT_EQ(ctx.avisos.texto, app::bannerErro(38) + "\rE160 |CNPJ do tomador inválido|Corrija");
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);
    EXPECT_EQ(sinfes(6, "PROTOCOLO"), "");
    EXPECT_NE(sinfes(6, "MENSAGEM"), "EM PROCESSAMENTO");
    EXPECT_TRUE(fs::exists(rpsxml(lote + ".XML")));
}

TEST_F(AmbienteEnvio, OtherResultCodeWarnsAndDeletesTheXml) {
    prepara("1", "6");
    converte("GeraXmlWebISS");
    util->roteiro("EnviaLoteRps", resposta(5019, "O município não oferece o WebService."));
    const std::string lote = ctx.loteAtual;
    nfse::CriaXml(ctx, "");
    // A code other than 5000 leaves three CRs before the message, puts " ;" before it in
    // msgErroWS, and deletes the XML, unlike a refusal with an error list.
    EXPECT_EQ(ctx.avisos.texto, app::bannerAviso(38) + "\r\r\rO município não oferece o WebService.");
    EXPECT_EQ(ctx.msgErroWS, " ;O município não oferece o WebService.");
    EXPECT_TRUE(ctx.erroEnvio);
    EXPECT_FALSE(fs::exists(rpsxml(lote + ".XML")));
    EXPECT_EQ(sinfes(6, "PROTOCOLO"), "");
}

TEST_F(AmbienteEnvio, AcceptedWithoutProtocolIsNotMarkedInProcessing) {
    prepara("1", "6");
    converte("GeraXmlWebISS");
    // Code 5000 without a protocol is still treated as an error, and the row is not marked.
    util->roteiro("EnviaLoteRps", resposta(5000, "ok"));
    nfse::CriaXml(ctx, "");
    EXPECT_NE(sinfes(6, "MENSAGEM"), "EM PROCESSAMENTO");
    EXPECT_TRUE(ctx.erroEnvio);
    EXPECT_NE(ctx.avisos.texto.find("não devolveu o protocolo"), std::string::npos);
}

TEST_F(AmbienteEnvio, ComponentFailureDuringSendLeavesTheRpsSendable) {
    prepara("1", "6");
    converte("GeraXmlWebISS");
    util->roteiro("EnviaLoteRps", falhaDoComponente());
    // The row keeps no protocol and no "EM PROCESSAMENTO", so the RPS can be picked up for sending
    // again.
    EXPECT_THROW(nfse::CriaXml(ctx, ""), app::AbortoSilencioso);
    EXPECT_TRUE(ctx.erroEnvio);
    EXPECT_NE(ctx.avisos.texto.find("Falha no componente NFS-e"), std::string::npos);
    EXPECT_EQ(sinfes(6, "PROTOCOLO"), "");
    EXPECT_NE(sinfes(6, "MENSAGEM"), "EM PROCESSAMENTO");
}

// An RPS the service already holds: after a send without an answer the
// next send asks by RPS first; a send refused with "RPS already received"
// (E10) asks too. What the service holds is recorded, and nothing is sent
// twice.
TEST_F(AmbienteEnvio, RpsThatTheServiceAlreadyHoldsIsRecordedNotSentAgain) {
    // Builds an answer from the query by RPS carrying the NFS-e number, verification code and
    // issue date that the service holds.
    auto nfse = [] {
        auto r = resposta(5000);
        r.numeroNfse = "2026000000042";
        r.codigoVerificacao = "AB12-CD34";
        r.dataEmissao = "2026-12-13T10:20:30";
        return r;
    };
    // 1. The send's answer is lost: the invoice is marked, not recorded as sent.
    prepara("1", "6");
    converte("GeraXmlWebISS");
    util->roteiro("EnviaLoteRps", falhaDoComponente());
    EXPECT_THROW(nfse::CriaXml(ctx, ""), app::AbortoSilencioso);
    // rfind at position 0 is a prefix test: MENSAGEM starts with the marker and continues with the
    // batch number.
    EXPECT_EQ(sinfes(6, "MENSAGEM").rfind("ENVIADO SEM RESPOSTA : LOTE ", 0), 0u) << sinfes(6, "MENSAGEM");
    EXPECT_EQ(sinfes(6, "PROTOCOLO"), "");

    // 2. The next send asks first; the service had issued the NFS-e.
    prepara("1", "6");
    // desfecho persists in ctx across CriaXml calls, so it is reset before each step.
    ctx.desfecho = app::Contexto::Desfecho::Nenhum;
    util->roteiro("ConsultaNFSePorRpsV2", nfse());
    nfse::CriaXml(ctx, "");
    EXPECT_EQ(util->quantas("EnviaLoteRps"), 1);  // only the first, lost one
    EXPECT_EQ(sinfes(6, "MENSAGEM"), "AUTORIZADA");
    EXPECT_EQ(sinfes(6, "NO_NFES"), "2026000000042");
    EXPECT_EQ(sinfes(6, "CHAVE_NFES"), "AB12-CD34");
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Concluido);

    // 3. A send refused because the service already has the RPS (E10).
    prepara("1", "7");
    ctx.desfecho = app::Contexto::Desfecho::Nenhum;
    converte("GeraXmlWebISS");
    // E10 in the error list makes CriaXml query by RPS; the answer records the invoice as
    // authorised, and erroEnvio stays false.
    util->roteiro("EnviaLoteRps", resposta(5000, "", "", "", "E10 |RPS já informado: 7.|"));
    util->roteiro("ConsultaNFSePorRpsV2", nfse());
    nfse::CriaXml(ctx, "");
    EXPECT_EQ(sinfes(7, "MENSAGEM"), "AUTORIZADA");
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Concluido);
    EXPECT_FALSE(ctx.erroEnvio);

    // 4. Still in processing at the service (E92): nothing is sent, and the
    // operator is told to ask later.
    prepara("1", "8");
    ctx.desfecho = app::Contexto::Desfecho::Nenhum;
    converte("GeraXmlWebISS");
    util->roteiro("EnviaLoteRps", falhaDoComponente());
    EXPECT_THROW(nfse::CriaXml(ctx, ""), app::AbortoSilencioso);
    prepara("1", "8");
    util->roteiro("ConsultaNFSePorRpsV2", resposta(5000, "", "", "", "E92 |Esse RPS foi enviado, mas ainda não foi processado.|"));
    EXPECT_THROW(nfse::CriaXml(ctx, ""), app::AbortoSilencioso);
    // Three sends in all: the lost one of step 1, the refused one of step 3 and the lost one of
    // step 4. The E92 answer stopped a fourth.
    EXPECT_EQ(util->quantas("EnviaLoteRps"), 3);
    EXPECT_NE(ctx.avisos.texto.find("em processamento"), std::string::npos) << ctx.avisos.texto;
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);
}

TEST_F(AmbienteEnvio, ConversionFailureShowsComponentMessagesAndSendsNothing) {
    prepara("1", "6");
    util->roteiro("GeraXmlWebISS",
                  resposta(5205, "Codigo 5205: Campo inválido", "", "", "", "Linha 1|Campo CNPJ"));
    const std::string lote = ctx.loteAtual;
    nfse::CriaXml(ctx, "");
    // The "Codigo 5205: " prefix is dropped from the message, a blank line follows, and each '|'
    // part gets its own line.
    EXPECT_EQ(ctx.avisos.texto, app::bannerErro(38) + "\rCampo inválido\r\rLinha 1\rCampo CNPJ");
    EXPECT_EQ(util->quantas("EnviaLoteRps") + util->quantas("EnviaLoteRpsV2"), 0);
    EXPECT_FALSE(fs::exists(rpsxml(lote + ".TXT")));
    EXPECT_FALSE(fs::exists(rpsxml(lote + ".XML")));
    EXPECT_TRUE(ctx.erroEnvio);
    // The manual clock records one 5000 ms wait instead of sleeping.
    EXPECT_EQ(relogio.esperas, (std::vector<std::chrono::milliseconds>{5000ms}));
}

TEST_F(AmbienteEnvio, AModelThatBuildsNoBatchSaysWhatToMend) {
    const std::string validos = "Valores válidos: WEBISS, ISSE, UDIGITAL, NACIONAL.";
    struct Caso {
        const char* modelo;
        const char* versao;
        const char* municipio;
        std::string aviso;
    };
    // Covered: a misspelt model with a hint naming the municipality's model, an unknown model for
    // an unknown municipality, a valid model that is wrong for the municipality, and lowercase
    // "isse", which is taken as ISSE and then refused for its version.
    const Caso casos[] = {
        {"WEBIS", "1.0", "3126109",
         " MODELO inválido em nfseConfig.ini: \"WEBIS\". " + validos + "\rO município 3126109 usa o modelo WEBISS."},
        {"SIGISS", "1.0", "9999999", " MODELO inválido em nfseConfig.ini: \"SIGISS\". " + validos},
        {"ISSE", "1.0", "3126109",
         " MODELO=ISSE em nfseConfig.ini não é o modelo do município 3126109, que usa o modelo WEBISS: corrija "
         "MODELO. " + validos},
        {"isse", "1.0", "4115200", " O modelo ISSE pede VERSAO_WS=2.0 em nfseConfig.ini (está \"1.0\")."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.modelo + std::string(" ") + c.municipio);
        prepara("1", "6");
        ctx.config.modeloNFSe = c.modelo;
        ctx.config.versaoWS = c.versao;
        ctx.codMunicipio = c.municipio;
        ctx.avisos.limpa();
        ctx.erroEnvio = false;
        ctx.desfecho = app::Contexto::Desfecho::Nenhum;
        nfse::CriaXml(ctx, "");
        // No component call at all, not even the conversion.
        EXPECT_TRUE(util->chamadas.empty());
        EXPECT_EQ(ctx.avisos.texto, app::bannerErro(38) + "\r" + c.aviso);
        EXPECT_TRUE(ctx.erroEnvio);
        EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);
    }
}

TEST_F(AmbienteEnvio, BatchLimitedByRecordArgument) {
    prepara("5", "2");
    ASSERT_EQ(ctx.qtdeRegistros, 2);
    ASSERT_GE(ctx.ibqNFS_e.tamanho(), 3u);
    converte("GeraXmlWebISS");
    util->roteiro("EnviaLoteRps", resposta(5000, "", "LP1"));
    nfse::CriaXml(ctx, "");

    // Two rows written, and the RPS of those two entries updated, the rest not.
    ASSERT_EQ(ctx.listaRps.size(), 2u);
    const std::string txt = util->ultima("GeraXmlWebISS")->argumentos[0];
    // Two lines of kTamanhoWebISS + 2 bytes, though three rows were built.
    EXPECT_EQ(txt.size(), 2 * (layouts::kTamanhoWebISS + 2));
    for (int reg : {6, 7, 8}) {
        const std::string entrada = std::to_string(reg) + "-A";
        const bool noLote = std::find(ctx.listaRps.begin(), ctx.listaRps.end(), entrada) != ctx.listaRps.end();
        EXPECT_EQ(sinfes(reg, "PROTOCOLO") == "LP1", noLote) << reg;
    }
    EXPECT_EQ(ctx.avisos.texto, app::bannerAviso(38) + "\r Lote enviado com sucesso !     ");
}

TEST_F(AmbienteEnvio, DataChecksInProductionOnly) {
    for (int amb : {1, 2}) {
        SCOPED_TRACE(amb);
        ambiente = amb;
        relogio.esperas.clear();
        op.apresentados.clear();
        util = std::make_shared<UtilRoteirizado>();
        ctx.criaComponente = fabrica(util);
        ctx.Util = nullptr;
        // Seeds the notices with "antes|depois"; in production the first notice shows the '|' as a
        // CR.
        ctx.avisos.substitui("antes|depois");
        prepara("1", "6");
        auto& q = ctx.ibqNFS_e;
        for (std::size_t i = 0; i < q.tamanho(); ++i) {
            // Each row gets an empty SIAFI code, a blank CNAE, an email with no dot after @ and a
            // three-digit CPF/CNPJ, so every check fails.
            q.define(i, "CODSIAFICLI", dados::Valor(""));
            q.define(i, "CODATIV", dados::Valor(" "));
            q.define(i, "email", dados::Valor("compras@empresa"));
            q.define(i, "cpfCnpjTom", dados::Valor("123"));
        }
        converte("GeraXmlWebISS");
        util->roteiro("EnviaLoteRps", resposta(5000, "", "P" + std::to_string(amb)));
        nfse::CriaXml(ctx, "");
        // The checks never stop the send, and a send that went through is
        // the outcome of the run whatever the checks showed.
        EXPECT_EQ(util->quantas("EnviaLoteRps"), 1);
        EXPECT_EQ(sinfes(6, "PROTOCOLO"), "P" + std::to_string(amb));
        EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Concluido);
        ctx.desfecho = app::Contexto::Desfecho::Nenhum;
        if (amb == 2) {
            EXPECT_EQ(ctx.acao, "1");
            EXPECT_TRUE(relogio.esperas.empty());
            EXPECT_TRUE(op.apresentados.empty());
            continue;
        }
        // Only production runs the checks. Each check sets acao to "0" and adds one notice and one
        // wait: 3000 ms for the first, then 5000 ms. Each notice is a banner plus the previous
        // notice plus the new text, so banners pile up.
        EXPECT_EQ(ctx.acao, "0");
        EXPECT_EQ(relogio.esperas, (std::vector<std::chrono::milliseconds>{3000ms, 5000ms, 5000ms, 5000ms}));
        ASSERT_EQ(op.apresentados.size(), 4u);
        const std::string b = app::bannerErro(38);
        const std::string um = b + "antes\rdepois Código SIAFI do cliente inválido";
        EXPECT_EQ(op.apresentados[0], um);
        const std::string dois = b + um + " Código Nacional de Atividade Econômica (CNAE) do prestador inválido";
        EXPECT_EQ(op.apresentados[1], dois);
        const std::string tres = b + dois +
                                 "    Favor preencha o email do cliente, por ser um campo obrigatório. \r"
                                 "Email :compras@empresa\rCarecter inválido :(15º) =  a";
        EXPECT_EQ(op.apresentados[2], tres);
        EXPECT_EQ(op.apresentados[3], b + tres + "  CPF inválido, Favor verique sua base de dados. ");
    }
}

TEST_F(AmbienteEnvio, UnsafeBatchNumberStopsBeforeAnyFile) {
    prepara("1", "6");
    // A batch number with path parts is refused before any component call or file write.
    ctx.loteAtual = "../../fora";
    converte("GeraXmlWebISS");
    EXPECT_THROW(nfse::CriaXml(ctx, ""), app::AbortoSilencioso);
    EXPECT_NE(ctx.avisos.texto.find("Número de lote inválido"), std::string::npos);
    EXPECT_TRUE(util->chamadas.empty());
    EXPECT_FALSE(fs::exists(raiz_ / "fora.TXT"));
}

TEST_F(AmbienteEnvio, ActionSevenFollowUpAndPrint) {
    int seguimentos = 0, impressoes = 0;
    // The hooks count the follow-up query and the print calls instead of running them.
    ctx.servicos.consultaLoteRegistro = [&](app::Contexto&) { ++seguimentos; };
    ctx.servicos.imprimeRPS = [&](app::Contexto&) { ++impressoes; };
    ctx.config.visNFSe = "S";
    ctx.config.visLayout = "R";
    prepara("7", "6");
    converte("GeraXmlWebISS");
    util->roteiro("EnviaLoteRps", resposta(5000, "", "P7"));
    nfse::CriaXml(ctx, "");
    EXPECT_EQ(seguimentos, 1);
    EXPECT_EQ(impressoes, 2);  // after the send, and once more by the follow-up of the build

    // XML_AUT "N" and nothing to print: the program ends without sending.
    ctx.config.xmlAutomatico = "N";
    ctx.config.visLayout = "N";
    prepara("7", "7");
    converte("GeraXmlWebISS");
    nfse::CriaXml(ctx, "");
    EXPECT_TRUE(ctx.encerrar);
    EXPECT_EQ(util->quantas("EnviaLoteRps"), 1);
}

TEST(ValidaEmail, Cases) {
    // pos is the 1-based position of the last character scanned and car is that character. An
    // accepted address ends with pos equal to its length, e.g. 23 and 'r'. car is a string, so a
    // multi-byte ã comes back whole. A dot right after @ and an apostrophe pass; a trailing dot or
    // space fails before the scan.
    struct { const char* email; bool ok; int posicao; const char* caracter; } casos[] = {
        {"compras@boavista.com.br", true, 23, "r"},
        {"COMPRAS@BOAVISTA.COM.BR", true, 23, "r"},
        {"compras@boavista", false, 16, "a"},
        {"compras@boavista.", false, 0, ""},   // last character: the scan does not run
        {"compras boa@vista.com", false, 8, " "},
        {"joão@vista.com", false, 3, "ã"},
        {"a(b)@vista.com", false, 2, "("},
        {"compras.vista.com", false, 17, "m"},
        {"o'brien@vista.com", true, 17, "m"},
        {"x@.c", true, 4, "c"},
        {"x@c", false, 3, "c"},
        {"   ", false, 0, ""},
        {"compras@vista.com ", false, 0, ""},
    };
    for (const auto& c : casos) {
        int pos = 0;
        std::string car;
        EXPECT_EQ(nfse::validaEmail(c.email, pos, car), c.ok) << c.email;
        EXPECT_EQ(pos, c.posicao) << c.email;
        EXPECT_EQ(car, c.caracter) << c.email;
    }
    // A failed early step keeps what the previous call left.
    int pos = 7;
    std::string car = "z";
    // An input that fails early leaves pos and car as they were, so a caller must reset them
    // itself.
    EXPECT_FALSE(nfse::validaEmail("a@b.c.", pos, car));
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(car, "z");
}

TEST(SeparaEntradaRps, Entries) {
    struct { const char* entrada; const char* numero; const char* serie; } casos[] = {
        {"1234-A1", "1234", "A1"}, {"1234-A", "1234", "A"}, {"15-", "15", ""}, {"7-NF1", "7", "NF1"}, {"123A1", "12", "A1"},
    };
    for (const auto& c : casos) {
        const auto e = nfse::separaEntradaRps(c.entrada);
        EXPECT_EQ(e.numero, c.numero) << c.entrada;
        EXPECT_EQ(e.serie, c.serie) << c.entrada;
    }
    EXPECT_THROW(nfse::separaEntradaRps("12"), std::invalid_argument);
}

}  // namespace
}  // namespace rivazaza::testes

namespace rivazaza::testes {
namespace {

// Environment of the action: the invoice's STATUS, else the company default.
TEST_F(AmbienteEnvio, CompanyDataAndEnvironment) {
    auto grava = [&](const std::string& tabela, int reg, const std::string& campo, const std::string& valor) {
        auto& t = dm_.tabela(tabela);
        t.first();
        // reg 0 skips locate and edits the row the cursor sits on after first().
        if (reg) {
            ASSERT_TRUE(t.locate("NO_REG", {dados::Valor(reg)}));
        }
        t.edit();
        t.setField(campo, dados::Valor(valor));
        t.post();
    };
    struct Caso {
        const char* statusRps;
        const char* padrao;
        const char* acao;
        int ambiente;
        const char* tipo;
    } casos[] = {
        {"P", "H", "1", 1, "Produção"},   {"P", "H", "5", 2, "Homologação"}, {"P", "H", "14", 2, "Homologação"},
        {"H", "P", "7", 2, "Homologação"}, {" ", "h", "9", 2, "Homologação"}, {"X", "P", "1", 1, "Produção"},
        {"H", "H", "12", 0, ""},           {"H", "H", "10", 0, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.acao) + " " + c.statusRps + " " + c.padrao);
        grava("SINFES", 6, "STATUS", c.statusRps);
        grava("DADOSSIS", 0, "CFG_NFESV", c.padrao);
        ctx.ambiente = 0;
        ctx.tipoAmbiente.clear();
        ctx.acao = c.acao;
        ctx.numRegistro = "6";
        nfse::carregaDadosEmpresa(ctx);
        EXPECT_EQ(ctx.ambiente, c.ambiente);
        EXPECT_EQ(ctx.tipoAmbiente, c.tipo);
    }
    EXPECT_FALSE(ctx.cnpjEmpresa.empty());
    EXPECT_FALSE(ctx.razaoSocialEmpresa.empty());
    EXPECT_NE(ctx.enderecoEmpresa.find(", Nº "), std::string::npos);

    // A record that is not in SINFES: notice, environment unset.
    ctx.ambiente = 0;
    ctx.acao = "1";
    ctx.numRegistro = "999";
    // Record 999 is not in SINFES, so only the error notice is set.
    nfse::carregaDadosEmpresa(ctx);
    EXPECT_EQ(ctx.ambiente, 0);
    EXPECT_EQ(ctx.avisos.texto, app::bannerErro(38) + "\rLançamento não encontrado");
}

TEST_F(AmbienteEnvio, CertificateExpiry) {
    // Each call gets a new component scripted for DadosCertificado, acao "7", and empty notices
    // and boxes, so results do not carry over.
    auto comValidade = [&](RespostaRoteirizada r) {
        util = std::make_shared<UtilRoteirizado>();
        util->roteiro("DadosCertificado", r);
        ctx.criaComponente = fabrica(util);
        ctx.acao = "7";
        ctx.avisos.limpa();
        op.caixas.clear();
        return nfse::validadeCertificado(ctx);
    };
    RespostaRoteirizada r;
    r.resposta = "31/12/2015 23:59:59";
    // A valid "dd/mm/yyyy hh:mm:ss" answer gives its date and leaves acao alone; the certificate
    // name from config is passed in.
    EXPECT_EQ(comValidade(r), (dados::Data{2015, 12, 31}));
    EXPECT_EQ(ctx.acao, "7");
    EXPECT_EQ(util->ultima("DadosCertificado")->argumentos[0], "EMPRESA A1");

    r.resposta = "";
    EXPECT_TRUE(comValidade(r).vazia());
    // An empty answer gives an empty date, sets acao to "0" and shows a notice under banner 37,
    // but no message box.
    EXPECT_EQ(ctx.acao, "0");
    EXPECT_EQ(ctx.avisos.texto, app::bannerErro(37) + "\r\n \r\nFalha ao verificar o certificado digital.\r\n"
                                "Instale o certificado digital da empresa prestadora do serviço.\r\n"
                                "Em caso de dúvida entre em contato com o suporte \r\n");
    EXPECT_TRUE(op.caixas.empty());
    // The component's own reason takes the place of the general advice.
    r.mensagem2 = "O certificado digital \"EMPRESA A1\" não abriu com a senha lida de /c/EMPRESA A1.senha: senha "
                  "incorreta ou arquivo danificado.";
    EXPECT_TRUE(comValidade(r).vazia());
    EXPECT_EQ(ctx.avisos.texto, app::bannerErro(37) + "\r\n \r\nFalha ao verificar o certificado digital.\r\n" +
                                    r.mensagem2 + "\r\nEm caso de dúvida entre em contato com o suporte \r\n");
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);
    r.mensagem2.clear();

    r.resposta = "31/02/2015 10:00:00";
    // An impossible date falls back to today, sets acao "0" and shows one box quoting both the raw
    // answer and the trimmed date.
    EXPECT_EQ(comValidade(r), ctx.hoje());
    EXPECT_EQ(ctx.acao, "0");
    ASSERT_EQ(op.caixas.size(), 1u);
    EXPECT_EQ(op.caixas[0].texto,
              "Falha ao verificar o certificado! \r Retorno DLL: \"31/02/2015 10:00:00\" , Data Tratada : \"31/02/2015\"");
    EXPECT_NE(ctx.avisos.texto.find("Falha ao verificar o certificado. Retorno DLL: \"31/02/2015 10:00:00\" \r\n"
                                    "Entre em contato com o suporte "),
              std::string::npos);

    // A throwing component also falls back to today; comValidade cleared the boxes, so the size of
    // 1 shows one box was shown again.
    EXPECT_EQ(comValidade(falhaDoComponente()), ctx.hoje());
    EXPECT_EQ(ctx.acao, "0");
    EXPECT_EQ(op.caixas.size(), 1u);
}

}  // namespace
}  // namespace rivazaza::testes

#include <fcntl.h>
#include <unistd.h>

namespace rivazaza::testes {
namespace {

// The business application holds the invoice's record while the web service
// accepts the batch: the protocol is shown, the row stays as it was (not "EM
// PROCESSAMENTO" without its protocol) and the failure reaches the caller.
TEST_F(AmbienteEnvio, LockedInvoiceRowAfterAcceptance) {
    std::vector<std::chrono::milliseconds> esperas;
    // Waits go to the vector instead of sleeping, so the test sees that writes to the locked row
    // were retried.
    dm_.defineEspera([&](std::chrono::milliseconds ms) { esperas.push_back(ms); }, 300ms);
    prepara("1", "6");
    converte("GeraXmlWebISS");
    util->roteiro("EnviaLoteRps", resposta(5000, "", "PROT-77"));

    auto& s = dm_.IBDSinfes();
    s.first();
    ASSERT_TRUE(s.locate("NO_REG", {dados::Valor(6)}));
    // Opens the SINFES file separately to lock the invoice's row from outside the table layer.
    const int fd = ::open(s.caminho().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // One byte at 0x7FFFFFFE minus recNo is locked; this only blocks CriaXml if it is the byte the
    // table layer locks for that row.
    fl.l_start = 0x7FFFFFFE - static_cast<off_t>(s.recNo());
    fl.l_len = 1;
    // An open-file-description lock belongs to fd, so it conflicts even with locks taken by this
    // same process.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);

    // Closing fd releases the lock once CriaXml has returned.
    nfse::CriaXml(ctx, "");
    ::close(fd);

    EXPECT_FALSE(esperas.empty());
    EXPECT_TRUE(ctx.erroEnvio);
    EXPECT_FALSE(ctx.msgErroWS.empty());
    // The notice names the accepted protocol and the record, because the row itself could not be
    // written.
    EXPECT_NE(ctx.avisos.texto.find("protocolo PROT-77"), std::string::npos) << ctx.avisos.texto;
    EXPECT_NE(ctx.avisos.texto.find("registro 6"), std::string::npos) << ctx.avisos.texto;
    EXPECT_EQ(sinfes(6, "PROTOCOLO"), "");
    EXPECT_NE(sinfes(6, "MENSAGEM"), "EM PROCESSAMENTO");
}

}  // namespace
}  // namespace rivazaza::testes
