#include "gui/portal/janela_portal.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QPrintDialog>
#include <QPrinter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>

#include "gui/portal/navegador_portal.h"

namespace rivazaza::gui::portal {

namespace {

// The view's page as a portal page (pop-ups go to the NFS-e page).
PaginaPortal* paginaDoPortal(QWebEngineView* v) {
    if (auto* p = qobject_cast<PaginaPortal*>(v->page())) return p;
    auto* p = new PaginaPortal(v->page()->profile(), v);
    v->setPage(p);
    return p;
}

class JanelaPortal : public QWidget {
public:
    JanelaPortal() {
        setWindowTitle(QStringLiteral("Nota Serviço Eletrônica"));
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        abas = new QTabWidget(this);
        abas->setTabPosition(QTabWidget::South);
        nfse = new QWebEngineView(abas);
        portal = new QWebEngineView(abas);
        abas->addTab(nfse, QStringLiteral("Nota Serviço Eletrônica"));
        abas->addTab(portal, QStringLiteral("Portal"));
        layout->addWidget(abas);
    }
    QTabWidget* abas;
    QWebEngineView* nfse;
    QWebEngineView* portal;
    bool fechada = false;
    QEventLoop* espera = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override {
        fechada = true;
        if (espera) espera->quit();
        e->accept();
    }
};

}  // namespace

output::ResultadoPortal exibeEmbutido(QWebEngineView* portal, QWebEngineView* nfse,
                                      const output::PedidoPortal& pedido, const std::function<void()>& trazNFSe) {
    NavegadorPortal navegador(paginaDoPortal(portal), nfse->page());
    if (trazNFSe) QObject::connect(&navegador, &NavegadorPortal::paginaNFSeAtiva, trazNFSe);
    return navegador.executa(pedido);
}

output::ResultadoPortal exibeEmJanela(const output::PedidoPortal& pedido) {
    JanelaPortal janela;
    janela.abas->setCurrentWidget(pedido.naPaginaNFSe ? janela.nfse : janela.portal);
    janela.showMaximized();
    output::ResultadoPortal r = exibeEmbutido(janela.portal, janela.nfse, pedido,
                                              [&janela] { janela.abas->setCurrentWidget(janela.nfse); });
    if (r.ok && pedido.dialogoImpressao && r.paginaNFSeCarregada) {
        // The print command on the print view.
        QPrinter impressora;
        QPrintDialog dialogo(&impressora, &janela);
        if (dialogo.exec() == QDialog::Accepted) {
            QEventLoop loop;
            QObject::connect(janela.nfse, &QWebEngineView::printFinished, &loop, &QEventLoop::quit);
            janela.nfse->print(&impressora);
            loop.exec();
        }
    }
    if (pedido.aguardaFechar && !janela.fechada) {
        QEventLoop loop;
        janela.espera = &loop;
        loop.exec();
        janela.espera = nullptr;
    }
    return r;
}

}  // namespace rivazaza::gui::portal
