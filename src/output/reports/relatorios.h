#pragma once
// The report layouts, written once and painted with QPainter on any paged
// device: a PDF (QPdfWriter), a printer (QPrinter) or the preview
// (QPrintPreviewDialog hands its QPrinter to the same functions).
// Pages are A4 portrait; the layouts keep 10 mm margins themselves, so the
// device is used full-page.
//
//   QPdfWriter pdf(arquivo);
//   relatorios::preparaA4(pdf);
//   relatorios::pintaRps(pdf, docs, output::LayoutRps::WebISS, {});

#include <QDate>
#include <QString>
#include <functional>
#include <vector>

#include "output/documentos.h"

class QPagedPaintDevice;

namespace rivazaza::relatorios {

// A4 portrait, no device margins (the layouts draw their own 10 mm).
void preparaA4(QPagedPaintDevice& dev);

struct Opcoes {
    QDate hoje = QDate::currentDate();
    QString versao;                      // "Versão :..." on the statement
    QString dirLogos;                    // folder of logoDet01.jpg .. logoDet03.jpg
    bool orcamento = false;              // page 3 as the quote (statement of other models)
};

// The RPS of each document, one or more pages each. Returns the pages
// painted (0 for LayoutRps::Nenhum: nothing to print).
int pintaRps(QPagedPaintDevice& dev, const std::vector<output::Rps>& docs, output::LayoutRps layout,
             const Opcoes& op);

// The service statement on page layout 1 to 4 (see output::paginaDemonstrativo).
int pintaDemonstrativos(QPagedPaintDevice& dev, const output::EmpresaDemonstrativo& empresa,
                        const std::vector<output::Demonstrativo>& docs, int pagina, const Opcoes& op);

// The notices print: "Erro NFSe" bar with the date, then the text.
int pintaAvisos(QPagedPaintDevice& dev, const QString& texto, const Opcoes& op);

using Pintura = std::function<int(QPagedPaintDevice&)>;
// Writes a PDF; false with the reason when it cannot.
bool gravaPdf(const QString& arquivo, const Pintura& pinta, QString* erro);
// Prints on the system's default printer without a dialog; false with the
// reason (no printer, no print system) when it cannot.
bool imprimeDireto(const Pintura& pinta, QString* erro);
// Sends a file as it is (raw) to the default printer through the print
// system's "lp"; false with the reason when it cannot.
bool imprimeBruto(const QString& arquivo, QString* erro);

}  // namespace rivazaza::relatorios
