#pragma once
// The desktop front-end of the operator port.
//
// Threads: the action runs on a worker thread (rivazaza-qt starts it) and
// the windows live on the GUI thread. Every call of the port made on the
// worker is carried to the GUI thread and the worker blocks until it is
// answered (a queued call that blocks); made on the GUI thread, it runs
// directly. So a wait of the clock, a network call or the polling of a
// batch only ever blocks the worker: the windows keep painting, the wait
// window's clock keeps ticking and Esc keeps working.
//
// The operator closing the notices window mid-action ends the run cleanly:
// the action is not torn down halfway but goes on to its end without
// windows, every later question answered "No" / cancelled, every wait cut
// short (RelogioQt), the complementary-information window treated as closed
// (which ends most actions at once). Nothing is then left half written.

#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "app/operador.h"
#include "app/relogio.h"

class QDialog;

namespace rivazaza::gui {

class TFrmPrincipalNFSE;
class TfrmAguarde;

// The clock of the desktop: real time; a wait blocks the calling (worker)
// thread only, as long as RIVAZAZA_ESPERA_MS_MAX lets it. Once interrompe()
// is called (the operator closed the window) the pauses meant for the
// operator and the polling intervals (1 s and longer) end at once; the short
// waits between record-lock attempts keep their length, so a table write in
// progress still gets its chance.
class RelogioQt : public app::Relogio {
public:
    static constexpr std::chrono::milliseconds limiteInterrompivel{1000};

    Instante agora() const override;
    void espera(std::chrono::milliseconds ms) override;
    void interrompe();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool interrompido_ = false;
};

class OperadorQt : public QObject, public app::Operador {
    Q_OBJECT
public:
    explicit OperadorQt(QObject* parent = nullptr);
    ~OperadorQt() override;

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
    // Printing (impressao_qt.cpp): painted here with the report layouts;
    // the preview with its print dialog when asked, the default printer
    // otherwise; the PDF is written either way.
    output::ResultadoImpressao imprime(const output::PedidoImpressao& pedido) override;
    void btnImprimirClick(const app::Avisos& avisos) override;
    bool formDemonstrativoLote(output::FormDemonstrativo& form) override;
    // The portal in the notices window's pages "Portal" and "Nota Serviço
    // Eletrônica", or in a maximised browser window of its own that stays
    // until the operator closes it (gui/portal).
    output::ResultadoPortal exibePortal(const output::PedidoPortal& pedido) override;
    // The operator forms (gui/form_configuracao.cpp, form_consulta_lote.cpp, form_pesquisa.cpp).
    bool formConfiguracao(forms::TFrmConfiguracao& form) override;
    void formConsultaLote(forms::TFrmConsultaNFSeLote& form) override;
    bool formPesquisa(forms::TfrmPesquisaGeral& dialogo) override;

    // The notices window (always there, hidden until the core shows it) and
    // the wait window (only while one is shown).
    TFrmPrincipalNFSE& janelaAvisos() { return *avisos_; }
    TfrmAguarde* janelaAguarde() const { return aguarde_; }
    // The operator closed the notices window.
    bool fechadaPeloOperador() const { return fechada_; }
    // The clock whose waits end when the operator closes the window.
    void defineRelogio(RelogioQt* relogio) { relogio_ = relogio; }
    // The wait window's cancel button was pressed.
    bool cancelamentoPedido() const { return cancelar_; }

    // Test seam: called on the GUI thread with every modal dialog (message
    // box, question, input box, complementary-information window) once it is
    // on screen and waiting for the operator.
    std::function<void(QDialog*)> aoMostrarDialogo;

    // Runs `f` on the GUI thread and waits for it.
    void naInterface(const std::function<void()>& f);

signals:
    // The operator closed the notices window (mid-action or at the end).
    void operadorFechou();
    // The run is over and waits for the operator to close the window.
    void aguardando();

private:
    int executaModal(QDialog& d);
    void janelaFechada();

    std::unique_ptr<TFrmPrincipalNFSE> avisos_;
    QPointer<TfrmAguarde> aguarde_;
    RelogioQt* relogio_ = nullptr;
    std::atomic<bool> fechada_{false};
    std::atomic<bool> cancelar_{false};
    std::mutex m_;
    std::condition_variable cv_;
};

}  // namespace rivazaza::gui
