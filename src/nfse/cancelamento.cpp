// Cancelling an authorised NFS-e (action 3).

#include "nfse/cancelamento.h"

#include "app/abort.h"
#include "app/contexto.h"
#include "app/diretorios.h"
#include "data/rps_query.h"
#include "data/tdm.h"
#include "forms/outras_informacoes.h"
#include "nfse/NFSe_Util_Interface.h"
#include "nfse/chave_nacional.h"
#include "nfse/codigos_retorno.h"
#include "nfse/comum_retorno.h"
#include "nfse/consulta.h"
#include "nfse/envio.h"
#include "nfse/modelos.h"
#include "nfse/retorno.h"
#include "util/arquivos.h"
#include "util/texto.h"

namespace rivazaza::nfse {

using namespace local;
using std::chrono::milliseconds;

namespace {

// Shown in the wait window both when the local row is already marked cancelled and when the
// service answers with code 1301 or the model's already-cancelled code.
constexpr const char* kJaCancelada = "NFSe  já cancelanda anteriormente.";
constexpr const char* kCaixaCancela = "Cancela NFS-e";

// Rewinds the table before locating, so the search covers every row and not only those after the
// current cursor. NO_REG is compared as a number built from the text. On success the cursor rests
// on the found row, which the callers then read or edit.
bool localizaRegistro(dados::Tabela& t, const std::string& noReg) {
    t.first();
    return t.locate("NO_REG", {valorNumero(noReg)});
}

// Reads the field as a date and formats it as text, for passing to the refresh query.
std::string dataDoCampo(const dados::Tabela& t, const std::string& campo) {
    return textoData(t.fieldByName(campo).asDate());
}

// The cancellation did not happen: the notice says why and what to do, and
// the run ends as not done. `erro` chooses the error banner, otherwise the
// warning banner (the operator chose not to go on).
void naoCancelou(app::Contexto& ctx, const std::string& motivo, const std::string& nfse, const std::string& oQueFazer,
                 bool erro = true) {
    // Builds three parts joined by "\r": the reason, the statement that nothing reached the web
    // service, and the instruction to the operator.
    const std::string texto = motivo + "\rCancelamento da NFSe " + nfse +
                              " não realizado: nada foi enviado ao Web Service.\r" + oQueFazer;
    if (erro)
        notificaErro(ctx, texto);
    else
        notificaAviso(ctx, texto);
}

// Rejection of what the operator typed: the reason in the wait window, then
// the program ends without cancelling; the notices keep the reason.
void rejeita(app::Contexto& ctx, const std::string& texto, const std::string& nfse, const std::string& motivo,
             const std::string& oQueFazer) {
    // Clears the wait window, shows the rejection for three seconds and clears it again. Only then
    // are the notices recorded and the program ended, so the reason is kept before the run stops.
    ctx.aguarde("");
    ctx.aguarde(texto + nfse + ".");
    ctx.espera(milliseconds(3000));
    ctx.aguarde("");
    naoCancelou(ctx, motivo, nfse, oQueFazer);
    ctx.encerraPrograma();
}

std::string listaCodigos(const RegraCancelamento& regra) {
    std::string r;
    // Joins the accepted codes with ", " and puts no separator before the first; codes {1, 2, 4}
    // give "1, 2, 4".
    for (int c : regra.codigos) r += (r.empty() ? "" : ", ") + std::to_string(c);
    return r;
}

// The RPS number and the verification code of the invoice's SINFES row.
struct IdentificacaoLog {
    std::string rps, chave;
};
IdentificacaoLog identificacao(const dados::Tabela& s) {
    // Both values are trimmed so that the log gets them without padding.
    return {trim(s.fieldByName("NO_RPS").asString()), trim(s.fieldByName("CHAVE_NFES").asString())};
}

// Runs the refresh query after the cancellation was recorded: whatever the
// query meets, the cancellation stays done (its notices are kept).
template <class F>
void consultaDepoisDeCancelar(app::Contexto& ctx, F&& consulta) {
    // The guard's destructor runs on normal return and also during unwinding. Either way it puts
    // back the outcome saved before the query and calls concluiu(), so a failing query cannot turn
    // a recorded cancellation into a failure. An exception from the query still propagates after
    // the restore.
    struct Restaura {
        app::Contexto& ctx;
        app::Contexto::Desfecho antes;
        ~Restaura() {
            ctx.desfecho = antes;
            ctx.concluiu();
        }
    } restaura{ctx, ctx.desfecho};
    consulta();
}

// SINFSERV of the invoice: NF_CAN "S" and the reason.
void marcaSinfserv(app::Contexto& ctx, const std::string& motivo) {
    auto& sv = ctx.dm->ibdSinfserv();
    // If the SINFSERV row is not found, nothing is written, but the table is still closed below.
    if (localizaRegistro(sv, ctx.numRegistro))
        editaEPosta(sv, [&] {
            sv.setField("NF_CAN", dados::Valor("S"));
            sv.setField("MOT_CAN", dados::Valor(motivo + " via RivaNFe"));
        });
    ctx.dm->fechaTabela("SINFSERV");
}

void naoConstaAutorizada(app::Contexto& ctx) {
    ctx.aguarde("");
    // The number and series come from the RPS fields, because the SINFES row could not be located.
    notificaErro(ctx, " NOTA FISCAL DE SERVIÇO ELETRÔNICA Nº " + campoRps(ctx, "NO_REG") + " Série Prest" +
                          campoRps(ctx, "SERIE_NFES") + " NÃO CONSTA COMO AUTORIZADA ");
}

// Code 5000 without a message: the service cancelled the NFS-e.
void cancelamentoAceito(app::Contexto& ctx, const std::string& nfse, const std::string& motivo) {
    auto& s = ctx.dm->IBDSinfes();
    // Without the SINFES row nothing is written locally and the run does not reach concluiu().
    if (!localizaRegistro(s, ctx.numRegistro)) {
        naoConstaAutorizada(ctx);
        return;
    }
    ctx.aguarde("Cancelando NFS_e " + nfse + " no sistema local.");
    editaEPosta(s, [&] {
        s.setField("NF_CAN", dados::Valor("S"));
        s.setField("MOT_CAN", dados::Valor(motivo));
        s.setField("MENSAGEM", dados::Valor("AUT. E CANCELADA"));
    });
    // The outcome is marked done right after SINFES is posted. An exception raised later
    // (SINFSERV, log, query) is then caught in CancelarNFSe without calling falhou().
    ctx.concluiu();
    const IdentificacaoLog id = identificacao(s);
    marcaSinfserv(ctx, motivo);
    app::gravaLogCancelamento(ctx, id.rps, nfse, id.chave, motivo);

    ctx.aguarde("");
    ctx.trazParaFrente();
    ctx.avisos.substitui("  NOTA FISCAL SERVIÇO ELETRÔNICA CANCELADA COM SUCESSO !!!");
    ctx.avisos.substitui(std::string(19, ' ') + "C A N C E L A D A\r Nota Fiscal de Serviço Eletrônica Nº " + nfse +
                         " cancelada com sucesso !!! ");
    ctx.mostraJanela();

    // SINFES is closed here; the refresh query reruns the SQL and fetches the table again before
    // locating the row.
    ctx.dm->fechaTabela("SINFES");
    consultaDepoisDeCancelar(ctx, [&] {
        dados::exeSQL(ctx, true, "");
        auto& s2 = ctx.dm->IBDSinfes();
        if (localizaRegistro(s2, ctx.numRegistro)) {
            const std::string dataAut = dataDoCampo(s2, "DATA_AUT");
            consutaNFSe(ctx, s2.fieldByName("NO_NFES").asString(), dataAut, dataAut, true);
        }
    });
    ctx.lblTimer = tempoDecorrido(ctx);
    ctx.refresh();
    // Only models that ask for it pause three seconds after the cancellation.
    if (modeloDe(ctx).esperaAposCancelar()) ctx.relogio.espera(milliseconds(3000));
}

// Code 5000 with a message.
void cancelamentoComMensagem(app::Contexto& ctx, const std::string& mensagem, const std::string& nfse,
                             const std::string& motivo) {
    // A message starting with "1301" leaves the local data untouched and ends the program. A
    // message shorter than four characters simply fails to match.
    if (mensagem.compare(0, 4, "1301") == 0) {
        ctx.aguarde("");
        ctx.aguarde(kJaCancelada);
        ctx.refresh();
        ctx.aguarde("");
        notificaAviso(ctx, "O Web Service informa que a NFSe " + nfse +
                               " já foi cancelada anteriormente (código 1301); nada foi gravado no sistema local.\r"
                               "Consulte a NFSe (ação 8) para trazer a situação do Web Service para o sistema.");
        ctx.encerraPrograma();
        return;
    }
    auto recusa = [&] {
        auto& s = ctx.dm->IBDSinfes();
        // The RPS number for the refusal log comes from the SINFES row when it is found, otherwise
        // from the RPS field.
        const std::string rps = localizaRegistro(s, ctx.numRegistro) ? identificacao(s).rps : campoRps(ctx, "NO_RPS");
        ctx.aguarde("");
        notificaErro(ctx, mensagem);
        app::gravaLogCancelamentoRecusado(ctx, rps, nfse, mensagem);
    };
    // A message that starts with '|' has nothing before the bar to compare, so it is treated as a
    // refusal.
    if (!mensagem.empty() && mensagem[0] == '|') {
        recusa();
        return;
    }
    const std::size_t barra = mensagem.find('|');
    // The compared text stops one character before the first '|'. For "ABC |x", barra is 4 and
    // "ABC" is compared with the model's code. The barra >= 1 check keeps barra - 1 from wrapping
    // around.
    if (barra != std::string::npos && barra >= 1 && mensagem.substr(0, barra - 1) == modeloDe(ctx).codigoJaCancelada()) {
        // The service already holds the NFS-e as cancelled.
        auto& s = ctx.dm->IBDSinfes();
        if (!localizaRegistro(s, ctx.numRegistro)) {
            naoConstaAutorizada(ctx);
            return;
        }
        // Unlike the accepted path, MOT_CAN is not set on SINFES here; only SINFSERV receives the
        // reason.
        editaEPosta(s, [&] {
            s.setField("NF_CAN", dados::Valor("S"));
            s.setField("MENSAGEM", dados::Valor("AUT. E CANCELADA"));
        });
        ctx.concluiu();
        const IdentificacaoLog id = identificacao(s);
        marcaSinfserv(ctx, motivo);
        app::gravaLogCancelamento(ctx, id.rps, nfse, id.chave, motivo);
        ctx.aguarde("");
        ctx.aguarde(nfse + "\r" + kJaCancelada);
        ctx.refresh();
        ctx.relogio.espera(milliseconds(1500));
        return;
    }
    recusa();
}

}  // namespace

void CancelarNFSe(app::Contexto& ctx) {
    auto& info = ctx.outrasInformacoes;
    info.cancelouInformacoes = false;
    std::string codigoCancelamento = "ERRO";

    // Held as a pointer because SINFES is closed and fetched again after the confirmation form.
    auto* s = &ctx.dm->IBDSinfes();
    if (!localizaRegistro(*s, ctx.numRegistro)) {
        ctx.aguarde("");
        notificaErro(ctx, campoRps(ctx, "NO_REG") + " não encontrada no banco de dados.");
        return;
    }
    // A row already marked "S" skips confirmation and the web service: only the refresh query
    // runs, and its outcome is kept as done.
    if (trim(s->fieldByName("NF_CAN").asString()) == "S") {
        ctx.aguarde("");
        ctx.aguarde(kJaCancelada);
        ctx.espera(milliseconds(3000));
        const std::string noNfes = s->fieldByName("NO_NFES").asString();
        const std::string dtRps = dataDoCampo(*s, "DT_RPS");
        const std::string dataAut = dataDoCampo(*s, "DATA_AUT");
        // Already cancelled here: what was asked holds; the query refreshes.
        consultaDepoisDeCancelar(ctx, [&] {
            dados::exeSQL(ctx, true, "");
            consutaNFSe(ctx, noNfes, dtRps, dataAut, true);
        });
        return;
    }

    DadosConfirmacao d;
    d.noReg = s->fieldByName("NO_REG").asString();
    d.noNfes = s->fieldByName("NO_NFES").asString();
    d.chave = s->fieldByName("CHAVE_NFES").asString();
    // A national NFS-e is shown by its whole access key.
    if (modeloDe(ctx).diretas())
        if (auto k = leChave(s->fieldByName("PROTOCOLO").asString(), d.chave)) d.chave = *k;
    d.cliente = campoRps(ctx, "razaoSocTomador");
    d.cidade = campoRps(ctx, "CIDADE_CLI");
    d.estado = campoRps(ctx, "ESTADO_CLI");
    // With no NFS-e query row, the value and the ISS shown for confirmation are 0.
    d.valor = ctx.ibqNFS_e.vazio() ? 0 : ctx.ibqNFS_e.fieldByName("VRTOTAL_NF").asFloat();
    d.iss = ctx.ibqNFS_e.vazio() ? 0 : ctx.ibqNFS_e.fieldByName("VRISS_NF").asFloat();
    d.ambiente = ctx.tipoAmbiente;
    info.caption = "Dados referente a NFSe a ser cancelada";
    info.memo.clear();
    // Each confirmation line ends with "\r\n" in the read-only memo.
    for (const auto& linha : linhasConfirmacao(d)) info.memo += linha + "\r\n";
    info.restantesVisivel = false;
    info.memoSomenteLeitura = true;
    ctx.refresh();
    const std::string nfseConfirmacao = trim(d.noNfes);
    const std::string fechouConfirmacao = "A confirmação dos dados da NFSe foi fechada sem confirmar.";
    const std::string confirmeDeNovo =
        "Para cancelar, execute o cancelamento de novo e confirme os dados da nota (no terminal: responda S).";
    try {
        // If the form ends the program, the notice is recorded and the same exception is rethrown,
        // so the program still ends.
        forms::executaOutrasInformacoes(ctx);
    } catch (const app::FimDoPrograma&) {
        naoCancelou(ctx, fechouConfirmacao, nfseConfirmacao, confirmeDeNovo, false);
        throw;
    }
    // Closing the form without confirming sets cancelouInformacoes, which was cleared at the start
    // of this function.
    if (info.cancelouInformacoes) {
        ctx.aguarde("");
        naoCancelou(ctx, fechouConfirmacao, nfseConfirmacao, confirmeDeNovo, false);
        return;
    }

    // SINFES is reopened and placed on its first row before the NFS-e number is read from the RPS
    // fields.
    ctx.dm->fechaTabela("SINFES");
    s = &ctx.dm->IBDSinfes();
    s->first();
    ctx.msgErroWS.clear();
    const std::string nfse = campoRps(ctx, "NO_NFES");

    const RegraCancelamento regra = modeloDe(ctx).regraCancelamento();
    // An empty prompt marks a model that cannot cancel through this program; the run stops before
    // any input is asked.
    if (regra.prompt.empty()) {
        ctx.aguarde("");
        naoCancelou(ctx,
                    "O modelo \"" + trim(ctx.config.modeloNFSe) +
                        "\" (MODELO em nfseConfig.ini) não tem cancelamento por este programa; os modelos que "
                        "cancelam são " + listaModelos(", ", " e ", true) + ".",
                    nfse, "Corrija o MODELO da empresa ou cancele a nota no portal do município.");
        return;
    }
    const std::string informeCodigo =
        "Execute o cancelamento de novo e informe um dos códigos aceitos: " + listaCodigos(regra) + ".";
    const auto lido = ctx.operador.entrada(kCaixaCancela, regra.prompt, "");
    // An empty optional (entry cancelled or ended) becomes an empty code. The validation then
    // rejects it, and the notice tells the two cases apart through lido.
    codigoCancelamento = lido.value_or("");
    const CodigoDigitado digitado = validaCodigoCancelamento(regra, codigoCancelamento);
    if (!digitado.codigo) {
        const std::string motivo =
            !lido ? "O código de cancelamento não foi informado (entrada cancelada ou encerrada)."
                  : "Código de cancelamento inválido: \"" + trim(codigoCancelamento) + "\".";
        rejeita(ctx, digitado.rejeicao, nfse, motivo, informeCodigo);
        return;
    }
    // The web service receives the validated number written as plain digits; a code of 2 becomes
    // "2".
    codigoCancelamento = std::to_string(*digitado.codigo);
    // The code's description is the reason unless the rule asks the operator for one.
    std::string motivoCancelamento = descricaoCancelamento(*digitado.codigo);
    if (regra.pedeMotivo) {
        const std::string pedido =
            regra.motivoMinimo > 0 ? "Informe o Motivo de cancelamento (" + std::to_string(regra.motivoMinimo) + " a " +
                                         std::to_string(regra.motivoMaximo) + " caracteres) : "
                                   : "Informe o Motivo de cancelamento : ";
        motivoCancelamento = ctx.operador.entrada(kCaixaCancela, pedido, "").value_or("");
        if (trim(motivoCancelamento).empty()) {
            rejeita(ctx, " ....... Aguarde ....... \r Abortando o cancelando NFS_e ", nfse,
                    "O motivo do cancelamento não foi informado.",
                    "Execute o cancelamento de novo e informe o código e o motivo do cancelamento.");
            return;
        }
        // The length is measured on the trimmed text, and the range is checked only when a minimum
        // is set. With a range of 15 to 255, a 10-character reason is rejected.
        const std::size_t tamanho = util::comprimento(trim(motivoCancelamento));
        if (regra.motivoMinimo > 0 && (tamanho < regra.motivoMinimo || tamanho > regra.motivoMaximo)) {
            const std::string faixa = std::to_string(regra.motivoMinimo) + " a " + std::to_string(regra.motivoMaximo);
            rejeita(ctx, " ....... Aguarde ....... \r Abortando o cancelando NFS_e ", nfse,
                    "O motivo do cancelamento tem " + std::to_string(tamanho) + " caracteres; o ambiente pede de " +
                        faixa + ".",
                    "Execute o cancelamento de novo e escreva o motivo com " + faixa + " caracteres.");
            return;
        }
        motivoCancelamento = trim(motivoCancelamento);
    }

    ctx.aguarde("");
    ctx.aguarde("Cancelando.\r" + ctx.tipoAmbiente);
    // The utility object is created on first use only.
    if (!ctx.Util) ctx.novoUtil();
    const auto& c = ctx.config;
    std::string xml, mensagem, dataHora, situacao, erros, resposta;
    int codigo = 0;
    // Models with direct operations call them; otherwise the version decides between CancelaNFSe
    // and CancelaNFSeV2. The V2 call also fills a cancelled number and a key that are not used
    // afterwards.
    if (const OperacoesDiretas* direta = modeloDe(ctx).diretas()) {
        direta->cancela(ctx, *digitado.codigo, motivoCancelamento, codigo, mensagem, resposta);
    } else if (versao1(ctx)) {
        ctx.Util->CancelaNFSe(ctx.codMunicipio, c.nomeCertificado, ctx.ambiente, c.versaoWS, xml, codigo, mensagem,
                              ctx.cnpjEmpresa, ctx.inscMunicipal, nfse, ctx.codSiafiEmp, codigoCancelamento,
                              motivoCancelamento, dataHora, situacao, erros, c.idWS, c.usuarioWS, c.senhaWS,
                              resposta);
    } else {
        std::string numeroCancelada, chave;
        ctx.Util->CancelaNFSeV2(ctx.codMunicipio, c.nomeCertificado, ctx.ambiente, c.versaoWS, xml, codigo, mensagem,
                                ctx.cnpjEmpresa, ctx.inscMunicipal, nfse, ctx.codSiafiEmp, codigoCancelamento,
                                dataHora, situacao, erros, numeroCancelada, chave, c.idWS, c.usuarioWS, c.senhaWS,
                                resposta);
    }
    // When the service leaves the message empty but fills errors, the errors are treated as the
    // message from here on.
    if (mensagem.empty()) mensagem = erros;
    ctx.msgErroWS = mensagem;
    // The newest receipt of the batch takes the batch's name; carregaArqXML
    // keeps an earlier one (another invoice of the same batch) under a
    // numbered name.
    carregaArqXML(ctx, resposta);
    // The "sent XML" page of the notices points to the LogCan file of the current batch.
    ctx.avisos.documento[app::PaginaXmlEnviado] =
        app::arquivoRps(ctx, app::PastaRps::LogCan, ctx.loteAtual, ".XML").string();

    // Any code other than kRetornoWsRespondeu means the service gave no usable answer. Direct
    // models show their message as is, code 5014 gets a connection text, and any other code gets
    // the query variant's text or a generic text with the code.
    if (codigo != kRetornoWsRespondeu) {
        ctx.msgErroWS = modeloDe(ctx).diretas() ? " " + mensagem
                        : codigo == 5014
                            ? " Falha na conexão (Causa provável: Web Service não consumido, falha desconhecida). Caso "
                              "tenha algum firewall desative-o e tente novamente."
                            : textoRetornoOu(VarianteRetorno::consulta, codigo,
                                             std::string(kErroNaoCustomizado) + " (código " +
                                                 std::to_string(codigo) + ")");
        ctx.aguarde("");
        notificaErro(ctx, ctx.msgErroWS);
        return;
    }
    try {
        // A blank message after trimming means the cancellation was accepted; any other message is
        // examined for already-cancelled or refusal.
        if (trim(mensagem).empty())
            cancelamentoAceito(ctx, nfse, motivoCancelamento);
        else
            cancelamentoComMensagem(ctx, mensagem, nfse, motivoCancelamento);
    } catch (const app::FimDoPrograma&) {
        // The program-end signal passes through untouched, so the generic handler below never
        // treats it as an error.
        throw;
    } catch (const std::exception& e) {
        // After the cancellation was recorded the outcome holds; before, the
        // error means it did not happen.
        if (ctx.desfecho != app::Contexto::Desfecho::Concluido) ctx.falhou();
        // The exception text is shown to the operator with no icon.
        ctx.operador.mensagem("RivaZAZa", e.what(), app::Icone::Nenhum);
    }
}

}  // namespace rivazaza::nfse
