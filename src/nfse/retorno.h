#pragma once
// Reading the municipal web service's replies and bringing the NFS-e they
// carry into the invoice tables (SINFES, COBRANCA), the event log and the
// "-ret.XML" files of the RPSxml tree.

#include <stdexcept>
#include <string>

#include "data/dataset.h"

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::nfse {

// A reply that cannot be processed: not XML, a DOCTYPE or entity
// declaration, no root element, an RPS number that is not an integer, an
// RPS named twice, a batch number that would leave the RPSxml tree.
class ErroRetorno : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Date and time of a reply's date-time text ("2026-03-01T10:20:30"):
// the date from characters 1-10, the time text from characters 12-19.
// A text that holds no valid date raises ErroRetorno.
struct DataHoraRetorno {
    dados::Data data;
    std::string hora;
};
DataHoraRetorno lerDataHoraRetorno(const std::string& texto);

// "dd/mm/yyyy", the short date text used in the event log and the queries.
std::string textoData(const dados::Data& d);

// Batch or NFS-e query reply (four shapes by model and action). Saves the
// reply to RPSxml/LogCan/<loteAtual>-ret.XML first. On any failure writes the
// reply-file error notice and raises the silent abort; rows already posted
// stay posted.
void PegaRetornoWS(app::Contexto& ctx, const std::string& XML, const std::string& numProtocolo,
                   bool soConsulta);

// NFS-e by RPS reply (WEBISS: one NFS-e, saved to RPSxml/LogCan/<numeroRPS>-ret.XML;
// other models: each InfNfse). Errors (ErroRetorno, table errors) go to the
// caller.
void pegaRetornoRps(app::Contexto& ctx, const std::string& respostaWS);

// An NFS-e the web service already held for an RPS of ours (an RPS that
// reached the service although its send got no answer, or that the service
// says it already received): written into the invoice's SINFES row
// (NO_REG `noReg`) as an authorisation, with the event-log line and the
// receivables note. LOTE keeps its value, or takes loteAtual when blank;
// PROTOCOLO is not written (the service gave none). Errors (ErroRetorno for
// an NFS-e number or date that is not one, table errors) go to the caller.
void gravaNfseDoRps(app::Contexto& ctx, const std::string& noReg, const std::string& numero,
                    const std::string& chave, const std::string& dataEmissao);

// An NFS-e of the national service (model NACIONAL) written into the
// invoice's SINFES row (NO_REG `noReg`): NO_NFES, the 50-digit access key
// over PROTOCOLO and CHAVE_NFES (chave_nacional.h), DATA_AUT and HORA_AUT
// from its processing time, MENSAGEM and NF_CAN as the service holds it
// (cancelled or not), LOTE the batch number of this run when blank; then
// the event-log line and the receivables note. Errors (ErroRetorno, table
// errors) go to the caller with the row as it was.
void gravaNfseNacional(app::Contexto& ctx, const std::string& noReg, const std::string& numero,
                       const std::string& chave, const std::string& dataProcessamento, bool cancelada);

}  // namespace rivazaza::nfse
