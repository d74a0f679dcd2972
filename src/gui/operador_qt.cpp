#include "gui/operador_qt.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <thread>

#include "gui/janelas.h"
#include "gui/portal/janela_portal.h"

namespace rivazaza::gui {

// ---- clock ----

RelogioQt::Instante RelogioQt::agora() const { return std::chrono::system_clock::now(); }

void RelogioQt::espera(std::chrono::milliseconds ms) {
    ms = app::RelogioSistema::limita(ms);
    std::unique_lock l(m_);
    if (ms < limiteInterrompivel) {
        // A record-lock retry: the write it serves must still get its turn.
        l.unlock();
        std::this_thread::sleep_for(ms);
        return;
    }
    cv_.wait_for(l, ms, [this] { return interrompido_; });
}

void RelogioQt::interrompe() {
    {
        std::lock_guard l(m_);
        interrompido_ = true;
    }
    cv_.notify_all();
}

// ---- operator ----

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QMessageBox::Icon icone(app::Icone i) {
    switch (i) {
        case app::Icone::Informacao: return QMessageBox::Information;
        case app::Icone::Aviso: return QMessageBox::Warning;
        case app::Icone::Erro: return QMessageBox::Critical;
        case app::Icone::Pergunta: return QMessageBox::Question;
        case app::Icone::Nenhum: break;
    }
    return QMessageBox::NoIcon;
}

// The answer when nobody can answer: No, or Cancel without a "No" button.
app::Resposta semResposta(app::Botoes b) {
    switch (b) {
        case app::Botoes::Ok: return app::Resposta::Ok;
        case app::Botoes::OkCancelar: return app::Resposta::Cancelar;
        default: return app::Resposta::Nao;
    }
}

}  // namespace

OperadorQt::OperadorQt(QObject* parent) : QObject(parent), avisos_(std::make_unique<TFrmPrincipalNFSE>()) {
    connect(avisos_.get(), &TFrmPrincipalNFSE::fechada, this, &OperadorQt::janelaFechada);
    connect(avisos_.get(), &TFrmPrincipalNFSE::imprimir, this, [this] {
        // The print runs on the GUI thread with the notices as last drawn.
        btnImprimirClick(avisos_->modelo());
    });
}

OperadorQt::~OperadorQt() { delete aguarde_; }

void OperadorQt::naInterface(const std::function<void()>& f) {
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
}

void OperadorQt::janelaFechada() {
    if (fechada_.exchange(true)) return;
    delete aguarde_;
    if (relogio_) relogio_->interrompe();
    {
        std::lock_guard l(m_);
    }
    cv_.notify_all();
    emit operadorFechou();
}

int OperadorQt::executaModal(QDialog& d) {
    if (aoMostrarDialogo) QTimer::singleShot(0, &d, [this, &d] { aoMostrarDialogo(&d); });
    return d.exec();
}

app::Resposta OperadorQt::caixa(std::string_view titulo, std::string_view texto, app::Icone ic,
                                app::Botoes botoes) {
    app::Resposta r = semResposta(botoes);
    naInterface([&] {
        if (fechada_) return;
        QWidget* dono = avisos_->isVisible() ? avisos_.get() : nullptr;
        QMessageBox box(icone(ic), qs(titulo), textoDaTela(texto), QMessageBox::NoButton, dono);
        QPushButton* ok = nullptr;
        QPushButton* cancelar = nullptr;
        QPushButton* sim = nullptr;
        QPushButton* nao = nullptr;
        if (botoes == app::Botoes::Ok || botoes == app::Botoes::OkCancelar)
            ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        if (botoes == app::Botoes::SimNao || botoes == app::Botoes::SimNaoCancelar) {
            sim = box.addButton(QStringLiteral("&Sim"), QMessageBox::YesRole);
            nao = box.addButton(QStringLiteral("&Não"), QMessageBox::NoRole);
        }
        if (botoes == app::Botoes::OkCancelar || botoes == app::Botoes::SimNaoCancelar)
            cancelar = box.addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
        box.setDefaultButton(ok ? ok : sim);
        box.setEscapeButton(cancelar ? cancelar : nao ? nao : ok);
        executaModal(box);
        const QAbstractButton* b = box.clickedButton();
        if (b && b == ok) r = app::Resposta::Ok;
        if (b && b == sim) r = app::Resposta::Sim;
        if (b && b == nao) r = app::Resposta::Nao;
        if (b && b == cancelar) r = app::Resposta::Cancelar;
    });
    return r;
}

std::optional<std::string> OperadorQt::entrada(std::string_view titulo, std::string_view prompt,
                                               std::string_view inicial) {
    std::optional<std::string> r;
    naInterface([&] {
        if (fechada_) return;
        QInputDialog d(avisos_->isVisible() ? avisos_.get() : nullptr);
        d.setWindowTitle(qs(titulo));
        d.setLabelText(textoDaTela(prompt));
        d.setTextValue(qs(inicial));
        d.setOkButtonText(QStringLiteral("OK"));
        d.setCancelButtonText(QStringLiteral("Cancelar"));
        if (executaModal(d) == QDialog::Accepted) r = d.textValue().toStdString();
    });
    return r;
}

void OperadorQt::mostraAguarde(const forms::JanelaAguarde& janela) {
    naInterface([&] {
        if (fechada_) return;
        if (!aguarde_) {
            aguarde_ = new TfrmAguarde;
            connect(aguarde_, &TfrmAguarde::cancelar, this, [this] { cancelar_ = true; });
        }
        aguarde_->aplica(janela);
    });
}

void OperadorQt::fechaAguarde() {
    naInterface([&] { delete aguarde_; });
}

void OperadorQt::atualizaAvisos(const app::Avisos& avisos) {
    naInterface([&] {
        if (!fechada_) avisos_->aplica(avisos);
    });
}

void OperadorQt::apresentaAvisos(const app::Avisos& avisos) { atualizaAvisos(avisos); }

void OperadorQt::aguardaOperador(const app::Avisos& avisos) {
    atualizaAvisos(avisos);
    bool aberta = false;
    naInterface([&] {
        aberta = !fechada_ && avisos_->isVisible();
        if (aberta) emit aguardando();
    });
    if (!aberta) return;
    if (QThread::currentThread() == thread()) {
        QEventLoop laco;
        connect(this, &OperadorQt::operadorFechou, &laco, &QEventLoop::quit);
        if (!fechada_) laco.exec();
        return;
    }
    std::unique_lock l(m_);
    cv_.wait(l, [this] { return fechada_.load(); });
}

forms::SaidaOutrasInformacoes OperadorQt::outrasInformacoes(forms::OutrasInformacoes& janela) {
    auto saida = forms::SaidaOutrasInformacoes::Fechou;
    naInterface([&] {
        if (fechada_) return;
        TFrmOutrasInformacoes d(janela, avisos_->isVisible() ? avisos_.get() : nullptr);
        connect(&d, &TFrmOutrasInformacoes::limiteExcedido, this, [this] {
            caixa("rivazaza", forms::OutrasInformacoes::msgExcedido, app::Icone::Nenhum, app::Botoes::Ok);
        });
        executaModal(d);
        saida = d.saida();
    });
    return saida;
}

output::ResultadoPortal OperadorQt::exibePortal(const output::PedidoPortal& pedido) {
    output::ResultadoPortal r;
    r.mensagem = "A janela de avisos foi fechada.";
    naInterface([&] {
        if (fechada_) return;
        if (pedido.exibicao == output::Exibicao::Externa) {
            r = portal::exibeEmJanela(pedido);
            return;
        }
        TFrmPrincipalNFSE& j = *avisos_;
        if (!j.wb_webMain() || !j.wb_NFSe()) {
            r.mensagem = "Navegador não disponível: as páginas do portal não puderam ser criadas.";
            return;
        }
        r = portal::exibeEmbutido(j.wb_webMain(), j.wb_NFSe(), pedido,
                                  [&j] { j.CXPCTAvisos()->setCurrentIndex(app::PaginaNFSe); });
    });
    return r;
}

void OperadorQt::abreArquivo(std::string_view arquivo, std::string_view) {
    const QString caminho = qs(arquivo);
    naInterface([&] {
        if (!fechada_) QDesktopServices::openUrl(QUrl::fromLocalFile(caminho));
    });
}

}  // namespace rivazaza::gui
