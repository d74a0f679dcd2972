#pragma once
// Text helpers of the follow-up, query and cancellation routines: the
// program's own text utilities under the names these routines use.

#include <string>
#include <string_view>

#include "util/texto.h"

namespace rivazaza::nfse::local {

using util::comprimento;
using util::maiusculas;  // ASCII upper case (model names)
using util::trim;

inline std::string trocaBarras(std::string_view s) { return util::trocaBarraPorCR(s); }

}  // namespace rivazaza::nfse::local
