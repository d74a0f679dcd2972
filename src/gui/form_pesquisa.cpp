#include "gui/form_pesquisa.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/kit.h"
#include "gui/janelas.h"
#include "gui/operador_qt.h"

namespace rivazaza::gui {

namespace {
const QColor kVerdeDinheiro(0xC0, 0xDC, 0xC0);
}  // namespace

TfrmPesquisaGeral::TfrmPesquisaGeral(forms::TfrmPesquisaGeral& modelo, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      modelo_(modelo) {
    using M = forms::TfrmPesquisaGeral;
    setObjectName(QStringLiteral("TfrmPesquisaGeral"));
    setWindowTitle(QString::fromStdString(modelo.caption));
    setFixedSize(M::largura, M::altura);
    auto* raiz = new QVBoxLayout(this);
    chkRecursoAvancado_ = new QCheckBox(QString::fromUtf8(M::captionRecursoAvancado), this);
    chkRecursoAvancado_->setObjectName(QStringLiteral("chkRecursoAvancado"));
    connect(chkRecursoAvancado_, &QCheckBox::toggled, this,
            [this](bool marcado) { modelo_.recursoAvancadoDesabilitado = marcado; });
    raiz->addWidget(chkRecursoAvancado_);

    auto* linhaFiltro = new QHBoxLayout;
    linhaFiltro->setSpacing(0);
    for (std::size_t c = 0; c < modelo.colunas().size(); ++c) {
        auto* f = new QLineEdit(this);
        f->setPlaceholderText(QString::fromUtf8(M::dicaFiltro));
        f->setToolTip(QString::fromUtf8(M::dicaFiltro));
        f->setFixedWidth(modelo.colunas()[c].largura);
        connect(f, &QLineEdit::textEdited, this, [this, c](const QString& t) {
            modelo_.defineFiltro(c, t.toStdString());
            preenche();
        });
        f->installEventFilter(this);
        filtros_.push_back(f);
        linhaFiltro->addWidget(f);
    }
    linhaFiltro->addStretch(1);
    raiz->addLayout(linhaFiltro);

    grade_ = new QTableView(this);
    grade_->setObjectName(QStringLiteral("gridPesquisa"));
    dados_ = new QStandardItemModel(this);
    grade_->setModel(dados_);
    grade_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grade_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grade_->setSelectionMode(QAbstractItemView::SingleSelection);
    grade_->verticalHeader()->hide();
    grade_->setWordWrap(false);
    grade_->verticalHeader()->setDefaultSectionSize(grade_->fontMetrics().height() + 6);
    grade_->installEventFilter(this);
    raiz->addWidget(grade_, 1);

    auto* baixo = new QHBoxLayout;
    baixo->addStretch(1);
    btn1_ = new TeBitBtn2(KindPersonalizado::eConfirmar, this);
    btn1_->setObjectName(QStringLiteral("btn1"));
    eBitBtn21_ = new TeBitBtn2(KindPersonalizado::eFechar, this);
    eBitBtn21_->setObjectName(QStringLiteral("eBitBtn21"));
    baixo->addWidget(btn1_);
    baixo->addWidget(eBitBtn21_);
    raiz->addLayout(baixo);

    auto confirma = [this] {
        focaModelo();
        modelo_.confirma();
        accept();
    };
    connect(btn1_, &QPushButton::clicked, this, confirma);
    connect(grade_, &QTableView::doubleClicked, this, confirma);
    connect(eBitBtn21_, &QPushButton::clicked, this, [this] {
        modelo_.fecha();
        reject();
    });
    preenche();
}

void TfrmPesquisaGeral::preenche() {
    const auto& cols = modelo_.colunas();
    dados_->clear();
    dados_->setColumnCount(static_cast<int>(cols.size()));
    for (int c = 0; c < static_cast<int>(cols.size()); ++c)
        dados_->setHorizontalHeaderItem(c, new QStandardItem(QString::fromStdString(cols[static_cast<std::size_t>(c)].titulo)));
    const auto& vis = modelo_.linhasVisiveis();
    for (std::size_t p = 0; p < vis.size(); ++p) {
        QList<QStandardItem*> r;
        for (std::size_t c = 0; c < cols.size(); ++c) {
            auto* i = new QStandardItem(QString::fromStdString(modelo_.texto(vis[p], c)));
            if (p % 2 == 0) i->setBackground(kVerdeDinheiro);
            r << i;
        }
        dados_->appendRow(r);
    }
    for (int c = 0; c < static_cast<int>(cols.size()); ++c)
        grade_->horizontalHeader()->resizeSection(c, cols[static_cast<std::size_t>(c)].largura);
    if (!vis.empty())
        grade_->setCurrentIndex(dados_->index(static_cast<int>(modelo_.focada()),
                                              static_cast<int>(modelo_.colunaFocada())));
}

void TfrmPesquisaGeral::focaModelo() {
    const QModelIndex i = grade_->currentIndex();
    if (i.isValid()) modelo_.foca(static_cast<std::size_t>(i.row()));
}

void TfrmPesquisaGeral::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The operator types a filter at once.
    const std::size_t c = modelo_.colunaFocada();
    if (c < filtros_.size()) filtros_[c]->setFocus();
}

bool TfrmPesquisaGeral::eventFilter(QObject* alvo, QEvent* evento) {
    if (evento->type() != QEvent::KeyPress) return QDialog::eventFilter(alvo, evento);
    auto* k = static_cast<QKeyEvent*>(evento);
    const bool teclado = k->modifiers() & Qt::KeypadModifier;
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        if (alvo == grade_ || !modelo_.linhasVisiveis().empty()) {
            focaModelo();
            modelo_.confirma();
            accept();
            return true;
        }
    } else if (alvo == grade_ && teclado && (k->key() == Qt::Key_Plus || k->key() == Qt::Key_Minus)) {
        focaModelo();
        if (k->key() == Qt::Key_Plus)
            modelo_.proxima();
        else
            modelo_.anterior();
        grade_->setCurrentIndex(dados_->index(static_cast<int>(modelo_.focada()), grade_->currentIndex().column()));
        return true;
    }
    return QDialog::eventFilter(alvo, evento);
}

bool OperadorQt::formPesquisa(forms::TfrmPesquisaGeral& dialogo) {
    bool confirmou = false;
    naInterface([&] {
        if (fechada_) return;
        TfrmPesquisaGeral d(dialogo);
        confirmou = executaModal(d) == QDialog::Accepted && dialogo.Confirma;
    });
    return confirmou;
}

}  // namespace rivazaza::gui
