#pragma once
// What the text-layout writers read and write for one batch.

#include <stdexcept>
#include <string>
#include <vector>

#include "data/dataset.h"

namespace rivazaza::layouts {

struct OpcoesLayout {
    // CALC_TRIB: false ("N") writes the tax amounts marked V* as zero.
    bool calcTributos = true;
    // Today's date (ISSe 2.0 line, positions 63-72).
    dados::Data hoje;
    // Company municipal registration (DSF "R" record, positions 2-12).
    std::string inscMunicipal;
};

// The writers append to `listaTexto` (lines, UTF-8, one code point per
// layout position) and, for the WebISS/ISSe lines, one "<NO_RPS>-<SERIE_RPS>"
// entry per line to `listaRps`. `ultimoRpsDSF` keeps the last RPS number
// whose DSF "R" record was written (empty at start).
struct LoteTexto {
    std::vector<std::string>& listaTexto;
    std::vector<std::string>& listaRps;
    std::string& ultimoRpsDSF;
};

// A field the layout cannot be written with (e.g. a zero item quantity).
// The message names the RPS and the column and says what to correct.
struct ErroLayout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace rivazaza::layouts
