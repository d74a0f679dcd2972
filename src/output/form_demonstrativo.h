#pragma once
// The statement form ("Demonstrativo em Lote") without widgets: its fields
// and the rules that run when the operator leaves each one. The desktop
// draws it (gui/demonstrativo_lote.h); the terminal asks field by field.

#include <functional>
#include <optional>
#include <string>

#include "data/dataset.h"

namespace rivazaza::output {

struct FormDemonstrativo {
    // Dates start at the first and the last day of today's month.
    explicit FormDemonstrativo(dados::Data hoje);

    std::string edtdataIni, edtdataFim;  // dd/mm/yyyy
    std::string edtDetIni, edtDetFim;    // record numbers, at most 15 digits
    bool chkNaoCanceladas = false;
    // The invoice lookup of the record fields (F8): the chosen record
    // number, or "" when none was chosen. Empty where there is no lookup.
    std::function<std::string()> pesquisaNota;

    // Leaving a field. The ones that refuse return the error box's text
    // (caption "RIVAZAZA INFORMA !") after putting the field right; the
    // focus goes back to it.
    void saiDataIni();
    std::optional<std::string> saiDataFim();
    void saiDetIni();
    std::optional<std::string> saiDetFim();

    // The key filter of the four fields: digits, Enter, Esc and Backspace.
    static bool teclaAceita(char32_t c);
    static constexpr std::size_t kMaxDet = 15;

private:
    dados::Data hoje_;
};

}  // namespace rivazaza::output
