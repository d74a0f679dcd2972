// The preset buttons and the Enter-key navigation of the desktop kit.

#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include "apoio_qt.h"
#include "gui/kit.h"

using namespace rivazaza;
using gui::KindPersonalizado;

namespace {

TEST(BotoesPredefinidos, CaptionDicaEGlifoPorTipo) {
    const struct {
        KindPersonalizado kind;
        const char* caption;  // nullptr: the button's own stays
        const char* hint;
        int espacamento;
    } casos[] = {
        {KindPersonalizado::eIncluir, "&Incluir", "Inclui o registro atual.", -5},
        {KindPersonalizado::eCancelar, "Ca&ncelar", "Cancela o registro atual. Abandona as Mudanças", -6},
        {KindPersonalizado::eUltimo, "&Último", "Posiciona no último registro.", -6},
        {KindPersonalizado::eVoltar, "&Fechar", "Fecha o formulario atual.", 4},
        {KindPersonalizado::eConfirmar, "&Confirma", "Confirma a seleção.", 4},
        {KindPersonalizado::eImprimir, "Im&primir", "Imprimir.", 4},
        {KindPersonalizado::ePesquisar, nullptr, nullptr, -6},
        {KindPersonalizado::ePrintSetup, nullptr, "Seleciona a Impressora.", 4},
        {KindPersonalizado::eNovo, "&Novo", "Inclui um novo registro.", 4},
    };
    for (const auto& c : casos) {
        gui::TeBitBtn2 b;
        b.setText("próprio");
        b.setToolTip("dica própria");
        b.setKindPersonalizado(c.kind);
        SCOPED_TRACE(gui::preset(c.kind).glifo);
        EXPECT_EQ(b.text().toStdString(), c.caption ? c.caption : "próprio");
        EXPECT_EQ(b.toolTip().toStdString(), c.hint ? c.hint : "dica própria");
        EXPECT_EQ(b.espacamento(), c.espacamento);
        EXPECT_FALSE(b.icon().isNull());
        EXPECT_EQ(b.kindPersonalizado(), c.kind);
        EXPECT_GE(b.sizeHint().width(), 90);
        EXPECT_GE(b.sizeHint().height(), 44);
    }
}

TEST(BotoesPredefinidos, CaptionOuDicaPostosAMaoVoltamAoPersonalizado) {
    gui::TeBitBtn2 a(KindPersonalizado::eGravar), b(KindPersonalizado::eExcluir);
    a.setCaption("Salvar");
    b.setHint("Apaga");
    EXPECT_EQ(a.kindPersonalizado(), KindPersonalizado::eCustom);
    EXPECT_EQ(a.text(), "Salvar");
    EXPECT_EQ(a.toolTip(), "Grava o registro atual.");
    EXPECT_EQ(b.kindPersonalizado(), KindPersonalizado::eCustom);
    EXPECT_EQ(b.text(), "&Excluir");
}

TEST(BotoesPredefinidos, SairEAtalhosDeTeclado) {
    QWidget form;
    auto* campo = new QLineEdit(&form);
    auto* sair = new gui::TeBitBtn2(KindPersonalizado::eSair, &form);
    auto* gravar = new gui::TeBitBtn2(KindPersonalizado::eGravar, &form);
    int saidas = 0, gravacoes = 0;
    QObject::connect(sair, &QPushButton::clicked, [&] { ++saidas; });
    QObject::connect(gravar, &QPushButton::clicked, [&] { ++gravacoes; });
    form.show();
    QApplication::setActiveWindow(&form);
    campo->setFocus();
    QTest::keyClick(campo, Qt::Key_Escape);
    QTest::keyClick(campo, Qt::Key_G, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(saidas, 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(gravacoes, 1, 5000);
    // Only eSair answers Esc; a button turned back to eCustom no longer does.
    sair->setKindPersonalizado(KindPersonalizado::eCustom);
    QTest::keyClick(campo, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(saidas, 1);
}

class NavegacaoEnter : public ::testing::Test {
protected:
    NavegacaoEnter() {
        auto* l = new QVBoxLayout(&form);
        for (auto** campo : {&a, &b, &c}) {
            *campo = new QLineEdit(&form);
            l->addWidget(*campo);
        }
        numero = new QSpinBox(&form);
        l->addWidget(numero);
        grade = new QTableWidget(3, 2, &form);
        l->addWidget(grade);
        form.show();
        QApplication::setActiveWindow(&form);
        a->setFocus();
    }
    QWidget* foco() const { return QApplication::focusWidget(); }

    QWidget form;
    QLineEdit *a = nullptr, *b = nullptr, *c = nullptr;
    QSpinBox* numero = nullptr;
    QTableWidget* grade = nullptr;
};

TEST_F(NavegacaoEnter, EnterESetasMovemEntreCampos) {
    gui::TMREnter enter(&form);
    QTest::keyClick(a, Qt::Key_Return);
    EXPECT_EQ(foco(), b);
    QTest::keyClick(b, Qt::Key_Down);
    EXPECT_EQ(foco(), c);
    QTest::keyClick(c, Qt::Key_Up);
    EXPECT_EQ(foco(), b);
    QTest::keyClick(b, Qt::Key_Enter);
    QTest::keyClick(c, Qt::Key_Return);
    EXPECT_EQ(foco(), numero);
    // An item view keeps its arrows.
    grade->setFocus();
    grade->setCurrentCell(0, 0);
    QTest::keyClick(grade, Qt::Key_Down);
    EXPECT_EQ(foco(), grade);
    EXPECT_EQ(grade->currentRow(), 1);
    // Without arrows, Up stays in the field.
    enter.KeyBoardArrows = false;
    b->setFocus();
    QTest::keyClick(b, Qt::Key_Up);
    EXPECT_EQ(foco(), b);
}

TEST_F(NavegacaoEnter, CampoCheioAvancaSozinhoComOUltimoCaracter) {
    gui::TMREnter enter(&form);
    a->setMaxLength(3);
    QTest::keyClicks(a, "abc");
    QApplication::processEvents();
    EXPECT_EQ(a->text(), "abc");
    EXPECT_EQ(foco(), b);
    enter.AutoSkip = false;
    b->setMaxLength(2);
    QTest::keyClicks(b, "xy");
    QApplication::processEvents();
    EXPECT_EQ(foco(), b);
}

TEST_F(NavegacaoEnter, CampoFocadoPintadoDeAmarelo) {
    gui::TMREnter enter(&form);
    const QColor original = b->palette().color(QPalette::Base);
    b->setFocus();
    EXPECT_EQ(b->palette().color(QPalette::Base), QColor(0xFF, 0xFF, 0x00));
    c->setFocus();
    EXPECT_EQ(b->palette().color(QPalette::Base), original);
    EXPECT_EQ(c->palette().color(QPalette::Base), QColor(0xFF, 0xFF, 0x00));
}

TEST_F(NavegacaoEnter, DesligadoOuDestruidoEnterVoltaAoNormal) {
    {
        gui::TMREnter enter(&form);
        enter.Enabled = false;
        QTest::keyClick(a, Qt::Key_Return);
        EXPECT_EQ(foco(), a);
    }
    // Two at once: removing one leaves the other working.
    auto* primeiro = new gui::TMREnter(&form);
    {
        gui::TMREnter segundo(&form);
    }
    QTest::keyClick(a, Qt::Key_Return);
    EXPECT_EQ(foco(), b);
    delete primeiro;
    QTest::keyClick(b, Qt::Key_Return);
    EXPECT_EQ(foco(), b);
}

}  // namespace
