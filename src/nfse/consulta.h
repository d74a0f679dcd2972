#pragma once
// Following a sent batch (status polling, batch query) and querying NFS-e by
// RPS or by number and period. Every wait goes through the context's clock;
// everything the operator sees goes through its operator port and notices.

#include <string>

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::nfse {

// Entry point for the invoice of the command line (actions 2 and 9, and after
// a successful send). Catches every error itself, the silent abort included,
// and leaves its notice in the notices memo.
void consultaLoteRegistro(app::Contexto& ctx);

// Processing status of a batch by protocol (WEBISS). Polls while status 2,
// at most six queries in a run (ctx counter contSituacaoLote).
void situacaoLote(app::Contexto& ctx, const std::string& NumProtocolo);

// Batch result by protocol (layout version 1) or NFS-e of the current RPS
// (layout version 2); repeats on "203" and, for WEBISS, on code 5014; hands a
// processed batch to PegaRetornoWS. Shares contConsultaLote with consutaNFSe.
void consutaLoteRps(app::Contexto& ctx, const std::string& numProtocolo, bool soConsulta);

// Action 7 (and 9 without protocol): queries the batch when the invoice
// already has a protocol, otherwise builds and sends a new batch (CriaXml).
// Catches every error itself.
void enviaOuConsultaRps(app::Contexto& ctx);

// NFS-e by RPS (actions 13, 16, 17 and the batch query form).
void consultaNFSErps(app::Contexto& ctx, const std::string& rps, const std::string& serie_rps,
                     const std::string& tipo);

// NFS-e by number and period (version 1) or by RPS (version 2); action 8 and
// the refresh after a cancellation. dataIni/dataFim are "dd/mm/yyyy" texts; an
// invalid one raises std::invalid_argument before the component is called.
void consutaNFSe(app::Contexto& ctx, const std::string& numProtocolo, const std::string& dataIni,
                 const std::string& dataFim, bool soConsulta);

// "yyyy-mm-dd" of a "dd/mm/yyyy" text; std::invalid_argument when it is not a date.
std::string dataPeriodoWS(const std::string& dataCurta);

// What the web service holds for an RPS of ours that may already have
// reached it (a send that got no answer, or a send the service refused
// because it already had the RPS), asked by a query by RPS:
//   Gravada         the service issued its NFS-e, now written into SINFES
//                   (nfse::gravaNfseDoRps);
//   EmProcessamento the service has the RPS and has not processed it yet;
//   NaoRecebido     the service does not know the RPS: it may be sent;
//   Indefinida      no usable answer (transport, another error).
// `mensagem` receives the service's or the component's text. Nothing is
// shown; the reply goes to RPSxml\WS as every query reply does.
enum class SituacaoRpsEnviado { Gravada, EmProcessamento, NaoRecebido, Indefinida };
SituacaoRpsEnviado consultaRpsEnviado(app::Contexto& ctx, const std::string& noReg, std::string& mensagem);

}  // namespace rivazaza::nfse
