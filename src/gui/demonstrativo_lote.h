#pragma once
// TFrmDemonstrativoLote: the statement form of action 12 on the desktop.
// The fields follow output::FormDemonstrativo (the rules of leaving each
// field); the four number and date fields take digits, Enter, Esc and
// Backspace only. "Visualizar" (default button) accepts the dialog,
// "Fechar" and Esc reject it.

#include <QDialog>

#include "output/form_demonstrativo.h"

class QLineEdit;
class QCheckBox;

namespace rivazaza::gui {

class TeBitBtn2;

class TFrmDemonstrativoLote : public QDialog {
    Q_OBJECT
public:
    explicit TFrmDemonstrativoLote(output::FormDemonstrativo& form, QWidget* parent = nullptr);

    QLineEdit* edtdataIni = nullptr;
    QLineEdit* edtdataFim = nullptr;
    QLineEdit* edtDetIni = nullptr;
    QLineEdit* edtDetFim = nullptr;
    QCheckBox* chkNaoCanceladas = nullptr;
    TeBitBtn2* btnVisualizar = nullptr;
    TeBitBtn2* btnFechar = nullptr;

protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override;

private:
    void sai(QLineEdit* campo);
    void mostra();
    void guarda();

    output::FormDemonstrativo& form_;
};

}  // namespace rivazaza::gui
