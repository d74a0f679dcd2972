// The national NFS-e flow: send (one DPS per invoice), query by access key,
// the cancellation exchange and the DANFSe.

#include "nfse/nacional.h"

#include <cctype>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/abort.h"
#include "app/contexto.h"
#include "app/diretorios.h"
#include "data/rps_query.h"
#include "data/tdm.h"
#include "nfse/NFSe_Util_Interface.h"
#include "nfse/chave_nacional.h"
#include "nfse/comum_retorno.h"
#include "nfse/dps.h"
#include "nfse/envio.h"
#include "nfse/retorno.h"
#include "nfse/retorno_xml.h"
#include "output/email.h"
#include "output/impressao.h"
#include "util/arquivos.h"
#include "util/texto.h"

namespace fs = std::filesystem;

namespace rivazaza::nfse {

using namespace local;

namespace {

constexpr const char* kTabelaCodigos = "codigos_tributacao_nacional.csv";
const std::string kAutorizada = std::string(29, ' ') + "A U T O R I Z A D A";

// Creates the NFS-e component on first use and hands back the same instance afterwards, so each
// exchange of this file goes through the one held in the context.
NFSe_Util_Interface& componente(app::Contexto& ctx) {
    if (!ctx.Util) ctx.novoUtil();
    return *ctx.Util;
}

// One invoice of the RPS query: its rows [inicio, fim).
struct NotaDps {
    // noReg groups the query's rows into one invoice, and rps and serie name it in the notices;
    // inicio and fim are the row range that montaDps reads.
    std::string noReg, rps, serie;
    std::size_t inicio = 0, fim = 0;
    std::string descricao() const { return "RPS " + rps + "-" + serie; }
};

// The invoices of the query in order, an invoice never split; at most
// `limite` of them (0: all).
std::vector<NotaDps> notasDaConsulta(const dados::Dataset& q, long long limite) {
    // Rows are grouped only while consecutive rows share NO_REG. For example, NO_REG 10, 10, 11
    // gives invoices [0,2) and [2,3), and with limite 1 only the first. A NO_REG that comes back
    // later after another one starts a new invoice.
    std::vector<NotaDps> notas;
    for (std::size_t i = 0; i < q.tamanho(); ++i) {
        const std::string reg = trim(q.valor(i, "NO_REG").asString());
        if (!notas.empty() && notas.back().noReg == reg) {
            notas.back().fim = i + 1;
            continue;
        }
        // The limit is checked only when a new invoice would start, so the last invoice taken
        // keeps all of its rows.
        if (limite > 0 && static_cast<long long>(notas.size()) >= limite) break;
        notas.push_back({reg, trim(q.valor(i, "NO_RPS").asString()), trim(q.valor(i, "SERIE_RPS").asString()), i,
                         i + 1});
    }
    return notas;
}

// What the operator does about a failure of the exchange, by result code
// and the service's refusal codes.
std::string oQueFazer(int codigo, const std::string& mensagem, bool envio) {
    // The 5000 case reads the service's refusal codes in the message; the other codes are the
    // component's own results and choose the advice alone.
    if (codigo == 5000) {
        if (temCodigoErro(mensagem, "E0010") || temCodigoErro(mensagem, "E0011"))
            return "O ambiente nacional não aceitou o certificado da conexão: use o certificado digital ICP-Brasil "
                   "da empresa (NomeCertificado em nfseConfig.ini) e envie de novo.";
        if (temCodigoErro(mensagem, "E0012"))
            return "O certificado que assinou a DPS não é o do prestador: escolha em nfseConfig.ini o certificado "
                   "digital da própria empresa e envie de novo.";
        return "Corrija o que o ambiente nacional apontou e envie a nota de novo.";
    }
    switch (codigo) {
        // An empty advice makes textoFalha leave the notice without a second line.
        case 5014: return "";  // the message says to wait and repeat
        case 5020: return "Corrija os dados da nota apontados acima e envie de novo.";
        case 5001:
        case 5016: return "Verifique o certificado digital (NomeCertificado em nfseConfig.ini) e a sua senha.";
        case 5201:
        case 5202:
        case 5203:
        case 5204:
        case 5205:
        case 5602: return "Verifique a seção [NACIONAL] do arquivo de endereços dos WebServices (endpoints.ini).";
        default:
            // envio adds the note that sending again records an NFS-e already issued, which
            // enviaNota does through chaveDaDpsRepetida.
            return std::string("O ambiente nacional não respondeu como devia: tente de novo mais tarde.") +
                   (envio ? " Se a nota chegou a ele, o novo envio grava a NFS-e já emitida." : "");
    }
}

// "<what> |<service messages>" made a notice text (component "|" as line
// breaks).
std::string textoFalha(int codigo, const std::string& mensagem, bool envio = false) {
    std::string t = trocaBarras(mensagem);
    // The code is shown only when it is neither 5000 nor 0. For example, 5020 with message "X"
    // gives "X (código 5020)\r Corrija os dados…", and 5014 gives only "X (código 5014)".
    if (codigo != 5000 && codigo != 0) t += " (código " + std::to_string(codigo) + ")";
    const std::string fazer = oQueFazer(codigo, mensagem, envio);
    return fazer.empty() ? t : t + "\r " + fazer;
}

// The NFS-e an XML of the service carries.
struct NfseLida {
    std::string numero, dhProc;
};
NfseLida leNfse(const std::string& xml) {
    DocumentoRetorno doc(xml);
    const auto raiz = doc.raiz();
    // Anything whose root is not NFSe, or an NFSe without nNFSe, throws ErroRetorno, so gravaNota
    // never writes SINFES for an unreadable reply.
    if (raiz.nome() != "NFSe") throw ErroRetorno("o documento devolvido não é uma NFS-e (" + raiz.nome() + ")");
    NfseLida n{trim(raiz.texto("infNFSe/nNFSe")), trim(raiz.texto("infNFSe/dhProc"))};
    if (n.numero.empty()) throw ErroRetorno("a NFS-e devolvida não tem número (nNFSe)");
    return n;
}

// The authorised NFS-e kept as RPSxml\NFSe-<number>.XML.
void guardaNfse(app::Contexto& ctx, const std::string& numero, const std::string& xml) {
    const std::string n = trim(numero);
    // The file is named by the trimmed number, so a later consulta of the same NFS-e writes the
    // same file again.
    util::gravaArquivoAtomico(app::arquivoRps(ctx, app::PastaRps::Raiz, "NFSe-" + n, ".XML"), xml);
}

// A text file in RPSxml written whole (the service's JSON replies).
void guardaTexto(const fs::path& arquivo, const std::string& texto) {
    // Blank replies leave no empty file behind; the folder is made first because the JSON replies
    // go to folders the caller does not create.
    if (trim(texto).empty()) return;
    std::error_code ec;
    fs::create_directories(arquivo.parent_path(), ec);
    util::gravaArquivoAtomico(arquivo, texto);
}

// Brings an NFS-e of the service into SINFES and RPSxml; the NFS-e number.
std::string gravaNota(app::Contexto& ctx, const std::string& noReg, const std::string& chave,
                      const std::string& xml, bool cancelada) {
    // The XML is parsed before SINFES is touched, and the file is kept only after SINFES took the
    // NFS-e, so a failed write keeps no file.
    const NfseLida n = leNfse(xml);
    gravaNfseNacional(ctx, noReg, n.numero, chave, n.dhProc, cancelada);
    guardaNfse(ctx, n.numero, xml);
    return n.numero;
}

// Borrows the configuration and the component for the length of one exchange; the component's
// calls all take the same certificate, environment and WS credentials.
struct Componente {
    const app::Configuracao& c;
    NFSe_Util_Interface& u;
    int ambiente;
};
Componente acesso(app::Contexto& ctx) { return {ctx.config, componente(ctx), ctx.ambiente}; }

// The NFS-e of `chave` as the service holds it (cancelled or not).
struct Consulta {
    int codigo = 0;
    std::string mensagem, nfse, cancelada, resposta;
    // Accepted only when the service answered, gave no message and returned an NFS-e XML; any
    // message counts as a refusal even with an XML present.
    bool aceita() const { return codigo == kRetornoWsRespondeu && trim(mensagem).empty() && !nfse.empty(); }
};
Consulta consultaChave(app::Contexto& ctx, const std::string& chave) {
    Componente a = acesso(ctx);
    Consulta r;
    a.u.ConsultaNfseNacional(a.c.nomeCertificado, a.ambiente, chave, r.codigo, r.mensagem, r.nfse, r.cancelada,
                             a.c.idWS, a.c.usuarioWS, a.c.senhaWS, r.resposta);
    return r;
}

// The send of one invoice: its outcome line, and whether it was authorised.
struct Desfecho {
    bool autorizada = false;
    std::string linha;        // "RPS n-s: ..." for the notice
    std::string falha;        // the failure's text, when not authorised
};

Desfecho enviaNota(app::Contexto& ctx, const NotaDps& nota, const TabelaTributacaoNacional& tabela,
                   const OpcoesDps& op) {
    Desfecho d;
    std::string dps;
    try {
        // ErroDps means the invoice's data cannot form a DPS; nothing is sent and the outcome says
        // so.
        dps = montaDps(ctx.ibqNFS_e, nota.inicio, nota.fim, tabela, op);
    } catch (const ErroDps& e) {
        d.linha = nota.descricao() + ": não enviada, dados que a DPS não aceita.";
        d.falha = std::string(" ") + e.what();
        return d;
    }
    const std::string id = idDaDps(dps);
    Componente a = acesso(ctx);
    int codigo = 0;
    std::string mensagem, chave, nfse, resposta;
    a.u.EnviaDps(a.c.nomeCertificado, a.ambiente, dps, codigo, mensagem, chave, nfse, a.c.idWS, a.c.usuarioWS,
                 a.c.senhaWS, resposta);
    // The files are named by the DPS Id, so with no usable Id nothing is kept. The DPS is written
    // only when it carries a signature; the reply is kept as XML when an NFS-e came back, else as
    // the service's raw text.
    if (!id.empty()) {
        if (dps.find("<Signature") != std::string::npos)
            util::gravaArquivoAtomico(app::arquivoRps(ctx, app::PastaRps::Raiz, id, ".XML"), dps);
        if (!nfse.empty())
            gravaResposta(nfse, app::arquivoRps(ctx, app::PastaRps::LogCan, id, "-ret.XML"));
        else
            guardaTexto(app::arquivoRps(ctx, app::PastaRps::LogCan, id, "-ret.json"), resposta);
    }
    if (!id.empty()) ctx.avisos.documento[app::PaginaXmlEnviado] = app::arquivoRps(ctx, app::PastaRps::Raiz, id, ".XML").string();

    std::string recuperada;
    // The service answered with messages: either a refusal or a DPS it already issued, recognised
    // by chaveDaDpsRepetida finding the key in the messages. A recovered NFS-e is queried by that
    // key and then recorded like a fresh one.
    if (codigo == kRetornoWsRespondeu && !trim(mensagem).empty()) {
        // A DPS the service already issued (its first send lost the reply):
        // the NFS-e it holds is recorded.
        recuperada = chaveDaDpsRepetida(mensagem);
        if (recuperada.empty()) {
            d.linha = nota.descricao() + ": recusada pelo ambiente nacional.";
            d.falha = " " + textoFalha(codigo, mensagem, true);
            return d;
        }
        const Consulta c = consultaChave(ctx, recuperada);
        if (!c.aceita()) {
            d.linha = nota.descricao() + ": já emitida (chave " + recuperada + "), mas a consulta falhou.";
            d.falha = " " + textoFalha(c.codigo, c.mensagem);
            return d;
        }
        chave = recuperada;
        nfse = c.nfse;
        // The recovered NFS-e replaces the JSON refusal as the kept reply, under the same -ret
        // name as a direct authorisation.
        if (!id.empty()) gravaResposta(nfse, app::arquivoRps(ctx, app::PastaRps::LogCan, id, "-ret.XML"));
    } else if (codigo != kRetornoWsRespondeu) {
        d.linha = nota.descricao() + ": não enviada.";
        d.falha = " " + textoFalha(codigo, mensagem, true);
        return d;
    }
    // A failure here comes after the service issued the NFS-e, so the text tells the operator that
    // sending again records it through the repeated-DPS path above.
    try {
        const std::string numero = gravaNota(ctx, nota.noReg, chave, nfse, false);
        d.autorizada = true;
        d.linha = nota.descricao() + ": NFS-e nº " + numero + " autorizada" +
                  (recuperada.empty() ? "" : " (já emitida num envio anterior sem resposta)") + ", chave " + chave +
                  ".";
    } catch (const std::exception& e) {
        d.linha = nota.descricao() + ": NFS-e emitida (chave " + chave + ") mas não gravada em SINFES.";
        d.falha = std::string(" ") + e.what() +
                  "\r Envie a nota de novo quando a tabela estiver livre: o ambiente nacional reconhece a DPS e a "
                  "NFS-e já emitida é gravada.";
    }
    return d;
}

void falhaNota(app::Contexto& ctx, const std::string& texto) {
    // Clears the waiting message, then records the text as the send's error before the notice is
    // shown and the window brought forward.
    ctx.aguarde("");
    ctx.msgErroWS = texto;
    ctx.erroEnvio = true;
    notificaErro(ctx, texto);
    ctx.trazParaFrente();
}

// The SINFES row of the invoice of RPS rps/serie, with its access key;
// nullopt with the notice given when there is none.
struct RegistroNacional {
    std::string noReg, noNfes, chave;
};
std::optional<RegistroNacional> registroDaRps(app::Contexto& ctx, const std::string& rps, const std::string& serie) {
    auto& s = ctx.dm->IBDSinfes();
    s.first();
    // NO_RPS is compared as a number and SERIE_RPS as the text passed, so the caller's series must
    // match the stored one as is.
    if (!s.locate("NO_RPS;SERIE_RPS", {valorNumero(trim(rps)), dados::Valor(serie)})) {
        falhaNota(ctx, " REGISTRO NÃO ENCONTRADO NA BASE DE DADOS  ");
        return std::nullopt;
    }
    RegistroNacional r{trim(s.fieldByName("NO_REG").asString()), trim(s.fieldByName("NO_NFES").asString()), ""};
    // leChave takes the key from PROTOCOLO or CHAVE_NFES; with neither giving one, the invoice
    // counts as not issued.
    const auto chave = leChave(s.fieldByName("PROTOCOLO").asString(), s.fieldByName("CHAVE_NFES").asString());
    if (!chave) {
        falhaNota(ctx, " A RPS " + trim(rps) + " série " + trim(serie) +
                           " não tem a chave de acesso de uma NFS-e nacional (PROTOCOLO e CHAVE_NFES): ela ainda "
                           "não foi emitida.\r Envie a nota (ação 7).");
        return std::nullopt;
    }
    r.chave = *chave;
    return r;
}

class Nacionais final : public OperacoesDiretas {
public:
    void envia(app::Contexto& ctx) const override {
        auto& q = ctx.ibqNFS_e;
        // Action 5 is the batch send. A positive integer in numRegistro limits how many invoices
        // go, for example "3" gives at most three; anything else sends them all.
        const bool lote = ctx.acaoTrim() == "5";
        long long limite = 0;
        if (lote) {
            long long n = 0;
            if (inteiro(ctx.numRegistro, n) && n > 0) limite = n;
        }
        const std::vector<NotaDps> notas = notasDaConsulta(q, limite);
        if (notas.empty()) {
            falhaNota(ctx, " Nenhuma RPS para enviar.");
            return;
        }
        // Only a single send checks the earlier NFS-e for its register; a false result stops
        // without a notice from here.
        if (!lote && !dados::verificaNFSeAnterior(ctx, ctx.numRegistro)) return;
        // Action 7 with XML_AUTOMATICO "N" sends nothing and goes straight to the printing below;
        // every other case sends.
        const bool envia = lote || ctx.acaoTrim() != "7" || maiusculas(ctx.config.xmlAutomatico) != "N";
        if (envia && !enviaNotas(ctx, notas, lote)) return;
        if (ctx.acaoTrim() == "7" && ctx.config.visLayout != "N") {
            // The national model has no RPS of its own to print: what is
            // printed is the DANFSe of the NFS-e just issued (or the
            // statement, VIS_LAYOUT "D").
            if (ctx.config.visLayout == "D") {
                imprimeAposEnvio(ctx);
            } else if (const auto reg = registroDaRps(ctx, notas.front().rps, notas.front().serie);
                       reg && !reg->noNfes.empty() && reg->noNfes != "0") {
                output::imprimeDanfse(ctx, reg->noNfes, notas.front().rps, ctx.loteAtual);
            }
        }
        // With nothing sent and nothing to print, the program ends here.
        if (!envia && ctx.config.visLayout == "N") ctx.encerraPrograma();
    }

    void consulta(app::Contexto& ctx, const std::string& rps, const std::string& serie) const override {
        ctx.aguarde("Consultando NFSe da RPS " + trim(rps) + " no ambiente nacional\r" + ctx.tipoAmbiente);
        ctx.msgErroWS.clear();
        const auto reg = registroDaRps(ctx, rps, serie);
        if (!reg) return;
        const Consulta c = consultaChave(ctx, reg->chave);
        // The reply is kept in the WS folder under the key: the NFS-e XML when one came, else the
        // raw reply, and whether or not it was accepted.
        guardaTexto(app::arquivoRps(ctx, app::PastaRps::WS, reg->chave, c.nfse.empty() ? ".json" : ".XML"),
                    c.nfse.empty() ? c.resposta : c.nfse);
        if (!c.aceita()) {
            falhaNota(ctx, " A consulta da NFS-e da RPS " + trim(rps) + " (chave " + reg->chave +
                               ") não foi atendida:\r " + textoFalha(c.codigo, c.mensagem));
            return;
        }
        // The service's cancelled flag decides both what SINFES records and which heading the
        // notice shows.
        const bool cancelada = c.cancelada == "S";
        try {
            gravaNota(ctx, reg->noReg, reg->chave, c.nfse, cancelada);
        } catch (const std::exception& e) {
            falhaNota(ctx, " A NFS-e da chave " + reg->chave + " não pôde ser gravada em SINFES: " + e.what() +
                               "\r Consulte de novo quando a tabela estiver livre.");
            return;
        }
        ctx.aguarde("");
        ctx.erroEnvio = false;
        ctx.mostraJanela();
        ctx.avisos.substitui((cancelada ? std::string(29, ' ') + "C A N C E L A D A" : kAutorizada) +
                             "\r NFS-e nº " + ctx.numeroNFSe + " - chave de acesso " + reg->chave +
                             (cancelada ? "\r AUT. E CANCELADA" : "\r AUTORIZADA"));
        ctx.concluiu();
        ctx.refresh();
    }

    void cancela(app::Contexto& ctx, int codigo, const std::string& justificativa, int& codigoRetorno,
                 std::string& mensagem, std::string& resposta) const override {
        // The outputs are reset first, so that the early return for a missing key leaves only that
        // code and message.
        codigoRetorno = 0;
        mensagem.clear();
        resposta.clear();
        auto& s = ctx.dm->IBDSinfes();
        s.first();
        // The key comes from the SINFES row of ctx.numRegistro, not from the query; with no row or
        // no key the code 7005 asks for a query first.
        const auto chave = s.locate("NO_REG", {valorNumero(trim(ctx.numRegistro))})
                               ? leChave(s.fieldByName("PROTOCOLO").asString(),
                                         s.fieldByName("CHAVE_NFES").asString())
                               : std::nullopt;
        if (!chave) {
            codigoRetorno = 7005;
            mensagem = "O registro " + trim(ctx.numRegistro) +
                       " não tem a chave de acesso da NFS-e nacional (PROTOCOLO e CHAVE_NFES): consulte a nota "
                       "(ação 13) antes de cancelar.";
            return;
        }
        Componente a = acesso(ctx);
        std::string pedido, evento, json;
        a.u.CancelaNfseNacional(a.c.nomeCertificado, a.ambiente, *chave, ctx.cnpjEmpresa, codigo, justificativa,
                                pedido, codigoRetorno, mensagem, evento, a.c.idWS, a.c.usuarioWS, a.c.senhaWS, json);
        // The caller gets the event XML when there is one, else the request sent; the raw reply is
        // kept only when no event came back.
        resposta = !evento.empty() ? evento : pedido;
        if (evento.empty()) guardaTexto(app::arquivoRps(ctx, app::PastaRps::LogCan, *chave, "-can.json"), json);
        // A DANFSe filed before the cancellation no longer tells the truth:
        // it is kept under a numbered name, and the next one is made anew.
        if (codigoRetorno == kRetornoWsRespondeu && !evento.empty() && s.locate("NO_REG", {valorNumero(trim(ctx.numRegistro))}))
            if (const std::string nfse = trim(s.fieldByName("NO_NFES").asString()); !nfse.empty() && nfse != "0")
                if (const fs::path pdf = app::arquivoRps(ctx, app::PastaRps::PDF, nfse, ".PDF"); fs::exists(pdf)) {
                    try {
                        // preservaAnterior moves the old PDF to a numbered name, so documento
                        // writes a fresh one. A failure leaves the old PDF in place and only adds
                        // a notice.
                        util::preservaAnterior(pdf);
                    } catch (const std::exception& e) {
                        ctx.avisos.adicionaAviso({"O PDF da NFS-e " + nfse + " anterior ao cancelamento ficou em",
                                                  pdf.string() + " e não mostra o cancelamento:", e.what()},
                                                 37);
                    }
                }
        // On a successful exchange the service's message is passed on untouched; any other result
        // becomes a notice text with advice.
        if (codigoRetorno != kRetornoWsRespondeu) mensagem = textoFalha(codigoRetorno, mensagem);
    }

    void documento(app::Contexto& ctx) const override {
        // The RPS comes from the caller's RPS fields, and registroDaRps gives the notice itself
        // when there is no row or no key.
        const auto reg = registroDaRps(ctx, campoRps(ctx, "NO_RPS"), campoRps(ctx, "SERIE_RPS"));
        if (!reg) return;
        if (reg->noNfes.empty() || reg->noNfes == "0") {
            falhaNota(ctx, " A RPS " + campoRps(ctx, "NO_RPS") + " não tem NFS-e autorizada.");
            return;
        }
        ctx.aguarde("Obtendo o DANFSe da NFS-e " + reg->noNfes + "\r" + ctx.tipoAmbiente);
        const fs::path pdf = app::arquivoRps(ctx, app::PastaRps::PDF, reg->noNfes, ".PDF");
        Componente a = acesso(ctx);
        int codigo = 0;
        std::string mensagem, bytes;
        a.u.BaixaDanfse(a.c.nomeCertificado, a.ambiente, reg->chave, codigo, mensagem, bytes, a.c.idWS,
                        a.c.usuarioWS, a.c.senhaWS);
        std::string arquivo;
        // The service's PDF counts only with the answered code, no message and some bytes; it is
        // written atomically to the PDF folder under the NFS-e number.
        if (codigo == kRetornoWsRespondeu && trim(mensagem).empty() && !bytes.empty()) {
            std::error_code ec;
            fs::create_directories(pdf.parent_path(), ec);
            util::gravaArquivoAtomico(pdf, bytes);
            arquivo = pdf.string();
        } else {
            // The service's PDF cannot be had: the DANFSe made here from the
            // NFS-e XML this program keeps.
            const output::ResultadoImpressao r =
                output::geraDanfse(ctx, reg->noNfes, campoRps(ctx, "NO_RPS"), ctx.loteAtual);
            if (!r.gerado) {
                falhaNota(ctx, " O DANFSe da NFS-e " + reg->noNfes + " não foi obtido do ambiente nacional:\r " +
                                   textoFalha(codigo, mensagem) + "\r E não pôde ser gerado aqui: " + r.mensagem);
                return;
            }
            arquivo = r.arquivo;
        }
        ctx.aguarde("");
        // After the PDF is opened the program ends.
        ctx.operador.abreArquivo(arquivo, "");
        ctx.restauraTopmost();
        ctx.encerraPrograma();
        ctx.concluiu();
    }

private:
    // Sends the invoices in order, stopping at the first that is not
    // authorised; every outcome in the notice. True when all were.
    static bool enviaNotas(app::Contexto& ctx, const std::vector<NotaDps>& notas, bool lote) {
        // The tax-code table is loaded once for the whole send, from the component's data folder.
        // Without it no invoice is sent.
        TabelaTributacaoNacional tabela;
        try {
            const std::string pasta = componente(ctx).pastaDados();
            tabela = TabelaTributacaoNacional::carrega(fs::path(pasta) / kTabelaCodigos);
        } catch (const ErroDps& e) {
            falhaNota(ctx, std::string(" ") + e.what());
            return false;
        }
        try {
            long long n = 0;
            // The batch number is registered as used before any DPS goes out; a runtime_error here
            // stops the send before the first invoice.
            if (inteiro(ctx.loteAtual, n)) app::registraLoteUsado(ctx, n);
        } catch (const std::runtime_error& e) {
            falhaNota(ctx, std::string(" ") + e.what());
            return false;
        }
        OpcoesDps op;
        op.ambiente = ctx.ambiente;
        // Kept to 20 characters. "RivaZAZa " takes 9, so a version of up to 11 characters stays
        // whole, for example "RivaZAZa 2.10.3" at 15.
        op.verAplic = ("RivaZAZa " + ctx.versaoExecutavel).substr(0, 20);
        op.calcTributos = trim(ctx.config.calcTributos) != "N";

        // notasDoLote lists every invoice of the send, including those that the loop below never
        // reaches.
        ctx.notasDoLote.clear();
        for (const auto& n : notas) ctx.notasDoLote.push_back({n.noReg, n.rps, n.serie});
        std::string linhas, falha;
        std::size_t feitas = 0;
        for (const auto& nota : notas) {
            ctx.aguarde(" Enviando DPS da " + nota.descricao() +
                        (lote ? " (" + std::to_string(feitas + 1) + " de " + std::to_string(notas.size()) + ")"
                              : std::string()) +
                        "\r" + ctx.tipoAmbiente);
            Desfecho d;
            try {
                d = enviaNota(ctx, nota, tabela, op);
            } catch (const app::AbortoSilencioso&) {
                throw;
            } catch (const app::FimDoPrograma&) {
                throw;
            } catch (const std::exception& e) {
                d.linha = nota.descricao() + ": não enviada.";
                d.falha = std::string(" Falha no componente NFS-e: ") + e.what();
            }
            linhas += "\r " + d.linha;
            // The first invoice not authorised stops the loop, so later invoices are not sent
            // after a refusal.
            if (!d.autorizada) {
                falha = d.falha;
                break;
            }
            ++feitas;
        }
        if (feitas < notas.size()) {
            // Starts after the failing invoice, whose own line is already in. For example, with 4
            // invoices and the second refused, feitas is 1: the lines for 1 and 2 come from the
            // loop and those for 3 and 4 from here.
            for (std::size_t i = feitas + 1; i < notas.size(); ++i)
                linhas += "\r " + notas[i].descricao() + ": não enviada (o envio parou na recusa acima).";
            falhaNota(ctx, falha + "\r" + linhas);
            ctx.falhou();
            return false;
        }
        ctx.aguarde("");
        ctx.erroEnvio = false;
        ctx.msgErroWS.clear();
        ctx.mostraJanela();
        // On full success the notice is replaced with the authorised heading and one line per
        // invoice; e-mails follow only when ENV_EMAIL is "S".
        ctx.avisos.substitui(kAutorizada + "\r" + linhas);
        ctx.concluiu();
        ctx.refresh();
        if (maiusculas(ctx.config.envEmail) == "S") output::enviaEmailsAutorizadas(ctx);
        return true;
    }
};

// The one instance that operacoesNacionais hands out; it holds no state, so all callers share it.
const Nacionais kNacionais;

}  // namespace

const OperacoesDiretas& operacoesNacionais() { return kNacionais; }

std::string idDaDps(const std::string& dps) {
    // The Id is looked for only after <infDPS; the +4 skips the Id=" prefix. For example, <infDPS
    // Id="DPS1"> gives "DPS1". A missing closing quote, or a value nomeArquivoSeguro rejects,
    // gives "" and no files are kept.
    const auto inf = dps.find("<infDPS");
    if (inf == std::string::npos) return "";
    const auto id = dps.find("Id=\"", inf);
    if (id == std::string::npos) return "";
    const auto fim = dps.find('"', id + 4);
    const std::string v = fim == std::string::npos ? "" : dps.substr(id + 4, fim - id - 4);
    return nomeArquivoSeguro(v) ? v : "";
}

std::string chaveDaDpsRepetida(const std::string& erros) {
    // The messages are searched only when they carry E0008 or E0014. Then the first run of exactly
    // 50 digits that chaveValida accepts is taken as the key.
    if (!temCodigoErro(erros, "E0008") && !temCodigoErro(erros, "E0014")) return "";
    for (std::size_t i = 0; i + 50 <= erros.size(); ++i) {
        std::size_t j = i;
        while (j < erros.size() && std::isdigit(static_cast<unsigned char>(erros[j]))) ++j;
        if (j - i == 50 && chaveValida(erros.substr(i, 50))) return erros.substr(i, 50);
        // The scan jumps past the whole digit run, so a run of 51 digits is skipped whole rather
        // than cut to 50.
        i = j;
    }
    return "";
}

}  // namespace rivazaza::nfse
