#pragma once
// The JSON reader the sandbox shares with the program (util/json.h).

#include "util/json.h"

namespace rivazaza::sandbox {
using util::J;
using util::Leitor;
}  // namespace rivazaza::sandbox
