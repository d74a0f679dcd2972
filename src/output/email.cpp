#include "output/email.h"

namespace rivazaza::output {

EmailNFSe compoeEmail(const DadosEmail& d) {
    EmailNFSe e;
    e.remetente = d.login;
    e.empresa = d.empresa;
    e.destinatario = d.emailTomador;
    e.copia = d.emailBCC;
    // The protocol follows the NFS-e number with no separator.
    e.assunto = d.assunto + " - " + d.numeroNFSe + d.protocolo;
    e.corpo = d.mensagem + " - " + d.numeroNFSe;
    e.anexo = d.dirRpsXml + d.lote + ".xml";
    e.smtp = d.smtp;
    e.porta = d.porta;
    e.ssl = d.ssl;
    e.login = d.login;
    e.senha = d.senha;
    return e;
}

}  // namespace rivazaza::output

#include "app/contexto.h"
#include "app/diretorios.h"
#include "data/tdm.h"
#include "nfse/NFSe_Util_Interface.h"
#include "nfse/envio.h"
#include "util/texto.h"

namespace rivazaza::output {

namespace {
std::string campoRps(const app::Contexto& ctx, const std::string& coluna) {
    if (ctx.ibqNFS_e.vazio() || !ctx.ibqNFS_e.temColuna(coluna)) return "";
    return ctx.ibqNFS_e.fieldByName(coluna).asString();
}
}  // namespace

void EnviaEmail(app::Contexto& ctx, const std::string& add) {
    using std::chrono::milliseconds;
    ctx.aguarde(" Enviando email para cliente\rIsso pode demorar alguns minutos");

    // A blank protocol would find an invoice that was never sent.
    auto& s = ctx.dm->IBDSinfes();
    s.first();
    if (util::trim(add).empty() || !s.locate("PROTOCOLO", {dados::Valor(add)})) {
        ctx.operador.caixa("RIVAZAZA INFORMA !", "Nenhum registro encontrado.", app::Icone::Nenhum, app::Botoes::Ok);
        return;
    }
    const std::string lote = s.fieldByName("LOTE").asString();
    const std::string email = campoRps(ctx, "email");

    int posicao = 0;
    std::string caracter;
    if (nfse::validaEmail(email, posicao, caracter)) {
        ctx.config.msgEmail.clear();
        DadosEmail d;
        const auto& c = ctx.config;
        d.login = c.emailRemetente;
        d.emailBCC = c.emailBCC;
        d.assunto = c.assuntoEmail;
        d.mensagem = c.mensagemEmail;
        d.smtp = c.servidorSMTP;
        d.porta = c.portaSMTP;
        d.ssl = c.usaSSL;
        d.senha = c.senhaSMTP;
        d.empresa = campoRps(ctx, "EMPRESA");
        d.emailTomador = email;
        d.numeroNFSe = campoRps(ctx, "NO_NFES");
        d.lote = lote;
        d.protocolo = add;
        EmailNFSe e = compoeEmail(d);
        // The batch XML as this system keeps it (found in any case).
        e.anexo = app::arquivoRps(ctx, app::PastaRps::Raiz, lote, ".xml").string();

        if (!ctx.Util) ctx.novoUtil();
        int codigo = 0;
        std::string mensagem;
        ctx.Util->EnviaEmailNFSe(e.remetente, e.empresa, e.destinatario, e.copia, e.assunto, e.corpo, e.anexo, e.smtp,
                                 e.porta, e.ssl, e.login, e.senha, mensagem, codigo);
        ctx.config.msgEmail = mensagem;
        ctx.trazParaFrente();
        if (codigo == nfse::kRetornoEmailEnviado) {
            forms::mostraAguarde(ctx, " Email enviado para\r" + email, true);
            ctx.relogio.espera(milliseconds(3000));
            ctx.aguarde("");
        } else {
            forms::mostraAguarde(ctx, " Não foi possivel enviar email.\rFazer isso de forma manual.", true);
            ctx.relogio.espera(milliseconds(4000));
            ctx.aguarde("");
            ctx.avisos.acrescenta(std::string("\r") + std::string(38, ' ') + "A V I S O" + "\r\r" +
                                  util::trocaBarraPorCR(mensagem));
            ctx.refresh();
        }
        return;
    }

    ctx.trazParaFrente();
    ctx.aguarde("");
    ctx.mostraJanela();
    ctx.avisos.substitui(std::string(38, ' ') + "E R R O\r" + util::trocaBarraPorCR(ctx.avisos.texto) +
                         " Favor preencha o email do cliente, por ser um campo obrigatório. \r" + "Email :" + email +
                         "\r" + "Carecter inválido :(" + std::to_string(posicao) + "º) =  " + caracter);
    ctx.refresh();
    ctx.espera(milliseconds(5000));
}

}  // namespace rivazaza::output
