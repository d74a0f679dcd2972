// rivazaza-navegador.so: the one place that links the browser engine.

#include <QWebEngineView>

#include "gui/navegador.h"

extern "C" Q_DECL_EXPORT rivazaza::gui::NavegadorCriado rivazaza_cria_navegador(QWidget* pai) {
    auto* v = new QWebEngineView(pai);
    return {v, v};
}
