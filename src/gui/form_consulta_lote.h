#pragma once
// The batch query form (actions 11 and 14) over forms::TFrmConsultaNFSeLote.
//
// The window lives on the GUI thread; the model's handlers run on the
// action's worker thread, because a query waits on the web service and on
// the clock. Every button, double-click, mark or header click becomes a
// command that the worker takes with proximoComando(), runs, and then has
// the window redrawn from the model (atualiza(), on the GUI thread while the
// worker waits). While a command runs the window keeps painting and its
// buttons are disabled. Closing (Esc, "&Fechar", the window's close) is the
// empty command.

#include <QDialog>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "forms/consulta_lote.h"

class QLabel;
class QLineEdit;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QTreeView;

namespace rivazaza::gui {

class TeBitBtn2;

class TFrmConsultaNFSeLote : public QDialog {
    Q_OBJECT
public:
    explicit TFrmConsultaNFSeLote(forms::TFrmConsultaNFSeLote& modelo, QWidget* parent = nullptr);

    // Worker side: the next command, blocking; empty once the form closed.
    std::function<void()> proximoComando();
    // GUI side, while the worker waits: redraws from the model and enables
    // the buttons again.
    void atualiza();

    QTabWidget* CXPCT1() const { return paginas_; }
    QTreeView* cxgrd1() const { return grade1_; }
    QTableView* cxgrd2() const { return grade2_; }
    QLineEdit* edtdtini() const { return dtIni_; }
    QLineEdit* edtdtfim() const { return dtFim_; }
    TeBitBtn2* btnConsultar() const { return btnConsultar_; }
    TeBitBtn2* btnConfirma() const { return btnConfirma_; }

signals:
    // Redrawn from the model after a command (the buttons work again).
    void atualizada();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* alvo, QEvent* evento) override;

private:
    void comando(std::function<void()> c);
    void fecha();
    void ocupado(bool sim);

    forms::TFrmConsultaNFSeLote& modelo_;
    QTabWidget* paginas_;
    QTreeView* grade1_;
    QTableView* grade2_;
    QStandardItemModel* dados1_;
    QStandardItemModel* dados2_;
    QLabel* vazio1_;
    QLabel* vazio2_;
    QLineEdit* dtIni_;
    QLineEdit* dtFim_;
    TeBitBtn2* btnConsultar_;
    TeBitBtn2* btnSair_;
    TeBitBtn2* btnPesquisar_;
    TeBitBtn2* btnConfirma_;
    TeBitBtn2* btnFechar_;

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> fila_;
    bool fechado_ = false;
    bool aplicando_ = false;
};

}  // namespace rivazaza::gui
