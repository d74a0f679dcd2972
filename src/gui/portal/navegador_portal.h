#pragma once
// Drives the browser pages through a municipal portal as a PedidoPortal says
// (output/portal.h): navigation, form filling (FillForm) and clicks by
// JavaScript, the portal's pop-ups opening in the NFS-e page, and the NFS-e
// PDF saved in the Internet cache folder (the portal's download, or the
// print view printed to PDF).
//
// Every wait pumps the event loop and is bounded: a page that does not
// complete, fields the page never takes, a print view that does not show the
// NFS-e all end with a message for the operator.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>

#include "output/portal.h"

class QWebEngineProfile;
class QWebEngineDownloadRequest;

namespace rivazaza::gui::portal {

struct Limites {
    int paginaMs = 30000;      // a page to complete
    int intervaloMs = 2000;    // the automation's timer
    int tentativas = 15;       // timer ticks before giving up
    int downloadMs = 10000;    // a download the print view started
    int scriptMs = 10000;      // a script on the page to answer
    int pausaMaxMs = 1 << 30;  // cap of the pauses between pages
};

// The limits of a run of the program: RIVAZAZA_ESPERA_MS_MAX caps the
// timer interval and the pauses between pages, as it caps every pause.
Limites limitesPadrao();

// A page whose new windows (target="_blank", window.open) open in another
// page, the NFS-e page.
class PaginaPortal : public QWebEnginePage {
    Q_OBJECT
public:
    explicit PaginaPortal(QWebEngineProfile* perfil, QObject* pai = nullptr);
    void setDestinoPopup(QWebEnginePage* destino) { destino_ = destino; }

signals:
    void popupAberto();

protected:
    QWebEnginePage* createWindow(WebWindowType tipo) override;

private:
    QPointer<QWebEnginePage> destino_;
};

class NavegadorPortal : public QObject {
    Q_OBJECT
public:
    // `portal` is the page "Portal" (wb_webMain), `nfse` the page "Nota
    // Serviço Eletrônica" (wb_NFSe); both share one profile.
    NavegadorPortal(PaginaPortal* portal, QWebEnginePage* nfse, Limites limites = limitesPadrao(),
                    QObject* pai = nullptr);

    // Runs the request; returns when the print view is shown and its PDF
    // saved, or with the reason it could not.
    output::ResultadoPortal executa(const output::PedidoPortal& pedido);

    // Sets the value of every element named `campo` in every form of the
    // page; true when at least one was set.
    bool FillForm(QWebEnginePage* pagina, const QString& campo, const QString& valor);

signals:
    // The NFS-e page got a page (a pop-up or the print view): bring its tab forward.
    void paginaNFSeAtiva();

private:
    bool navega(QWebEnginePage* pagina, const QString& endereco, QString& erro);
    bool esperaCarga(QWebEnginePage* pagina, int limiteMs, QString& erro);
    // Runs `js` (true when it found its element) and waits for `esperada`
    // to load: 1 loaded, 0 failed, -1 time-out.
    int scriptEEspera(QWebEnginePage* pagina, const QString& js, QWebEnginePage* esperada, bool& achou);
    bool clica(QWebEnginePage* pagina, const QString& botao, QWebEnginePage* esperada, QString& erro);
    bool enviaFormulario(QWebEnginePage* pagina, const QString& campo, QString& erro);
    QVariant script(QWebEnginePage* pagina, const QString& js, bool& respondeu);
    void pausa(int ms);
    bool salvaPdf(QWebEnginePage* vista, const output::PedidoPortal& p, output::ResultadoPortal& r);

    void aoDownload(QWebEngineDownloadRequest* d);

    PaginaPortal* portal_;
    QWebEnginePage* nfse_;
    Limites limites_;
    const output::PedidoPortal* pedido_ = nullptr;
    QPointer<QWebEngineDownloadRequest> download_;
    QString arquivoDownload_;
};

}  // namespace rivazaza::gui::portal
