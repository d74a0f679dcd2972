#include "forms/formulario.h"

#include <exception>

#include "app/abort.h"
#include "app/contexto.h"
#include "app/inicio.h"

namespace rivazaza::forms {

void executaFormulario(app::Contexto& ctx, const std::function<void()>& abre) {
    try {
        abre();
    } catch (const app::FimDoPrograma&) {
        throw;
    } catch (const std::exception& e) {
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substituiErro(e.what(), 38);
        ctx.falhou();
        ctx.refresh();
        ctx.pulaRegraFechamento = true;
        return;
    }
    ctx.restauraTopmost();
    app::fechaFormPrincipal(ctx);
    ctx.pulaRegraFechamento = true;
}

}  // namespace rivazaza::forms
