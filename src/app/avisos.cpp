#include "app/avisos.h"

namespace rivazaza::app {

std::string bannerErro(int espacos) { return std::string(static_cast<std::size_t>(espacos), ' ') + "E R R O"; }
std::string bannerAviso(int espacos) { return std::string(static_cast<std::size_t>(espacos), ' ') + "A V I S O"; }

void Avisos::adicionaLinha(std::string_view linha) {
    if (!texto.empty() && !(texto.size() >= 2 && texto.compare(texto.size() - 2, 2, "\r\n") == 0))
        texto += "\r\n";
    texto += linha;
    texto += "\r\n";
}

void Avisos::adicionaLinhas(const std::vector<std::string>& ls) {
    for (const auto& l : ls) adicionaLinha(l);
}

void Avisos::substituiErro(std::string_view mensagem, int espacos) {
    texto = bannerErro(espacos) + "\r" + std::string(mensagem);
}

void Avisos::substituiAviso(std::string_view mensagem, int espacos) {
    texto = bannerAviso(espacos) + "\r" + std::string(mensagem);
}

void Avisos::adicionaErro(const std::vector<std::string>& mensagem, int espacos) {
    adicionaLinha(bannerErro(espacos));
    adicionaLinha(" ");
    adicionaLinhas(mensagem);
}

void Avisos::adicionaAviso(const std::vector<std::string>& mensagem, int espacos) {
    adicionaLinha(bannerAviso(espacos));
    adicionaLinha(" ");
    adicionaLinhas(mensagem);
}

bool Avisos::temErroOuAviso() const {
    return texto.find("E R R O") != std::string::npos || texto.find("A V I S O") != std::string::npos;
}

void Avisos::somenteMensagem() {
    ativa(PaginaMensagem);
    mostraAba(PaginaMensagem);
    escondeAba(PaginaXmlEnviado);
    escondeAba(PaginaPortal);
    escondeAba(PaginaNFSe);
}

std::string Avisos::textoParaTerminal() const {
    std::string r;
    r.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        char c = texto[i];
        if (c == '\r') {
            r.push_back('\n');
            if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
        } else {
            r.push_back(c);
        }
    }
    return r;
}

}  // namespace rivazaza::app
