#pragma once
// The renderer behind rivazaza-relatorio: rebuilds a document from the
// company's tables (the NFS-e document: from the NFS-e XML) and writes it as
// a PDF (or the dot-matrix text), then prints it when asked. Needs a QGuiApplication (offscreen is enough).
//
// Output: the first line is the file written; the next lines are what the
// operator must know. Exit status: 0 written (and printed when asked), 3
// written but not printed (no printer), 1 nothing written, 2 bad arguments.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "output/impressao.h"

class QPagedPaintDevice;

namespace rivazaza::relatorio {

// Reads the arguments that output::argumentosRenderizador writes; false
// with the reason on an unknown or incomplete argument.
bool leArgumentos(const std::vector<std::string>& args, output::PedidoImpressao& p, std::string& erro);

// A document ready to paint: the painting of its pages or, for the
// dot-matrix pre-statement, its text.
struct Preparado {
    std::function<int(QPagedPaintDevice&)> pinta;
    std::string matricial;
    bool ehMatricial = false;
};
// Runs the queries and builds the document; throws std::runtime_error with
// the operator's message (no rows, no layout for the model, a missing table).
Preparado prepara(const output::PedidoImpressao& p);

int renderiza(const output::PedidoImpressao& p, std::ostream& out);

}  // namespace rivazaza::relatorio
