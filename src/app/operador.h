#pragma once
// The operator port: everything the operator sees or answers goes through
// it, so the same core runs under a window front-end, in a terminal and in
// tests. The core keeps the state (notices model, wait window, complementary
// information); a front-end draws it and reports the operator's answers.
//
// Slices that need a new kind of dialog add a virtual method here with a
// default implementation, so existing front-ends keep building.

#include <optional>
#include <string>
#include <string_view>

#include "app/avisos.h"
#include "forms/aguarde.h"
#include "forms/outras_informacoes.h"
#include "output/form_demonstrativo.h"
#include "output/impressao.h"
#include "output/portal.h"

namespace rivazaza::forms {
class TFrmConfiguracao;
class TFrmConsultaNFSeLote;
class TfrmPesquisaGeral;
}  // namespace rivazaza::forms

namespace rivazaza::app {

enum class Icone { Nenhum, Informacao, Aviso, Erro, Pergunta };
enum class Botoes { Ok, OkCancelar, SimNao, SimNaoCancelar };
enum class Resposta { Ok, Cancelar, Sim, Nao };

class Operador {
public:
    virtual ~Operador() = default;

    // A modal message box. With Botoes::Ok the answer is Ok. When the
    // operator cannot answer (end of input) the answer is Nao, or Cancelar
    // when there is no "No" button.
    virtual Resposta caixa(std::string_view titulo, std::string_view texto, Icone icone, Botoes botoes) = 0;
    void mensagem(std::string_view titulo, std::string_view texto, Icone icone = Icone::Informacao) {
        caixa(titulo, texto, icone, Botoes::Ok);
    }
    bool pergunta(std::string_view titulo, std::string_view texto) {
        return caixa(titulo, texto, Icone::Pergunta, Botoes::SimNao) == Resposta::Sim;
    }
    // An input box; std::nullopt when cancelled.
    virtual std::optional<std::string> entrada(std::string_view titulo, std::string_view prompt,
                                               std::string_view inicial) = 0;

    // The wait window was created or changed / was closed.
    virtual void mostraAguarde(const forms::JanelaAguarde& janela) = 0;
    virtual void fechaAguarde() = 0;

    // The notices model changed (refresh / repaint).
    virtual void atualizaAvisos(const Avisos& avisos) = 0;
    // The operator is meant to read the notices now (the window is shown
    // and the program pauses or goes on to close).
    virtual void apresentaAvisos(const Avisos& avisos) = 0;
    // The run is over and the notices window stays open: the front-end keeps
    // it until the operator closes it (a terminal prints it and returns).
    virtual void aguardaOperador(const Avisos& avisos) = 0;

    // The complementary-information window, modal: the front-end shows
    // `janela`, feeds typed text through janela.alteraMemo and returns how
    // the operator left it.
    virtual forms::SaidaOutrasInformacoes outrasInformacoes(forms::OutrasInformacoes& janela) = 0;

    // Opens a file with the desktop's default application.
    virtual void abreArquivo(std::string_view arquivo, std::string_view parametros) = 0;

    // Showing an authorised NFS-e on the municipal portal (imprimiNFSe, in the
    // window's browser pages or an outside browser) and printing the
    // service-detail statement. A front-end without them says so.
    virtual void imprimiNFSe(std::string_view empresa, std::string_view nota, std::string_view chave) {
        mensagem("RivaZAZa Informa !", "Visualização da NFSe " + std::string(nota) + " (chave " +
                                           std::string(chave) + ", prestador " + std::string(empresa) +
                                           ") no portal não disponível nesta versão.");
    }
    virtual void MostraWebBrowser(std::string_view registro) {
        mensagem("RivaZAZa Informa !",
                 "Visualização da NFSe do registro " + std::string(registro) + " no portal não disponível nesta versão.");
    }
    virtual void abreNoInternetExplorer(std::string_view empresa, std::string_view nota, std::string_view chave) {
        imprimiNFSe(empresa, nota, chave);
    }
    // Prints a document (RPS, statement, notices): preview, printer or PDF as
    // the request says. The default runs the renderer program (no Qt in this
    // process, no printer dialog) and writes the file's path to standard
    // output; the desktop paints it itself (output/impressao.cpp).
    virtual output::ResultadoImpressao imprime(const output::PedidoImpressao& pedido);
    // The statement form of action 12: true when the operator asks for the
    // preview with the fields as `form` holds them, false when the form is
    // closed. The default asks field by field through entrada.
    virtual bool formDemonstrativoLote(output::FormDemonstrativo& form);
    // Drives a browser through the portal as `pedido` says (output/portal.h):
    // in the window's pages, in a window of its own, or headless for the PDF
    // alone. Every wait is bounded; a failure comes back with its reason.
    virtual output::ResultadoPortal exibePortal(const output::PedidoPortal& pedido) {
        (void)pedido;
        return {false, "Visualização da NFSe no portal não disponível nesta versão.", false, {}};
    }
    // A portal PDF was filed in RPSxml\PDF.
    virtual void pdfArquivado(std::string_view caminho) { (void)caminho; }
    // The print button of the notices window: prints the notices' text. A
    // front-end without the notices print says so.
    virtual void btnImprimirClick(const Avisos& avisos) {
        (void)avisos;
        mensagem("RivaZAZa Informa !", "Impressão dos avisos não disponível nesta versão.");
    }
    virtual void imprimeDetalhamento() {
        mensagem("RivaZAZa Informa !", "Impressão do detalhamento não disponível nesta versão.");
    }

    // The operator forms, modal: each returns when its form closes. The
    // front-end draws the model and calls its handlers (src/forms).
    // Configuration (action 4): true when the operator saved.
    virtual bool formConfiguracao(forms::TFrmConfiguracao&) {
        mensagem("RivaZAZa Informa !", "Formulário de configuração não disponível nesta versão.");
        return false;
    }
    // Batch query (actions 11 and 14).
    virtual void formConsultaLote(forms::TFrmConsultaNFSeLote&) {
        mensagem("RivaZAZa Informa !", "Consulta em lote não disponível nesta versão.");
    }
    // Invoice lookup: true when the operator confirmed a row (the key is
    // then the dialog's RetornaChavePesquisa()).
    virtual bool formPesquisa(forms::TfrmPesquisaGeral&) { return false; }
};

}  // namespace rivazaza::app
