// rivazaza-qt COMPANY_DIR ACTION RECORD: the desktop front-end of rivazaza.
// rivazaza hands its command line and environment over to this program
// when a display is there (or RIVAZAZA_INTERFACE=qt); run by hand it does
// the same. The action runs on a worker thread, the windows on this one
// (gui/operador_qt.h). Exit statuses are those of rivazaza; a display that
// cannot be opened is one line on standard error and status 2.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gui/janelas.h"
#include "gui/operador_qt.h"
#include "programa.h"

namespace {

std::vector<std::string> argumentos;
bool iniciandoTela = false;

bool temVariavel(const char* nome) {
    const char* v = std::getenv(nome);
    return v && *v;
}

// While the display opens, Qt's own chatter is kept back and a fatal error
// (a display that does not answer) ends the run with one line and status 2
// instead of an abort.
void mensagensDoQt(QtMsgType tipo, const QMessageLogContext&, const QString& texto) {
    if (iniciandoTela) {
        if (tipo == QtFatalMsg) {
            std::_Exit(rivazaza::frontEndIndisponivel(
                argumentos, "não foi possível abrir a tela (" + texto.simplified().toStdString() +
                                "); use RIVAZAZA_INTERFACE=terminal"));
        }
        return;
    }
    std::fprintf(stderr, "%s\n", texto.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace rivazaza;
    if (auto status = linhaDeComandoSemExecucao(argc, argv)) return *status;
    argumentos.assign(argv + 1, argv + argc);
    if (!temVariavel("DISPLAY") && !temVariavel("WAYLAND_DISPLAY") && !temVariavel("QT_QPA_PLATFORM"))
        return frontEndIndisponivel(argumentos,
                                    "nenhuma tela disponível (DISPLAY e WAYLAND_DISPLAY vazios); use "
                                    "RIVAZAZA_INTERFACE=terminal");

    qInstallMessageHandler(mensagensDoQt);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    iniciandoTela = true;
    QApplication app(argc, argv);
    iniciandoTela = false;
    // The run ends when the action ends, not when its last window closes:
    // the worker may still need the GUI thread to answer it.
    app.setQuitOnLastWindowClosed(false);

    gui::OperadorQt operador;
    gui::RelogioQt relogio;
    operador.defineRelogio(&relogio);
    // For the start-up benchmark: end as soon as the notices window painted.
    if (temVariavel("RIVAZAZA_SAI_APOS_PINTURA"))
        QObject::connect(&operador.janelaAvisos(), &gui::TFrmPrincipalNFSE::pintada, [] { std::_Exit(0); });

    int status = static_cast<int>(app::Saida::LinhaComando);
    std::thread trabalho([&] {
        status = executaPrograma(operador, relogio, argumentos);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    trabalho.join();
    return status;
}
