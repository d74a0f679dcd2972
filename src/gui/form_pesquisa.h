#pragma once
// The lookup dialog TfrmPesquisaGeral over forms::TfrmPesquisaGeral: a
// filter row (one box per column, applied as typed), the grid with money
// green odd rows, "&Confirma" and "&Fechar". Double-click, Enter and the
// button confirm; Esc and "&Fechar" close without a key; keypad + and -
// move the focused row. Open it with forms::pesquisaNotaServico(ctx) or
// ctx.operador.formPesquisa(dialogo).

#include <QDialog>
#include <vector>

#include "forms/pesquisa.h"

class QCheckBox;
class QLineEdit;
class QStandardItemModel;
class QTableView;

namespace rivazaza::gui {

class TeBitBtn2;

class TfrmPesquisaGeral : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPesquisaGeral(forms::TfrmPesquisaGeral& modelo, QWidget* parent = nullptr);
    QTableView* gridPesquisa() const { return grade_; }
    QLineEdit* filtro(std::size_t coluna) const { return filtros_.at(coluna); }

protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override;
    void showEvent(QShowEvent* e) override;

private:
    void preenche();
    void focaModelo();

    forms::TfrmPesquisaGeral& modelo_;
    QCheckBox* chkRecursoAvancado_;
    std::vector<QLineEdit*> filtros_;
    QTableView* grade_;
    QStandardItemModel* dados_;
    TeBitBtn2* btn1_;
    TeBitBtn2* eBitBtn21_;
};

}  // namespace rivazaza::gui
