#include "gui/form_configuracao.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/operador.h"
#include "gui/kit.h"
#include "gui/janelas.h"
#include "gui/operador_qt.h"

namespace rivazaza::gui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TFrmConfiguracao::TFrmConfiguracao(forms::TFrmConfiguracao& modelo, app::Operador& operador, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      modelo_(modelo),
      operador_(operador) {
    using M = forms::TFrmConfiguracao;
    setObjectName(QStringLiteral("TFrmConfiguracao"));
    setWindowTitle(QString::fromUtf8(M::caption));
    setFixedSize(M::largura, M::altura);
    new TMREnter(this);

    auto* raiz = new QVBoxLayout(this);
    raiz->setSpacing(4);
    auto* lb6 = new QLabel(QString::fromUtf8(M::titulo), this);
    lb6->setObjectName(QStringLiteral("lb6"));
    QFont f = lb6->font();
    f.setPointSize(14);
    f.setBold(true);
    lb6->setFont(f);
    lb6->setAlignment(Qt::AlignCenter);
    raiz->addWidget(lb6);

    auto* topo = new QGridLayout;
    auto* aoGerar = new QGroupBox(QString::fromUtf8(M::grupoAoGerar), this);
    aoGerar->setObjectName(QStringLiteral("rdgRadio1"));
    auto* grade = new QGridLayout(aoGerar);
    grade->setVerticalSpacing(2);
    grade->setContentsMargins(6, 4, 6, 4);
    auto* proxy = new QGroupBox(QString::fromUtf8(M::grupoProxy), this);
    auto* gradeProxy = new QGridLayout(proxy);
    int linhaTopo = 0, radios = 0, linhaProxy = 0;

    const auto& cs = M::controles();
    widgets_.resize(cs.size(), nullptr);
    for (std::size_t i = 0; i < cs.size(); ++i) {
        const auto& c = cs[i];
        const int ii = static_cast<int>(i);
        QWidget* w = nullptr;
        switch (c.tipo) {
            case forms::TipoControle::Texto:
            case forms::TipoControle::Senha: {
                auto* e = new QLineEdit(this);
                if (c.tipo == forms::TipoControle::Senha) e->setEchoMode(QLineEdit::Password);
                connect(e, &QLineEdit::textEdited, this, [this, ii] { alterado(ii); });
                w = e;
                break;
            }
            case forms::TipoControle::Lista: {
                auto* cb = new QComboBox(this);
                for (const auto& it : c.itens) cb->addItem(qs(it.caption));
                connect(cb, QOverload<int>::of(&QComboBox::activated), this, [this, ii] { alterado(ii); });
                w = cb;
                break;
            }
            case forms::TipoControle::Radio: {
                auto* g = new QGroupBox(qs(c.rotulo), this);
                auto* gl = new QGridLayout(g);
                gl->setContentsMargins(6, 2, 6, 2);
                gl->setVerticalSpacing(0);
                auto* bg = new QButtonGroup(g);
                for (std::size_t k = 0; k < c.itens.size(); ++k) {
                    auto* rb = new QRadioButton(qs(c.itens[k].caption), g);
                    bg->addButton(rb, static_cast<int>(k));
                    gl->addWidget(rb, static_cast<int>(k) / c.colunas, static_cast<int>(k) % c.colunas);
                }
                connect(bg, &QButtonGroup::idClicked, this, [this, ii] { alterado(ii); });
                w = g;
                break;
            }
        }
        w->setObjectName(qs(c.nome));
        w->setAccessibleName(qs(c.rotulo));
        w->setVisible(c.visivel);
        widgets_[i] = w;
        if (c.secao == "PROXY") {
            // One line: ID, Usuário, Senha.
            gradeProxy->addWidget(new QLabel(qs(c.rotulo), proxy), 0, linhaProxy++);
            gradeProxy->addWidget(w, 0, linhaProxy++);
        } else if (c.tipo == forms::TipoControle::Radio) {
            // Two columns; "Imprimir   ?" (three items, one column) takes two rows.
            if (c.visivel) {
                const bool alto = c.itens.size() > 2;
                while (grade->itemAtPosition(radios / 2, radios % 2)) ++radios;
                grade->addWidget(w, radios / 2, radios % 2, alto ? 2 : 1, 1);
                ++radios;
            }
        } else if (c.nome == "edtCertificado") {
            auto* linha = new QHBoxLayout;
            linha->addWidget(w, 1);
            auto* reticencias = new QToolButton(this);
            reticencias->setObjectName(QStringLiteral("edtCertificadoBotao"));
            reticencias->setText(QStringLiteral("..."));
            linha->addWidget(reticencias);
            // A click anywhere in the box opens the component's picker.
            static_cast<QLineEdit*>(w)->setReadOnly(true);
            w->installEventFilter(this);
            connect(reticencias, &QToolButton::clicked, this, [this] {
                modelo_.edtCertificadoClick();
                aplica();
            });
            topo->addWidget(new QLabel(qs(c.rotulo), this), linhaTopo, 0);
            topo->addLayout(linha, linhaTopo++, 1);
        } else {
            topo->addWidget(new QLabel(qs(c.rotulo), this), linhaTopo, 0);
            topo->addWidget(w, linhaTopo++, 1);
        }
    }
    raiz->addLayout(topo);
    raiz->addWidget(aoGerar, 1);
    raiz->addWidget(proxy);

    auto* baixo = new QHBoxLayout;
    auto* versao = new QLabel(qs(modelo_.lblVersaoNFSe()), this);
    versao->setObjectName(QStringLiteral("lblVersaoNFSe"));
    baixo->addWidget(versao);
    baixo->addStretch(1);
    btnGravar_ = new TeBitBtn2(KindPersonalizado::eGravar, this);
    btnGravar_->setObjectName(QStringLiteral("btnGravar"));
    btnGravar_->setDefault(true);
    btnFechar_ = new TeBitBtn2(KindPersonalizado::eFechar, this);
    btnFechar_->setObjectName(QStringLiteral("btnFechar"));
    baixo->addWidget(btnGravar_);
    baixo->addWidget(btnFechar_);
    raiz->addLayout(baixo);

    connect(btnGravar_, &QPushButton::clicked, this, [this] {
        if (modelo_.btnGravarClick(operador_)) {
            gravou_ = true;
            accept();
        }
    });
    connect(btnFechar_, &QPushButton::clicked, this, &QDialog::reject);
    aplica();
}

bool TFrmConfiguracao::eventFilter(QObject* alvo, QEvent* evento) {
    if (alvo == controle("edtCertificado") && evento->type() == QEvent::MouseButtonRelease) {
        modelo_.edtCertificadoClick();
        aplica();
        return true;
    }
    return QDialog::eventFilter(alvo, evento);
}

QWidget* TFrmConfiguracao::controle(const char* nome) const {
    const int i = forms::TFrmConfiguracao::indice(nome);
    return i < 0 ? nullptr : widgets_[static_cast<std::size_t>(i)];
}

void TFrmConfiguracao::aplica() {
    aplicando_ = true;
    const auto& cs = forms::TFrmConfiguracao::controles();
    for (std::size_t i = 0; i < cs.size(); ++i) {
        const auto& e = modelo_.estado(static_cast<int>(i));
        QWidget* w = widgets_[i];
        w->setEnabled(e.habilitado);
        QPalette p = w->palette();
        p.setColor(QPalette::Text, e.vermelho ? Qt::red : Qt::black);
        w->setPalette(p);
        if (auto* le = qobject_cast<QLineEdit*>(w)) {
            if (le->text() != qs(e.texto)) le->setText(qs(e.texto));
        } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
            cb->setCurrentIndex(e.item);
        } else if (auto* bg = w->findChild<QButtonGroup*>()) {
            if (auto* b = bg->button(e.item)) b->setChecked(true);
        }
    }
    aplicando_ = false;
}

void TFrmConfiguracao::alterado(int indice) {
    if (aplicando_) return;
    const auto& c = forms::TFrmConfiguracao::controles()[static_cast<std::size_t>(indice)];
    QWidget* w = widgets_[static_cast<std::size_t>(indice)];
    if (auto* le = qobject_cast<QLineEdit*>(w)) {
        modelo_.digita(c.nome, le->text().toStdString());
    } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
        modelo_.escolhe(c.nome, cb->currentIndex());
    } else if (auto* bg = w->findChild<QButtonGroup*>()) {
        modelo_.escolhe(c.nome, bg->checkedId());
    }
    if (c.nome == "cbbModeloNFSe") modelo_.cbbModeloNFSeClick();
    if (c.nome == "cbbXmlAutomatico") modelo_.cbbXmlAutomaticoClick();
    if (c.nome == "rdgRadioTipoLayout") modelo_.rdgRadioTipoLayoutClick();
    if (c.nome == "rdgRadioTipoVisualizacao") modelo_.rdgRadioTipoVisualizacaoClick();
    aplica();
}

bool OperadorQt::formConfiguracao(forms::TFrmConfiguracao& form) {
    bool gravou = false;
    naInterface([&] {
        if (fechada_) return;
        TFrmConfiguracao d(form, *this);
        executaModal(d);
        gravou = d.gravou();
    });
    return gravou;
}

}  // namespace rivazaza::gui
