#pragma once
// The wait window `TfrmAguarde` ("Aguarde") as a model, and the operations
// every action uses to show, replace and close it. There is at most one wait
// window: Contexto::janelaAguarde holds it while it is shown.

#include <string>
#include <string_view>

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::forms {

struct JanelaAguarde {
    static constexpr const char* caption = "Aguarde";
    static constexpr int intervaloTimerMs = 3000;  // tmr1

    std::string texto = "Aguarde . . . ";  // lblAguarde
    std::string versao;                     // lblVersao: "Versão.:" + version
    std::string textoProgresso;             // progres: program name + " AGUARDE..."
    int progresso = 0;                      // 0..100, steps of 10
    bool timerAtivo = true;
    bool cancelarVisivel = false;           // btnCancelar
    bool cancelaProcesso = false;           // set when btnCancelar is pressed

    // A window as it is when created: version, progress text, flag cleared.
    static JanelaAguarde cria(std::string_view versaoPrograma, std::string_view nomePrograma);
    // Timer tick: the progress moves 10 forward, or back to 0 from 100.
    void tick();
};

// With a non-empty text: creates the window if none exists (bringing the
// application to the front), sets the timer, puts the text, shows or hides
// the cancel button, and shows it through the operator port. With an empty
// text: closes the window if one exists; otherwise nothing happens.
void mostraAguarde(app::Contexto& ctx, std::string_view texto, bool timerAtivo, bool mostraCancelar);
void mostraAguarde(app::Contexto& ctx, std::string_view texto, bool timerAtivo);
// The timer on, no cancel button. aguarde(ctx, "") closes the window.
void aguarde(app::Contexto& ctx, std::string_view texto);
// The operator pressed the cancel button of the shown wait window.
void cancelaAguarde(app::Contexto& ctx);
// True when a wait window is shown and its cancel button was pressed.
bool processoCancelado(const app::Contexto& ctx);

}  // namespace rivazaza::forms
