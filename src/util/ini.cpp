#include "util/ini.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "util/arquivos.h"
#include "util/cp1252.h"
#include "util/texto.h"

namespace fs = std::filesystem;

namespace rivazaza::util {

namespace {
// A value as the platform reads it: trimmed, one pair of matching quotes
// around it removed.
std::string valorDe(const std::string& linha) {
    auto igual = linha.find('=');
    std::string v = trim(std::string_view(linha).substr(igual + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

// A line quoted in a message: at most its first 80 characters, control
// characters as '?', and its size when cut, so that a file of junk does not
// fill the operator's screen.
std::string citacao(const std::string& t) {
    constexpr std::size_t kMaximo = 80;
    std::size_t fim = std::min(t.size(), kMaximo * 4);
    while (fim < t.size() && fim > 0 && (static_cast<unsigned char>(t[fim]) & 0xC0) == 0x80) --fim;
    std::string c = primeiros(std::string_view(t).substr(0, fim), kMaximo);
    for (auto& ch : c)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    if (c.size() < t.size()) c += "\" (linha de " + std::to_string(t.size()) + " bytes, cortada)";
    else c += '"';
    return c;
}
}  // namespace

ArquivoIni::ArquivoIni(fs::path arquivo) : arquivo_(std::move(arquivo)) {
    std::error_code ec;
    if (!fs::exists(arquivo_, ec)) return;
    std::string bruto = leArquivo(arquivo_);
    // Windows-1252 as the family writes it; a file saved as UTF-8 (with or
    // without its byte-order mark) is read as such and written back in
    // Windows-1252.
    std::string texto;
    if (bruto.rfind("\xEF\xBB\xBF", 0) == 0)
        texto = bruto.substr(3);
    else if (utf8Valido(bruto))
        texto = bruto;
    else
        texto = cp1252ParaUtf8(bruto);

    std::string secao;
    int numero = 0;
    for (const auto& l : linhas(texto)) {
        ++numero;
        Linha linha;
        linha.texto = l;
        std::string t = trim(l);
        if (t.empty() || t[0] == ';' || t[0] == '#') {
            linha.secao = secao;
        } else if (t[0] == '[') {
            auto fecha = t.find(']');
            if (fecha == std::string::npos)
                throw std::runtime_error("Arquivo " + arquivo_.string() + ", linha " + std::to_string(numero) +
                                         ": seção sem \"]\": \"" + citacao(t) + ". Corrija ou remova a linha.");
            secao = maiusculas(trim(std::string_view(t).substr(1, fecha - 1)));
            linha.secao = secao;
            linha.cabecalho = true;
        } else {
            auto igual = t.find('=');
            if (igual == std::string::npos || trim(std::string_view(t).substr(0, igual)).empty())
                throw std::runtime_error("Arquivo " + arquivo_.string() + ", linha " + std::to_string(numero) +
                                         ": esperado chave=valor, encontrado \"" + citacao(t) +
                                         ". Corrija ou remova a linha.");
            linha.secao = secao;
            linha.chave = maiusculas(trim(std::string_view(t).substr(0, igual)));
        }
        linhas_.push_back(std::move(linha));
    }
}

std::optional<std::size_t> ArquivoIni::achaChave(std::string_view secao, std::string_view chave) const {
    std::string s = maiusculas(trim(secao)), k = maiusculas(trim(chave));
    for (std::size_t i = 0; i < linhas_.size(); ++i)
        if (!linhas_[i].cabecalho && linhas_[i].secao == s && linhas_[i].chave == k) return i;
    return std::nullopt;
}

std::optional<std::string> ArquivoIni::procura(std::string_view secao, std::string_view chave) const {
    auto i = achaChave(secao, chave);
    if (!i) return std::nullopt;
    return valorDe(linhas_[*i].texto);
}

std::string ArquivoIni::le(std::string_view secao, std::string_view chave, std::string_view padrao) const {
    auto v = procura(secao, chave);
    return v ? *v : std::string(padrao);
}

bool ArquivoIni::existeSecao(std::string_view secao) const {
    std::string s = maiusculas(trim(secao));
    for (const auto& l : linhas_)
        if (l.cabecalho && l.secao == s) return true;
    return false;
}

void ArquivoIni::escreve(std::string_view secao, std::string_view chave, std::string_view valor) {
    if (auto i = achaChave(secao, chave)) {
        auto& l = linhas_[*i];
        std::string nome = trim(std::string_view(l.texto).substr(0, l.texto.find('=')));
        std::string novo = nome + "=" + std::string(valor);
        if (novo != l.texto) {
            l.texto = novo;
            alterado_ = true;
        }
        return;
    }
    std::string s = maiusculas(trim(secao));
    Linha nova;
    nova.texto = std::string(chave) + "=" + std::string(valor);
    nova.secao = s;
    nova.chave = maiusculas(trim(chave));
    alterado_ = true;
    // After the last key or comment of the section (blank lines at its end
    // stay after the new key).
    std::optional<std::size_t> cabecalho, ultima;
    for (std::size_t i = 0; i < linhas_.size(); ++i) {
        if (linhas_[i].secao != s) continue;
        if (linhas_[i].cabecalho) {
            if (!cabecalho) cabecalho = i;
            ultima = i;
        } else if (!trim(linhas_[i].texto).empty()) {
            ultima = i;
        }
    }
    if (!cabecalho) {
        Linha cab;
        cab.texto = "[" + std::string(trim(secao)) + "]";
        cab.secao = s;
        cab.cabecalho = true;
        linhas_.push_back(std::move(cab));
        linhas_.push_back(std::move(nova));
        return;
    }
    linhas_.insert(linhas_.begin() + static_cast<std::ptrdiff_t>(*ultima + 1), std::move(nova));
}

std::string ArquivoIni::texto() const {
    std::string r;
    for (const auto& l : linhas_) r += l.texto + "\r\n";
    return r;
}

void ArquivoIni::grava() {
    gravaArquivoAtomico(arquivo_, utf8ParaCp1252(texto()));
    alterado_ = false;
}

}  // namespace rivazaza::util
