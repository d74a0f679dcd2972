// Printing on the desktop: the report layouts painted in this process, on
// the preview (with its print dialog), the default printer and a PDF.
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <fstream>

#include "gui/demonstrativo_lote.h"
#include "gui/janelas.h"
#include "gui/operador_qt.h"
#include "output/reports/relatorios.h"
#include "tools/relatorio/renderizador.h"

namespace rivazaza::gui {

output::ResultadoImpressao OperadorQt::imprime(const output::PedidoImpressao& p) {
    output::ResultadoImpressao r;
    relatorio::Preparado doc;
    try {
        doc = relatorio::prepara(p);  // the queries run on the action's thread
    } catch (const std::exception& e) {
        r.mensagem = e.what();
        return r;
    }
    QString erro;
    if (doc.ehMatricial) {
        r.arquivo = p.matricial.empty() ? p.pdf + ".TXT" : p.matricial;
        std::ofstream o(r.arquivo, std::ios::binary | std::ios::trunc);
        o << doc.matricial;
        r.gerado = static_cast<bool>(o.flush());
        if (!r.gerado) {
            r.mensagem = "Não foi possível gravar " + r.arquivo + ".";
            return r;
        }
        r.impresso = relatorios::imprimeBruto(QString::fromStdString(r.arquivo), &erro);
        if (!r.impresso) r.mensagem = erro.toStdString();
        return r;
    }
    r.arquivo = p.pdf;
    if (!r.arquivo.empty()) {
        r.gerado = relatorios::gravaPdf(QString::fromStdString(r.arquivo), doc.pinta, &erro);
        if (!r.gerado) {
            r.mensagem = erro.toStdString();
            return r;
        }
    }
    naInterface([&] {
        if (p.visualizar) {
            QPrinter printer(QPrinter::HighResolution);
            printer.setFullPage(true);
            relatorios::preparaA4(printer);
            QPrintPreviewDialog previa(&printer);
            previa.setWindowTitle(QString::fromUtf8("Visualização de impressão"));
            QObject::connect(&previa, &QPrintPreviewDialog::paintRequested,
                             [&doc](QPrinter* impressora) { doc.pinta(*impressora); });
            previa.setWindowState(Qt::WindowMaximized);
            if (aoMostrarDialogo) QMetaObject::invokeMethod(
                &previa, [this, &previa] { aoMostrarDialogo(&previa); }, Qt::QueuedConnection);
            previa.exec();
            r.gerado = r.gerado || p.pdf.empty();
        } else if (p.imprimir) {
            r.impresso = relatorios::imprimeDireto(doc.pinta, &erro);
            if (!r.impresso) r.mensagem = erro.toStdString();
        }
    });
    return r;
}

void OperadorQt::btnImprimirClick(const app::Avisos& avisos) {
    output::PedidoImpressao p;
    p.documento = output::PedidoImpressao::Documento::Avisos;
    p.texto = avisos.texto;
    p.visualizar = true;
    auto r = imprime(p);
    if (!r.mensagem.empty()) mensagem("RivaZAZa Informa !", r.mensagem, app::Icone::Aviso);
}

bool OperadorQt::formDemonstrativoLote(output::FormDemonstrativo& form) {
    bool visualizar = false;
    naInterface([&] {
        TFrmDemonstrativoLote janela(form);
        if (aoMostrarDialogo)
            QMetaObject::invokeMethod(&janela, [this, &janela] { aoMostrarDialogo(&janela); }, Qt::QueuedConnection);
        visualizar = janela.exec() == QDialog::Accepted;
    });
    return visualizar;
}

}  // namespace rivazaza::gui
