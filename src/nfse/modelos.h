#pragma once
// The NFS-e models this program sends by (MODELO in nfseConfig.ini). Each
// model is one object: the text lines of its batch and how the component
// turns them into the batch XML, how its replies are read, what SINFES keeps
// of a send, its cancellation codes, and the few places where the actions
// and the notices window treat it apart. The municipalities and the model
// each one uses are data (municipios()); their web-service addresses are in
// the endpoints file the component reads.
//
// A MODELO no model answers to reads as modeloDesconhecido(): it builds no
// batch and cancels nothing, and everywhere else takes the course a value
// matching none of the models has always taken.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nfse/cancelamento.h"
#include "nfse/municipios.h"

namespace rivazaza::app {
struct Contexto;
}
namespace rivazaza::dados {
class Dataset;
}
namespace rivazaza::layouts {
struct LoteTexto;
struct OpcoesLayout;
}  // namespace rivazaza::layouts

namespace rivazaza::nfse {

// Which of the batch's text files are written, in that order: the one the
// component reads (RPSxml/<lote>.TXT) and the kept copy (RPSxml/TXT).
enum class ArquivosTexto { soLote, loteECopia, copiaELote };

// The shape of the replies of a model (see retorno.h).
enum class FormaRetorno {
    dsf,      // UDIGITAL: query by NFS-e number, or the batch reply
    abrasf1,  // WEBISS: one CompNfse per NFS-e
    abrasf2,  // ISSE: the layout-2 list of CompNfse
};

// The operations of a model whose service issues each invoice on its own and
// at once (no batch text, no protocol to follow): the send, the follow-up,
// the queries, the cancellation's exchange and the NFS-e document are handed
// to the model whole.
class OperacoesDiretas {
public:
    virtual ~OperacoesDiretas() = default;
    // Actions 1, 5, 7 and 9 once the RPS query ran: its invoices, one by one.
    virtual void envia(app::Contexto& ctx) const = 0;
    // The invoice of RPS noRps / serie: what the service holds of it, into
    // SINFES (follow-up, actions 2, 8, 13, 14 and the query after a
    // cancellation).
    virtual void consulta(app::Contexto& ctx, const std::string& noRps, const std::string& serie) const = 0;
    // The exchange of a cancellation the operator confirmed (reason code and
    // text as typed), in the component's result shape: codigoRetorno 5000
    // and an empty message when the service cancelled it.
    virtual void cancela(app::Contexto& ctx, int codigo, const std::string& justificativa, int& codigoRetorno,
                         std::string& mensagem, std::string& resposta) const = 0;
    // Actions 16 and 17: the NFS-e document (PDF) opened.
    virtual void documento(app::Contexto& ctx) const = 0;
};

class Modelo {
public:
    virtual ~Modelo() = default;

    // MODELO as nfseConfig.ini writes it ("" for the unknown value).
    virtual std::string_view nome() const = 0;
    // The message standard of its municipalities in the endpoints file
    // ("padrao"), by which the component builds and sends.
    virtual std::string_view padraoEndpoints() const { return {}; }

    // The operations handed whole to the model (nullptr: the batch flow).
    virtual const OperacoesDiretas* diretas() const { return nullptr; }
    // Sends for the company whatever its municipality (the municipalities
    // list does not apply).
    virtual bool qualquerMunicipio() const { return false; }

    // ---- the batch --------------------------------------------------------
    // Whether a batch can be built and sent by this model at all.
    virtual bool montaLote() const { return true; }
    // The text lines of the invoice at the query's current row, appended to
    // the batch.
    virtual void linhasDoRps(app::Contexto& ctx, dados::Dataset& q, layouts::LoteTexto& lote,
                             const layouts::OpcoesLayout& op) const = 0;
    // The batch's text starts empty (a left-over list of an earlier batch is
    // dropped) before the first invoice's lines.
    virtual bool recomecaTexto() const { return false; }
    virtual ArquivosTexto arquivosTexto() const = 0;
    // The component turns the batch text into the signed batch XML.
    virtual void converte(app::Contexto& ctx, const std::string& texto, int& codigo, std::string& msg1,
                          std::string& msg2, std::string& xml) const = 0;
    // VERSAO_WS the model needs ("" any); a fixed one the configuration
    // always takes ("" none).
    virtual std::string_view versaoExigida() const { return {}; }
    virtual std::string_view versaoFixa() const { return {}; }

    // ---- what SINFES keeps of a send ---------------------------------------
    // PROTOCOLO holds the service's protocol (else the batch number the
    // service gave back); a failed batch is found by it.
    virtual bool guardaProtocolo() const { return false; }
    // The batch is known by its protocol: LOTE holds the protocol when it
    // fits, the batch XML carries the batch number stamped in, and a query
    // of the batch takes the protocol as the batch number.
    virtual bool loteEhProtocolo() const { return false; }
    // The invoice's complement (DAD_COMPL) is written on a single send when
    // SINFES has none; also to SINFSERV.
    virtual bool gravaComplemento() const { return true; }
    virtual bool complementoNosServicos() const { return false; }

    // ---- follow-up and replies ----------------------------------------------
    virtual FormaRetorno formaRetorno() const { return FormaRetorno::abrasf2; }
    // The service knows the RPS by the series its text lines give it.
    virtual bool serieDoTexto() const { return false; }
    // The batch is processed apart from its receipt: the follow-up asks for
    // the batch's situation first, says it is analysing, and repeats while
    // the service answers 5014.
    virtual bool processaLoteAParte() const { return false; }
    // The RPS query reads action 7 as action 6 (the batch of this model is
    // followed by its number only).
    virtual bool acao7ComoImpressao() const { return false; }
    // The RPS query keeps to one invoice, given the caller's RPS switch.
    virtual bool filtraRpsUnico(const std::string& rpsUnico) const {
        (void)rpsUnico;
        return true;
    }

    // ---- actions and the notices window --------------------------------------
    // The action 16 runs as ("" as itself).
    virtual std::string_view acao16() const { return {}; }
    // The portal tab is offered after a query.
    virtual bool temPortal() const { return true; }
    // Only the message page is kept after a query in this environment
    // (viaNavegador: TIPO_VIS "I").
    virtual bool somenteMensagem(int ambiente, bool viaNavegador) const {
        (void)ambiente;
        (void)viaNavegador;
        return false;
    }

    // ---- cancellation -----------------------------------------------------
    // The prompt and codes; an empty prompt: this model cancels nothing here.
    virtual RegraCancelamento regraCancelamento() const { return {}; }
    // The service's code for "this NFS-e is already cancelled".
    virtual std::string_view codigoJaCancelada() const { return "E79"; }
    // The pause before the query that follows a cancellation.
    virtual bool esperaAposCancelar() const { return true; }
};

// The models by name (trimmed, any case); nullptr for none.
const Modelo* procuraModelo(std::string_view nome);
// The stand-in for a MODELO no model answers to.
const Modelo& modeloDesconhecido();
// The company's model (ctx.config.modeloNFSe), or the stand-in.
const Modelo& modeloDe(const app::Contexto& ctx);
// The models a company can choose, in the order the texts list them.
std::vector<const Modelo*> modelos();
// "WEBISS, ISSE, UDIGITAL" (separador between names, ultimo before the last).
std::string listaModelos(std::string_view separador, std::string_view ultimo, bool soQueCancelam = false);

// The municipalities this program sends to (municipios.h).
std::span<const MunicipioAtendido> municipios();

}  // namespace rivazaza::nfse
