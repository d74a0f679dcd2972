#pragma once
// The configuration form (action 4) over forms::TFrmConfiguracao: one
// widget per control of the model, the model's rules applied on every
// change, "&Gravar" (default button) and "&Fechar".

#include <QDialog>
#include <vector>

#include "forms/configuracao.h"

class QLabel;

namespace rivazaza::app {
class Operador;
}

namespace rivazaza::gui {

class TeBitBtn2;

class TFrmConfiguracao : public QDialog {
    Q_OBJECT
public:
    TFrmConfiguracao(forms::TFrmConfiguracao& modelo, app::Operador& operador, QWidget* parent = nullptr);
    bool gravou() const { return gravou_; }
    // The widget of a control of the model (by its name), for tests.
    QWidget* controle(const char* nome) const;
    TeBitBtn2* btnGravar() const { return btnGravar_; }
    TeBitBtn2* btnFechar() const { return btnFechar_; }

protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override;

private:
    void aplica();  // widgets from the model
    void alterado(int indice);

    forms::TFrmConfiguracao& modelo_;
    app::Operador& operador_;
    std::vector<QWidget*> widgets_;
    TeBitBtn2* btnGravar_;
    TeBitBtn2* btnFechar_;
    bool gravou_ = false;
    bool aplicando_ = false;
};

}  // namespace rivazaza::gui
