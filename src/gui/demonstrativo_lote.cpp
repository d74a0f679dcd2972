#include "gui/demonstrativo_lote.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "gui/kit.h"

namespace rivazaza::gui {

TFrmDemonstrativoLote::TFrmDemonstrativoLote(output::FormDemonstrativo& form, QWidget* parent)
    : QDialog(parent), form_(form) {
    setWindowTitle("Demonstrativo em Lote");
    auto* campos = new QFormLayout;
    auto novo = [this](const char* nome, int max) {
        auto* e = new QLineEdit(this);
        e->setObjectName(nome);
        e->setMaxLength(max);
        e->installEventFilter(this);
        return e;
    };
    edtdataIni = novo("edtdataIni", 10);
    edtdataFim = novo("edtdataFim", 10);
    edtDetIni = novo("edtDetIni", static_cast<int>(output::FormDemonstrativo::kMaxDet));
    edtDetFim = novo("edtDetFim", static_cast<int>(output::FormDemonstrativo::kMaxDet));
    campos->addRow("Data Inicial :", edtdataIni);
    campos->addRow("Data Final :", edtdataFim);
    campos->addRow("Demonstrativo Inicial :", edtDetIni);
    campos->addRow("Demonstrativo Final :", edtDetFim);
    chkNaoCanceladas = new QCheckBox(QString::fromUtf8("Não mostrar NFSe Canceladas"), this);
    chkNaoCanceladas->setObjectName("chkNaoCanceladas");
    campos->addRow(chkNaoCanceladas);

    btnVisualizar = new TeBitBtn2(KindPersonalizado::eVisualiza, this);
    btnVisualizar->setObjectName("btnVisualizar");
    btnVisualizar->setDefault(true);
    btnFechar = new TeBitBtn2(KindPersonalizado::eFechar, this);
    btnFechar->setObjectName("btnFechar");
    auto* botoes = new QHBoxLayout;
    botoes->addStretch();
    botoes->addWidget(btnVisualizar);
    botoes->addWidget(btnFechar);
    auto* tudo = new QVBoxLayout(this);
    tudo->addLayout(campos);
    tudo->addLayout(botoes);

    for (auto* e : {edtdataIni, edtdataFim, edtDetIni, edtDetFim})
        connect(e, &QLineEdit::editingFinished, this, [this, e] { sai(e); });
    connect(btnVisualizar, &QPushButton::clicked, this, [this] {
        guarda();
        accept();
    });
    connect(btnFechar, &QPushButton::clicked, this, &QDialog::reject);
    mostra();
}

void TFrmDemonstrativoLote::mostra() {
    edtdataIni->setText(QString::fromStdString(form_.edtdataIni));
    edtdataFim->setText(QString::fromStdString(form_.edtdataFim));
    edtDetIni->setText(QString::fromStdString(form_.edtDetIni));
    edtDetFim->setText(QString::fromStdString(form_.edtDetFim));
    chkNaoCanceladas->setChecked(form_.chkNaoCanceladas);
}

void TFrmDemonstrativoLote::guarda() {
    form_.edtdataIni = edtdataIni->text().toStdString();
    form_.edtdataFim = edtdataFim->text().toStdString();
    form_.edtDetIni = edtDetIni->text().toStdString();
    form_.edtDetFim = edtDetFim->text().toStdString();
    form_.chkNaoCanceladas = chkNaoCanceladas->isChecked();
}

void TFrmDemonstrativoLote::sai(QLineEdit* campo) {
    guarda();
    std::optional<std::string> erro;
    if (campo == edtdataIni) form_.saiDataIni();
    else if (campo == edtdataFim) erro = form_.saiDataFim();
    else if (campo == edtDetIni) form_.saiDetIni();
    else erro = form_.saiDetFim();
    const QSignalBlocker b1(edtdataIni), b2(edtdataFim), b3(edtDetIni), b4(edtDetFim);
    mostra();
    if (erro) {
        QMessageBox::critical(this, "RIVAZAZA INFORMA !", QString::fromStdString(*erro));
        campo->setFocus();
    }
}

bool TFrmDemonstrativoLote::eventFilter(QObject* alvo, QEvent* evento) {
    if (evento->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(evento);
        if (k->key() == Qt::Key_Escape) return QDialog::eventFilter(alvo, evento);
        if (k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter ||
            k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab || k->key() == Qt::Key_Left ||
            k->key() == Qt::Key_Right || k->key() == Qt::Key_Home || k->key() == Qt::Key_End ||
            k->key() == Qt::Key_Delete)
            return QDialog::eventFilter(alvo, evento);
        // F8 on a record field opens the invoice lookup; the chosen record
        // number goes into the field, which is then left as if typed.
        if (k->key() == Qt::Key_F8 && (alvo == edtDetIni || alvo == edtDetFim)) {
            auto* campo = static_cast<QLineEdit*>(alvo);
            if (form_.pesquisaNota) {
                const std::string chave = form_.pesquisaNota();
                if (!chave.empty()) {
                    campo->setText(QString::fromStdString(chave));
                    sai(campo);
                }
            }
            return true;
        }
        const QString t = k->text();
        if (t.isEmpty()) return QDialog::eventFilter(alvo, evento);
        for (QChar c : t)
            if (!output::FormDemonstrativo::teclaAceita(c.unicode())) return true;  // swallowed
    }
    return QDialog::eventFilter(alvo, evento);
}

}  // namespace rivazaza::gui
