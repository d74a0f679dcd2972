#include "gui/kit.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QStyle>
#include <climits>

namespace rivazaza::gui {

namespace {

constexpr int manter = INT_MIN;

// In the order of KindPersonalizado.
const PresetBotao presets[] = {
    {nullptr, nullptr, nullptr, manter},  // eCustom
    {"eIncluir2", "&Incluir", "Inclui o registro atual.", -5},
    {"eAlterar2", "&Alterar", "Altera o registro atual.", -6},
    {"eCancelar2", "Ca&ncelar", "Cancela o registro atual. Abandona as Mudanças", -6},
    {"eGravar2", "&Gravar", "Grava o registro atual.", -6},
    {"eExcluir2", "&Excluir", "Exclui o registro atual.", -4},
    {"ePrimeiro2", "P&rimeiro", "Posiciona no primeiro registro.", -6},
    {"eAnterior2", "Anteri&or", "Posiciona no registro anterior.", -6},
    {"eProximo2", "&Próximo", "Posiciona no próximo registro.", -6},
    {"eUltimo2", "&Último", "Posiciona no último registro.", -6},
    {"ePesquisar2", nullptr, nullptr, -6},
    {"eAtualizar2", "A&tualizar", "Atualiza a tabela.", -2},
    {"eFechar2", "&Fechar", "Fecha o formulario atual.", -8},
    {"eVoltar2", "&Fechar", "Fecha o formulario atual.", 4},
    {"eConfirma2", "&Confirma", "Confirma a seleção.", 4},
    {"eSair2", "Sair", "Fecha o formulario atual.", manter},
    {"eImprimir2", "Im&primir", "Imprimir.", 4},
    {"eVisualiza2", "&Visualiza", "Visualiza o relatório.", manter},
    {"ePreview2", "&Visualiza", "Visualiza o relatório.", 4},
    {"eGrafico2", "&Grafico", "Visualiza o Grafico.", 4},
    {"eCONFIG_IMPRESSORA2", nullptr, "Seleciona a Impressora.", manter},
    {"eCALCULADORA2", "&Calculadora", "Calculadora", manter},
    {"eCALC_FITA2", "&Calculadora", "Calculadora", manter},
    {"eCD2", nullptr, nullptr, manter},
    {"eNovo2", "&Novo", "Inclui um novo registro.", manter},
};
static_assert(std::size(presets) == static_cast<std::size_t>(KindPersonalizado::eNovo) + 1);

// The glyph of a kind: the desktop's icon theme, else the style's own.
QIcon glifo(KindPersonalizado kind) {
    struct Icone {
        const char* tema;
        QStyle::StandardPixmap padrao;
    };
    static const Icone icones[] = {
        {nullptr, QStyle::SP_CustomBase},
        {"list-add", QStyle::SP_FileDialogNewFolder},
        {"document-edit", QStyle::SP_FileDialogDetailedView},
        {"edit-undo", QStyle::SP_DialogCancelButton},
        {"document-save", QStyle::SP_DialogSaveButton},
        {"edit-delete", QStyle::SP_TrashIcon},
        {"go-first", QStyle::SP_MediaSkipBackward},
        {"go-previous", QStyle::SP_ArrowBack},
        {"go-next", QStyle::SP_ArrowForward},
        {"go-last", QStyle::SP_MediaSkipForward},
        {"edit-find", QStyle::SP_FileDialogContentsView},
        {"view-refresh", QStyle::SP_BrowserReload},
        {"window-close", QStyle::SP_DialogCloseButton},
        {"go-previous", QStyle::SP_DialogCloseButton},
        {"dialog-ok", QStyle::SP_DialogOkButton},
        {"application-exit", QStyle::SP_DialogCloseButton},
        {"document-print", QStyle::SP_FileIcon},
        {"document-print-preview", QStyle::SP_FileDialogContentsView},
        {"document-print-preview", QStyle::SP_FileDialogContentsView},
        {"x-office-spreadsheet", QStyle::SP_FileDialogInfoView},
        {"document-properties", QStyle::SP_ComputerIcon},
        {"accessories-calculator", QStyle::SP_DesktopIcon},
        {"accessories-calculator", QStyle::SP_DesktopIcon},
        {"media-optical", QStyle::SP_DriveCDIcon},
        {"document-new", QStyle::SP_FileIcon},
    };
    static_assert(std::size(icones) == std::size(presets));
    const auto& i = icones[static_cast<std::size_t>(kind)];
    if (!i.tema) return {};
    QIcon tema = QIcon::fromTheme(QString::fromLatin1(i.tema));
    return tema.isNull() ? QApplication::style()->standardIcon(i.padrao) : tema;
}

}  // namespace

const PresetBotao& preset(KindPersonalizado kind) { return presets[static_cast<std::size_t>(kind)]; }

TeBitBtn2::TeBitBtn2(QWidget* parent) : QPushButton(parent) {}

TeBitBtn2::TeBitBtn2(KindPersonalizado kind, QWidget* parent) : QPushButton(parent) { setKindPersonalizado(kind); }

QSize TeBitBtn2::sizeHint() const { return QPushButton::sizeHint().expandedTo(QSize(90, 44)); }

void TeBitBtn2::setKindPersonalizado(KindPersonalizado kind) {
    kind_ = kind;
    if (kind != KindPersonalizado::eCustom) {
        const auto& p = preset(kind);
        setObjectName(objectName().isEmpty() ? QString::fromLatin1(p.glifo) : objectName());
        setIcon(glifo(kind));
        if (p.caption) QPushButton::setText(QString::fromUtf8(p.caption));
        if (p.hint) QPushButton::setToolTip(QString::fromUtf8(p.hint));
        if (p.espacamento != manter) espacamento_ = p.espacamento;
        if (!text().isEmpty()) setAccessibleName(QString(text()).remove(QLatin1Char('&')));
        if (p.hint) setAccessibleDescription(QString::fromUtf8(p.hint));
    }
    // eSair is the form's cancel button: Esc anywhere in its window presses it.
    delete atalhoEsc_;
    if (kind == KindPersonalizado::eSair) {
        auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        esc->setContext(Qt::WindowShortcut);
        connect(esc, &QShortcut::activated, this, [this] {
            if (isEnabled() && isVisible()) animateClick();
        });
        atalhoEsc_ = esc;
    }
    update();
}

void TeBitBtn2::setCaption(const QString& caption) {
    QPushButton::setText(caption);
    setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    if (kind_ != KindPersonalizado::eCustom) setKindPersonalizado(KindPersonalizado::eCustom);
}

void TeBitBtn2::setHint(const QString& hint) {
    QPushButton::setToolTip(hint);
    if (kind_ != KindPersonalizado::eCustom) setKindPersonalizado(KindPersonalizado::eCustom);
}

// ---- Enter-key navigation ----

QStringList TMREnter::classesPadrao() {
    return {QStringLiteral("QLineEdit"),      QStringLiteral("QAbstractSpinBox"), QStringLiteral("QComboBox"),
            QStringLiteral("QCheckBox"),      QStringLiteral("QRadioButton"),     QStringLiteral("QTabBar"),
            QStringLiteral("QAbstractItemView")};
}

TMREnter::TMREnter(QObject* parent) : QObject(parent), ClassList(classesPadrao()) {
    if (qApp) qApp->installEventFilter(this);
}

TMREnter::~TMREnter() {
    if (qApp) qApp->removeEventFilter(this);
    if (focado_) focado_->setPalette(QPalette());
}

namespace {

bool campoDeEdicao(const QWidget* w) { return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w); }

void moveFoco(QWidget* w, bool adiante) {
    QKeyEvent tab(QEvent::KeyPress, adiante ? Qt::Key_Tab : Qt::Key_Backtab, adiante ? Qt::NoModifier : Qt::ShiftModifier);
    QApplication::sendEvent(w, &tab);
}

}  // namespace

void TMREnter::pintaFoco() {
    QWidget* ativo = QApplication::focusWidget();
    if (focado_ == ativo) {
        if (focado_) {
            QPalette p = focado_->palette();
            if (p.color(QPalette::Base) != FocusColor) {
                p.setColor(QPalette::Base, FocusColor);
                focado_->setPalette(p);
            }
        }
        return;
    }
    if (focado_) focado_->setPalette(QPalette());
    focado_ = campoDeEdicao(ativo) ? ativo : nullptr;
    if (focado_) pintaFoco();
}

bool TMREnter::eventFilter(QObject* alvo, QEvent* evento) {
    const auto tipo = evento->type();
    if (FocusEnabled && (tipo == QEvent::FocusIn || tipo == QEvent::FocusOut)) pintaFoco();
    if (!Enabled || tipo != QEvent::KeyPress) return false;
    QWidget* ativo = QApplication::focusWidget();
    if (!ativo || alvo != ativo) return false;
    bool daLista = false;
    for (const auto& c : ClassList)
        if (ativo->inherits(c.toLatin1().constData())) daLista = true;
    if (!daLista) return false;
    auto* tecla = static_cast<QKeyEvent*>(evento);
    const bool setasProprias = qobject_cast<QAbstractItemView*>(ativo) != nullptr;
    switch (tecla->key()) {
        case Qt::Key_Backspace:
            return false;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            moveFoco(ativo, true);
            return true;
        case Qt::Key_Up:
            if (!KeyBoardArrows || setasProprias) return false;
            moveFoco(ativo, false);
            return true;
        case Qt::Key_Down:
            if (!KeyBoardArrows || setasProprias) return false;
            moveFoco(ativo, true);
            return true;
        default:
            break;
    }
    // The last allowed character goes in, then the focus moves on.
    auto* linha = qobject_cast<QLineEdit*>(ativo);
    if (AutoSkip && linha && !tecla->text().isEmpty() && tecla->text().at(0).isPrint()) {
        const int max = linha->maxLength();
        if (max != 0 && max != 32767 && linha->cursorPosition() + 1 == max && !linha->hasSelectedText()) {
            QPointer<QLineEdit> guarda(linha);
            QMetaObject::invokeMethod(
                linha, [guarda] { if (guarda && guarda->hasFocus()) moveFoco(guarda, true); }, Qt::QueuedConnection);
        }
    }
    return false;
}

}  // namespace rivazaza::gui
