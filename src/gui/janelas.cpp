#include "gui/janelas.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "gui/kit.h"

namespace rivazaza::gui {

QString textoDaTela(std::string_view texto) {
    QString t = QString::fromUtf8(texto.data(), static_cast<qsizetype>(texto.size()));
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

namespace {

void centraliza(QWidget* w) {
    if (QScreen* tela = QGuiApplication::primaryScreen()) {
        QRect r = w->frameGeometry();
        r.moveCenter(tela->availableGeometry().center());
        w->move(r.topLeft());
    }
}

QColor cor(const app::Cor& c) { return QColor(c.r, c.g, c.b); }

}  // namespace

// ---- notices window ----

TFrmPrincipalNFSE::TFrmPrincipalNFSE(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("TFrmPrincipalNFSE"));
    setWindowTitle(QString::fromUtf8(app::Avisos::captionPadrao));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSize(8);
    setFont(tahoma);
    resize(800, 600);

    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->setSpacing(0);

    paginas_ = new QTabWidget(this);
    paginas_->setObjectName(QStringLiteral("CXPCTAvisos"));
    paginas_->setTabPosition(QTabWidget::South);
    paginas_->setAccessibleName(QStringLiteral("Avisos"));

    memo_ = new QPlainTextEdit;
    memo_->setObjectName(QStringLiteral("cxmmConsulta"));
    memo_->setReadOnly(true);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont grande(QStringLiteral("Tahoma"));
    grande.setPixelSize(29);
    memo_->setFont(grande);
    memo_->setAccessibleName(QString::fromUtf8(app::Avisos::rotulosPaginas[0]));
    paginaWidget_[app::PaginaMensagem] = memo_;
    paginas_->addTab(memo_, QString::fromUtf8(app::Avisos::rotulosPaginas[0]));
    static const char* nomes[4] = {"ts4", "ts1", "ts6", "ts5"};
    for (int p = 1; p < 4; ++p) {
        auto* pagina = new QWidget;
        pagina->setObjectName(QString::fromLatin1(nomes[p]));
        auto* l = new QVBoxLayout(pagina);
        l->setContentsMargins(0, 0, 0, 0);
        paginaWidget_[static_cast<std::size_t>(p)] = pagina;
        paginas_->addTab(pagina, QString::fromUtf8(app::Avisos::rotulosPaginas[p]));
    }
    connect(paginas_, &QTabWidget::currentChanged, this, &TFrmPrincipalNFSE::paginaMostrada);
    raiz->addWidget(paginas_, 1);

    auto* barra = new QFrame(this);
    barra->setObjectName(QStringLiteral("PCTR1"));
    barra->setFixedHeight(74);
    barra->setFrameShape(QFrame::StyledPanel);
    auto* lb = new QHBoxLayout(barra);
    lb->setContentsMargins(8, 8, 8, 8);
    btnImprimir_ = new TeBitBtn2(KindPersonalizado::eImprimir, barra);
    btnImprimir_->setObjectName(QStringLiteral("btnImprimir"));
    btn2_ = new TeBitBtn2(KindPersonalizado::eSair, barra);
    btn2_->setObjectName(QStringLiteral("btn2"));
    lbl1_ = new QLabel(QStringLiteral("Certificado Válido até:"), barra);
    lbl1_->setObjectName(QStringLiteral("lbl1"));
    edtData_ = new QLineEdit(barra);
    edtData_->setObjectName(QStringLiteral("edtDataCertificado"));
    edtData_->setReadOnly(true);
    edtData_->setFixedWidth(110);
    edtData_->setAccessibleName(lbl1_->text());
    lbl1_->setBuddy(edtData_);
    QFont negrito = edtData_->font();
    negrito.setBold(true);
    edtData_->setFont(negrito);
    lb->addWidget(btnImprimir_);
    lb->addWidget(btn2_);
    lb->addStretch(1);
    lb->addWidget(lbl1_);
    lb->addWidget(edtData_);
    raiz->addWidget(barra);

    connect(btnImprimir_, &QPushButton::clicked, this, &TFrmPrincipalNFSE::imprimir);
    connect(btn2_, &QPushButton::clicked, this, &QWidget::close);
}

bool TFrmPrincipalNFSE::event(QEvent* e) {
    const bool r = QWidget::event(e);
    if (e->type() == QEvent::Paint) {
        ++pinturas_;
        emit pintada();
    }
    return r;
}

void TFrmPrincipalNFSE::closeEvent(QCloseEvent* e) {
    e->accept();
    emit fechada();
}

bool TFrmPrincipalNFSE::navegadorCriado(int pagina) const {
    return pagina > 0 && pagina < 4 && navegadores_[static_cast<std::size_t>(pagina)] != nullptr;
}

QWebEngineView* TFrmPrincipalNFSE::navegador(int pagina) {
    if (pagina < 1 || pagina > 3) return nullptr;
    auto& wb = navegadores_[static_cast<std::size_t>(pagina)];
    if (!wb) {
        static const char* nomes[4] = {"", "wb_xmlEnviados", "wb_NFSe", "wb_webMain"};
        wb = new QWebEngineView(paginaWidget_[static_cast<std::size_t>(pagina)]);
        wb->setObjectName(QString::fromLatin1(nomes[pagina]));
        wb->setAccessibleName(QString::fromUtf8(app::Avisos::rotulosPaginas[pagina]));
        paginaWidget_[static_cast<std::size_t>(pagina)]->layout()->addWidget(wb);
    }
    return wb;
}

void TFrmPrincipalNFSE::paginaMostrada(int pagina) {
    if (pagina <= 0 || !isVisible()) return;
    // A page whose document is known gets its browser when it is shown.
    if (!documento_[static_cast<std::size_t>(pagina)].empty()) carregaDocumento(pagina);
}

void TFrmPrincipalNFSE::carregaDocumento(int pagina) {
    const auto& doc = documento_[static_cast<std::size_t>(pagina)];
    QWebEngineView* wb = navegador(pagina);
    const QString texto = QString::fromStdString(doc);
    const QUrl url = QFileInfo::exists(texto) ? QUrl::fromLocalFile(QFileInfo(texto).absoluteFilePath())
                                              : QUrl::fromUserInput(texto);
    if (wb->url() != url) wb->load(url);
}

void TFrmPrincipalNFSE::aplica(const app::Avisos& a) {
    modelo_ = a;
    setWindowTitle(QString::fromStdString(a.caption));
    const QString texto = textoDaTela(a.texto);
    if (memo_->toPlainText() != texto) memo_->setPlainText(texto);
    for (int p = 0; p < 4; ++p) paginas_->setTabVisible(p, a.abaVisivel[static_cast<std::size_t>(p)]);
    if (a.abaVisivel[static_cast<std::size_t>(a.paginaAtiva)]) paginas_->setCurrentIndex(a.paginaAtiva);
    btnImprimir_->setEnabled(a.imprimirHabilitado);
    edtData_->setText(QString::fromStdString(a.dataCertificado));
    QPalette pal = edtData_->palette();
    pal.setColor(QPalette::Text, cor(a.corDataCertificado));
    edtData_->setPalette(pal);
    for (int p = 1; p < 4; ++p) {
        auto& doc = documento_[static_cast<std::size_t>(p)];
        if (doc == a.documento[static_cast<std::size_t>(p)]) continue;
        doc = a.documento[static_cast<std::size_t>(p)];
        if (!doc.empty() && (navegadorCriado(p) || (isVisible() && paginas_->currentIndex() == p)))
            carregaDocumento(p);
    }
    if (a.visivel && !isVisible()) {
        if (!centralizada_) {
            centralizada_ = true;
            centraliza(this);
        }
        show();
        paginaMostrada(paginas_->currentIndex());
    } else if (!a.visivel && isVisible()) {
        hide();
    }
    if (a.visivel && a.emPrimeiroPlano) {
        raise();
        activateWindow();
    }
    update();
}

// ---- wait window ----

QString TfrmAguarde::tempoDecorrido(qint64 ms) {
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

TfrmAguarde::TfrmAguarde(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint) {
    setObjectName(QStringLiteral("TfrmAguarde"));
    setWindowTitle(QString::fromUtf8(forms::JanelaAguarde::caption));
    resize(554, 260);
    auto* l = new QVBoxLayout(this);
    lblAguarde_ = new QLabel(this);
    lblAguarde_->setObjectName(QStringLiteral("lblAguarde"));
    lblAguarde_->setAlignment(Qt::AlignCenter);
    lblAguarde_->setWordWrap(true);
    QFont f = lblAguarde_->font();
    f.setPointSize(14);
    f.setBold(true);
    lblAguarde_->setFont(f);
    lblTempo_ = new QLabel(tempoDecorrido(0), this);
    lblTempo_->setObjectName(QStringLiteral("lblTempo"));
    lblTempo_->setAlignment(Qt::AlignCenter);
    lblTempo_->setAccessibleName(QStringLiteral("Tempo decorrido"));
    progres_ = new QProgressBar(this);
    progres_->setObjectName(QStringLiteral("progres"));
    progres_->setRange(0, 100);
    progres_->setTextVisible(true);
    progres_->setAlignment(Qt::AlignCenter);
    auto* baixo = new QHBoxLayout;
    lblVersao_ = new QLabel(this);
    lblVersao_->setObjectName(QStringLiteral("lblVersao"));
    btnCancelar_ = new TeBitBtn2(KindPersonalizado::eCancelar, this);
    btnCancelar_->setObjectName(QStringLiteral("btnCancelar"));
    baixo->addWidget(lblVersao_);
    baixo->addStretch(1);
    baixo->addWidget(btnCancelar_);
    l->addWidget(lblAguarde_, 1);
    l->addWidget(lblTempo_);
    l->addWidget(progres_);
    l->addLayout(baixo);

    tmr1_.setInterval(forms::JanelaAguarde::intervaloTimerMs);
    connect(&tmr1_, &QTimer::timeout, this, [this] {
        modelo_.tick();
        progres_->setValue(modelo_.progresso);
    });
    relogio_.setInterval(1000);
    connect(&relogio_, &QTimer::timeout, this, &TfrmAguarde::mostraTempo);
    connect(btnCancelar_, &QPushButton::clicked, this, &TfrmAguarde::cancelar);
    inicio_.start();
    relogio_.start();
}

void TfrmAguarde::mostraTempo() { lblTempo_->setText(tempoDecorrido(inicio_.elapsed())); }

void TfrmAguarde::aplica(const forms::JanelaAguarde& j) {
    const int progresso = modelo_.progresso;
    modelo_ = j;
    modelo_.progresso = progresso;
    lblAguarde_->setText(textoDaTela(j.texto));
    lblVersao_->setText(QString::fromStdString(j.versao));
    progres_->setFormat(QString::fromStdString(j.textoProgresso));
    progres_->setValue(modelo_.progresso);
    btnCancelar_->setVisible(j.cancelarVisivel);
    if (j.timerAtivo && !tmr1_.isActive()) tmr1_.start();
    if (!j.timerAtivo) tmr1_.stop();
    if (!isVisible()) {
        show();
        centraliza(this);
    }
    mostraTempo();
    update();
}

// ---- complementary-information window ----

TFrmOutrasInformacoes::TFrmOutrasInformacoes(forms::OutrasInformacoes& modelo, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      modelo_(modelo) {
    setObjectName(QStringLiteral("TFrmOutrasInformacoes"));
    setWindowTitle(QString::fromStdString(modelo.caption));
    setFixedSize(642, 271);
    auto* l = new QVBoxLayout(this);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("mmInfCompl"));
    memo_->setToolTip(QString::fromUtf8(forms::OutrasInformacoes::dica));
    memo_->setAccessibleName(QString::fromUtf8(forms::OutrasInformacoes::dica));
    memo_->setPlainText(textoDaTela(modelo.memo));
    memo_->setReadOnly(modelo.memoSomenteLeitura);
    l->addWidget(memo_, 1);
    auto* baixo = new QHBoxLayout;
    restantes_ = new QLabel(QString::fromStdString(modelo.lblRestantes), this);
    restantes_->setObjectName(QStringLiteral("lbLrestantes"));
    restantes_->setVisible(modelo.restantesVisivel);
    btn1_ = new TeBitBtn2(KindPersonalizado::eConfirmar, this);
    btn1_->setObjectName(QStringLiteral("btn1"));
    btn1_->setVisible(modelo.btn1Visivel);
    btn1_->setDefault(true);
    btn2_ = new TeBitBtn2(KindPersonalizado::eFechar, this);
    btn2_->setObjectName(QStringLiteral("btn2"));
    baixo->addWidget(restantes_);
    baixo->addStretch(1);
    baixo->addWidget(btn1_);
    baixo->addWidget(btn2_);
    l->addLayout(baixo);

    connect(memo_, &QPlainTextEdit::textChanged, this, &TFrmOutrasInformacoes::memoAlterado);
    connect(btn1_, &QPushButton::clicked, this, [this] {
        saida_ = forms::SaidaOutrasInformacoes::Confirmou;
        accept();
    });
    connect(btn2_, &QPushButton::clicked, this, [this] {
        saida_ = forms::SaidaOutrasInformacoes::Fechou;
        reject();
    });
    // Closed any other way (Esc, the window's own close): as Esc.
    saida_ = forms::SaidaOutrasInformacoes::Esc;
    memo_->setFocus();
}

void TFrmOutrasInformacoes::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        saida_ = forms::SaidaOutrasInformacoes::Esc;
        reject();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TFrmOutrasInformacoes::memoAlterado() {
    if (alterando_ || modelo_.memoSomenteLeitura) return;
    const QString digitado = memo_->toPlainText();
    const bool excedeu = modelo_.alteraMemo(digitado.toStdString());
    const QString ajustado = QString::fromStdString(modelo_.memo);
    if (ajustado != digitado) {
        // Upper case and the limit: the memo shows the model's text, the
        // caret where it was.
        alterando_ = true;
        const int pos = memo_->textCursor().position();
        memo_->setPlainText(ajustado);
        QTextCursor c = memo_->textCursor();
        c.setPosition(std::min(pos, static_cast<int>(ajustado.size())));
        memo_->setTextCursor(c);
        alterando_ = false;
    }
    restantes_->setText(QString::fromStdString(modelo_.lblRestantes));
    restantes_->repaint();
    if (excedeu) emit limiteExcedido();
}

}  // namespace rivazaza::gui
