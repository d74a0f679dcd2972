// Batch status polling, the batch query with its repeats and error marking,
// the NFS-e queries and the e-mail to the taker, over a generated company.

#include "ambiente_f.h"

#include "app/abort.h"
#include "nfse/consulta.h"
#include "output/email.h"
#include "util/arquivos.h"
#include "util/texto.h"

#include <cctype>
#include <cstdlib>
#include <map>

namespace rivazaza::testes {
namespace {

using namespace std::chrono_literals;
using nfse::consutaLoteRps;
using nfse::situacaoLote;

class Consulta : public AmbienteF {
protected:
    void SetUp() override {
        AmbienteF::SetUp();
        consultaRegistro("6");
        ctx.loteAtual = "9";
    }
    std::string loteAutorizado() {
        return loteWebIss({compNfse(6, "2001", "A1"), compNfse(7, "2002", "A2"), compNfse(8, "2003", "A3")});
    }
    int esperasDe(std::chrono::milliseconds ms) const {
        int n = 0;
        for (auto e : relogio.esperas) n += e == ms;
        return n;
    }
};

TEST_F(Consulta, SituacaoDoLote) {
    // Six answers "not yet processed": five repeats 10 s apart, then the warning.
    util->roteiro("ConsultaSituacaoLote", resposta().sit("2"));
    EXPECT_THROW(situacaoLote(ctx, kProtocolo), app::AbortoSilencioso);
    EXPECT_EQ(util->quantas("ConsultaSituacaoLote"), 6);
    EXPECT_EQ(esperasDe(2000ms), 25);
    EXPECT_EQ(ctx.avisos.texto,
              std::string(38, ' ') + "A V I S O\r Nenhuma resposta do Ws (Servidor). Tente novamente mais tarde    ");
    EXPECT_EQ(util->quantas("ConsultaLoteRps"), 0);
}

TEST_F(Consulta, SituacaoDoLoteResultados) {
    struct Caso {
        const char* nome;
        std::vector<RespostaRoteirizada> situacoes;
        bool aborta;
        int consultasLote;
        std::string aviso;  // text expected in the notices
    };
    const Caso casos[] = {
        {"nao recebido", {resposta().sit("1")}, true, 0, " Situação do Lote  1- Lote não Recebido.\r É preciso"},
        {"processado apos espera", {resposta().sit("2"), resposta().sit("4")}, false, 1, "A U T O R I Z A D A"},
        {"falha de conexao", {resposta().cod(5006)}, false, 0,
         "Falha na conexão: (Causa provável: Time-Out, o WS não respondeu a solicitação no tempo estabelecido)."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TearDown();
        SetUp();
        for (const auto& s : c.situacoes) util->roteiro("ConsultaSituacaoLote", s);
        util->roteiro("ConsultaLoteRps", resposta().resp(loteAutorizado()));
        if (c.aborta)
            EXPECT_THROW(situacaoLote(ctx, kProtocolo), app::AbortoSilencioso);
        else
            situacaoLote(ctx, kProtocolo);
        EXPECT_EQ(util->quantas("ConsultaLoteRps"), c.consultasLote);
        EXPECT_NE(ctx.avisos.texto.find(c.aviso), std::string::npos) << ctx.avisos.texto;
    }
    EXPECT_TRUE(ctx.erroEnvio);
    EXPECT_FALSE(ctx.avisos.abaVisivel[app::PaginaXmlEnviado]);

    TearDown();
    SetUp();
    util->roteiro("ConsultaSituacaoLote", resposta().sit("x"));
    EXPECT_THROW(situacaoLote(ctx, kProtocolo), std::invalid_argument);
}

TEST_F(Consulta, LoteProcessadoGravaEGuardaArquivos) {
    util->roteiro("ConsultaLoteRps", resposta().resp(loteAutorizado()));
    consutaLoteRps(ctx, kProtocolo, false);
    EXPECT_EQ(texto(7, "NO_NFES"), "2002");
    EXPECT_EQ(ctx.avisos.texto, std::string(29, ' ') + "A U T O R I Z A D A");
    EXPECT_EQ(ctx.statusEletronica, "NFSe AUTORIZADA. ");
    EXPECT_TRUE(fs::exists(rpsxml("WS/9.XML")));
    EXPECT_TRUE(fs::exists(rpsxml("9.XML")));
    EXPECT_FALSE(ctx.encerrar);  // browser mode "W" keeps the window

    // A second query of the same batch replaces the read-only reply files.
    ctx.config.tipoVisualizacao = "I";
    consutaLoteRps(ctx, kProtocolo, false);
    EXPECT_TRUE(ctx.encerrar);
}

TEST_F(Consulta, RepeticoesDoLote) {
    // "203" allows six queries, five seconds apart.
    util->roteiro("ConsultaLoteRps", resposta().msg("203 |Lote ainda não processado"));
    EXPECT_THROW(consutaLoteRps(ctx, kProtocolo, false), app::AbortoSilencioso);
    EXPECT_EQ(util->quantas("ConsultaLoteRps"), 6);
    EXPECT_EQ(esperasDe(1000ms), 25);
    EXPECT_EQ(ctx.avisos.texto, std::string(38, ' ') + "A V I S O\r Sem retorno do WebServ, Favor tente mais tarde   ");
    EXPECT_EQ(texto(6, "MENSAGEM"), "EM PROCESSAMENTO");

    // Code 5014 for WEBISS: eight queries in all, sharing the same counter.
    TearDown();
    SetUp();
    util->roteiro("ConsultaLoteRps", resposta().cod(5014));
    consutaLoteRps(ctx, kProtocolo, false);
    EXPECT_EQ(util->quantas("ConsultaLoteRps"), 8);
    EXPECT_EQ(esperasDe(5000ms), 7);
    EXPECT_EQ(ctx.avisos.texto,
              std::string(38, ' ') + "A V I S O\r Lote em processamento, tente consultar mais tarde. ");
    EXPECT_EQ(ctx.statusEletronica, "NFSe NÃO AUTORIZADA. ");
    EXPECT_TRUE(ctx.erroEnvio);

    // From the batch query form (action 11): no repeat, nothing shown.
    TearDown();
    SetUp();
    ctx.acao = "11";
    ctx.avisos.texto = "antes";
    util->roteiro("ConsultaLoteRps", resposta().cod(5014));
    consutaLoteRps(ctx, kProtocolo, false);
    EXPECT_EQ(util->quantas("ConsultaLoteRps"), 1);
    EXPECT_EQ(ctx.avisos.texto, "antes");
    EXPECT_TRUE(ctx.erroEnvio);
}

TEST_F(Consulta, LoteComErroPerdeProtocoloELote) {
    util->roteiro("ConsultaLoteRps", resposta().msg("E10 |RPS já informado|Verifique"));
    consutaLoteRps(ctx, kProtocolo, false);
    for (int reg : {6, 7, 8}) {
        EXPECT_EQ(texto(reg, "MENSAGEM"), "PROCESSADO COM ERRO : PROTPROT9");
        EXPECT_EQ(texto(reg, "PROTOCOLO"), "");
        EXPECT_TRUE(sinfes(reg, "LOTE").asInteger() == 0);
    }
    EXPECT_EQ(texto(5, "MENSAGEM"), "AUTORIZADA");
    EXPECT_EQ(ctx.avisos.texto, std::string(38, ' ') + "E R R O\rE10 \rRPS já informado\rVerifique");

    // A blank protocol marks nothing (it would select every unsent invoice).
    consutaLoteRps(ctx, "", false);
    EXPECT_EQ(texto(6, "MENSAGEM"), "PROCESSADO COM ERRO : PROTPROT9");
}

TEST_F(Consulta, LayoutVersao2EModeloIsse) {
    ctx.config.versaoWS = "2.0";
    ctx.config.modeloNFSe = "ISSE";
    util->roteiro("ConsultaNFSePorRpsV2", resposta().msg("ignorada").resp(nfseV2(6, "3001", "B1")));
    consutaLoteRps(ctx, kProtocolo, false);
    EXPECT_EQ(util->quantas("ConsultaLoteRps"), 0);
    const auto* ch = util->ultima("ConsultaNFSePorRpsV2");
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->argumentos[6], "6");
    // the series the batch line gave the RPS: the year of its issue date
    EXPECT_EQ(ch->argumentos[7], "25");
    EXPECT_EQ(texto(6, "NO_NFES"), "3001");
    EXPECT_EQ(ctx.loteAtual, kProtocolo);
    EXPECT_TRUE(fs::exists(rpsxml("WS/PROT9.XML")));

    // A protocol that would name a file outside the RPSxml tree is refused.
    EXPECT_THROW(consutaLoteRps(ctx, "../../fora", false), std::invalid_argument);
    EXPECT_FALSE(fs::exists(raiz_ / "fora.XML"));
}

TEST_F(Consulta, RespostaSemNFSeNaoAutorizaNada) {
    // The query form of version 2 carries no message: an answer that brings
    // no NFS-e for the batch must not be reported as an authorisation.
    ctx.config.versaoWS = "2.0";
    ctx.config.modeloNFSe = "ISSE";
    const std::string antes = texto(6, "MENSAGEM");
    util->roteiro("ConsultaNFSePorRpsV2",
                  resposta().resp("<ConsultarNfseRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\">"
                                  "<ListaMensagemRetorno><MensagemRetorno><Codigo>E92</Codigo>"
                                  "<Mensagem>RPS nao encontrado</Mensagem></MensagemRetorno>"
                                  "</ListaMensagemRetorno></ConsultarNfseRpsResposta>"));
    consutaLoteRps(ctx, kProtocolo, false);
    EXPECT_EQ(texto(6, "MENSAGEM"), antes);
    EXPECT_TRUE(ctx.erroEnvio);
    EXPECT_EQ(ctx.avisos.texto.find("A U T O R I Z A D A"), std::string::npos);
    EXPECT_NE(ctx.avisos.texto.find("Nenhuma NFS-e do lote"), std::string::npos);
}

TEST_F(Consulta, ConsultasDeNFSe) {
    // By RPS, action 17: the portal, no reply processing.
    ctx.acao = "17";
    ctx.numRegistro = "6";
    util->roteiro("ConsultaNFSePorRps", resposta().resp(loteAutorizado()));
    nfse::consultaNFSErps(ctx, "6", "A", "1");
    EXPECT_EQ(op.portal, std::vector<std::string>{"registro 6"});
    EXPECT_EQ(texto(6, "MENSAGEM"), "EM PROCESSAMENTO");
    EXPECT_FALSE(ctx.erroEnvio);
    EXPECT_EQ(ctx.avisos.texto, std::string(29, ' ') + "A U T O R I Z A D A");

    // By RPS, action 13, with a message: warning, the wait text, erroEnvio.
    ctx.acao = "13";
    util->roteiro("ConsultaNFSePorRps", resposta().msg("E4 |RPS não encontrado"));
    nfse::consultaNFSErps(ctx, "6", "A", "1");
    EXPECT_EQ(op.aguardes.back(), "Consultando NFSe pela RPS:6 SérieA");
    EXPECT_TRUE(ctx.erroEnvio);
    EXPECT_EQ(ctx.avisos.texto, std::string(38, ' ') + "A V I S O\rE4 \rRPS não encontrado");
    EXPECT_EQ(ctx.avisos.paginaAtiva, app::PaginaMensagem);

    // By number and period: dates as year-month-day; "203" repeats the same
    // query, and past 25 answers the run ends.
    ctx.acao = "8";
    ctx.numeroNFSe = "2001";
    ctx.contConsultaLote = 24;
    util->roteiro("ConsultaNFSePeriodo", resposta().msg("203 |Aguarde"));
    EXPECT_THROW(nfse::consutaNFSe(ctx, "2001", "10/03/2026", "10/03/2026", true), app::AbortoSilencioso);
    EXPECT_EQ(util->quantas("ConsultaNFSePeriodo"), 2);
    const auto* p = util->ultima("ConsultaNFSePeriodo");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->argumentos[6], "2001");
    EXPECT_EQ(p->argumentos[7], "2026-03-10");
    EXPECT_EQ(p->argumentos[8], "2026-03-10");
    EXPECT_EQ(ctx.avisos.texto, std::string(38, ' ') + "E R R O\r Sem retorno do WebServ, Favor tente mais tarde   ");

    EXPECT_THROW(nfse::consutaNFSe(ctx, "2001", "31/02/2026", "10/03/2026", true), std::invalid_argument);
}

TEST_F(Consulta, ConsultaPorNumeroAutorizadaECancelada) {
    ctx.acao = "8";
    ctx.numeroNFSe = "2001";
    ctx.config.tipoVisualizacao = "I";
    util->roteiro("ConsultaNFSePeriodo", resposta().resp(loteWebIss({compNfse(6, "2001", "A1")})));
    nfse::consutaNFSe(ctx, "2001", "10/03/2026", "10/03/2026", false);
    EXPECT_EQ(texto(6, "NO_NFES"), "2001");
    EXPECT_EQ(ctx.avisos.texto, std::string(29, ' ') + "A U T O R I Z A D A");
    EXPECT_TRUE(ctx.paginasDetalhamentoOcultas);
    EXPECT_TRUE(ctx.encerrar);
    EXPECT_TRUE(fs::exists(rpsxml("9.XML")));

    util->roteiro("ConsultaNFSePeriodo", resposta().cod(5014));
    nfse::consutaNFSe(ctx, "2001", "10/03/2026", "10/03/2026", true);
    EXPECT_EQ(ctx.msgErroWS, " Falha na conexão (Causa provável: Web Service não consumido, falha desconhecida).");
    EXPECT_EQ(ctx.statusEletronica, "NFSe NÃO AUTORIZADA. ");
}

// The e-mail to the takers of a batch: each taker receives their own
// invoice only, once per authorisation.
class EmailLote : public Consulta {
protected:
    void SetUp() override {
        Consulta::SetUp();
        ctx.config.emailRemetente = "nfse@prestador.com.br";
        ctx.config.assuntoEmail = "Envio Nota Fiscal Serviço Eletrônica";
        ctx.config.mensagemEmail = "Segue a NFS-e";
        // Invoices 6, 7 and 8 go to three different takers.
        auto& c = dm_.tabela("CLIENTES");
        c.first();
        for (int reg : {6, 7, 8}) {
            const std::string codigo = c.fieldByName("CODIGO_CLI").asString();
            emails[reg] = util::trim(c.fieldByName("EMAIL").asString());
            for (char& ch : emails[reg]) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            c.next();
            auto& s = dm_.IBDSinfes();
            s.first();
            ASSERT_TRUE(s.locate("NO_REG", {dados::Valor(reg)}));
            s.edit();
            s.setField("CODCLI_NF", dados::Valor(codigo));
            s.post();
        }
        ::unsetenv("RIVAZAZA_REENVIAR_EMAIL");
    }
    void TearDown() override {
        ::unsetenv("RIVAZAZA_REENVIAR_EMAIL");
        Consulta::TearDown();
    }
    std::vector<const ChamadaRoteirizada*> emailsEnviados() const {
        std::vector<const ChamadaRoteirizada*> r;
        for (const auto& ch : util->chamadas)
            if (ch.operacao == "EnviaEmailNFSe") r.push_back(&ch);
        return r;
    }
    // Invoice 6 authorised as NFS-e 2001 by the batch reply, no e-mail yet.
    void autorizaLote() {
        ctx.config.envEmail = "N";
        util->roteiro("ConsultaLoteRps", resposta().resp(loteAutorizado()));
        consutaLoteRps(ctx, kProtocolo, false);
        ASSERT_EQ(texto(6, "NO_NFES"), "2001");
        ctx.avisos.texto.clear();
        ctx.desfecho = app::Contexto::Desfecho::Nenhum;
    }
    std::map<int, std::string> emails;
};

TEST_F(EmailLote, CadaTomadorRecebeSoASuaNotaUmaVez) {
    ctx.config.envEmail = "S";
    util->roteiro("ConsultaLoteRps", resposta().resp(loteAutorizado()));
    util->roteiro("EnviaEmailNFSe", resposta().cod(7100));
    consutaLoteRps(ctx, kProtocolo, false);

    const auto enviados = emailsEnviados();
    ASSERT_EQ(enviados.size(), 3u);
    const std::map<int, std::pair<std::string, std::string>> notas = {
        {6, {"2001", "A1"}}, {7, {"2002", "A2"}}, {8, {"2003", "A3"}}};
    for (std::size_t i = 0; i < 3; ++i) {
        const int reg = 6 + static_cast<int>(i);
        const auto& [numero, chave] = notas.at(reg);
        const auto& a = enviados[i]->argumentos;
        SCOPED_TRACE(reg);
        EXPECT_EQ(a[2], emails[reg]);
        EXPECT_EQ(a[4], "Envio Nota Fiscal Serviço Eletrônica - " + numero);
        EXPECT_EQ(a[5], "Segue a NFS-e - " + numero);
        EXPECT_EQ(fs::path(a[6]).filename(), "NFSe-" + numero + ".XML");
        // The attachment: that NFS-e alone, a document of its own.
        const std::string xml = util::leArquivo(a[6]);
        EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml;
        EXPECT_NE(xml.find("<CompNfse xmlns=\"http://www.abrasf.org.br/nfse\">"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<CodigoVerificacao>" + chave + "</CodigoVerificacao>"), std::string::npos) << xml;
        for (const auto& [outro, dados] : notas)
            if (outro != reg) {
                EXPECT_EQ(xml.find("<Numero>" + dados.first + "</Numero>"), std::string::npos) << xml;
                EXPECT_EQ(xml.find(dados.second), std::string::npos) << xml;
            }
    }

    // The same batch followed again: nobody is mailed twice.
    consutaLoteRps(ctx, kProtocolo, false);
    EXPECT_EQ(util->quantas("EnviaEmailNFSe"), 3);
    // Unless the operator asks again.
    ::setenv("RIVAZAZA_REENVIAR_EMAIL", "S", 1);
    consutaLoteRps(ctx, kProtocolo, false);
    EXPECT_EQ(util->quantas("EnviaEmailNFSe"), 6);
}

TEST_F(EmailLote, AnexoSemRespostaEhORpsDoLote) {
    autorizaLote();
    // No reply kept: the invoice's RPS from the batch XML.
    for (const char* f : {"LogCan/9-ret.XML", "WS/9.XML", "9.XML"}) {
        fs::permissions(rpsxml(f), fs::perms::owner_write, fs::perm_options::add);
        fs::remove(rpsxml(f));
    }
    std::string lote = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse\">"
                       "<LoteRps><ListaRps>";
    for (int rps : {6, 7, 8})
        lote += "<Rps><InfRps><IdentificacaoRps><Numero>" + std::to_string(rps) +
                "</Numero></IdentificacaoRps><Tomador><RazaoSocial>TOMADOR " + std::to_string(rps) +
                "</RazaoSocial></Tomador></InfRps></Rps>";
    lote += "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    util::gravaArquivoAtomico(rpsxml("9.XML"), lote);
    util->roteiro("EnviaEmailNFSe", resposta().cod(7100));
    EXPECT_TRUE(output::EnviaEmail(ctx, "6"));
    const std::string xml = util::leArquivo(util->ultima("EnviaEmailNFSe")->argumentos[6]);
    EXPECT_NE(xml.find("TOMADOR 6"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("TOMADOR 7"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("TOMADOR 8"), std::string::npos) << xml;

    // Nothing of the invoice kept at all: not sent, the operator is told.
    fs::remove(rpsxml("9.XML"));
    EXPECT_FALSE(output::EnviaEmail(ctx, "7"));
    EXPECT_EQ(util->quantas("EnviaEmailNFSe"), 1);
    EXPECT_NE(ctx.avisos.texto.find("Email da NFSe 2002 não enviado"), std::string::npos) << ctx.avisos.texto;
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);
}

TEST_F(EmailLote, FalhasAvisamENaoContamComoEnviado) {
    // Not authorised yet: nothing to mail.
    EXPECT_FALSE(output::EnviaEmail(ctx, "6"));
    EXPECT_EQ(util->quantas("EnviaEmailNFSe"), 0);
    autorizaLote();

    // Refused by the server: the operator is told to send it by hand, and the
    // next run tries again.
    util->roteiro("EnviaEmailNFSe", resposta().cod(7101).msg("550 |caixa cheia"));
    ctx.avisos.texto = "x";
    EXPECT_FALSE(output::EnviaEmail(ctx, "6"));
    EXPECT_EQ(ctx.avisos.texto, "x\r" + std::string(38, ' ') + "A V I S O\r\r550 \rcaixa cheia");
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);
    EXPECT_EQ(util->ultima("EnviaEmailNFSe")->argumentos[3], "");  // no blind copy set
    util->roteiro("EnviaEmailNFSe", resposta().cod(7100));
    EXPECT_TRUE(output::EnviaEmail(ctx, "6"));
    EXPECT_EQ(op.aguardes.back(), " Email enviado para\r" + emails[6]);

    // A record not in SINFES: only the message box.
    const int chamadas = util->quantas("EnviaEmailNFSe");
    EXPECT_FALSE(output::EnviaEmail(ctx, "999"));
    EXPECT_EQ(op.caixas.back().texto, "Nenhum registro encontrado.");
    EXPECT_EQ(op.caixas.back().titulo, "RIVAZAZA INFORMA !");

    // A taker without e-mail: the error notice, no send.
    auto& c = dm_.tabela("CLIENTES");
    c.first();
    c.next();  // invoice 7's taker
    c.edit();
    c.setField("EMAIL", dados::Valor(""));
    c.post();
    ctx.avisos.texto = "a|b";
    EXPECT_FALSE(output::EnviaEmail(ctx, "7"));
    EXPECT_EQ(util->quantas("EnviaEmailNFSe"), chamadas);
    EXPECT_EQ(ctx.avisos.texto.substr(0, 49), std::string(38, ' ') + "E R R O\ra\rb");
    EXPECT_NE(ctx.avisos.texto.find(" Favor preencha o email do cliente, por ser um campo obrigatório. \rEmail :\r"),
              std::string::npos);
}

}  // namespace
}  // namespace rivazaza::testes

namespace rivazaza::testes {
namespace {

// The entry points of actions 2, 7 and 9 catch every error themselves.
TEST_F(Consulta, PontosDeEntradaGuardamOAvisoETerminamAAcao) {
    // An empty record number: the notice, no "Operation aborted" after it.
    ctx.numRegistro = " ";
    nfse::consultaLoteRegistro(ctx);
    EXPECT_EQ(ctx.avisos.texto, std::string(38, ' ') + "E R R O\r Parâmetro <Registro> inválido. Consulte o suporte  ");
    EXPECT_FALSE(op.aguardeAtual.has_value());
    EXPECT_EQ(util->quantas("ConsultaSituacaoLote"), 0);

    // A status that is not a number: its message follows three line breaks.
    TearDown();
    SetUp();
    util->roteiro("ConsultaSituacaoLote", resposta().sit("?"));
    nfse::consultaLoteRegistro(ctx);
    EXPECT_NE(ctx.avisos.texto.find("\r\r\r'?' não é uma situação de lote válida"), std::string::npos);
    EXPECT_EQ(ctx.listaRps, std::vector<std::string>{"6-A"});

    // The component failing in the middle of the batch: the rows stay as they were.
    TearDown();
    SetUp();
    util->roteiro("ConsultaSituacaoLote", resposta().sit("4"));
    util->roteiro("ConsultaLoteRps", resposta().falha());
    nfse::consultaLoteRegistro(ctx);
    EXPECT_NE(ctx.avisos.texto.find("\r\r\rfalha no componente NFSe_Util (ConsultaLoteRps)"), std::string::npos);
    EXPECT_EQ(texto(6, "MENSAGEM"), "EM PROCESSAMENTO");

    // Sending for a municipality outside the four: the warning, no batch.
    TearDown();
    SetUp();
    consultaRegistro("7");
    {
        auto& s = dm_.IBDSinfes();
        s.first();
        ASSERT_TRUE(s.locate("NO_REG", {dados::Valor(7)}));
        s.edit();
        s.setField("PROTOCOLO", dados::Valor(""));
        s.post();
    }
    {
        // A company whose postal code names no municipality.
        auto& e = dm_.IBDEmpresa();
        e.first();
        e.edit();
        e.setField("CEP", dados::Valor("99999-999"));
        e.post();
    }
    ctx.acao = "7";
    nfse::enviaOuConsultaRps(ctx);
    EXPECT_EQ(ctx.avisos.texto, std::string(38, ' ') +
                                    "A V I S O\r NFS_e não permitida para este municipio \r Favor, verifique o código "
                                    "do municipio de sua empresa. ");
    EXPECT_EQ(util->quantas("GeraXmlWebISS"), 0);
}

}  // namespace
}  // namespace rivazaza::testes
