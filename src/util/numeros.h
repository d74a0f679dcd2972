#pragma once
// Number formatting for the municipal text files: whole cents, zero padding.

#include <optional>
#include <string>
#include <string_view>

namespace rivazaza::util {

// The value in fixed notation with `decimais` decimals, "." as the decimal
// separator, no thousands separator, "-" for negatives; then "0" inserted at
// the front until the text has at least `largura` characters (a negative
// value gets the zeros before its "-": zerosEsquerda(4, 0, -5) == "00-5").
std::string zerosEsquerda(int largura, int decimais, double valor);

// Reads a number typed in the regional (Brazilian) way or the plain way:
// when the text holds a ",", that is the decimal separator and every "." is a
// thousands separator; otherwise "." is the decimal separator. Blanks around
// are ignored. std::nullopt when the text is not a number.
std::optional<double> leNumero(std::string_view texto);

// The number text times 10^decimais, rounded half away from zero, as a
// zero-padded integer of at least `largura` characters.
// formataNumero("1234.5", 15, 2) == "000000000123450".
// Throws std::invalid_argument when the text is not a number.
std::string formataNumero(std::string_view numero, int largura, int decimais);

// The amount in whole cents, zero padded to `largura` (zerosEsquerda(w,0,..)).
// Values with more than two decimals are rounded to the nearest cent, half
// away from zero (12.345 -> 1235), after removing binary noise: the amount
// is first rounded to 6 decimals, so 0.1+0.2 counts as 0.30.
std::string centavos(double valor, int largura);

// An amount as money is shown to the operator: "#,##0.00" with the
// Brazilian separators, rounded to the nearest cent as centavos() does
// (16640 -> "16.640,00", 122.45 -> "122,45", -1234.5 -> "-1.234,50").
std::string moeda(double valor);

}  // namespace rivazaza::util

// The column forms, over the first row of a result set (the RPS query):
// the column's value in whole cents; centavosTributo takes it as 0 when the
// trimmed calcTributos setting is "N". Header-only, so the helpers do not
// depend on the data library.
#include "data/dataset.h"

namespace rivazaza::util {

inline std::string centavos(const std::string& coluna, const dados::Dataset& consulta, int largura) {
    double v = consulta.vazio() ? 0.0 : consulta.valor(consulta.eof() ? 0 : consulta.recNo(), coluna).asFloat();
    return centavos(v, largura);
}

inline std::string centavosTributo(const std::string& coluna, const dados::Dataset& consulta, int largura,
                                   std::string_view calcTributos) {
    std::size_t i = 0, f = calcTributos.size();
    while (i < f && static_cast<unsigned char>(calcTributos[i]) <= 32) ++i;
    while (f > i && static_cast<unsigned char>(calcTributos[f - 1]) <= 32) --f;
    if (calcTributos.substr(i, f - i) == "N") return centavos(0.0, largura);
    return centavos(coluna, consulta, largura);
}

}  // namespace rivazaza::util
