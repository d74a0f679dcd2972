#pragma once
// The terminal front-end of the operator port. Message boxes go to standard
// output (title, then text) when shown; wait-window texts to standard error;
// questions and input boxes write their prompt to standard error and read
// one line of standard input (end of input: No, or cancelled); the notices
// are written to standard output whenever the operator is meant to read them
// and at the end when the window is shown (carriage returns as line breaks),
// never the same text twice in a row.

#include <iosfwd>
#include <string>

#include "app/operador.h"

namespace rivazaza::frontend {

class OperadorTerminal : public app::Operador {
public:
    OperadorTerminal(std::istream& entrada, std::ostream& saida, std::ostream& erros);

    app::Resposta caixa(std::string_view titulo, std::string_view texto, app::Icone icone,
                        app::Botoes botoes) override;
    std::optional<std::string> entrada(std::string_view titulo, std::string_view prompt,
                                       std::string_view inicial) override;
    void mostraAguarde(const forms::JanelaAguarde& janela) override;
    void fechaAguarde() override;
    void atualizaAvisos(const app::Avisos& avisos) override;
    void apresentaAvisos(const app::Avisos& avisos) override;
    void aguardaOperador(const app::Avisos& avisos) override;
    forms::SaidaOutrasInformacoes outrasInformacoes(forms::OutrasInformacoes& janela) override;
    void abreArquivo(std::string_view arquivo, std::string_view parametros) override;
    // The portal: its address on standard output (nothing is opened); when
    // only the PDF is wanted, the headless browser program rivazaza-portal
    // beside this one fetches it into the cache folder.
    output::ResultadoPortal exibePortal(const output::PedidoPortal& pedido) override;
    // The path of a portal PDF filed in RPSxml\PDF, on standard output.
    void pdfArquivado(std::string_view caminho) override;
    // Action 4: prints the configuration ("KEY=VALUE" lines) on standard
    // output, then reads "KEY=VALUE" lines until the end of standard input
    // and saves those keys alone; no line changes nothing.
    bool formConfiguracao(forms::TFrmConfiguracao& form) override;
    // Action 11 queries every listed batch; action 14 reads the start and
    // end dates (one line each, dd/mm/yyyy) and queries every invoice of
    // the range by its RPS. The summaries go to standard output.
    void formConsultaLote(forms::TFrmConsultaNFSeLote& form) override;

private:
    bool leLinha(std::string& linha);
    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    std::string ultimoAvisoImpresso_;
    bool avisoImpresso_ = false;
    std::string ultimoAguarde_;
    bool resumoNaSaida_ = false;  // the batch form's summaries go to standard output
};

// Which front-end a run uses, decided here only: "terminal" with
// RIVAZAZA_INTERFACE=terminal, "qt" (the desktop, program rivazaza-qt) with
// RIVAZAZA_INTERFACE=qt; otherwise "qt" when a display is available (DISPLAY
// or WAYLAND_DISPLAY set) and "terminal" when none is.
std::string escolheInterface();

}  // namespace rivazaza::frontend
