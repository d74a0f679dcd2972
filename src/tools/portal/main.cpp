// rivazaza-portal: fetches the PDF of an authorised NFS-e from the municipal
// portal with a browser that shows nothing, for the terminal front-end of
// rivazaza (which starts it with the request as its arguments, see
// output::argumentosPedido). On success the path of the PDF saved in the
// cache folder is the last line of standard output and the exit status is
// 0; otherwise the reason is the last line of standard error and the status
// is 1 (2 for arguments it cannot read).

#include <QApplication>
#include <QWebEngineProfile>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "gui/portal/navegador_portal.h"
#include "output/portal.h"

int main(int argc, char** argv) {
    using namespace rivazaza;
    output::PedidoPortal pedido;
    try {
        pedido = output::pedidoDeArgumentos(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "rivazaza-portal: " << e.what() << "\n";
        return 2;
    }
    if (const char* p = std::getenv("QT_QPA_PLATFORM"); !p || !*p) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    // Nothing of the portal is kept: a profile that stores nothing on disk.
    QWebEngineProfile perfil;
    int status = 1;
    {
        gui::portal::PaginaPortal portal(&perfil);
        QWebEnginePage nfse(&perfil);
        gui::portal::NavegadorPortal navegador(&portal, &nfse);
        output::ResultadoPortal r = navegador.executa(pedido);
        if (r.ok && !r.pdf.empty()) {
            std::cout << r.pdf << std::endl;
            status = 0;
        } else {
            std::cerr << (r.ok ? "O portal não deixou o PDF da NFSe " + pedido.nota + "." : r.mensagem) << std::endl;
        }
    }
    return status;
}
