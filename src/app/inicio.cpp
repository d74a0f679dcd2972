#include "app/inicio.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "app/abort.h"
#include "app/config.h"
#include "app/contexto.h"
#include "app/diretorios.h"
#include "util/caminhos.h"
#include "util/datas.h"
#include "util/sistema.h"
#include "nfse/modelos.h"
#include "util/texto.h"

namespace rivazaza::app {

namespace {

using namespace std::chrono_literals;

// The text of the error the platform raises when the component library is
// not registered.
constexpr const char* erroDllNaoRegistrada =
    "OLE error 80131040, ClassID: {EAABBBFA-6D3A-4AA5-A0CF-2EB093DDD3C9}";

bool legivel(const std::string& caminho) {
    auto p = util::resolveCaminho(caminho);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return false;
    std::ifstream f(p, std::ios::binary);
    return static_cast<bool>(f);
}

// The shared TBCNAE table: drive + auxDir + "TBCNAE.dbf". Without "\FIRMA"
// (or "/FIRMA") in the company directory auxDir is empty and the table is looked for at
// the top of the drive.
std::string caminhoTbcnae(const Contexto& ctx) {
    std::string aux = ctx.auxDir.empty() ? std::string("\\") : ctx.auxDir;
    return ctx.drive + aux + "TBCNAE.dbf";
}

void passoCertificado(Contexto& ctx) {
    std::string a = ctx.acaoTrim();
    if (ctx.config.nomeCertificado.empty() || a == "4" || a == "12" || a == "10" || a == "18") return;
    if (!ctx.servicos.validadeCertificado) return;  // the certificate part is not in this build
    dados::Data validade = ctx.servicos.validadeCertificado(ctx);
    ctx.avisos.corDataCertificado = corCertificado(ctx.hoje(), validade);
    ctx.avisos.dataCertificado = util::dataTexto(validade);
}

// Step 6: the component. False when it could not be created (the notices
// page then stays open and nothing else runs).
bool criaComponente(Contexto& ctx) {
    try {
        if (ctx.verificaComponente && ctx.criaComponente) {
            ctx.verificaComponente();
            ctx.Util.adia();
        } else {
            ctx.novoUtil();
        }
        return true;
    } catch (const std::exception& e) {
        ctx.aguarde("");
        std::string texto = e.what();
        if (texto == erroDllNaoRegistrada) {
            ctx.avisos.adicionaLinhas({bannerErro(37), " ", texto, "DLL não registrada.",
                                       "Favor registre a Dll que encontrá-se no diretório abaixo:",
                                       ctx.caminho("\\Riva\\NFSE\\registraDLLNFSe.bat"),
                                       "Entre em contato com o suporte "});
        } else {
            ctx.avisos.adicionaErro({texto, "Entre em contato com o suporte "});
        }
        ctx.avisos.somenteMensagem();
        ctx.mostraJanela();
        ctx.trazParaFrente();
        ctx.falhou();
        return false;
    }
}

bool umDe(const std::string& v, std::initializer_list<const char*> lista) {
    for (const char* x : lista)
        if (v == x) return true;
    return false;
}

// The action-level handler of codes 1, 5 and 8.
void executaProtegido(Contexto& ctx, int codigo, const Manipulador& m) {
    auto trata = [&](const char* texto) {
        ctx.aguarde("");
        ctx.refresh();
        if (codigo == 1 || codigo == 5) ctx.mostraJanela();
        if (texto) {
            ctx.avisos.acrescenta(std::string("\r\r\r") + texto);
            ctx.erroNaAcao = true;
        }
        if (codigo == 5) {
            ctx.refresh();
            ctx.espera(3000ms);
        }
    };
    try {
        m(ctx);
    } catch (const AbortoSilencioso&) {
        ctx.falhou();
        trata(nullptr);
    } catch (const FimDoPrograma&) {
        throw;
    } catch (const std::exception& e) {
        trata(e.what());
    }
}

// The exit status says whether the action did what it was asked, not which
// banners the notices show: a success notice may carry a warning banner and
// a send may go through after a data-check notice.
Saida saida(Contexto& ctx) {
    if (ctx.avisos.visivel) {
        if (ctx.encerrar || ctx.formFechado)
            ctx.operador.apresentaAvisos(ctx.avisos);
        else
            ctx.operador.aguardaOperador(ctx.avisos);
    }
    if (ctx.erroNaAcao) ctx.falhou();
    return ctx.desfecho == Contexto::Desfecho::Concluido ? Saida::Ok : Saida::NaoConcluida;
}

}  // namespace

std::string derivaAuxDir(const std::string& diretorio) {
    // The company directory may come as the business application writes it
    // ("\RIVA\FIRMA001") or as a path of this system ("/srv/dados/FIRMA001"):
    // the first "FIRMA..." component after either separator.
    const std::string m = util::maiusculas(diretorio);
    const auto invertida = m.find("\\FIRMA");
    const auto barra = m.find("/FIRMA");
    const auto p = std::min(invertida, barra);
    if (p == std::string::npos) return {};
    return diretorio.substr(0, p + 1);
}

Cor corCertificado(const dados::Data& hoje, const dados::Data& validade) {
    if (validade.vazia()) return corVermelha;
    long dias = util::diasEntre(hoje, validade);
    if (dias <= 30) return corVermelha;
    if (dias <= 60) return corLaranja;
    return corPreta;
}

int converteAcao(const std::string& acao) {
    std::string t = util::trim(acao);
    std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    bool ok = i < t.size() && t.size() - i <= 9;
    for (std::size_t k = i; ok && k < t.size(); ++k) ok = t[k] >= '0' && t[k] <= '9';
    if (!ok)
        throw std::invalid_argument("'" + t + "' não é um código de ação válido. Use um número da lista de ações (" +
                                    "rivazaza ? 0 0 mostra a lista).");
    return std::stoi(t);
}

void fechaFormPrincipal(Contexto& ctx) {
    if (ctx.formFechado) return;
    ctx.formFechado = true;
    ctx.encerraPrograma();
    std::string a = ctx.acaoTrim();
    auto& s = ctx.servicos;
    if (a == "11" || a == "14") {
        ctx.avisos.visivel = false;
        ctx.refresh();
        if (s.mostraConsultaLote) s.mostraConsultaLote(ctx);
        return;
    }
    if (a == "16" || a == "17") {
        if (s.ListarArquivos)
            s.ListarArquivos(ctx, ctx.dirTempInternetFiles, true, ".PDF", ctx.numeroNFSe + ".PDF", ctx.prefixoPDF);
        if (s.danfseSemPortal) s.danfseSemPortal(ctx);
        return;
    }
    ctx.ibqNFS_e.clear();
    if (s.fechaDados) s.fechaDados(ctx);
}

void regraFechamento(Contexto& ctx) {
    auto& av = ctx.avisos;
    if (ctx.acaoTrim() == "0") {
        ctx.mostraJanela();
        ctx.trazParaFrente();
        return;
    }
    ctx.aguarde("");
    const nfse::Modelo& modelo = nfse::modeloDe(ctx);
    const std::string& acao = ctx.acao;
    if (util::trim(ctx.config.tipoVisualizacao) == "I") {
        if (ctx.erroEnvio || ctx.acaoTrim() == "5") {
            av.ativa(PaginaMensagem);
        } else if (modelo.somenteMensagem(ctx.ambiente, true)) {
            av.somenteMensagem();
        } else {
            ctx.restauraTopmost();
            ctx.encerraPrograma();
        }
    } else if (umDe(acao, {"7", "15", "16", "17", "2", "8", "11", "14"})) {
        if (!util::trim(ctx.msgErroWS).empty() || ctx.erroEnvio || ctx.naoVisualizar) {
            av.ativa(PaginaMensagem);
            av.escondeAba(PaginaPortal);
            av.escondeAba(PaginaNFSe);
        } else {
            av.imprimirHabilitado = false;
            av.escondeAba(PaginaMensagem);
            av.mostraAba(PaginaXmlEnviado);
            av.mostraAba(PaginaNFSe);
            if (modelo.temPortal()) av.mostraAba(PaginaPortal);
            if (modelo.somenteMensagem(ctx.ambiente, false)) av.somenteMensagem();
        }
    } else if (umDe(acao, {"1", "9", "5"})) {
        av.ativa(PaginaMensagem);
        av.escondeAba(PaginaPortal);
        av.escondeAba(PaginaNFSe);
    }
    if (acao != "17") av.visivel = true;
    ctx.refresh();
    ctx.trazParaFrente();
}

Saida executa(Contexto& ctx, const TabelaAcoes& tabela, const std::vector<std::string>& args) {
    auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
    try {
        // 1. The run's values.
        ctx.versaoExecutavel = util::versaoPrograma();
        ctx.listaTexto.clear();
        ctx.listaRps.clear();
        ctx.horaInicio = ctx.relogio.agora();
        ctx.refresh();
        ctx.contSituacaoLote = 0;
        ctx.contConsultaLote = 0;
        ctx.erroEnvio = false;

        // 2. Command line.
        ctx.diretorio = arg(0);
        ctx.acao = arg(1);
        ctx.acaoPedida = util::trim(arg(1));
        ctx.numRegistro = arg(2);
        ctx.auxDir = derivaAuxDir(ctx.diretorio);

        // 3. The action list.
        if (util::trim(ctx.diretorio) == "?") {
            mostraParametros(ctx);
            fechaFormPrincipal(ctx);
            return Saida::Ok;
        }
        auto falhaNoInicio = [&] {
            ctx.acao = "0";
            ctx.falhou();
        };

        // 4. The company's tables.
        if (!legivel(ctx.base() + "\\dadossis.dbf") && ctx.acaoTrim() != "4") {
            ctx.aguarde("");
            ctx.mostraJanela();
            ctx.avisos.adicionaErro({"Diretório inválido. Favor forneca o diretório correto",
                                     "Pasta procurada: " + util::resolveCaminho(ctx.base()).string(),
                                     "Entre em contato com o suporte "});
            ctx.refresh();
            ctx.trazParaFrente();
            falhaNoInicio();
        }

        // 5. The shared activity table.
        if (!legivel(caminhoTbcnae(ctx))) {
            ctx.aguarde("");
            ctx.mostraJanela();
            ctx.trazParaFrente();
            ctx.refresh();
            ctx.avisos.adicionaErro({"Tabela TBCNAE não encontrá-se no diretório abaixo:",
                                     util::resolveCaminho(caminhoTbcnae(ctx)).string(),
                                     "Entre em contato com o suporte "});
            falhaNoInicio();
        }

        // 6. The NFS-e component.
        if (!criaComponente(ctx)) return saida(ctx);

        // 7. Configuration, directories, log, certificate.
        if (ctx.acaoTrim() != "0") {
            carregaConfiguracao(ctx);
            criaDiretorios(ctx);
            if (ctx.acaoTrim().empty()) {
                ctx.mostraJanela();
                ctx.avisos.substituiErro("Parâmetro <ACÃO> inválido. Consulte o suporte  ", 38);
                ctx.refresh();
                ctx.espera(5000ms);
                fechaFormPrincipal(ctx);
            }
            vinculaLog(ctx);
            passoCertificado(ctx);
            ctx.avisos.escondeAba(PaginaNFSe);
            ctx.avisos.escondeAba(PaginaPortal);
            ctx.trazParaFrente();
            ctx.restauraTopmost();
        }

        // 8. Remap of the viewing action by model.
        if (const auto a16 = nfse::modeloDe(ctx).acao16(); !a16.empty() && ctx.acaoTrim() == "16")
            ctx.acao = std::string(a16);

        // 9, 10. Dispatch.
        int codigo = converteAcao(ctx.acao);
        if (const Acao* a = tabela.procura(codigo); a && a->executa) {
            if (codigo == 1 || codigo == 5 || codigo == 8)
                executaProtegido(ctx, codigo, a->executa);
            else
                a->executa(ctx);
        } else {
            // Nothing runs for a number without an action; the operator is told.
            ctx.mostraJanela();
            ctx.avisos.substituiErro("Ação " + std::to_string(codigo) +
                                         " não existe. Consulte a lista de ações: rivazaza ? 0 0",
                                     38);
            ctx.falhou();
        }

        // 11. Closing rule.
        if (!ctx.pulaRegraFechamento) regraFechamento(ctx);
        return saida(ctx);
    } catch (const FimDoPrograma&) {
        ctx.aguarde("");
        return saida(ctx);
    } catch (const AbortoSilencioso&) {
        // The routine that aborted has written its notice: show it.
        ctx.falhou();
        ctx.aguarde("");
        ctx.avisos.ativa(PaginaMensagem);
        ctx.mostraJanela();
        ctx.encerraPrograma();
        return saida(ctx);
    } catch (const std::exception& e) {
        ctx.aguarde("");
        ctx.avisos.errosMostrados.push_back(e.what());
        ctx.operador.caixa(tituloInforma, e.what(), Icone::Pergunta, Botoes::Ok);
        try {
            fechaFormPrincipal(ctx);
        } catch (const std::exception&) {
        }
        ctx.avisos.visivel = false;
        return Saida::LinhaComando;
    }
}

}  // namespace rivazaza::app
