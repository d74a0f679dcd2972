#pragma once
// What the desktop tests share: one QApplication on the offscreen platform
// for the whole test program, and running work on a worker thread while
// the test's thread serves the windows, as rivazaza-qt does.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace rivazaza::testes {

class AmbienteQt : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The browser engine refuses to start as root without this (tests only).
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        // No GPU here: the browser pages draw in software.
        ::setenv("QT_QUICK_BACKEND", "software", 1);
        // The offscreen platform's notes on what it cannot do are noise.
        qInstallMessageHandler([](QtMsgType tipo, const QMessageLogContext&, const QString& m) {
            if (tipo == QtFatalMsg) std::abort();
            if (!m.startsWith(QLatin1String("This plugin does not support"))) std::fprintf(stderr, "%s\n", qPrintable(m));
        });
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char nome[] = "gui_test";
        static char* argv[] = {nome, nullptr};
        app_ = new QApplication(argc, argv);
        app_->setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

// One per test program, whichever files include this.
inline ::testing::Environment* const ambienteQt = ::testing::AddGlobalTestEnvironment(new AmbienteQt);

// Runs `trabalho` on a worker thread and serves events here until it ends.
// A run that is still going after `limite` fails the test (and is left to
// end when the operator's window closes).
template <class F>
auto noTrabalhador(F trabalho, int limiteMs = 60000) {
    using R = decltype(trabalho());
    R r{};
    QEventLoop laco;
    bool terminou = false;
    std::thread t([&] {
        r = trabalho();
        QMetaObject::invokeMethod(&laco, [&] {
            terminou = true;
            laco.quit();
        }, Qt::QueuedConnection);
    });
    QTimer::singleShot(limiteMs, &laco, [&] {
        ADD_FAILURE() << "the run did not end";
        QApplication::closeAllWindows();
    });
    if (!terminou) laco.exec();
    t.join();
    return r;
}

// Where the screenshots go: the build tree's folder "telas".
inline std::filesystem::path pastaTelas() {
    std::filesystem::path p = std::filesystem::path(RIVAZAZA_BINARY_DIR) / "telas";
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace rivazaza::testes
