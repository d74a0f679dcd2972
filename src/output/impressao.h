#pragma once
// Printing the RPS, the service statement, the notices and the NFS-e
// document.
//
// The core decides what is printed and where its PDF goes; the operator
// port (app::Operador::imprime) prints it. The desktop paints it directly;
// every other front-end runs the renderer program `rivazaza-relatorio`,
// found next to the running executable, with an argument vector (never a
// shell). The renderer rebuilds the document from the company's tables
// (the NFS-e document from the NFS-e XML), writes the PDF into the
// company's RPSxml/PDF folder and, when asked and a printer exists, sends it
// to the default printer. Nothing waits for a printer dialog outside the
// desktop.

#include <string>
#include <vector>

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::output {

struct PedidoImpressao {
    enum class Documento { Rps, Demonstrativo, Avisos, Danfse };
    Documento documento = Documento::Rps;
    std::string dados;          // company directory (resolved)
    std::string compartilhado;  // shared tables directory (SICEP, TBCNAE)
    std::string modelo;         // MODELO
    // RPS: the RPS query's action, record and UDigital form.
    std::string acao;
    std::string registro;
    bool rpsUdigital = false;
    std::string vnfse;          // report values Vnfse and Vrps (action 10)
    std::string vrps;
    // Statement.
    std::string detIni, detFim, dataIni, dataFim;
    bool naoCanceladas = false;
    bool detalhamento = false;  // action 18
    std::string preImpresso;    // PREIMPRESSO
    std::string logos;          // folder of logoDet01..03.jpg
    // Notices.
    std::string texto;
    // NFS-e document: the NFS-e XML it is made from, and whether the
    // invoice is cancelled (its banner).
    std::string xml;
    bool cancelada = false;
    // Output.
    bool visualizar = false;    // VIS_RPS "S": preview with the print dialog (desktop)
    bool imprimir = false;      // send to the default printer
    std::string pdf;            // the PDF to write
    std::string matricial;      // dot-matrix text file (statement of other models)
};

struct ResultadoImpressao {
    bool gerado = false;        // the PDF (or dot-matrix file) was written
    bool impresso = false;      // it went to a printer
    std::string arquivo;        // what was written
    std::string mensagem;       // what the operator must know (no printer, errors)
};

// The argument vector for the renderer (without the program name).
std::vector<std::string> argumentosRenderizador(const PedidoImpressao& p);
// The renderer next to the running executable (or $RIVAZAZA_RELATORIO).
std::string caminhoRenderizador();
// Runs the renderer and waits for it; its first output line is the file
// written, the next ones notices.
ResultadoImpressao executaRenderizador(const PedidoImpressao& p);

// The operations behind actions 6, 10, 12 and 18 and the print after a send.
void imprimeRPS(app::Contexto& ctx);
void imprimeDetalhamento(app::Contexto& ctx);
void demonstrativoLote(app::Contexto& ctx, const std::string& detIni, const std::string& detFim);
// Action 12 outside the desktop: the ranges come from the operator's answers.
void formDemonstrativoLote(app::Contexto& ctx);
// The notices print.
void imprimeAvisos(app::Contexto& ctx);

// The NFS-e document (DANFSe) of an authorised invoice, generated here from
// the NFS-e XML the program holds (RPSxml\NFSe-<numeroNFSe>.XML, made from
// the kept reply when missing) into RPSxml\PDF\<numeroNFSe>.PDF. For when
// the service's own PDF cannot be had; gerado false with the reason in
// mensagem when no XML of the invoice is held.
// imprimir: the document also goes to the printer as the RPS does (VIS_RPS
// "S" previews it).
ResultadoImpressao geraDanfse(app::Contexto& ctx, const std::string& numeroNFSe, const std::string& numeroRps,
                              const std::string& lote, bool imprimir = false);
// The print after a send of a model whose NFS-e comes back at once: the
// DANFSe of the NFS-e just issued, printed like the RPS, its outcome in the
// notices.
void imprimeDanfse(app::Contexto& ctx, const std::string& numeroNFSe, const std::string& numeroRps,
                   const std::string& lote);

// Actions 16 and 17 after the portal: when RPSxml\PDF\<numeroNFSe>.PDF is
// still missing (no browser, nothing downloaded, a front-end without one),
// the document is generated here with geraDanfse and the operator is told
// which it is; nothing happens when the portal's PDF is there.
void danfseSemPortal(app::Contexto& ctx);

// Shared by the statement form and action 18: builds the request from the
// context and the form's fields.
PedidoImpressao pedidoDemonstrativo(app::Contexto& ctx, const std::string& detIni, const std::string& detFim,
                                    const std::string& dataIni, const std::string& dataFim, bool naoCanceladas);

}  // namespace rivazaza::output
