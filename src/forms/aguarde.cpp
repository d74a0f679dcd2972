/*
 * Holds at most one wait window in the context, creating it on the first non-empty text and
 * sending every update and close through the operator port. Cancel only sets a flag on that
 * window, which callers poll with processoCancelado.
 */
#include "forms/aguarde.h"

#include "app/contexto.h"
#include "util/sistema.h"

namespace rivazaza::forms {

JanelaAguarde JanelaAguarde::cria(std::string_view versaoPrograma, std::string_view nomePrograma) {
    JanelaAguarde j;
    j.versao = "Versão.:" + std::string(versaoPrograma);
    j.textoProgresso = std::string(nomePrograma) + " AGUARDE...";
    j.cancelaProcesso = false;
    return j;
}

// For example, 90 becomes 100, and the next tick wraps it to 0.
void JanelaAguarde::tick() { progresso = progresso >= 100 ? 0 : progresso + 10; }

void mostraAguarde(app::Contexto& ctx, std::string_view texto, bool timerAtivo, bool mostraCancelar) {
    if (texto.empty()) {
        if (ctx.janelaAguarde) {
            // The window is dropped here, so any pending cancel flag goes with it and
            // processoCancelado then reads false.
            ctx.janelaAguarde.reset();
            ctx.operador.fechaAguarde();
        }
        return;
    }
    if (!ctx.janelaAguarde) {
        // Only a new window starts with the cancel flag cleared. Updating an existing window keeps
        // a cancel that was already requested.
        ctx.janelaAguarde = JanelaAguarde::cria(util::versaoPrograma(), "rivazaza");
        ctx.trazParaFrente();
    }
    auto& j = *ctx.janelaAguarde;
    j.timerAtivo = timerAtivo;
    j.texto = std::string(texto);
    j.cancelarVisivel = mostraCancelar;
    ctx.operador.mostraAguarde(j);
}

void mostraAguarde(app::Contexto& ctx, std::string_view texto, bool timerAtivo) {
    mostraAguarde(ctx, texto, timerAtivo, false);
}

void aguarde(app::Contexto& ctx, std::string_view texto) { mostraAguarde(ctx, texto, true, false); }

void cancelaAguarde(app::Contexto& ctx) {
    if (ctx.janelaAguarde) ctx.janelaAguarde->cancelaProcesso = true;
}

bool processoCancelado(const app::Contexto& ctx) {
    return ctx.janelaAguarde && ctx.janelaAguarde->cancelaProcesso;
}

}  // namespace rivazaza::forms
