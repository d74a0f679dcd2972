// The operator forms on the desktop, offscreen: each opened the way the
// program opens it (the action on a worker thread, the windows on this
// one), driven as an operator would, and drawn to PNG in the build tree.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <thread>

#include "forms/configuracao.h"
#include "forms/consulta_lote.h"
#include "forms/pesquisa.h"
#include "gui/form_configuracao.h"
#include "gui/form_consulta_lote.h"
#include "gui/form_pesquisa.h"
#include "gui/janelas.h"
#include "gui/kit.h"
#include "gui/operador_qt.h"
#include "nfse/ambiente_f.h"
#include "util/ini.h"

namespace rivazaza::testes {
namespace {

QApplication& aplicacao() {
    static int argc = 1;
    static char nome[] = "gui_formularios_test";
    static char* argv[] = {nome, nullptr};
    static QApplication* app = [] {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        auto* a = new QApplication(argc, argv);
        a->setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

void tela(QWidget* w, const char* nome) {
    QDir().mkpath(QStringLiteral(RZ_TELAS));
    EXPECT_TRUE(w->grab().save(QStringLiteral(RZ_TELAS "/") + QString::fromLatin1(nome) + QStringLiteral(".png")));
}

class Formularios : public AmbienteF {
protected:
    void SetUp() override {
        aplicacao();
        AmbienteF::SetUp();
        opQtPtr = std::make_unique<gui::OperadorQt>();
        ctxQt = std::make_unique<app::Contexto>(*opQtPtr, relogio);
        auto& c = *ctxQt;
        c.diretorio = ctx.diretorio;
        c.dm = ctx.dm;
        c.ambiente = ctx.ambiente;
        c.tipoAmbiente = ctx.tipoAmbiente;
        c.anoLog = ctx.anoLog;
        c.cnpjEmpresa = ctx.cnpjEmpresa;
        c.inscMunicipal = ctx.inscMunicipal;
        c.codMunicipio = ctx.codMunicipio;
        c.config = ctx.config;
        c.config.usaIE = "N";
        c.criaComponente = ctx.criaComponente;
    }
    // Runs the action on a worker thread while this thread shows its
    // windows; at most 60 s.
    void rodaAcao(const std::function<void(app::Contexto&)>& acao) {
        std::atomic<bool> fim{false};
        std::thread t([&] {
            acao(*ctxQt);
            fim = true;
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        QTimer limite;
        limite.setSingleShot(true);
        QObject::connect(&limite, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the form did not close in time";
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible()) w->close();
        });
        limite.start(60000);
        if (!fim) aplicacao().exec();
        t.join();
    }

    void TearDown() override {
        ctxQt.reset();
        opQtPtr.reset();
        AmbienteF::TearDown();
    }
    std::unique_ptr<gui::OperadorQt> opQtPtr;
    std::unique_ptr<app::Contexto> ctxQt;
};

// Action 4: the form shows the file's values; choosing "ISSe" and "Gravar"
// writes it, tells the operator and ends.
TEST_F(Formularios, Configuracao) {
    const fs::path ini = dirEmpresa_ / "nfseConfig.ini";
    util::ArquivoIni i(ini);
    i.escreve("NFSE", "MODELO", "WEBISS");
    i.escreve("IMPRESSAO", "VIS_LAYOUT", "N");
    i.grava();
    std::vector<QString> caixas;
    opQtPtr->aoMostrarDialogo = [&](QDialog* d) {
        if (auto* f = qobject_cast<gui::TFrmConfiguracao*>(d)) {
            EXPECT_EQ(f->windowTitle(), QStringLiteral("Configuração Nota Fiscal de Serviço Eletrônica - NFSe"));
            EXPECT_EQ(f->size(), QSize(800, 600));
            EXPECT_TRUE(f->btnGravar()->isDefault());
            EXPECT_EQ(f->btnGravar()->text(), QStringLiteral("&Gravar"));
            EXPECT_FALSE(f->controle("rdgRadioVisualizarRPS")->isEnabled());
            auto* modelo = qobject_cast<QComboBox*>(f->controle("cbbModeloNFSe"));
            EXPECT_EQ(modelo->currentText(), QStringLiteral("WebISS"));
            tela(f, "configuracao");
            modelo->setCurrentIndex(3);
            emit modelo->activated(3);
            QTest::mouseClick(f->btnGravar(), Qt::LeftButton);
        } else if (auto* m = qobject_cast<QMessageBox*>(d)) {
            caixas.push_back(m->text());
            m->accept();
        }
    };
    rodaAcao([](app::Contexto& c) { forms::executaConfiguracao(c); });
    EXPECT_EQ(util::ArquivoIni(ini).le("NFSE", "MODELO"), "ISSe");
    EXPECT_EQ(caixas, std::vector<QString>{QStringLiteral("Alterações realizadas com sucesso.")});
    EXPECT_TRUE(ctxQt->encerrar);
}

// Action 11: the pending invoices grouped by batch; a double-click queries
// the batch, the summary is shown, Esc closes and ends the program.
TEST_F(Formularios, ConsultaLote) {
    ctxQt->acao = "11";
    util->roteiro("ConsultaLoteRps", resposta().resp(loteWebIss({compNfse(6, "2001", "A1"), compNfse(7, "2002", "A2"),
                                                                 compNfse(8, "2003", "A3")})));
    QString resumo;
    gui::TFrmConsultaNFSeLote* form = nullptr;
    opQtPtr->aoMostrarDialogo = [&](QDialog* d) {
        if (auto* f = qobject_cast<gui::TFrmConsultaNFSeLote*>(d)) {
            form = f;
            EXPECT_EQ(f->windowTitle(), QStringLiteral("Consulta Nota Serviço Eletrônica"));
            auto* m = static_cast<QStandardItemModel*>(f->cxgrd1()->model());
            ASSERT_EQ(m->rowCount(), 1);  // one batch
            EXPECT_EQ(m->item(0)->text(), QStringLiteral("Nº Lote : 9"));
            ASSERT_EQ(m->item(0)->rowCount(), 3);
            EXPECT_EQ(m->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Nº Lote"));
            EXPECT_EQ(f->cxgrd1()->header()->sectionSize(4), 336);
            tela(f, "consulta_lote");
            const QModelIndex linha = m->index(0, 0, m->index(0, 0));
            const QRect r = f->cxgrd1()->visualRect(linha);
            QTest::mouseClick(f->cxgrd1()->viewport(), Qt::LeftButton, {}, r.center());
            EXPECT_EQ(f->cxgrd1()->currentIndex().row(), 0);
            // The double-click (the view's signal) queries the clicked row's batch.
            emit f->cxgrd1()->doubleClicked(f->cxgrd1()->currentIndex());
        } else if (d->objectName() == QStringLiteral("TFrmOutrasInformacoes")) {
            resumo = d->findChild<QPlainTextEdit*>()->toPlainText();
            tela(d, "consulta_lote_resumo");
            d->reject();
            if (form) QTest::keyClick(form, Qt::Key_Escape);
        }
    };
    rodaAcao([](app::Contexto& c) { forms::executaConsultaLote(c); });
    EXPECT_EQ(util->quantas("ConsultaLoteRps"), 1);
    EXPECT_NE(resumo.indexOf(QStringLiteral("Lote 9 autorizado com sucesso !")), -1) << resumo.toStdString();
    EXPECT_EQ(texto(8, "MENSAGEM"), "AUTORIZADA");
    EXPECT_TRUE(ctxQt->encerrar);
}

// Action 14: the RPS page alone, the month's dates, "Pesqusar" lists the
// range with every row marked; the header click unmarks all and reads
// "Marcar"; Esc closes.
TEST_F(Formularios, ConsultaPorRps) {
    ctxQt->acao = "14";
    gui::TFrmConsultaNFSeLote* form = nullptr;
    int passo = 0;
    opQtPtr->aoMostrarDialogo = [&](QDialog* d) {
        form = qobject_cast<gui::TFrmConsultaNFSeLote*>(d);
        ASSERT_TRUE(form);
        EXPECT_FALSE(form->CXPCT1()->isTabVisible(0));
        EXPECT_TRUE(form->CXPCT1()->isTabVisible(1));
        form->edtdtini()->setText(QStringLiteral("01/01/2000"));
        form->edtdtfim()->setText(QStringLiteral("31/12/2099"));
        // Each step runs once the form was redrawn after the previous command.
        QObject::connect(form, &gui::TFrmConsultaNFSeLote::atualizada, form, [&] {
            auto* m = static_cast<QStandardItemModel*>(form->cxgrd2()->model());
            if (passo == 0) {
                EXPECT_EQ(m->rowCount(), 8);
                EXPECT_EQ(m->item(0, 0)->checkState(), Qt::Checked);
                EXPECT_EQ(m->item(0, 1)->text(), QStringLiteral("8"));
                tela(form, "consulta_rps");
                ++passo;
                emit form->cxgrd2()->horizontalHeader()->sectionClicked(0);
            } else if (passo == 1) {
                EXPECT_EQ(m->item(0, 0)->checkState(), Qt::Unchecked);
                EXPECT_EQ(m->horizontalHeaderItem(0)->text(), QStringLiteral("Marcar"));
                ++passo;
                QTest::keyClick(form, Qt::Key_Escape);
            }
        });
        QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("btnPesquisar")), Qt::LeftButton);
    };
    rodaAcao([](app::Contexto& c) { forms::executaConsultaLote(c); });
    EXPECT_EQ(passo, 2);
    EXPECT_TRUE(util->chamadas.empty());
    EXPECT_TRUE(ctxQt->encerrar);
}

// The lookup: the filter typed at once, Enter confirms the focused row.
TEST_F(Formularios, Pesquisa) {
    forms::TfrmPesquisaGeral p;
    p.PreparaPesquisaSINFSERV(dm_);
    ASSERT_FALSE(p.linhasVisiveis().empty());
    gui::TfrmPesquisaGeral d(p);
    d.show();
    QTest::keyClicks(d.filtro(0), QStringLiteral("3"));
    ASSERT_FALSE(p.linhasVisiveis().empty());
    tela(&d, "pesquisa");
    QTest::keyClick(d.gridPesquisa(), Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(p.RetornaChavePesquisa(), "3");
}

}  // namespace
}  // namespace rivazaza::testes
