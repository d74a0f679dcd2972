#pragma once
// The notices window "Avisos" as a model: the memo text, the four pages and
// their tabs, the caption, the certificate date box and the print button.
// The core changes it; a front-end draws it (Operador::atualizaAvisos).
//
// Memo text: lines end with "\r\n" as a memo's text does; replacing the text
// stores it as given (a bare "\r" inside stays, it reads as a line break).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rivazaza::app {

// Pages of the page control `CXPCTAvisos`, in index order.
enum Pagina : int {
    PaginaMensagem = 0,     // ts4 "Mensagem": the memo cxmmConsulta
    PaginaXmlEnviado = 1,   // ts1 "Arquivo XML enviado": wb_xmlEnviados
    PaginaNFSe = 2,         // ts6 "Nota Serviço Eletrônica": wb_NFSe
    PaginaPortal = 3,       // ts5 "Portal": wb_webMain
};

// Colour of the certificate date text.
struct Cor {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Cor&, const Cor&) = default;
};
inline constexpr Cor corPreta{0, 0, 0};
inline constexpr Cor corVermelha{255, 0, 0};
inline constexpr Cor corLaranja{0xE8, 0x74, 0x00};

// Error and warning banners: spaces, then "E R R O" / "A V I S O".
std::string bannerErro(int espacos = 37);
std::string bannerAviso(int espacos = 37);

struct Avisos {
    static constexpr const char* captionPadrao = "Avisos";
    static constexpr const char* rotulosPaginas[4] = {"Mensagem", "Arquivo XML enviado",
                                                       "Nota Serviço Eletrônica", "Portal"};

    std::string caption = captionPadrao;
    std::string texto;                 // memo cxmmConsulta
    int paginaAtiva = PaginaMensagem;
    std::array<bool, 4> abaVisivel{true, true, true, true};
    // What the browser pages show (a file path or an address); empty: blank.
    std::array<std::string, 4> documento{};
    std::string dataCertificado;       // edtDataCertificado, "dd/mm/yyyy"
    Cor corDataCertificado = corPreta;
    bool imprimirHabilitado = true;    // btnImprimir
    bool visivel = false;              // hidden until something must be shown
    bool emPrimeiroPlano = false;      // the application was brought to the front
    bool topmostRestaurado = false;    // topmost windows restored

    // Every error and warning message the memo has shown in the run, in the
    // order shown, each once (the lines after a banner up to the next one,
    // joined by " "). Kept by the editing calls below; the result file of a
    // run reports them even when a later notice replaced the memo.
    std::vector<std::string> errosMostrados;
    std::vector<std::string> avisosMostrados;

    // Memo editing.
    void substitui(std::string_view novoTexto);
    void adicionaLinha(std::string_view linha);
    void adicionaLinhas(const std::vector<std::string>& ls);
    void limpa() { texto.clear(); }
    // Appends text as is (the action-level handler adds "\r\r\r" + error).
    void acrescenta(std::string_view s);

    // Notices. Replace form: banner + "\r" + message. Add form: the banner
    // as one line, a line holding one space, then each line of the message.
    void substituiErro(std::string_view mensagem, int espacos = 38);
    void substituiAviso(std::string_view mensagem, int espacos = 37);
    void adicionaErro(const std::vector<std::string>& mensagem, int espacos = 37);
    void adicionaAviso(const std::vector<std::string>& mensagem, int espacos = 37);

    // True when the memo holds an error or a warning banner.
    bool temErroOuAviso() const;

    // Tabs and pages.
    void mostraAba(int pagina) { abaVisivel.at(static_cast<std::size_t>(pagina)) = true; }
    void escondeAba(int pagina) { abaVisivel.at(static_cast<std::size_t>(pagina)) = false; }
    void ativa(int pagina) { paginaAtiva = pagina; }
    // Page 0 active, its tab shown, the tabs of pages 1, 3 and 2 hidden.
    void somenteMensagem();

    // The memo as plain lines for a terminal or a print: "\r\n", "\r" and
    // "\n" all become "\n".
    std::string textoParaTerminal() const;

private:
    void poeLinha(std::string_view linha);
};

}  // namespace rivazaza::app
