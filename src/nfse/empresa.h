#pragma once
// Company identification, web-service environment and certificate expiry.

#include "data/dataset.h"

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::nfse {

// Loads the company's identification from DADOSSIS (first row) into the
// context, the Internet cache folder, and decides the environment
// (ctx.ambiente 1 "Produção" / 2 "Homologação") by the action:
//   "12", "10": not set;
//   "5", "11", "14": the company default (DADOSSIS.cfg_nfesv "H" -> 2);
//   other: the STATUS of the SINFES row of numRegistro ("H" 2, "P" 1, other
//          the company default); row not found: error notice
//          "Lançamento não encontrado", environment unset.
void carregaDadosEmpresa(app::Contexto& ctx);

// Asks a fresh component instance for the certificate's data and returns its
// expiry date. Failures write their notices, set ctx.acao to "0" and return
// the empty date (no certificate data) or today's date (unreadable date or
// component error).
dados::Data validadeCertificado(app::Contexto& ctx);

// Colour of the certificate date box.
enum class CorValidade { preto, laranja, vermelho };
// Red when hoje + 30 days is on or after the expiry, orange when hoje + 60
// days is, black otherwise. An empty expiry date is red.
CorValidade corValidade(const dados::Data& validade, const dados::Data& hoje);

// Start-up certificate step: unless nomeCertificado is empty or the action is
// one of "4", "12", "10", "18", obtains the expiry once, sets the date box
// text and colour in the notices model.
void verificaCertificadoInicio(app::Contexto& ctx);

// Start-up component step: creates ctx.Util through the context's factory.
// Returns false (after writing the notices and showing page 0) when it cannot
// be created; the activation then ends.
bool criaComponente(app::Contexto& ctx);

// "dd/mm/yyyy" (or "yyyy-mm-dd") before the first blank of `texto`; throws
// std::invalid_argument when it is not a valid date.
dados::Data dataCertificado(const std::string& texto);

}  // namespace rivazaza::nfse
