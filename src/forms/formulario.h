#pragma once
// How an action runs one of its operator forms.

#include <functional>

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::forms {

// `abre` creates the form and hands it to the operator port. A form that
// cannot open (its file or a table missing, damaged or held by another
// program) leaves an error notice with the reason and the action failed;
// once the form closed, the main form closes and the program ends.
void executaFormulario(app::Contexto& ctx, const std::function<void()>& abre);

}  // namespace rivazaza::forms
