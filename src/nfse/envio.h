#pragma once
// Building and sending an RPS batch.
//
// CriaXml: data checks of the RPS (production only), the municipal text
// layout of the model written to RPSxml/<lote>.TXT (and RPSxml/TXT/), the
// component's conversion of that text into the batch XML, then the send
// (EnviarLoteRPS) or the print, as the action asks.
//
// EnviarLoteRPS: saves the batch XML (carregaArqXML), sends it through the
// component, records protocol / batch / "EM PROCESSAMENTO" in SINFES.
//
// All three work on the running action's state (app::Contexto): the RPS
// query ctx.ibqNFS_e, the configuration, the component ctx.Util, the notices.

#include <string>

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::nfse {

// Runs the whole building sequence for the RPS query's rows. `statusNota` is
// always empty. Ends through app::AbortoSilencioso when the RPS is not in
// SINFES after a conversion (the notice is written first).
void CriaXml(app::Contexto& ctx, const std::string& statusNota = "");

// Sends the batch XML `xml` for municipality `cMunCliente` under batch
// number `nrolote`. The outcome is in ctx.msgErroWS (non-empty: failed),
// ctx.erroEnvio, the notices and SINFES.
void EnviarLoteRPS(app::Contexto& ctx, const std::string& cMunCliente, const std::string& nrolote,
                   const std::string& xml);

// Writes `xml` as RPSxml/<loteAtual>.XML (RPSxml/LogCan/<loteAtual>.XML for
// action "3"): one line, CR LF, Windows-1252, written whole under a
// temporary name and renamed. Throws std::runtime_error when loteAtual would
// leave the RPSxml tree or the file cannot be written.
void carregaArqXML(app::Contexto& ctx, const std::string& xml);

// The print that follows a send (action 7): the RPS, or the service-detail
// statement when VIS_LAYOUT is "D".
void imprimeAposEnvio(app::Contexto& ctx);

// E-mail address check of the batch data checks (also used for the e-mail to
// the taker). `posicao` and `caracter` receive the 1-based position and the
// character (UTF-8) of the last character examined; they keep their previous
// values when the scan does not run.
bool validaEmail(const std::string& texto, int& posicao, std::string& caracter);

// Splits an entry of listaRps ("<NO_RPS>-<SERIE_RPS>") into RPS number and
// series at its last hyphen (the series may be of any length or empty). An
// entry without a hyphen is read as the number less its last three
// characters and the series of its last two; shorter than three characters,
// it throws std::invalid_argument.
struct EntradaRps {
    std::string numero;
    std::string serie;
};
EntradaRps separaEntradaRps(const std::string& entrada);

}  // namespace rivazaza::nfse
