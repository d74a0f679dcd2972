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
