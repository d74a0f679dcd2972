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

// The start-up steps around these (creating the component, the colour of
// the certificate date) are the spine's (app/inicio.h).

// The model of each municipality this program sends to ("WEBISS", "ISSE",
// "UDIGITAL"); "" for another code.
std::string modeloDoMunicipio(const std::string& codMunicipio);

// The configured MODELO (and VERSAO_WS) checked before a batch is built: ""
// when a batch can be built, else the error text naming the wrong value, the
// valid ones and, where known, the model of the company's municipality.
std::string problemaModelo(const app::Contexto& ctx);

// "dd/mm/yyyy" (or "yyyy-mm-dd") before the first blank of `texto`; throws
// std::invalid_argument when it is not a valid date.
dados::Data dataCertificado(const std::string& texto);

}  // namespace rivazaza::nfse
