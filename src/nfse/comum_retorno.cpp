#include "nfse/comum_retorno.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

#include "app/contexto.h"
#include "app/diretorios.h"
#include "util/arquivos.h"
#include "util/cp1252.h"

namespace rivazaza::nfse::local {

std::string campoRps(const app::Contexto& ctx, const std::string& coluna) {
    const auto& q = ctx.ibqNFS_e;
    if (q.vazio() || !q.temColuna(coluna)) return "";
    return q.fieldByName(coluna).asString();
}

bool versao1(const app::Contexto& ctx) { return ctx.config.versaoWS == "1.0" || ctx.config.versaoWS == "1"; }

bool inteiro(const std::string& texto, long long& n) {
    const std::string t = trim(texto);
    std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    if (i >= t.size() || t.size() - i > 18) return false;
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return false;
    n = std::stoll(t);
    return true;
}

dados::Valor valorNumero(const std::string& texto) {
    long long n = 0;
    if (inteiro(texto, n)) return dados::Valor(static_cast<std::int64_t>(n));
    return dados::Valor(texto);
}

void apagaArquivo(const std::filesystem::path& arquivo) {
    std::error_code ec;
    std::filesystem::remove(arquivo, ec);
}

void gravaResposta(const std::string& texto, const std::filesystem::path& arquivo) {
    // The reply writer marks its files read-only and will not replace one;
    // every query of the same batch writes the same names again: the newest
    // reply takes the name, the one before keeps a numbered name.
    if (!trim(texto).empty()) util::preservaAnterior(arquivo);
    app::gravaArquivoUTF8(texto, arquivo);
}

std::string idaEVoltaAnsi(const std::string& texto) {
    return util::cp1252ParaUtf8(util::utf8ParaCp1252(texto));
}

std::string tempoDecorrido(const app::Contexto& ctx) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(ctx.relogio.agora() - ctx.horaInicio).count();
    if (s < 0) s = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600) % 24,
                  static_cast<long long>(s / 60) % 60, static_cast<long long>(s % 60));
    return buf;
}

bool temCodigoErro(const std::string& erros, const std::string& codigo) {
    // The DSF services write the same codes as three digits ("E4" as "004").
    std::vector<std::string> alvos{codigo + " |"};
    if (codigo.size() >= 2 && codigo.size() <= 4 && codigo[0] == 'E')
        alvos.push_back(std::string(4 - codigo.size(), '0') + codigo.substr(1) + " |");
    for (const auto& alvo : alvos)
        for (std::size_t p = erros.find(alvo); p != std::string::npos; p = erros.find(alvo, p + 1))
            if (p == 0 || erros[p - 1] == '|') return true;
    return false;
}

void notificaErro(app::Contexto& ctx, const std::string& mensagem) {
    ctx.mostraJanela();
    ctx.avisos.substituiErro(trocaBarras(mensagem), 38);
    ctx.falhou();
    ctx.refresh();
}

void notificaAviso(app::Contexto& ctx, const std::string& mensagem) {
    ctx.mostraJanela();
    ctx.avisos.substituiAviso(trocaBarras(mensagem), 38);
    ctx.falhou();
    ctx.refresh();
}

}  // namespace rivazaza::nfse::local
