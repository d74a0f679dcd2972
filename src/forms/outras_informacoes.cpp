#include "forms/outras_informacoes.h"

#include "app/abort.h"
#include "app/contexto.h"
#include "util/texto.h"

namespace rivazaza::forms {

namespace {
std::string restam(int n) { return "Restam " + std::to_string(n) + " caracteres"; }
}  // namespace

void OutrasInformacoes::ativa() { lblRestantes = restam(limite); }

bool OutrasInformacoes::alteraMemo(std::string_view novo) {
    std::string t = util::caixaAlta(novo);
    if (util::comprimento(t) > static_cast<std::size_t>(limite)) t = util::primeiros(t, limite);
    memo = std::move(t);
    int resto = limite - static_cast<int>(util::comprimento(memo));
    lblRestantes = restam(resto);
    return resto < 1;
}

void OutrasInformacoes::confirma() {
    outrasInf = memo;
    cancelouInformacoes = false;
}

SaidaOutrasInformacoes executaOutrasInformacoes(app::Contexto& ctx) {
    auto& janela = ctx.outrasInformacoes;
    aguarde(ctx, "");
    janela.ativa();
    auto saida = ctx.operador.outrasInformacoes(janela);
    switch (saida) {
        case SaidaOutrasInformacoes::Confirmou:
            janela.confirma();
            break;
        case SaidaOutrasInformacoes::Esc:
            break;
        case SaidaOutrasInformacoes::Fechou: {
            std::string a = ctx.acaoTrim();
            if (a != "11" && a != "14" && a != "10") {
                janela.cancelouInformacoes = true;
                ctx.encerraPrograma();
                throw app::FimDoPrograma{};
            }
            break;
        }
    }
    return saida;
}

}  // namespace rivazaza::forms
