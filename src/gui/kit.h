#pragma once
// The desktop kit every form of the program is built with.
//
// TeBitBtn2: a push button whose caption, hint (tool tip), glyph and glyph
// spacing follow from one property, its kind. Captions carry "&" mnemonics
// (Alt+letter presses the button); the kind eSair also makes Esc press it.
// Setting the caption or the hint by hand turns the kind back to eCustom.
//
//     auto* gravar = new gui::TeBitBtn2(gui::KindPersonalizado::eGravar, this);
//     connect(gravar, &QPushButton::clicked, this, &Form::grava);
//
// TMREnter: put one on a form (`new gui::TMREnter(this)`) and, while it
// lives, Enter and Down move to the next input field, Up to the previous
// one, a line edit whose maximum length is reached moves on by itself, and
// the focused edit field is painted in FocusColor. It watches the whole
// application, only for the widgets whose class (or a base class) is in
// ClassList; item views keep their arrows. Several may live at once; each
// one removes only itself.

#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

namespace rivazaza::gui {

enum class KindPersonalizado {
    eCustom, eIncluir, eAlterar, eCancelar, eGravar, eExcluir, ePrimeiro, eAnterior, eProximo, eUltimo,
    ePesquisar, eAtualizar, eFechar, eVoltar, eConfirmar, eSair, eImprimir, eVisualiza, ePreview, eGrafico,
    ePrintSetup, eCalculadora, eCalcFita, eCD, eNovo,
};

// What a kind sets. A null caption or hint leaves the button's own; a
// spacing of INT_MIN leaves it unchanged.
struct PresetBotao {
    const char* glifo;    // name of the glyph ("eGravar2"), also the button's icon key
    const char* caption;
    const char* hint;
    int espacamento;
};
const PresetBotao& preset(KindPersonalizado kind);

class TeBitBtn2 : public QPushButton {
    Q_OBJECT
public:
    explicit TeBitBtn2(QWidget* parent = nullptr);
    TeBitBtn2(KindPersonalizado kind, QWidget* parent = nullptr);

    KindPersonalizado kindPersonalizado() const { return kind_; }
    void setKindPersonalizado(KindPersonalizado kind);
    // Turn the kind back to eCustom.
    void setCaption(const QString& caption);
    void setHint(const QString& hint);
    // Space between glyph and caption, in pixels (the preset's value).
    int espacamento() const { return espacamento_; }

    QSize sizeHint() const override;

private:
    KindPersonalizado kind_ = KindPersonalizado::eCustom;
    int espacamento_ = 4;
    QPointer<QObject> atalhoEsc_;
};

class TMREnter : public QObject {
    Q_OBJECT
public:
    explicit TMREnter(QObject* parent = nullptr);
    ~TMREnter() override;

    bool Enabled = true;         // key translation on
    bool AutoSkip = true;        // leave a full line edit by itself
    bool KeyBoardArrows = true;  // Up / Down move between fields
    bool FocusEnabled = true;    // paint the focused edit field
    QColor FocusColor = QColor(0xFF, 0xFF, 0x00);
    QStringList ClassList;       // the widget classes the translation applies to

    static QStringList classesPadrao();

protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override;

private:
    void pintaFoco();
    QPointer<QWidget> focado_;
};

}  // namespace rivazaza::gui
