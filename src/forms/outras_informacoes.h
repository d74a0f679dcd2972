#pragma once
// The complementary-information window `TFrmOutrasInformacoes`: it collects
// free text for an invoice (at most 1500 characters, upper case) or shows a
// read-only summary that the operator confirms or rejects. The caller sets
// it up in Contexto::outrasInformacoes, calls executaOutrasInformacoes and
// reads `outrasInf` and `cancelouInformacoes`.

#include <string>
#include <string_view>

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::forms {

struct OutrasInformacoes {
    static constexpr int limite = 1500;
    static constexpr const char* captionPadrao = "Informações Complementares  para ";
    static constexpr const char* dica = "Informações complementar da NFSe";
    static constexpr const char* msgExcedido = "Quantidade de caracteres excedido!";

    std::string caption = captionPadrao;
    std::string memo;                 // mmInfCompl
    bool memoSomenteLeitura = false;
    bool btn1Visivel = true;          // confirm
    bool restantesVisivel = true;     // lbLrestantes
    std::string lblRestantes = "Restam 1500 caracteres";
    std::string outrasInf;            // the confirmed text
    bool cancelouInformacoes = false; // closed without confirming

    // On activation: the counter shows the whole limit again.
    void ativa();
    // The memo changed (typed text): upper-cased, cut at the limit, counter
    // updated. Returns true when the remainder is below 1, i.e. the front-end
    // shows the plain message msgExcedido.
    bool alteraMemo(std::string_view novo);
    // btn1: outrasInf := memo; cancelouInformacoes := false.
    void confirma();
};

// How the operator left the window.
enum class SaidaOutrasInformacoes {
    Confirmou,  // btn1
    Fechou,     // btn2
    Esc,        // Esc: closed, cancelouInformacoes unchanged
};

// Shows the window modally through the operator port: closes the wait
// window, activates it, lets the operator work, applies the outcome. btn2
// during an action other than "10", "11" or "14" sets cancelouInformacoes
// and ends the program at once (throws app::FimDoPrograma).
SaidaOutrasInformacoes executaOutrasInformacoes(app::Contexto& ctx);

}  // namespace rivazaza::forms
