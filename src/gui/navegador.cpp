#include "gui/navegador.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace rivazaza::gui {

namespace {

FabricaNavegador fabrica(QString& erro) {
    static FabricaNavegador f = nullptr;
    static QString erroGuardado;
    if (f || !erroGuardado.isEmpty()) {
        erro = erroGuardado;
        return f;
    }
    QStringList caminhos;
    const QString env = qEnvironmentVariable("RIVAZAZA_NAVEGADOR");
    if (!env.isEmpty()) caminhos << env;
    const QDir dir(QCoreApplication::applicationDirPath());
    caminhos << dir.filePath(QStringLiteral("rivazaza-navegador.so"))
             << dir.filePath(QStringLiteral("../lib/rivazaza/rivazaza-navegador.so"));
    QStringList falhas;
    for (const auto& c : caminhos) {
        QLibrary lib(c);
        if (lib.load()) {
            f = reinterpret_cast<FabricaNavegador>(lib.resolve("rivazaza_cria_navegador"));
            if (f) return f;
        }
        falhas << lib.errorString();
    }
    erroGuardado = QStringLiteral("Navegador não disponível (%1).").arg(falhas.join(QStringLiteral("; ")));
    erro = erroGuardado;
    return nullptr;
}

}  // namespace

NavegadorCriado criaNavegador(QWidget* pai, QString& erro) {
    FabricaNavegador f = fabrica(erro);
    return f ? f(pai) : NavegadorCriado{};
}

}  // namespace rivazaza::gui
