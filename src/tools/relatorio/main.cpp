// rivazaza-relatorio DOCUMENTO [opções]: see renderizador.h.
#include <QGuiApplication>

#include <cstdlib>
#include <iostream>

#include "tools/relatorio/renderizador.h"

int main(int argc, char** argv) {
    // No window is ever shown: the offscreen platform needs no display.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    rivazaza::output::PedidoImpressao p;
    std::string erro;
    if (!rivazaza::relatorio::leArgumentos(args, p, erro)) {
        std::cout << "ERRO: " << erro << "\n"
                  << "uso: rivazaza-relatorio rps|demonstrativo|avisos --dados DIR [--compartilhado DIR] "
                     "[--modelo M] [--acao A] [--registro N] [--udigital] [--nfse N] [--rps N] [--de N] [--ate N] "
                     "[--data-ini dd/mm/aaaa] [--data-fim dd/mm/aaaa] [--nao-canceladas] [--detalhamento] "
                     "[--preimpresso S|N] [--logos DIR] [--texto T] [--imprimir] --pdf ARQ | --matricial ARQ\n"
                     "     rivazaza-relatorio danfse --xml ARQ [--cancelada] [--imprimir] --pdf ARQ\n";
        return 2;
    }
    return rivazaza::relatorio::renderiza(p, std::cout);
}
