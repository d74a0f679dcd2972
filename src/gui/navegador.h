#pragma once
// The browser views of the notices window come from a module of their own,
// rivazaza-navegador.so, opened the first time a browser page is needed: the
// browser engine's libraries are then loaded only by runs that show a page,
// and the window's start-up does not pay for them.
//
// The module is looked for in $RIVAZAZA_NAVEGADOR (a file), beside the
// program, then in ../lib/rivazaza/ from the program's folder.

#include <QString>

class QWidget;
class QWebEngineView;

namespace rivazaza::gui {

struct NavegadorCriado {
    QWebEngineView* view = nullptr;  // the same object as `widget`
    QWidget* widget = nullptr;
};

// A new browser view with `pai` as its parent; an empty result (and `erro`
// saying why) when the module cannot be opened.
NavegadorCriado criaNavegador(QWidget* pai, QString& erro);

// The module's entry, "rivazaza_cria_navegador".
using FabricaNavegador = NavegadorCriado (*)(QWidget* pai);

}  // namespace rivazaza::gui
