#include "output/impressao.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/abort.h"
#include "app/contexto.h"
#include "app/diretorios.h"
#include "app/operador.h"
#include "data/tdm.h"
#include "forms/pesquisa.h"
#include "output/form_demonstrativo.h"
#include "util/caminhos.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace rivazaza::output {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string msgRegistroInvalido = "Parâmetro <Registro> inválido. Consulte o suporte  ";

std::string compartilhado(const app::Contexto& ctx) {
    if (ctx.dm && !ctx.dm->dirCompartilhado().empty()) return ctx.dm->dirCompartilhado();
    return ctx.auxDir.empty() ? std::string() : util::resolveCaminho(ctx.drive + ctx.auxDir).string();
}

// The PDF of a document: RPSxml/PDF/<nome>.PDF, the folder created.
std::string caminhoPdf(const app::Contexto& ctx, const std::string& nome) {
    auto p = app::arquivoRps(ctx, app::PastaRps::PDF, nome, ".PDF");
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    return p.string();
}

// The outcome of a print as the operator sees it (notices), and the file
// on standard output for whoever started this program.
void relata(app::Contexto& ctx, const ResultadoImpressao& r) {
    if (!r.mensagem.empty()) {
        ctx.mostraJanela();
        ctx.avisos.adicionaAviso(util::linhas(util::trocaCaracter(r.mensagem, "\r", "\n")), 37);
        ctx.refresh();
    }
    // The print decides the outcome only when printing is what the run was
    // asked for; after a send, a print that failed leaves its notice and the
    // send's outcome stands.
    const std::string pedida = util::trim(ctx.acaoPedida);
    const bool soImpressao = pedida == "6" || pedida == "10" || pedida == "12" || pedida == "18";
    if (r.gerado) ctx.concluiu();
    else if (soImpressao) ctx.falhou();
}

}  // namespace

std::vector<std::string> argumentosRenderizador(const PedidoImpressao& p) {
    std::vector<std::string> a;
    switch (p.documento) {
        case PedidoImpressao::Documento::Rps: a.push_back("rps"); break;
        case PedidoImpressao::Documento::Demonstrativo: a.push_back("demonstrativo"); break;
        case PedidoImpressao::Documento::Avisos: a.push_back("avisos"); break;
        case PedidoImpressao::Documento::Danfse: a.push_back("danfse"); break;
    }
    auto par = [&a](const char* nome, const std::string& valor) {
        if (valor.empty()) return;
        a.push_back(nome);
        a.push_back(valor);
    };
    auto chave = [&a](const char* nome, bool v) {
        if (v) a.push_back(nome);
    };
    par("--dados", p.dados);
    par("--compartilhado", p.compartilhado);
    par("--modelo", p.modelo);
    par("--acao", p.acao);
    par("--registro", p.registro);
    chave("--udigital", p.rpsUdigital);
    par("--nfse", p.vnfse);
    par("--rps", p.vrps);
    par("--de", p.detIni);
    par("--ate", p.detFim);
    par("--data-ini", p.dataIni);
    par("--data-fim", p.dataFim);
    chave("--nao-canceladas", p.naoCanceladas);
    chave("--detalhamento", p.detalhamento);
    par("--preimpresso", p.preImpresso);
    par("--logos", p.logos);
    par("--texto", p.texto);
    par("--xml", p.xml);
    chave("--cancelada", p.cancelada);
    chave("--imprimir", p.imprimir);
    par("--pdf", p.pdf);
    par("--matricial", p.matricial);
    return a;
}

std::string caminhoRenderizador() {
    if (const char* e = std::getenv("RIVAZAZA_RELATORIO"); e && *e) return e;
    const fs::path pasta = util::pastaDoPrograma();
    return pasta.empty() ? "rivazaza-relatorio" : (pasta / "rivazaza-relatorio").string();
}

ResultadoImpressao executaRenderizador(const PedidoImpressao& p) {
    ResultadoImpressao r;
    const std::string prog = caminhoRenderizador();
    if (::access(prog.c_str(), X_OK) != 0) {
        r.mensagem = "Programa de impressão não encontrado (" + prog + "). Reinstale o RivaZAZa.";
        return r;
    }
    util::SaidaPrograma execucao;
    try {
        // A long statement range renders in seconds; the bound only keeps a
        // stuck printer from holding the run for ever.
        execucao = util::executaPrograma(prog, argumentosRenderizador(p), {}, std::chrono::minutes(10));
    } catch (const std::exception& e) {
        r.mensagem = std::string("Falha ao iniciar a impressão: ") + e.what();
        return r;
    }
    auto linhas = util::linhas(execucao.saida);
    std::string mensagens;
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        if (i == 0 && !linhas[0].empty() && linhas[0].rfind("ERRO", 0) != 0) {
            r.arquivo = linhas[0];
            continue;
        }
        if (linhas[i].empty()) continue;
        if (!mensagens.empty()) mensagens += "\r";
        mensagens += linhas[i];
    }
    const int codigo = execucao.status;
    std::error_code ec;
    r.gerado = !r.arquivo.empty() && fs::is_regular_file(r.arquivo, ec) && (codigo == 0 || codigo == 3);
    r.impresso = r.gerado && codigo == 0 && p.imprimir;
    r.mensagem = mensagens;
    if (!r.gerado && r.mensagem.empty())
        r.mensagem = "O documento não foi gerado (programa de impressão terminou com código " +
                     std::to_string(codigo) + ").";
    return r;
}

PedidoImpressao pedidoDemonstrativo(app::Contexto& ctx, const std::string& detIni, const std::string& detFim,
                                    const std::string& dataIni, const std::string& dataFim, bool naoCanceladas) {
    PedidoImpressao p;
    p.documento = PedidoImpressao::Documento::Demonstrativo;
    p.dados = app::diretorioBase(ctx).string();
    p.compartilhado = compartilhado(ctx);
    p.modelo = ctx.config.modeloNFSe;
    p.preImpresso = ctx.config.preImpresso;
    p.detalhamento = ctx.acaoTrim() == "18";
    p.detIni = util::trim(detIni);
    p.detFim = util::trim(detFim);
    p.dataIni = util::trim(dataIni);
    p.dataFim = util::trim(dataFim);
    p.naoCanceladas = naoCanceladas;
    p.logos = p.dados;
    p.visualizar = p.detalhamento || ctx.config.visRPS == "S";
    p.imprimir = !p.detalhamento && ctx.config.visRPS != "S";
    std::string nome = "DEMONSTRATIVO-" + (p.detIni.empty() ? util::tiraCaracter(p.dataIni, "/") : p.detIni);
    if (!p.detFim.empty() && p.detFim != p.detIni) nome += "-" + p.detFim;
    else if (p.detIni.empty() && !p.dataFim.empty()) nome += "-" + util::tiraCaracter(p.dataFim, "/");
    if (!util::componenteValido(nome)) nome = "DEMONSTRATIVO";
    p.pdf = caminhoPdf(ctx, nome);
    const std::string m = util::maiusculas(ctx.config.modeloNFSe);
    if (!p.detalhamento && m != "WEBISS" && m != "UDIGITAL") {
        p.matricial = fs::path(p.pdf).replace_extension(".TXT").string();
        p.pdf.clear();
    }
    return p;
}

void imprimeRPS(app::Contexto& ctx) {
    auto& s = ctx.servicos;
    try {
        ctx.aguarde("Gerando Recibo Provisório de Serviço (RPS).");
        ctx.refresh();
        if (s.reconectaDadosEmpresa) s.reconectaDadosEmpresa(ctx);
        if (s.carregaDadosEmpresa) s.carregaDadosEmpresa(ctx);
        if (util::trim(ctx.numRegistro).empty()) {
            ctx.mostraJanela();
            ctx.avisos.substituiErro(msgRegistroInvalido, 38);
            ctx.falhou();
            ctx.refresh();
            ctx.espera(3000ms);
            app::aborta();
        }
        s.exeSQL(ctx, true, "");
        if (ctx.dm) {
            auto& t = ctx.dm->IBDSinfes();
            t.first();
            if (t.locate("NO_REG", {dados::Valor(util::trim(ctx.numRegistro))}))
                ctx.relNumNfse = "'" + t.fieldByName("NO_NFES").asString() + "'";
            ctx.dm->fechaTabela("SINFES");
        }
        PedidoImpressao p;
        p.documento = PedidoImpressao::Documento::Rps;
        p.dados = app::diretorioBase(ctx).string();
        p.compartilhado = compartilhado(ctx);
        p.modelo = ctx.config.modeloNFSe;
        p.acao = ctx.acaoTrim();
        p.registro = util::trim(ctx.numRegistro);
        if (util::maiusculas(ctx.config.modeloNFSe) == "UDIGITAL") {
            ctx.acao = "10";
            s.exeSQL(ctx, true, "S");
            p.acao = "10";
            p.rpsUdigital = true;
            p.vnfse = ctx.relVnfse;
            p.vrps = ctx.relVrps;
        }
        std::string nome = "RPS-" + (util::trim(ctx.numeroRPS).empty() || util::trim(ctx.numeroRPS) == "0"
                                         ? p.registro
                                         : util::trim(ctx.numeroRPS));
        if (!util::componenteValido(nome)) nome = "RPS";
        p.pdf = caminhoPdf(ctx, nome);
        p.visualizar = ctx.config.visRPS == "S";
        p.imprimir = !p.visualizar;
        ctx.aguarde("");
        relata(ctx, ctx.operador.imprime(p));
        ctx.ibqNFS_e.clear();
        ctx.encerraPrograma();
    } catch (const app::AbortoSilencioso&) {
        throw;
    } catch (const std::exception& e) {
        ctx.espera(3000ms);
        ctx.aguarde("");
        ctx.refresh();
        ctx.avisos.acrescenta("\r\r\r" + std::string(e.what()));
        ctx.falhou();
        ctx.refresh();
    }
}

void imprimeDanfse(app::Contexto& ctx, const std::string& numeroNFSe, const std::string& numeroRps,
                   const std::string& lote) {
    ctx.aguarde("Gerando o documento da NFS-e " + util::trim(numeroNFSe) + ".");
    ctx.refresh();
    const ResultadoImpressao r = geraDanfse(ctx, numeroNFSe, numeroRps, lote, true);
    ctx.aguarde("");
    relata(ctx, r);
    if (r.gerado) ctx.encerraPrograma();
}

void demonstrativoLote(app::Contexto& ctx, const std::string& detIni, const std::string& detFim) {
    if (ctx.servicos.reconectaDadosEmpresa) ctx.servicos.reconectaDadosEmpresa(ctx);
    if (ctx.servicos.carregaDadosEmpresa) ctx.servicos.carregaDadosEmpresa(ctx);
    ctx.aguarde(ctx.acaoTrim() == "18" ? " Gerando Detalhamento" : " Gerando Pré-Detalhamento");
    auto p = pedidoDemonstrativo(ctx, detIni, detFim, "", "", false);
    auto r = ctx.operador.imprime(p);
    ctx.aguarde("");
    relata(ctx, r);
}

void imprimeDetalhamento(app::Contexto& ctx) {
    demonstrativoLote(ctx, ctx.numRegistro, ctx.numRegistro);
    ctx.aguarde("");
    ctx.encerraPrograma();
}

void formDemonstrativoLote(app::Contexto& ctx) {
    if (ctx.servicos.reconectaDadosEmpresa) ctx.servicos.reconectaDadosEmpresa(ctx);
    if (ctx.servicos.carregaDadosEmpresa) ctx.servicos.carregaDadosEmpresa(ctx);
    ctx.escondeJanela();
    FormDemonstrativo form(ctx.hoje());
    form.pesquisaNota = [&ctx] { return forms::pesquisaNotaServico(ctx); };
    // The form stays until the operator closes it; each "Visualizar" prints
    // the selection, an empty one is told and leaves the form as it was.
    while (ctx.operador.formDemonstrativoLote(form)) {
        ctx.aguarde(" Gerando Pré-Detalhamento");
        auto r = ctx.operador.imprime(pedidoDemonstrativo(ctx, form.edtDetIni, form.edtDetFim, form.edtdataIni,
                                                          form.edtdataFim, form.chkNaoCanceladas));
        ctx.aguarde("");
        if (!r.gerado) {
            ctx.operador.mensagem("RivaZAZa INFORMA !", r.mensagem, app::Icone::Aviso);
            continue;
        }
        relata(ctx, r);
    }
    ctx.encerraPrograma();
}

void imprimeAvisos(app::Contexto& ctx) {
    PedidoImpressao p;
    p.documento = PedidoImpressao::Documento::Avisos;
    p.texto = ctx.avisos.texto;
    p.visualizar = true;
    p.pdf = caminhoPdf(ctx, "AVISOS");
    relata(ctx, ctx.operador.imprime(p));
}

}  // namespace rivazaza::output

namespace rivazaza::app {

// The terminal's way: the renderer program writes the file; its path goes
// to standard output for whoever started this program.
output::ResultadoImpressao Operador::imprime(const output::PedidoImpressao& pedido) {
    auto r = output::executaRenderizador(pedido);
    if (r.gerado) {
        std::cout << r.arquivo << std::endl;
    }
    return r;
}

// The terminal's statement form: the fields asked one by one, with the
// rules of leaving each; false when the operator gives nothing (end of input).
bool Operador::formDemonstrativoLote(output::FormDemonstrativo& form) {
    const char* titulo = "Demonstrativo em Lote";
    auto pede = [&](const char* rotulo, std::string& campo) {
        auto v = entrada(titulo, rotulo, campo);
        if (v) campo = util::trim(*v);
        return v.has_value();
    };
    if (!pede("Demonstrativo Inicial :", form.edtDetIni)) return false;
    form.saiDetIni();
    if (!pede("Demonstrativo Final :", form.edtDetFim)) return false;
    if (auto erro = form.saiDetFim()) mensagem("RIVAZAZA INFORMA !", *erro, Icone::Erro);
    if (util::trim(form.edtDetIni).empty() || util::trim(form.edtDetFim).empty()) {
        if (!pede("Data Inicial :", form.edtdataIni)) return false;
        form.saiDataIni();
        if (!pede("Data Final :", form.edtdataFim)) return false;
        if (auto erro = form.saiDataFim()) mensagem("RIVAZAZA INFORMA !", *erro, Icone::Erro);
    }
    form.chkNaoCanceladas = pergunta(titulo, "Não mostrar NFSe Canceladas");
    return true;
}

}  // namespace rivazaza::app
