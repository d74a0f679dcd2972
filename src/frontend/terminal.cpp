#include "frontend/terminal.h"

#include <cstdlib>
#include <istream>
#include <ostream>

#include <chrono>
#include <filesystem>

#include "util/sistema.h"
#include "app/inicio.h"
#include "forms/configuracao.h"
#include "forms/consulta_lote.h"
#include "util/texto.h"

namespace rivazaza::frontend {

namespace {
std::string crParaLinha(std::string_view s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            r.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            r.push_back(s[i]);
        }
    }
    return r;
}

bool respostaSim(const std::string& linha) {
    std::string t = util::maiusculas(util::trim(linha));
    return t == "S" || t == "SIM" || t == "Y" || t == "YES";
}
}  // namespace

OperadorTerminal::OperadorTerminal(std::istream& entrada, std::ostream& saida, std::ostream& erros)
    : in_(entrada), out_(saida), err_(erros) {}

bool OperadorTerminal::leLinha(std::string& linha) {
    if (!std::getline(in_, linha)) return false;
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    return true;
}

app::Resposta OperadorTerminal::caixa(std::string_view titulo, std::string_view texto, app::Icone,
                                      app::Botoes botoes) {
    if (botoes == app::Botoes::Ok) {
        out_ << titulo << "\n" << crParaLinha(texto) << "\n" << std::flush;
        return app::Resposta::Ok;
    }
    const char* opcoes = botoes == app::Botoes::OkCancelar     ? " [O=Ok/C=Cancelar] "
                         : botoes == app::Botoes::SimNao        ? " [S/N] "
                                                                : " [S/N/C] ";
    err_ << titulo << "\n" << crParaLinha(texto) << opcoes << std::flush;
    std::string linha;
    if (!leLinha(linha)) {
        err_ << "\n";
        return botoes == app::Botoes::OkCancelar ? app::Resposta::Cancelar : app::Resposta::Nao;
    }
    std::string t = util::maiusculas(util::trim(linha));
    switch (botoes) {
        case app::Botoes::OkCancelar:
            return (t == "O" || t == "OK" || respostaSim(t)) ? app::Resposta::Ok : app::Resposta::Cancelar;
        case app::Botoes::SimNaoCancelar:
            if (t == "C" || t == "CANCELAR") return app::Resposta::Cancelar;
            [[fallthrough]];
        default:
            return respostaSim(t) ? app::Resposta::Sim : app::Resposta::Nao;
    }
}

std::optional<std::string> OperadorTerminal::entrada(std::string_view titulo, std::string_view prompt,
                                                     std::string_view inicial) {
    err_ << titulo << "\n" << crParaLinha(prompt);
    if (!inicial.empty()) err_ << " [" << inicial << "]";
    err_ << ": " << std::flush;
    std::string linha;
    if (!leLinha(linha)) {
        err_ << "\n";
        return std::nullopt;
    }
    return linha;
}

void OperadorTerminal::mostraAguarde(const forms::JanelaAguarde& janela) {
    if (janela.texto == ultimoAguarde_) return;
    ultimoAguarde_ = janela.texto;
    err_ << crParaLinha(janela.texto) << "\n" << std::flush;
}

void OperadorTerminal::fechaAguarde() { ultimoAguarde_.clear(); }

void OperadorTerminal::atualizaAvisos(const app::Avisos&) {}

void OperadorTerminal::apresentaAvisos(const app::Avisos& avisos) {
    if (avisoImpresso_ && avisos.texto == ultimoAvisoImpresso_) return;
    avisoImpresso_ = true;
    ultimoAvisoImpresso_ = avisos.texto;
    std::string t = avisos.textoParaTerminal();
    out_ << t;
    if (!t.empty() && t.back() != '\n') out_ << "\n";
    out_ << std::flush;
}

void OperadorTerminal::aguardaOperador(const app::Avisos& avisos) { apresentaAvisos(avisos); }

forms::SaidaOutrasInformacoes OperadorTerminal::outrasInformacoes(forms::OutrasInformacoes& janela) {
    std::ostream& o = resumoNaSaida_ && !janela.btn1Visivel ? out_ : err_;
    o << janela.caption << "\n";
    if (!janela.memo.empty()) o << crParaLinha(janela.memo) << "\n";
    if (!janela.btn1Visivel) {
        o << std::flush;
        return forms::SaidaOutrasInformacoes::Esc;
    }
    std::string linha;
    if (janela.memoSomenteLeitura) {
        err_ << "Confirma? [S/N] " << std::flush;
        if (!leLinha(linha) || !respostaSim(linha)) return forms::SaidaOutrasInformacoes::Fechou;
        return forms::SaidaOutrasInformacoes::Confirmou;
    }
    err_ << forms::OutrasInformacoes::dica << " (" << janela.lblRestantes << "): " << std::flush;
    if (!leLinha(linha)) {
        err_ << "\n";
        return forms::SaidaOutrasInformacoes::Fechou;
    }
    if (janela.alteraMemo(linha)) err_ << forms::OutrasInformacoes::msgExcedido << "\n" << std::flush;
    return forms::SaidaOutrasInformacoes::Confirmou;
}

void OperadorTerminal::abreArquivo(std::string_view arquivo, std::string_view) {
    out_ << arquivo << "\n" << std::flush;
}

output::ResultadoPortal OperadorTerminal::exibePortal(const output::PedidoPortal& pedido) {
    output::ResultadoPortal r;
    if (!pedido.obterPdf) {
        if (!pedido.enderecos.empty()) out_ << pedido.enderecos.back() << "\n" << std::flush;
        r.ok = true;
        return r;
    }
    const std::filesystem::path programa = util::programaVizinho("rivazaza-portal");
    if (programa.empty()) {
        r.mensagem = "O programa rivazaza-portal (navegador sem tela, que obtém o PDF da NFSe no portal) não está "
                     "instalado junto do rivazaza. Instale-o ou abra o portal: " +
                     (pedido.enderecos.empty() ? std::string() : pedido.enderecos.back());
        return r;
    }
    util::SaidaPrograma s;
    try {
        s = util::executaPrograma(programa, output::argumentosPedido(pedido), {"QT_QPA_PLATFORM=offscreen"},
                                  std::chrono::minutes(3));
    } catch (const std::exception& e) {
        r.mensagem = e.what();
        return r;
    }
    auto linha = [](std::string t) {
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        auto p = t.rfind('\n');
        return p == std::string::npos ? t : t.substr(p + 1);
    };
    if (s.esgotado) {
        r.mensagem = "O navegador sem tela não terminou a tempo; o PDF da NFSe " + pedido.nota + " não foi obtido.";
    } else if (s.status != 0) {
        std::string motivo = linha(s.erros);
        r.mensagem = "O PDF da NFSe " + pedido.nota + " não foi obtido no portal" +
                     (motivo.empty() ? std::string(".") : ": " + motivo);
    } else {
        r.ok = true;
        r.paginaNFSeCarregada = true;
        r.pdf = linha(s.saida);
    }
    return r;
}

void OperadorTerminal::pdfArquivado(std::string_view caminho) { out_ << caminho << "\n" << std::flush; }
bool OperadorTerminal::formConfiguracao(forms::TFrmConfiguracao& form) {
    out_ << form.listagem() << std::flush;
    std::vector<std::string> chaves;
    std::string linha, erros;
    int numero = 0;
    while (leLinha(linha)) {
        ++numero;
        const std::string t = util::trim(linha);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        const auto igual = t.find('=');
        std::string erro;
        if (igual == std::string::npos)
            erro = "esperado CHAVE=VALOR";
        else if (form.defineChave(t.substr(0, igual), t.substr(igual + 1), erro))
            chaves.push_back(util::trim(t.substr(0, igual)));
        if (!erro.empty()) erros += "Linha " + std::to_string(numero) + ": " + erro + "\r";
    }
    if (!erros.empty()) {
        mensagem(app::tituloInforma, erros + "Nada foi alterado.", app::Icone::Erro);
        return false;
    }
    if (chaves.empty()) return true;
    return form.gravaChaves(chaves, *this);
}

void OperadorTerminal::formConsultaLote(forms::TFrmConsultaNFSeLote& form) {
    resumoNaSaida_ = true;
    if (form.pagina() == forms::TFrmConsultaNFSeLote::Pagina::Lote) {
        form.consultaLotesPendentes();
    } else {
        std::string ini, fim;
        if (leLinha(ini) && leLinha(fim))
            form.consultaPeriodo(ini, fim);
        else
            mensagem(forms::TFrmConsultaNFSeLote::tituloCaixa,
                     "Informe a data inicial e a data final, uma por linha (dd/mm/aaaa).", app::Icone::Erro);
    }
    resumoNaSaida_ = false;
    form.fecha();
}

std::string escolheInterface() {
    const char* escolha = std::getenv("RIVAZAZA_INTERFACE");
    const std::string_view e = escolha ? escolha : "";
    if (e == "terminal") return "terminal";
    if (e == "qt") return "qt";
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool temTela = (display && *display) || (wayland && *wayland);
    return temTela ? "qt" : "terminal";
}

}  // namespace rivazaza::frontend
