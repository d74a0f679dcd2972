#pragma once
// The windows of the desktop front-end, each a thin view over its model in
// the core: the notices window (app::Avisos), the wait window
// (forms::JanelaAguarde) and the complementary-information window
// (forms::OutrasInformacoes). They live on the GUI thread; OperadorQt drives
// them.

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>

#include "app/avisos.h"
#include "forms/aguarde.h"
#include "forms/outras_informacoes.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWebEngineView;

namespace rivazaza::gui {

class TeBitBtn2;

// The notices window "Avisos": four pages with their tabs at the bottom, in
// index order "Mensagem" (the memo), "Arquivo XML enviado", "Nota Serviço
// Eletrônica" and "Portal" (browser views), over a bar with the print
// button, the close button (Esc) and the certificate's expiry date.
//
// The browser views cost a browser engine start, so each is created the
// first time its page is shown or asked for (wb_xmlEnviados() and the
// others); before that its page holds an empty placeholder.
class TFrmPrincipalNFSE : public QWidget {
    Q_OBJECT
public:
    explicit TFrmPrincipalNFSE(QWidget* parent = nullptr);

    // Draws the model: caption, memo, tabs, active page, date and its
    // colour, print button, the XML file of page 1; shows or hides the
    // window as `visivel` says and centres it the first time it shows.
    void aplica(const app::Avisos& avisos);

    // The model as last drawn.
    const app::Avisos& modelo() const { return modelo_; }
    QTabWidget* CXPCTAvisos() const { return paginas_; }
    QPlainTextEdit* cxmmConsulta() const { return memo_; }
    TeBitBtn2* btnImprimir() const { return btnImprimir_; }
    TeBitBtn2* btn2() const { return btn2_; }
    QLineEdit* edtDataCertificado() const { return edtData_; }
    QLabel* lbl1() const { return lbl1_; }

    // The browser of a page (1, 2 or 3), created on first use.
    QWebEngineView* navegador(int pagina);
    QWebEngineView* wb_xmlEnviados() { return navegador(app::PaginaXmlEnviado); }
    QWebEngineView* wb_NFSe() { return navegador(app::PaginaNFSe); }
    QWebEngineView* wb_webMain() { return navegador(app::PaginaPortal); }
    // True once the browser of `pagina` exists.
    bool navegadorCriado(int pagina) const;

    // How many times the window was painted.
    int pinturas() const { return pinturas_; }

signals:
    // The operator closed the window (close button, Esc, the window's own
    // close).
    void fechada();
    void imprimir();
    void pintada();

protected:
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;

private:
    void paginaMostrada(int pagina);
    void carregaDocumento(int pagina);

    QTabWidget* paginas_;
    QPlainTextEdit* memo_;
    TeBitBtn2* btnImprimir_;
    TeBitBtn2* btn2_;
    QLabel* lbl1_;
    QLineEdit* edtData_;
    std::array<QWidget*, 4> paginaWidget_{};
    std::array<QWebEngineView*, 4> navegadores_{};
    std::array<std::string, 4> documento_{};
    app::Avisos modelo_;
    bool centralizada_ = false;
    int pinturas_ = 0;
};

// The wait window "Aguarde": the caller's text, the version, a progress bar
// that moves 10 every 3 s while the timer is on, the time elapsed since the
// window opened (every second) and, when asked, a cancel button.
class TfrmAguarde : public QWidget {
    Q_OBJECT
public:
    explicit TfrmAguarde(QWidget* parent = nullptr);
    void aplica(const forms::JanelaAguarde& janela);

    QLabel* lblAguarde() const { return lblAguarde_; }
    QLabel* lblVersao() const { return lblVersao_; }
    QLabel* lblTempo() const { return lblTempo_; }
    QProgressBar* progres() const { return progres_; }
    QPushButton* btnCancelar() const { return btnCancelar_; }
    // The elapsed-time label's text for a duration, "hh:mm:ss".
    static QString tempoDecorrido(qint64 ms);

signals:
    void cancelar();

private:
    void mostraTempo();

    forms::JanelaAguarde modelo_;
    QLabel* lblAguarde_;
    QLabel* lblVersao_;
    QLabel* lblTempo_;
    QProgressBar* progres_;
    QPushButton* btnCancelar_;
    QTimer tmr1_;
    QTimer relogio_;
    QElapsedTimer inicio_;
};

// The complementary-information window, modal. It edits the model it is
// given: typed text goes through OutrasInformacoes::alteraMemo.
class TFrmOutrasInformacoes : public QDialog {
    Q_OBJECT
public:
    TFrmOutrasInformacoes(forms::OutrasInformacoes& modelo, QWidget* parent = nullptr);
    // How the operator left it.
    forms::SaidaOutrasInformacoes saida() const { return saida_; }

    QPlainTextEdit* mmInfCompl() const { return memo_; }
    QLabel* lbLrestantes() const { return restantes_; }
    TeBitBtn2* btn1() const { return btn1_; }
    TeBitBtn2* btn2() const { return btn2_; }

signals:
    // The text reached the limit ("Quantidade de caracteres excedido!").
    void limiteExcedido();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void memoAlterado();

    forms::OutrasInformacoes& modelo_;
    QPlainTextEdit* memo_;
    QLabel* restantes_;
    TeBitBtn2* btn1_;
    TeBitBtn2* btn2_;
    forms::SaidaOutrasInformacoes saida_ = forms::SaidaOutrasInformacoes::Fechou;
    bool alterando_ = false;
};

// Text of the core (lines ending in "\r\n", "\r" or "\n") as a widget shows it.
QString textoDaTela(std::string_view texto);

}  // namespace rivazaza::gui
