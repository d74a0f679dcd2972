#include "app/avisos.h"

namespace rivazaza::app {

std::string bannerErro(int espacos) { return std::string(static_cast<std::size_t>(espacos), ' ') + "E R R O"; }
std::string bannerAviso(int espacos) { return std::string(static_cast<std::size_t>(espacos), ' ') + "A V I S O"; }

namespace {

// The memo's lines ("\r\n", "\r" and "\n" all end a line).
std::vector<std::string> linhas(std::string_view t) {
    std::vector<std::string> r(1);
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\r' || t[i] == '\n') {
            if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
            r.emplace_back();
        } else {
            r.back() += t[i];
        }
    }
    return r;
}

std::string apara(std::string_view s) {
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string_view::npos) return {};
    return std::string(s.substr(a, s.find_last_not_of(" \t") - a + 1));
}

// A message grown by later additions replaces the shorter one it began as.
void guardaUmaVez(std::vector<std::string>& lista, const std::string& m) {
    if (m.empty()) return;
    for (const auto& x : lista)
        if (x == m) return;
    if (!lista.empty() && m.rfind(lista.back(), 0) == 0) {
        lista.back() = m;
        return;
    }
    lista.push_back(m);
}

// Notes the messages under each banner of the memo.
void registraBanners(const std::string& texto, std::vector<std::string>& erros, std::vector<std::string>& avisos) {
    if (texto.find("E R R O") == std::string::npos && texto.find("A V I S O") == std::string::npos) return;
    std::vector<std::string>* destino = nullptr;
    std::string mensagem;
    auto fecha = [&] {
        if (destino) guardaUmaVez(*destino, mensagem);
        destino = nullptr;
        mensagem.clear();
    };
    for (const auto& l : linhas(texto)) {
        const std::string t = apara(l);
        if (t.rfind("E R R O", 0) == 0 || t.rfind("A V I S O", 0) == 0) {
            fecha();
            destino = t[0] == 'E' ? &erros : &avisos;
            continue;
        }
        if (!destino || t.empty()) continue;
        if (!mensagem.empty()) mensagem += ' ';
        mensagem += t;
    }
    fecha();
}

}  // namespace

void Avisos::substitui(std::string_view novoTexto) {
    texto = novoTexto;
    registraBanners(texto, errosMostrados, avisosMostrados);
}

void Avisos::acrescenta(std::string_view s) {
    texto += s;
    registraBanners(texto, errosMostrados, avisosMostrados);
}

void Avisos::poeLinha(std::string_view linha) {
    if (!texto.empty() && !(texto.size() >= 2 && texto.compare(texto.size() - 2, 2, "\r\n") == 0))
        texto += "\r\n";
    texto += linha;
    texto += "\r\n";
}

void Avisos::adicionaLinha(std::string_view linha) {
    poeLinha(linha);
    registraBanners(texto, errosMostrados, avisosMostrados);
}

void Avisos::adicionaLinhas(const std::vector<std::string>& ls) {
    for (const auto& l : ls) poeLinha(l);
    registraBanners(texto, errosMostrados, avisosMostrados);
}

void Avisos::substituiErro(std::string_view mensagem, int espacos) {
    substitui(bannerErro(espacos) + "\r" + std::string(mensagem));
}

void Avisos::substituiAviso(std::string_view mensagem, int espacos) {
    substitui(bannerAviso(espacos) + "\r" + std::string(mensagem));
}

void Avisos::adicionaErro(const std::vector<std::string>& mensagem, int espacos) {
    poeLinha(bannerErro(espacos));
    poeLinha(" ");
    adicionaLinhas(mensagem);
}

void Avisos::adicionaAviso(const std::vector<std::string>& mensagem, int espacos) {
    poeLinha(bannerAviso(espacos));
    poeLinha(" ");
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
