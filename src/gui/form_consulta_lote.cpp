#include "gui/form_consulta_lote.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "gui/kit.h"
#include "gui/janelas.h"
#include "gui/operador_qt.h"
#include "util/datas.h"
#include "util/numeros.h"

namespace rivazaza::gui {

namespace {

using Modelo = forms::TFrmConsultaNFSeLote;

QString qs(const std::string& s) { return QString::fromStdString(s); }
// The grids' alternate rows: light blue.
const QColor kAzulClaro(0xA6, 0xCA, 0xF0);

QStandardItem* celula(const QString& t, bool direita = false) {
    auto* i = new QStandardItem(t);
    i->setEditable(false);
    if (direita) i->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return i;
}

QList<QStandardItem*> linhaDe(const forms::LinhaPendente& l, const std::vector<forms::ColunaGrade>& colunas) {
    QList<QStandardItem*> r;
    for (const auto& c : colunas) {
        const std::string campo = c.campo;
        if (campo == "liberado") {
            auto* i = celula(QString());
            i->setCheckable(true);
            i->setCheckState(l.liberado ? Qt::Checked : Qt::Unchecked);
            r << i;
        } else if (campo == "no_reg") r << celula(qs(l.no_reg));
        else if (campo == "no_rps") r << celula(qs(l.no_rps));
        else if (campo == "SERIE_RPS") r << celula(qs(l.serie_rps));
        else if (campo == "protocolo") r << celula(qs(l.protocolo));
        else if (campo == "Cliente") r << celula(qs(l.cliente));
        else if (campo == "data_nf") r << celula(qs(util::dataTexto(l.data_nf)));
        else if (campo == "vrtotal_nf") r << celula(QStringLiteral("R$ ") + qs(util::moeda(l.vrtotal_nf)), true);
        else if (campo == "lote") r << celula(qs(l.lote));
    }
    return r;
}

void cabecalhos(QStandardItemModel* m, const std::vector<forms::ColunaGrade>& colunas) {
    m->setColumnCount(static_cast<int>(colunas.size()));
    for (int i = 0; i < static_cast<int>(colunas.size()); ++i) {
        auto* h = new QStandardItem(QString::fromUtf8(colunas[static_cast<std::size_t>(i)].titulo));
        if (std::string(colunas[static_cast<std::size_t>(i)].campo) == "vrtotal_nf")
            h->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (std::string(colunas[static_cast<std::size_t>(i)].campo) == "liberado")
            h->setTextAlignment(Qt::AlignCenter);
        m->setHorizontalHeaderItem(i, h);
    }
}

void larguras(QHeaderView* h, const std::vector<forms::ColunaGrade>& colunas) {
    for (int i = 0; i < static_cast<int>(colunas.size()); ++i)
        h->resizeSection(i, colunas[static_cast<std::size_t>(i)].largura);
    h->setSectionResizeMode(QHeaderView::Fixed);
    h->setSectionsClickable(true);
    h->setSortIndicatorShown(false);
}

QLabel* aviso(QWidget* sobre) {
    auto* l = new QLabel(QString::fromUtf8(Modelo::semRegistros), sobre);
    l->setAlignment(Qt::AlignCenter);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

}  // namespace

TFrmConsultaNFSeLote::TFrmConsultaNFSeLote(forms::TFrmConsultaNFSeLote& modelo, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      modelo_(modelo) {
    setObjectName(QStringLiteral("TFrmConsultaNFSeLote"));
    setWindowTitle(QString::fromUtf8(Modelo::caption));
    setFixedSize(Modelo::largura, Modelo::altura);
    new TMREnter(this);
    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    paginas_ = new QTabWidget(this);
    paginas_->setObjectName(QStringLiteral("CXPCT1"));
    raiz->addWidget(paginas_);

    // Page "Consulta Lote ": rows grouped by "Nº Lote", always expanded.
    auto* ts1 = new QWidget;
    ts1->setObjectName(QStringLiteral("ts1"));
    auto* l1 = new QVBoxLayout(ts1);
    auto* agrupado = new QLabel(QStringLiteral("Agrupado por: ") + QString::fromUtf8(Modelo::agrupadoPor), ts1);
    l1->addWidget(agrupado);
    grade1_ = new QTreeView(ts1);
    grade1_->setObjectName(QStringLiteral("cxgrd1"));
    dados1_ = new QStandardItemModel(this);
    grade1_->setModel(dados1_);
    grade1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grade1_->setSortingEnabled(false);
    grade1_->setItemsExpandable(false);
    grade1_->setRootIsDecorated(false);
    grade1_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grade1_->setWordWrap(false);
    l1->addWidget(grade1_, 1);
    vazio1_ = aviso(grade1_->viewport());
    auto* b1 = new QHBoxLayout;
    b1->addStretch(1);
    btnConsultar_ = new TeBitBtn2(KindPersonalizado::eConfirmar, ts1);
    btnConsultar_->setObjectName(QStringLiteral("btnConsultar"));
    btnConsultar_->setDefault(true);
    btnSair_ = new TeBitBtn2(KindPersonalizado::eFechar, ts1);
    btnSair_->setObjectName(QStringLiteral("btnSair"));
    b1->addWidget(btnConsultar_);
    b1->addWidget(btnSair_);
    l1->addLayout(b1);
    paginas_->addTab(ts1, QString::fromUtf8(Modelo::abaLote));

    // Page "Consulta NFSe Pela RPS".
    auto* ts2 = new QWidget;
    ts2->setObjectName(QStringLiteral("ts2"));
    auto* l2 = new QVBoxLayout(ts2);
    auto* datas = new QHBoxLayout;
    dtIni_ = new QLineEdit(ts2);
    dtIni_->setObjectName(QStringLiteral("edtdtini"));
    dtFim_ = new QLineEdit(ts2);
    dtFim_->setObjectName(QStringLiteral("edtdtfim"));
    for (auto* e : {dtIni_, dtFim_}) {
        e->setInputMask(QStringLiteral("99/99/9999"));
        e->setFixedWidth(100);
        e->installEventFilter(this);
    }
    btnPesquisar_ = new TeBitBtn2(ts2);
    btnPesquisar_->setObjectName(QStringLiteral("btnPesquisar"));
    btnPesquisar_->setCaption(QStringLiteral("&Pesqusar"));
    datas->addWidget(new QLabel(QStringLiteral("Data Inicial : "), ts2));
    datas->addWidget(dtIni_);
    datas->addWidget(new QLabel(QStringLiteral("Data Final : "), ts2));
    datas->addWidget(dtFim_);
    datas->addWidget(btnPesquisar_);
    datas->addStretch(1);
    l2->addLayout(datas);
    grade2_ = new QTableView(ts2);
    grade2_->setObjectName(QStringLiteral("cxgrd2"));
    dados2_ = new QStandardItemModel(this);
    grade2_->setModel(dados2_);
    grade2_->verticalHeader()->hide();
    grade2_->setWordWrap(false);
    grade2_->verticalHeader()->setDefaultSectionSize(grade2_->fontMetrics().height() + 6);
    grade2_->setSelectionBehavior(QAbstractItemView::SelectRows);
    l2->addWidget(grade2_, 1);
    vazio2_ = aviso(grade2_->viewport());
    auto* b2 = new QHBoxLayout;
    b2->addStretch(1);
    btnConfirma_ = new TeBitBtn2(KindPersonalizado::eConfirmar, ts2);
    btnConfirma_->setObjectName(QStringLiteral("btnConfirma"));
    btnFechar_ = new TeBitBtn2(KindPersonalizado::eFechar, ts2);
    btnFechar_->setObjectName(QStringLiteral("btnFechar"));
    b2->addWidget(btnConfirma_);
    b2->addWidget(btnFechar_);
    l2->addLayout(b2);
    paginas_->addTab(ts2, QString::fromUtf8(Modelo::abaRps));

    cabecalhos(dados1_, Modelo::colunasLote());
    cabecalhos(dados2_, Modelo::colunasRps());
    larguras(grade1_->header(), Modelo::colunasLote());
    larguras(grade2_->horizontalHeader(), Modelo::colunasRps());

    auto consultaLinha = [this](const QModelIndex& i) {
        const QVariant linha = i.siblingAtColumn(0).data(Qt::UserRole + 1);
        if (!linha.isValid()) return;
        const std::size_t n = linha.toULongLong();
        comando([this, n] {
            modelo_.posiciona(n);
            modelo_.btnConsultarClick();
        });
    };
    connect(grade1_, &QTreeView::doubleClicked, this, consultaLinha);
    connect(btnConsultar_, &QPushButton::clicked, this, [this, consultaLinha] {
        QModelIndex i = grade1_->currentIndex();
        if (!i.isValid() || !i.siblingAtColumn(0).data(Qt::UserRole + 1).isValid()) {
            comando([this] {
                modelo_.posiciona(modelo_.linhas().size());
                modelo_.btnConsultarClick();
            });
            return;
        }
        consultaLinha(i);
    });
    connect(btnPesquisar_, &QPushButton::clicked, this, [this] {
        const std::string ini = dtIni_->text().toStdString(), fim = dtFim_->text().toStdString();
        comando([this, ini, fim] {
            modelo_.edtdtini = ini;
            modelo_.edtdtfim = fim;
            modelo_.btnPesquisarClick();
        });
    });
    connect(btnConfirma_, &QPushButton::clicked, this, [this] { comando([this] { modelo_.btnConfirmaClick(); }); });
    connect(dados2_, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (aplicando_ || !item->isCheckable()) return;
        const std::size_t n = static_cast<std::size_t>(item->row());
        const bool marcada = item->checkState() == Qt::Checked;
        comando([this, n, marcada] { modelo_.marca(n, marcada); });
    });
    connect(grade2_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int secao) {
        if (secao == 0) comando([this] { modelo_.inverteMarcas(); });
    });
    connect(btnSair_, &QPushButton::clicked, this, &TFrmConsultaNFSeLote::fecha);
    connect(btnFechar_, &QPushButton::clicked, this, &TFrmConsultaNFSeLote::fecha);
    atualiza();
}

void TFrmConsultaNFSeLote::comando(std::function<void()> c) {
    ocupado(true);
    {
        std::lock_guard l(m_);
        fila_.push_back(std::move(c));
    }
    cv_.notify_all();
}

std::function<void()> TFrmConsultaNFSeLote::proximoComando() {
    std::unique_lock l(m_);
    cv_.wait(l, [this] { return fechado_ || !fila_.empty(); });
    if (fechado_) return {};
    auto c = std::move(fila_.front());
    fila_.pop_front();
    return c;
}

void TFrmConsultaNFSeLote::fecha() {
    {
        std::lock_guard l(m_);
        fechado_ = true;
    }
    cv_.notify_all();
    hide();
}

void TFrmConsultaNFSeLote::ocupado(bool sim) {
    for (QWidget* w : std::initializer_list<QWidget*>{btnConsultar_, btnPesquisar_, btnConfirma_, grade1_, grade2_})
        w->setEnabled(!sim);
}

void TFrmConsultaNFSeLote::atualiza() {
    aplicando_ = true;
    const bool lote = modelo_.pagina() == Modelo::Pagina::Lote;
    paginas_->setCurrentIndex(lote ? 0 : 1);
    paginas_->setTabVisible(0, lote);
    paginas_->setTabVisible(1, !lote);
    const auto& linhas = modelo_.linhas();

    dados1_->removeRows(0, dados1_->rowCount());
    for (const auto& g : modelo_.grupos()) {
        auto* grupo = celula(QString::fromUtf8(Modelo::agrupadoPor) + QStringLiteral(" : ") + qs(g.lote));
        QFont f = grupo->font();
        f.setBold(true);
        grupo->setFont(f);
        dados1_->appendRow(grupo);
        int par = 0;
        for (std::size_t i : g.linhas) {
            auto r = linhaDe(linhas[i], Modelo::colunasLote());
            r.front()->setData(static_cast<qulonglong>(i), Qt::UserRole + 1);
            if (par++ % 2 == 1)
                for (auto* c : r) c->setBackground(kAzulClaro);
            grupo->appendRow(r);
        }
        grade1_->setFirstColumnSpanned(dados1_->rowCount() - 1, QModelIndex(), true);
    }
    grade1_->expandAll();

    dados2_->removeRows(0, dados2_->rowCount());
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        auto r = linhaDe(linhas[i], Modelo::colunasRps());
        r.front()->setData(static_cast<qulonglong>(i), Qt::UserRole + 1);
        if (i % 2 == 0)  // the grid's odd rows, counted from 1
            for (auto* c : r) c->setBackground(kAzulClaro);
        dados2_->appendRow(r);
    }
    dados2_->horizontalHeaderItem(0)->setText(qs(modelo_.captionMarcas()));
    if (dtIni_->text() != qs(modelo_.edtdtini)) dtIni_->setText(qs(modelo_.edtdtini));
    if (dtFim_->text() != qs(modelo_.edtdtfim)) dtFim_->setText(qs(modelo_.edtdtfim));

    vazio1_->setVisible(linhas.empty());
    vazio2_->setVisible(linhas.empty());
    vazio1_->resize(grade1_->viewport()->size());
    vazio2_->resize(grade2_->viewport()->size());
    ocupado(false);
    aplicando_ = false;
    emit atualizada();
}

void TFrmConsultaNFSeLote::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        fecha();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TFrmConsultaNFSeLote::closeEvent(QCloseEvent* e) {
    fecha();
    e->accept();
}

// The date edits take digits, Enter, Esc and Backspace (and the keys that
// move the caret); leaving one runs its check on the worker.
bool TFrmConsultaNFSeLote::eventFilter(QObject* alvo, QEvent* evento) {
    if ((alvo == dtIni_ || alvo == dtFim_) && evento->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(evento);
        const QString t = k->text();
        const bool navegacao = k->key() == Qt::Key_Left || k->key() == Qt::Key_Right || k->key() == Qt::Key_Tab ||
                               k->key() == Qt::Key_Backtab || k->key() == Qt::Key_Home || k->key() == Qt::Key_End ||
                               k->key() == Qt::Key_Delete;
        const int c = t.isEmpty() ? 0 : t.at(0).unicode();
        const int tecla = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter ? '\r'
                          : k->key() == Qt::Key_Escape                            ? 27
                          : k->key() == Qt::Key_Backspace                         ? 8
                                                                                  : c;
        if (!navegacao && !Modelo::teclaAceita(tecla)) return true;
    }
    if ((alvo == dtIni_ || alvo == dtFim_) && evento->type() == QEvent::FocusOut && !aplicando_) {
        const bool inicio = alvo == dtIni_;
        const std::string ini = dtIni_->text().toStdString(), fim = dtFim_->text().toStdString();
        comando([this, inicio, ini, fim] {
            modelo_.edtdtini = ini;
            modelo_.edtdtfim = fim;
            if (inicio)
                modelo_.edtdtiniExit();
            else
                modelo_.edtdtfimExit();
        });
    }
    return QDialog::eventFilter(alvo, evento);
}

void OperadorQt::formConsultaLote(forms::TFrmConsultaNFSeLote& form) {
    TFrmConsultaNFSeLote* janela = nullptr;
    naInterface([&] {
        if (fechada_) return;
        janela = new TFrmConsultaNFSeLote(form);
        janela->show();
        if (aoMostrarDialogo) QTimer::singleShot(0, janela, [this, janela] { aoMostrarDialogo(janela); });
    });
    if (!janela) return;
    // Commands run here, on the action's thread; the window is redrawn
    // after each one.
    while (auto c = janela->proximoComando()) {
        c();
        naInterface([&] { janela->atualiza(); });
    }
    naInterface([&] { delete janela; });
    form.fecha();
}

}  // namespace rivazaza::gui
