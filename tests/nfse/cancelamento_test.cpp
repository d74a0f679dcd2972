// Cancelling an authorised NFS-e over a generated company: each answer of
// the service, the operator's rejections and the records written.

#include "ambiente_f.h"

#include "app/abort.h"
#include "nfse/cancelamento.h"
#include "util/arquivos.h"

namespace rivazaza::testes {
namespace {

using namespace std::chrono_literals;
using nfse::CancelarNFSe;

// Invoice 5 is authorised (NFS-e 5).
class Cancelamento : public AmbienteF {
protected:
    // Action 3 selects cancellation, and record 5 is loaded first so the authorisation date and
    // key read next belong to the NFS-e being cancelled.
    void SetUp() override {
        AmbienteF::SetUp();
        ctx.acao = "3";
        consultaRegistro("5");
        dataAut_ = sinfes(5, "DATA_AUT").asString();
        chave_ = texto(5, "CHAVE_NFES");
        // The refresh query after a cancellation finds the NFS-e cancelled.
        util->roteiro("ConsultaNFSePeriodo",
                      resposta().resp(loteWebIss({compNfse(5, "5", chave_, "2026-01-05T10:00:00", "A", true)})));
    }
    // chave_ is built into the expected confirmation window and log texts.
    std::string dataAut_, chave_;
};

TEST_F(Cancelamento, RespostasDoServico) {
    // Header of an error notice: 38 blanks, the spaced title and a carriage return, prefixed to
    // the error texts below.
    const std::string erro = std::string(38, ' ') + "E R R O\r";
    using D = app::Contexto::Desfecho;
    // One row per scripted CancelaNFSe answer, with what SINFES, SINFSERV, the notices, the
    // refresh count, the outcome and the event log must show afterwards.
    struct Caso {
        const char* nome;
        RespostaRoteirizada resposta;
        std::string sinfesNfCan, sinfesMotCan, sinfesMensagem, sinfservNfCan, sinfservMotCan;
        std::string aviso;  // whole notices text, when it matters
        bool encerra;
        int refresh;  // follow-up queries
        D desfecho;
        std::string log;  // the event-log line's beginning, "" none
    };
    // Start of the log line of a recorded cancellation; the key and date that follow are not
    // compared.
    const std::string cancelou = "CANCELAMENTO RPS = 5 NFSe = 5 CHAVE = ";
    // SINFSERV.MOT_CAN holds 30 characters; texts read back without trailing blanks.
    const Caso casos[] = {
        {"aceito", resposta(), "S", "1 - Erro na Emissão", "AUT. E CANCELADA", "S", "1 - Erro na Emissão via RivaNF", "",
         false, 1, D::Concluido, cancelou},
        {"ja cancelada antes (1301)", resposta().msg("1301 |NFS-e já cancelada"), "", "", "AUTORIZADA", "", "", "",
         true, 0, D::Falhou, ""},
        {"mensagem com barra", resposta().msg("|Pedido recusado"), "", "", "AUTORIZADA", "", "", erro + "\rPedido recusado",
         false, 0, D::Falhou, "CANCELAMENTO RECUSADO RPS = 5 NFSe = 5 MENSAGEM =  Pedido recusado DATA = "},
        {"E79", resposta().msg("E79 |Nfse já cancelada"), "S", "", "AUT. E CANCELADA", "S",
         "1 - Erro na Emissão via RivaNF", "", false, 0, D::Concluido, cancelou},
        {"outra mensagem", resposta().msg("E12 |Código inválido"), "", "", "AUTORIZADA", "", "", erro + "E12 \rCódigo inválido",
         false, 0, D::Falhou, "CANCELAMENTO RECUSADO RPS = 5 NFSe = 5 MENSAGEM = E12  C"},
        {"falha 5014", resposta().cod(5014), "", "", "AUTORIZADA", "", "",
         erro + " Falha na conexão (Causa provável: Web Service não consumido, falha desconhecida). Caso tenha algum "
                "firewall desative-o e tente novamente.",
         false, 0, D::Falhou, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Rebuilding the fixture gives each case an authorised, uncancelled invoice 5 and an empty
        // log.
        TearDown();
        SetUp();
        // The operator types code 1, whose description "1 - Erro na Emissão" is what goes out as
        // the reason.
        op.entradas.push_back("1");
        util->roteiro("CancelaNFSe", c.resposta);
        CancelarNFSe(ctx);
        const auto* ch = util->ultima("CancelaNFSe");
        ASSERT_NE(ch, nullptr);
        // In every case, whatever the answer, argument 6 carries the NFS-e number, 8 the code and
        // 9 the reason text.
        EXPECT_EQ(ch->argumentos[6], "5");
        EXPECT_EQ(ch->argumentos[8], "1");
        EXPECT_EQ(ch->argumentos[9], "1 - Erro na Emissão");
        EXPECT_EQ(texto(5, "NF_CAN"), c.sinfesNfCan);
        EXPECT_EQ(texto(5, "MOT_CAN"), c.sinfesMotCan);
        EXPECT_EQ(texto(5, "MENSAGEM"), c.sinfesMensagem);
        EXPECT_EQ(tabela("SINFSERV", 5, "NF_CAN"), c.sinfservNfCan);
        EXPECT_EQ(tabela("SINFSERV", 5, "MOT_CAN"), c.sinfservMotCan);
        // An empty aviso skips this comparison; failures are still checked through temErroOuAviso
        // below.
        if (!c.aviso.empty()) {
            EXPECT_EQ(ctx.avisos.texto, c.aviso);
        }
        EXPECT_EQ(ctx.encerrar, c.encerra);
        // Only the plainly accepted case queries the period again, while E79 is recorded as
        // cancelled without that follow-up.
        EXPECT_EQ(util->quantas("ConsultaNFSePeriodo"), c.refresh);
        // A non-empty scripted reply must have left the batch-named file under LogCan; an empty
        // one passes either way.
        EXPECT_TRUE(fs::exists(rpsxml("LogCan/" + ctx.loteAtual + ".XML")) || c.resposta.resposta.empty());
        // Whatever the follow-up query meets, a recorded cancellation is done.
        EXPECT_EQ(ctx.desfecho, c.desfecho);
        if (c.desfecho == D::Falhou) {
            EXPECT_TRUE(ctx.avisos.temErroOuAviso()) << ctx.avisos.texto;
        }
        const auto log = linhasLog();
        if (c.log.empty()) {
            // log.front() is only streamed when the check fails, that is when the log has at least
            // one line.
            EXPECT_TRUE(log.empty()) << log.front();
        } else {
            ASSERT_EQ(log.size(), 1u);
            // rfind at position 0 tests that the line starts with the prefix, leaving the trailing
            // date unchecked.
            EXPECT_EQ(log[0].rfind(c.log, 0), 0u) << log[0];
        }
    }
}

// Code 2 is typed: the confirmation window opens once with number and key, the cancellation is
// accepted, and the refresh query runs after a 3000 ms wait.
TEST_F(Cancelamento, AceitoMostraConfirmacaoEConsultaDeNovo) {
    op.entradas.push_back("2");
    CancelarNFSe(ctx);
    ASSERT_EQ(op.memosOutras.size(), 1u);
    EXPECT_NE(op.memosOutras[0].find("       NFSe :5   Chave :" + chave_), std::string::npos);
    EXPECT_EQ(ctx.outrasInformacoes.caption, "Dados referente a NFSe a ser cancelada");
    const auto* p = util->ultima("ConsultaNFSePeriodo");
    ASSERT_NE(p, nullptr);
    // The refresh asks for the period from the authorisation date to that same date.
    EXPECT_EQ(p->argumentos[7], p->argumentos[8]);  // data_aut as both ends
    EXPECT_EQ(ctx.avisos.texto, std::string(11, ' ') + "A U T O R I Z A D A     E     C A N C E L A D A");
    EXPECT_EQ(relogio.esperas.back(), 3000ms);
    const auto log = linhasLog();
    ASSERT_EQ(log.size(), 1u);
    // The log carries the reason's accented letters as single bytes.
    EXPECT_EQ(log[0].rfind("CANCELAMENTO RPS = 5 NFSe = 5 CHAVE = " + chave_ +
                               " MOTIVO = 2 - Servi\xe7o n\xe3o prestado DATA = ",
                           0),
              0u)
        << log[0];

    // A second cancellation of the same invoice: no window, no prompt, only
    // the refresh query with dt_rps and data_aut.
    op.memosOutras.clear();
    op.prompts.clear();
    // Invoice 5 is now marked cancelled, so this call shows nothing and sends no request. Only the
    // refresh query runs, and the log gains no line.
    CancelarNFSe(ctx);
    EXPECT_TRUE(op.memosOutras.empty());
    EXPECT_TRUE(op.prompts.empty());
    EXPECT_EQ(util->quantas("CancelaNFSe"), 1);
    EXPECT_EQ(util->quantas("ConsultaNFSePeriodo"), 2);
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Concluido);
    EXPECT_EQ(linhasLog().size(), 1u);
}

// Both invoices share batch 5, so both receipts map to LogCan/5.XML. The earlier receipt must move
// to 5_1.XML rather than be overwritten.
TEST_F(Cancelamento, ReciboNaoSobrescreveOutroDoMesmoLote) {
    // Invoices 4 and 5 in one batch: cancelling both keeps both receipts, the
    // newest under the batch's name.
    {
        dm_.fechaTabela("SINFES");
        auto& s = dm_.IBDSinfes();
        s.first();
        // Record 4 joins batch 5 by rewriting its LOTE field before either cancellation.
        ASSERT_TRUE(s.locate("NO_REG", {dados::Valor(4)}));
        s.edit();
        s.setField("LOTE", dados::Valor(5));
        s.post();
    }
    op.entradas.push_back("1");
    util->roteiro("CancelaNFSe", resposta().resp("<Recibo>5</Recibo>"));
    CancelarNFSe(ctx);

    // Loading record 4 takes the current batch from its row, which is now 5.
    consultaRegistro("4");
    ASSERT_EQ(ctx.loteAtual, "5");
    op.entradas.push_back("1");
    util->roteiro("CancelaNFSe", resposta().resp("<Recibo>4</Recibo>"));
    CancelarNFSe(ctx);

    EXPECT_EQ(texto(4, "NF_CAN"), "S");
    // The newest receipt, invoice 4's, keeps the batch name, and invoice 5's is found under the _1
    // suffix.
    EXPECT_NE(util::leArquivo(rpsxml("LogCan/5.XML")).find("<Recibo>4</Recibo>"), std::string::npos);
    EXPECT_NE(util::leArquivo(rpsxml("LogCan/5_1.XML")).find("<Recibo>5</Recibo>"), std::string::npos);
}

TEST_F(Cancelamento, CodigoEMotivoPorModelo) {
    struct Caso {
        const char* nome;
        std::string modelo, versao;
        // One entry per prompt in order; nullopt means the operator cancelled that input box.
        std::vector<std::optional<std::string>> digitado;
        std::string operacao;  // component operation expected, "" none
        std::string motivo;    // MOT_CAN of SINFES after
        std::string aguarde;   // last wait text, when rejected
        std::string enviado = "";  // reason sent with a first-form cancellation
        std::string aviso = "";    // part of the notice when nothing is cancelled
    };
    // Rejection texts end with the invoice number. A reason sent with the request keeps its
    // trailing blank, while MOT_CAN reads back trimmed. Version 2.0 sends no reason, so enviado
    // stays empty there, and SIGISS is never prompted.
    const Caso casos[] = {
        {"ISSE codigo 3", "ISSE", "1.0", {"3"}, "", "",
         " Código de Cancelamento Inválido. \r Abortando o cancelando NFS_e 5.", "", "códigos aceitos: 1, 2, 4."},
        {"ISSE codigo 4", "ISSE", "1.0", {"4"}, "CancelaNFSe", "4 - Duplicidade da nota", "", "4 - Duplicidade da nota "},
        {"WEBISS codigo 9", "WEBISS", "1.0", {"9"}, "CancelaNFSe", "9 - Outros", "", "9 - Outros "},
        {"cancelar na entrada", "WEBISS", "1.0", {std::nullopt}, "", "",
         " Dígito Inválido. \r Abortando o cancelando NFS_e 5.", "", "código de cancelamento não foi informado"},
        {"UDIGITAL motivo digitado", "UDIGITAL", "1", {"2", "Servico duplicado"}, "CancelaNFSe", "Servico duplicado",
         "", "Servico duplicado"},
        {"UDIGITAL motivo em branco", "UDIGITAL", "1", {"2", "   "}, "", "",
         " ....... Aguarde ....... \r Abortando o cancelando NFS_e 5.", "", "motivo do cancelamento não foi informado"},
        {"versao 2 sem motivo no pedido", "WEBISS", "2.0", {"1"}, "CancelaNFSeV2", "1 - Erro na Emissão", ""},
        {"outro modelo", "SIGISS", "1.0", {"1"}, "", "", "", "", "\"SIGISS\""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TearDown();
        SetUp();
        ctx.config.modeloNFSe = c.modelo;
        ctx.config.versaoWS = c.versao;
        // These two models refresh through a version-2 answer, so the follow-up query is scripted
        // with one.
        if (c.modelo == "SIGISS" || c.modelo == "ISSE")
            util->roteiro("ConsultaNFSePeriodo", resposta().resp(nfseV2(5, "5", chave_, true)));
        for (const auto& d : c.digitado) op.entradas.push_back(d);
        CancelarNFSe(ctx);
        // Both request forms are counted, so a case cannot pass by calling the other layout.
        const int pedidos = util->quantas("CancelaNFSe") + util->quantas("CancelaNFSeV2");
        EXPECT_EQ(pedidos, c.operacao.empty() ? 0 : 1);
        if (!c.operacao.empty()) {
            EXPECT_EQ(util->quantas(c.operacao), 1);
        }
        if (!c.enviado.empty()) {
            const auto* ch = util->ultima("CancelaNFSe");
            ASSERT_NE(ch, nullptr);
            EXPECT_EQ(ch->argumentos[9], c.enviado);
        }
        EXPECT_EQ(texto(5, "MOT_CAN"), c.motivo);
        if (!c.aguarde.empty()) {
            // A rejection leaves its text as the last wait message and asks the program to end.
            EXPECT_EQ(op.aguardes.back(), c.aguarde);
            EXPECT_TRUE(ctx.encerrar);
        }
        // Every case that sends nothing fails with its own reason plus the common "not done" line
        // in the notices.
        if (c.operacao.empty()) {
            EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);
            EXPECT_NE(ctx.avisos.texto.find(c.aviso), std::string::npos) << ctx.avisos.texto;
            EXPECT_NE(ctx.avisos.texto.find("Cancelamento da NFSe 5 não realizado"), std::string::npos);
        } else {
            EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Concluido);
        }
        if (c.modelo == "SIGISS") {
            EXPECT_TRUE(op.prompts.empty());
        }
    }
}

// Closing the confirmation window throws FimDoPrograma before any request, leaving the notice
// visible and the outcome Falhou.
TEST_F(Cancelamento, JanelaDeConfirmacaoEFalhaDoComponente) {
    // The close button ends the program before anything is sent; the notices
    // say so and the run is not done.
    op.saidaOutras = forms::SaidaOutrasInformacoes::Fechou;
    EXPECT_THROW(CancelarNFSe(ctx), app::FimDoPrograma);
    EXPECT_EQ(util->quantas("CancelaNFSe"), 0);
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);
    EXPECT_NE(ctx.avisos.texto.find("Cancelamento da NFSe 5 não realizado"), std::string::npos) << ctx.avisos.texto;
    EXPECT_TRUE(ctx.avisos.visivel);
    // The outcome is reset so the second part is not judged by the first part's result.
    ctx.desfecho = app::Contexto::Desfecho::Nenhum;

    // Esc goes on to the code prompt as a confirmation does.
    op.saidaOutras = forms::SaidaOutrasInformacoes::Esc;
    op.entradas.push_back("1");
    util->roteiro("CancelaNFSe", resposta().falha());
    // A failing component propagates as ErroComponente, and NF_CAN stays blank.
    EXPECT_THROW(CancelarNFSe(ctx), nfse::ErroComponente);
    EXPECT_EQ(texto(5, "NF_CAN"), "");
}

}  // namespace
}  // namespace rivazaza::testes
