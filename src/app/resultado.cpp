#include "app/resultado.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/contexto.h"
#include "app/diretorios.h"
#include "data/tdm.h"
#include "util/arquivos.h"
#include "util/caminhos.h"
#include "util/texto.h"

namespace rivazaza::app {

namespace {

std::string texto(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': r += "\\\""; break;
            case '\\': r += "\\\\"; break;
            case '\n': r += "\\n"; break;
            case '\r': r += "\\r"; break;
            case '\t': r += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    r += buf;
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    return r + "\"";
}

std::string lista(const std::vector<std::string>& v) {
    std::string r = "[";
    for (std::size_t i = 0; i < v.size(); ++i) r += (i ? ", " : "") + texto(v[i]);
    return r + "]";
}

bool numeroInteiro(const std::string& t, long long& n) {
    const std::string s = util::trim(t);
    if (s.empty() || s.size() > 15) return false;
    n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    return true;
}

// The SINFES rows of the invoices, as the table holds them now.
void leNotas(const Contexto& ctx, const std::vector<std::string>& regs, std::vector<ResultadoNota>& notas) {
    if (regs.empty()) return;
    dados::TDM dm;
    try {
        const std::string compartilhado =
            ctx.auxDir.empty() ? std::string() : util::resolveCaminho(ctx.drive + ctx.auxDir).string();
        dm.abreDadosEmpresa(diretorioBase(ctx).string(), compartilhado);
        auto& s = dm.IBDSinfes();
        auto campo = [&](const char* nome) {
            return s.temCampo(nome) ? util::trim(s.fieldByName(nome).asString()) : std::string();
        };
        for (const auto& reg : regs) {
            long long n = 0;
            if (!numeroInteiro(reg, n)) continue;
            s.first();
            if (!s.locate("NO_REG", {dados::Valor(static_cast<std::int64_t>(n))})) continue;
            ResultadoNota x;
            x.noReg = n;
            x.rps = campo("NO_RPS");
            x.serie = campo("SERIE_RPS");
            x.mensagem = campo("MENSAGEM");
            x.protocolo = campo("PROTOCOLO");
            x.lote = campo("LOTE");
            x.nfse = campo("NO_NFES");
            x.codigoVerificacao = campo("CHAVE_NFES");
            notas.push_back(std::move(x));
        }
    } catch (const std::exception&) {
        // A company whose tables cannot be read has no invoices to report.
    }
}

}  // namespace

std::string resultadoJson(const Resultado& r) {
    std::string j = "{\n";
    j += "  \"acao\": " + texto(r.acao) + ",\n";
    j += "  \"registro\": " + texto(r.registro) + ",\n";
    j += "  \"status\": " + std::to_string(r.status) + ",\n";
    j += "  \"notas\": [";
    for (std::size_t i = 0; i < r.notas.size(); ++i) {
        const auto& n = r.notas[i];
        j += std::string(i ? "," : "") + "\n    {\"no_reg\": " + std::to_string(n.noReg) + ", \"rps\": " + texto(n.rps) +
             ", \"serie\": " + texto(n.serie) + ", \"mensagem\": " + texto(n.mensagem) +
             ", \"protocolo\": " + texto(n.protocolo) + ", \"lote\": " + texto(n.lote) + ", \"nfse\": " + texto(n.nfse) +
             ", \"codigo_verificacao\": " + texto(n.codigoVerificacao) + "}";
    }
    j += r.notas.empty() ? "],\n" : "\n  ],\n";
    j += "  \"erros\": " + lista(r.erros) + ",\n";
    j += "  \"avisos\": " + lista(r.avisos) + "\n";
    return j + "}\n";
}

Resultado resultadoDaExecucao(const Contexto& ctx, int status) {
    Resultado r;
    r.acao = ctx.acaoPedida;
    r.registro = util::trim(ctx.numRegistro);
    r.status = status;
    r.erros = ctx.avisos.errosMostrados;
    r.avisos = ctx.avisos.avisosMostrados;
    std::vector<std::string> regs;
    if (ctx.dm) regs = ctx.dm->notasGravadas();
    // The invoice of the command line (action 5 takes a count there).
    long long n = 0;
    if (r.acao != "5" && numeroInteiro(r.registro, n) && util::trim(ctx.diretorio) != "?") {
        const std::string reg = std::to_string(n);
        bool ja = false;
        for (const auto& x : regs) ja = ja || util::trim(x) == reg;
        if (!ja) regs.insert(regs.begin(), reg);
    }
    if (!util::trim(ctx.diretorio).empty() && util::trim(ctx.diretorio) != "?") leNotas(ctx, regs, r.notas);
    return r;
}

std::string arquivoResultado() {
    const char* arquivo = std::getenv("RIVAZAZA_RESULTADO");
    return arquivo ? arquivo : "";
}

void gravaResultado(const std::string& arquivo, const Resultado& r) {
    if (arquivo.empty()) return;
    try {
        util::gravaArquivoAtomico(arquivo, resultadoJson(r));
    } catch (const std::exception& e) {
        std::cerr << "RIVAZAZA_RESULTADO: " << e.what() << "\n";
    }
}

}  // namespace rivazaza::app
