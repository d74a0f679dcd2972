// Following a sent batch (situacaoLote, consutaLoteRps and their entry
// points) and the NFS-e queries (consultaNFSErps, consutaNFSe).

#include "nfse/consulta.h"

#include <stdexcept>

#include "app/abort.h"
#include "app/acoes.h"
#include "app/contexto.h"
#include "app/diretorios.h"
#include "data/rps_query.h"
#include "data/tdm.h"
#include "layouts/webiss.h"
#include "nfse/NFSe_Util_Interface.h"
#include "nfse/codigos_retorno.h"
#include "nfse/comum_retorno.h"
#include "nfse/envio.h"
#include "nfse/retorno.h"
#include "output/email.h"
#include "nfse/modelos.h"

namespace rivazaza::nfse {

using namespace local;
using std::chrono::milliseconds;

namespace {

// The series the web service knows the RPS by: WebISS and ISSe batches carry
// the one their text lines give it (the year of issue), not SERIE_RPS.
std::string serieNoWebService(const app::Contexto& ctx, const std::string& serieRps) {
    if (!modeloDe(ctx).serieDoTexto()) return serieRps;
    return layouts::serieDoRps(serieRps, campoRps(ctx, "DATA"));
}

const std::string kAutorizada = std::string(29, ' ') + "A U T O R I Z A D A";

NFSe_Util_Interface& util(app::Contexto& ctx) {
    if (!ctx.Util) ctx.novoUtil();
    return *ctx.Util;
}

std::filesystem::path arquivo(const app::Contexto& ctx, app::PastaRps pasta, const std::string& ext) {
    return app::arquivoRps(ctx, pasta, ctx.loteAtual, ext);
}

bool existe(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// Text of a result code other than 5000 in the query variant; codes it does
// not list read as the component's generic text with the code.
std::string textoConsulta(int codigo) {
    return textoRetornoOu(VarianteRetorno::consulta, codigo,
                          std::string(kErroNaoCustomizado) + " (código " + std::to_string(codigo) + ")");
}

// The invoice of numRegistro has no NFS-e yet: its batch XML goes, so that
// the batch is sent again.
void apagaXmlSemNota(app::Contexto& ctx) {
    auto& s = ctx.dm->IBDSinfes();
    s.first();
    if (s.locate("NO_REG", {valorNumero(ctx.numRegistro)}) && s.fieldByName("NO_NFES").asInteger() == 0) {
        const auto xml = arquivo(ctx, app::PastaRps::Raiz, ".XML");
        if (existe(xml)) apagaArquivo(xml);
    }
}

// Whether the current SINFES row already has its NFS-e.
bool temNfse(dados::Tabela& s) {
    return s.fieldByName("NO_NFES").asFloat() > 0 || trim(s.fieldByName("NF_CAN").asString()) == "S";
}

// The batch was processed with errors: its invoices lose protocol and batch
// number and can be sent again.
void marcaProcessadoComErro(app::Contexto& ctx, const std::string& numProtocolo, const std::string& mensagem) {
    auto& s = ctx.dm->IBDSinfes();
    std::string campo, valor;
    if (modeloDe(ctx).guardaProtocolo()) {
        campo = "PROTOCOLO";
        valor = numProtocolo;
    } else {
        campo = "LOTE";
        valor = campoRps(ctx, "LOTECONSULTA");
    }
    // A blank protocol or batch number would select every unsent invoice;
    // an invoice that has its NFS-e (authorised or cancelled) is never
    // marked as a failed batch.
    if (!trim(valor).empty() && trim(valor) != "0") {
        paraCadaLinha(s, campo, valor, [&] {
            if (temNfse(s)) return;
            editaEPosta(s, [&] {
                s.setField("MENSAGEM", dados::Valor("PROCESSADO COM ERRO : PROT" + numProtocolo));
                s.setField("PROTOCOLO", dados::Valor(""));
                s.setField("LOTE", dados::Valor());
            });
        });
    }
    ctx.trazParaFrente();
    ctx.mostraJanela();
    ctx.avisos.substituiErro(trocaBarras(mensagem), 38);
    ctx.avisos.ativa(app::PaginaMensagem);
    ctx.falhou();
    ctx.refresh();
}

// The web service does not know the batch (it never received it, or does
// not know its protocol): handled as a batch processed with errors, so its
// invoices without an NFS-e keep the old protocol in MENSAGEM, lose
// PROTOCOLO and LOTE and can be sent again; the service's message in an
// error notice.
void loteNaoRecebido(app::Contexto& ctx, const std::string& protocolo, const std::string& mensagem) {
    ctx.erroEnvio = true;
    ctx.msgErroWS = mensagem;
    marcaProcessadoComErro(ctx, protocolo,
                           mensagem + "|O lote não consta na prefeitura: as notas ainda sem NFS-e ficam liberadas "
                                      "para um novo envio.");
}

void esperaRodadas(app::Contexto& ctx, int rodadas, milliseconds cada) {
    for (int i = 0; i < rodadas; ++i) ctx.relogio.espera(cada);
}

// Catches what an entry point catches: the wait window closes, the window is
// shown, and any error other than the silent abort is appended to the notices.
template <class F>
void pontoDeEntrada(app::Contexto& ctx, bool mostra, F&& f) {
    try {
        f();
    } catch (const app::FimDoPrograma&) {
        throw;
    } catch (const app::AbortoSilencioso&) {
        ctx.aguarde("");
        if (mostra) ctx.mostraJanela();
        ctx.refresh();
    } catch (const std::exception& e) {
        ctx.aguarde("");
        if (mostra) ctx.mostraJanela();
        ctx.avisos.acrescenta(std::string("\r\r\r") + e.what());
        ctx.refresh();
    }
}

}  // namespace

std::string dataPeriodoWS(const std::string& dataCurta) {
    // dd/mm/yyyy (one or two digit day and month; four digit year)
    const std::string t = trim(dataCurta);
    int d = 0, m = 0, a = 0;
    char s1 = 0, s2 = 0;
    int lidos = 0;
    if (std::sscanf(t.c_str(), "%d%c%d%c%d%n", &d, &s1, &m, &s2, &a, &lidos) != 5 || s1 != '/' || s2 != '/' ||
        static_cast<std::size_t>(lidos) != t.size())
        throw std::invalid_argument("'" + dataCurta + "' não é uma data válida");
    static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (a < 100) a += a < 50 ? 2000 : 1900;
    bool bissexto = (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
    if (m < 1 || m > 12 || d < 1 || d > dias[m - 1] + (m == 2 && bissexto ? 1 : 0) || a > 9999)
        throw std::invalid_argument("'" + dataCurta + "' não é uma data válida");
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", a, m, d);
    return buf;
}

void consultaLoteRegistro(app::Contexto& ctx) {
    pontoDeEntrada(ctx, true, [&] {
        ctx.listaRps.push_back(campoRps(ctx, "NO_RPS") + "-" + campoRps(ctx, "SERIE_RPS"));
        ctx.aguarde(" Consultando Lote. \r" + ctx.tipoAmbiente);
        ctx.novoUtil();
        if (trim(ctx.numRegistro).empty()) {
            ctx.avisos.substituiErro(" Parâmetro <Registro> inválido. Consulte o suporte  ", 38);
            ctx.refresh();
            app::aborta();
        }
        if (ctx.acaoTrim() != "7") dados::exeSQL(ctx, true, "");
        if (modeloDe(ctx).processaLoteAParte()) {
            situacaoLote(ctx, ctx.protocoloRPS);
            return;
        }
        auto& s = ctx.dm->IBDSinfes();
        s.first();
        if (s.locate("NO_RPS;SERIE_RPS", {valorNumero(ctx.numeroRPS), dados::Valor(campoRps(ctx, "SERIE_RPS"))}))
            consutaLoteRps(ctx, s.fieldByName("PROTOCOLO").asString(), true);
        else
            notificaErro(ctx, " REGISTRO NÃO ENCONTRADO NA BASE DE DADOS  ");
    });
}

void situacaoLote(app::Contexto& ctx, const std::string& NumProtocolo) {
    ctx.avisos.limpa();
    std::string xml, mensagem, situacao, numeroLote, erros, resposta;
    int codigo = 0;
    const auto& c = ctx.config;
    util(ctx).ConsultaSituacaoLote(ctx.codMunicipio, c.nomeCertificado, ctx.ambiente, c.versaoWS, xml, codigo,
                                   mensagem, ctx.cnpjEmpresa, ctx.inscMunicipal, NumProtocolo, situacao, numeroLote,
                                   erros, c.idWS, c.usuarioWS, c.senhaWS, resposta);
    ctx.msgErroWS = mensagem.empty() ? erros : mensagem;
    ctx.contSituacaoLote += 1;
    if (ctx.acaoTrim() != "11")
        ctx.aguarde(std::to_string(ctx.contSituacaoLote) + "ª Consulta Situação Lote." + "\r" + ctx.tipoAmbiente);
    ctx.refresh();

    if (codigo == kRetornoWsRespondeu) {
        long long status = 0;
        if (!inteiro(situacao, status)) {
            if (trim(ctx.msgErroWS).empty())
                throw std::invalid_argument("'" + situacao + "' não é uma situação de lote válida");
            // No status: the service answered with its error list.
            ctx.aguarde("");
            if (temCodigoErro(ctx.msgErroWS, "E86")) {
                loteNaoRecebido(ctx, NumProtocolo, ctx.msgErroWS);
                app::aborta();
            }
            ctx.erroEnvio = true;
            notificaErro(ctx, ctx.msgErroWS);
            app::aborta();
        }
        if (status == 1) {
            ctx.aguarde("");
            loteNaoRecebido(ctx, NumProtocolo,
                            std::string(" Situação do Lote  1- Lote não Recebido.") + "\r" +
                                " É preciso verificar a causa da falha, corrigir e reiniciar o processo. ");
            app::aborta();
        } else if (status == 2) {
            if (ctx.contSituacaoLote > 5) {
                ctx.aguarde("");
                notificaAviso(ctx, " Nenhuma resposta do Ws (Servidor). Tente novamente mais tarde    ");
                app::aborta();
            }
            esperaRodadas(ctx, 5, milliseconds(2000));
            ctx.novoUtil();
            situacaoLote(ctx, NumProtocolo);
        } else {
            if (ctx.acaoTrim() != "11") ctx.aguarde("");
            consutaLoteRps(ctx, NumProtocolo, false);
            if (ctx.acaoTrim() != "11") return;
        }
    } else {
        ctx.msgErroWS = textoRetornoOu(VarianteRetorno::situacao, codigo, kErroNaoCustomizado);
    }

    if (!trim(ctx.msgErroWS).empty()) {
        ctx.erroEnvio = true;
        ctx.aguarde("");
        ctx.avisos.escondeAba(app::PaginaXmlEnviado);
        notificaErro(ctx, ctx.msgErroWS);
    } else {
        ctx.avisos.mostraAba(app::PaginaXmlEnviado);
    }
}

void consutaLoteRps(app::Contexto& ctx, const std::string& numProtocolo, bool soConsulta) {
    if (const OperacoesDiretas* d = modeloDe(ctx).diretas()) {
        d->consulta(ctx, campoRps(ctx, "NO_RPS"), campoRps(ctx, "SERIE_RPS"));
        return;
    }
    ctx.refresh();
    const Modelo& m = modeloDe(ctx);
    const bool lote11 = ctx.acaoTrim() == "11";
    if (m.processaLoteAParte() && !lote11) {
        ctx.aguarde("");
        ctx.aguarde("Analisando lote.\r" + ctx.tipoAmbiente);
    }
    if (m.loteEhProtocolo()) ctx.loteAtual = numProtocolo;
    apagaArquivo(arquivo(ctx, app::PastaRps::Raiz, ".TXT"));

    std::string xml, mensagem, resposta, erros;
    int codigo = 0;
    const auto& c = ctx.config;
    if (versao1(ctx)) {
        util(ctx).ConsultaLoteRps(ctx.codMunicipio, c.nomeCertificado, ctx.ambiente, c.versaoWS, xml, codigo,
                                  mensagem, ctx.cnpjEmpresa, ctx.inscMunicipal, numProtocolo, erros, c.idWS,
                                  c.usuarioWS, c.senhaWS, resposta);
        if (mensagem.empty()) mensagem = erros;
    } else {
        if (!lote11) {
            ctx.serieRpsConsulta = campoRps(ctx, "SERIE_RPS");
            ctx.numeroRpsConsulta = campoRps(ctx, "NO_RPS");
        }
        std::string ignorada, numero, chave, data;
        util(ctx).ConsultaNFSePorRpsV2(ctx.codMunicipio, c.nomeCertificado, ctx.ambiente, c.versaoWS, xml, codigo,
                                       ignorada, ctx.cnpjEmpresa, ctx.inscMunicipal, ctx.numeroRpsConsulta,
                                       serieNoWebService(ctx, ctx.serieRpsConsulta), "1", numero, chave, data, erros, c.idWS, c.usuarioWS,
                                       c.senhaWS, resposta);
        // This query reports no message: every answer goes to the reply processing.
    }

    gravaResposta(resposta, arquivo(ctx, app::PastaRps::WS, ".XML"));
    const auto xmlLote = arquivo(ctx, app::PastaRps::Raiz, ".XML");
    if (!existe(xmlLote)) gravaResposta(resposta, xmlLote);
    ctx.mensagemConsultaLote = mensagem;

    // The query by RPS names the RPS the service never received (E4) or is
    // still processing (E92) in its error list.
    if (!versao1(ctx) && codigo == kRetornoWsRespondeu && !lote11) {
        if (temCodigoErro(erros, "E4")) {
            ctx.aguarde("");
            loteNaoRecebido(ctx, numProtocolo, erros);
            return;
        }
        if (temCodigoErro(erros, "E92")) {
            ctx.aguarde("");
            ctx.erroEnvio = true;
            ctx.msgErroWS = erros;
            notificaAviso(ctx, erros + "|O lote ainda está em processamento na prefeitura. Consulte novamente mais tarde.");
            return;
        }
        // Its own errors and no NFS-e: the batch was processed with errors.
        if (!trim(erros).empty() && resposta.find("InfNfse") == std::string::npos) {
            ctx.aguarde("");
            ctx.mensagemConsultaLote = erros;
            marcaProcessadoComErro(ctx, numProtocolo, erros);
            return;
        }
    }

    if (codigo == kRetornoWsRespondeu && !trim(mensagem).empty()) {
        ctx.contConsultaLote += 1;
        const int cont = ctx.contConsultaLote;
        const bool e203 = mensagem.rfind("203", 0) == 0;
        if (cont > 5 && e203) {
            ctx.aguarde("");
            notificaAviso(ctx, " Sem retorno do WebServ, Favor tente mais tarde   ");
            app::aborta();
        } else if (cont > 5) {
            apagaXmlSemNota(ctx);
            ctx.aguarde("");
            notificaErro(ctx, mensagem);
            app::aborta();
        } else if (e203) {
            ctx.avisos.limpa();
            ctx.aguarde("");
            ctx.aguarde(" " + std::to_string(cont) + "ª verificação" + "\r" + ctx.tipoAmbiente);
            esperaRodadas(ctx, 5, milliseconds(1000));
            consutaLoteRps(ctx, numProtocolo, soConsulta);
        } else {
            ctx.aguarde("");
            marcaProcessadoComErro(ctx, numProtocolo, mensagem);
        }
        return;
    }

    if (codigo == kRetornoWsRespondeu) {
        const std::string a = ctx.acaoTrim();
        if (a != "11" && a != "2") ctx.aguarde("");
        const bool flag = trim(campoRps(ctx, "PROTOCOLO")).empty();
        if (existe(xmlLote)) ctx.avisos.documento[app::PaginaXmlEnviado] = xmlLote.string();
        PegaRetornoWS(ctx, idaEVoltaAnsi(resposta), numProtocolo, flag);
        if (lote11) return;
        if (ctx.nfseGravadas == 0) {
            // The answer authorised none of the batch's invoices (an error list
            // the query form carries no message for, or RPS the tables do not
            // hold): nothing changed, the batch is followed again later.
            ctx.erroEnvio = true;
            ctx.msgErroWS = " Nenhuma NFS-e do lote " + ctx.loteAtual + " foi gravada com a resposta do webservice." +
                            (trim(erros).empty() ? std::string() : "\r" + erros) + "\rConsulte o lote novamente mais tarde. ";
            notificaAviso(ctx, ctx.msgErroWS);
            return;
        }
        // Each invoice this reply authorised goes to its own taker.
        if (maiusculas(ctx.config.envEmail) == "S") output::enviaEmailsAutorizadas(ctx);
        if (campoRps(ctx, "NF_CAN") == "C") {
            ctx.mostraJanela();
            ctx.avisos.substitui(std::string(10, ' ') + "A U T O R I Z A D A     E     C A N C E L A D A");
            ctx.refresh();
        } else {
            if (ctx.tipoFat == "SIFAT049") {
                auto& s = ctx.dm->IBDSinfes();
                s.first();
                if (s.locate("NO_REG", {valorNumero(ctx.numRegistro)}))
                    ctx.relNumNfse = "'" + s.fieldByName("NO_NFES").asString() + "'";
                const std::string ac = ctx.acaoTrim();
                if (ac == "7" || ac == "10") {
                    ctx.ibqNFS_e.clear();
                    ctx.acao = "10";
                    ctx.operador.imprimeDetalhamento();
                }
                ctx.ibqNFS_e.clear();
                ctx.aguarde("");
            }
            ctx.mostraJanela();
            ctx.statusEletronica = "NFSe AUTORIZADA. ";
            ctx.avisos.substitui(kAutorizada);
            ctx.refresh();
        }
        ctx.trazParaFrente();
        ctx.lblTimer = tempoDecorrido(ctx);
        ctx.refresh();
        if (ctx.config.tipoVisualizacao != "W") ctx.encerraPrograma();
        return;
    }

    std::string msg;
    if (codigo == 5014 && m.processaLoteAParte()) {
        msg = std::string(kLoteEmProcessamento5014);
        if (ctx.contConsultaLote <= 6 && !lote11) {
            ctx.relogio.espera(milliseconds(5000));
            ctx.contConsultaLote += 1;
            consutaLoteRps(ctx, numProtocolo, true);
            // The repeated query has shown its own outcome.
            return;
        }
        if (lote11) ctx.erroEnvio = true;
    } else if (codigo == 5014) {
        msg = std::string(kFalhaFirewall5014);
    } else {
        msg = textoConsulta(codigo);
    }
    if (!lote11) {
        ctx.aguarde("");
        if (!msg.empty()) ctx.erroEnvio = true;
        notificaAviso(ctx, msg);
        ctx.statusEletronica = "NFSe NÃO AUTORIZADA. ";
    }
}

void enviaOuConsultaRps(app::Contexto& ctx) {
    pontoDeEntrada(ctx, false, [&] {
        if (trim(ctx.numRegistro).empty()) {
            notificaErro(ctx, "Parâmetro <Registro> inválido. Consulte o suporte  ");
            ctx.espera(milliseconds(3000));
            app::aborta();
        }
        dados::exeSQL(ctx, true, "");
        if (!trim(campoRps(ctx, "PROTOCOLO")).empty()) {
            ctx.novoUtil();
            ctx.dm->fechaTabela("SINFES");
            auto& s = ctx.dm->IBDSinfes();
            s.first();
            if (s.locate("NO_RPS;SERIE_RPS", {valorNumero(ctx.numeroRPS), dados::Valor(campoRps(ctx, "SERIE_RPS"))}))
                consutaLoteRps(ctx, s.fieldByName("PROTOCOLO").asString(), true);
            else
                notificaErro(ctx, "              REGISTRO NÃO ENCONTRADO NA BASE DE DADOS  ");
            ctx.dm->fechaTabela("SINFES");
            return;
        }
        if (!app::municipioPermitido(ctx)) {
            ctx.aguarde("");
            notificaAviso(ctx, " NFS_e não permitida para este municipio \r Favor, verifique o código do municipio de sua empresa. ");
            app::aborta();
        }
        CriaXml(ctx, "");
    });
}

void consultaNFSErps(app::Contexto& ctx, const std::string& rps, const std::string& serie_rps, const std::string& tipo) {
    if (const OperacoesDiretas* d = modeloDe(ctx).diretas()) {
        d->consulta(ctx, rps, serie_rps);
        return;
    }
    ctx.refresh();
    if (ctx.acaoTrim() == "13") ctx.aguarde("Consultando NFSe pela RPS:" + rps + " Série" + serie_rps);
    ctx.msgErroWS.clear();
    apagaArquivo(arquivo(ctx, app::PastaRps::Raiz, ".TXT"));
    ctx.novoUtil();

    std::string xml, mensagem, resposta, erros;
    int codigo = 0;
    const auto& c = ctx.config;
    if (versao1(ctx)) {
        util(ctx).ConsultaNFSePorRps(ctx.codMunicipio, c.nomeCertificado, ctx.ambiente, c.versaoWS, xml, codigo,
                                     mensagem, ctx.cnpjEmpresa, ctx.inscMunicipal, rps, serieNoWebService(ctx, serie_rps), tipo, erros, c.idWS,
                                     c.usuarioWS, c.senhaWS, resposta);
        if (mensagem.empty()) mensagem = erros;
    } else {
        std::string ignorada, numero, chave, data;
        util(ctx).ConsultaNFSePorRpsV2(ctx.codMunicipio, c.nomeCertificado, ctx.ambiente, c.versaoWS, xml, codigo,
                                       ignorada, ctx.cnpjEmpresa, ctx.inscMunicipal, rps, serieNoWebService(ctx, serie_rps), "1", numero,
                                       chave, data, erros, c.idWS, c.usuarioWS, c.senhaWS, resposta);
    }
    gravaResposta(resposta, arquivo(ctx, app::PastaRps::WS, ".XML"));
    ctx.msgErroWS = mensagem;
    ctx.erroEnvio = true;

    auto soMensagem = [&] {
        ctx.avisos.somenteMensagem();
        ctx.refresh();
    };
    if (codigo == kRetornoWsRespondeu) {
        if (!trim(mensagem).empty()) {
            notificaAviso(ctx, mensagem);
            soMensagem();
            return;
        }
        if (ctx.acaoTrim() == "17") {
            if (ctx.servicos.MostraWebBrowser)
                ctx.servicos.MostraWebBrowser(ctx, ctx.numRegistro);
            else
                ctx.operador.MostraWebBrowser(ctx.numRegistro);
            ctx.concluiu();
        } else {
            try {
                pegaRetornoRps(ctx, resposta);
            } catch (const app::FimDoPrograma&) {
                throw;
            } catch (const app::AbortoSilencioso&) {
                throw;
            } catch (const std::exception& e) {
                // The reply could not be brought into the tables: say so and
                // leave the query as failed.
                ctx.aguarde("");
                ctx.msgErroWS = " Arquivo de retorno webservice da RPS " + rps + " inválido: " + e.what() +
                                "\rVerifique o arquivo ou contacte o suporte ";
                notificaErro(ctx, ctx.msgErroWS);
                soMensagem();
                return;
            }
            if (ctx.nfseGravadas == 0) {
                // No NFS-e of this RPS in the answer (the version-2 query
                // carries the service's error list apart from its message).
                ctx.aguarde("");
                ctx.msgErroWS = " A prefeitura não devolveu NFS-e para a RPS " + rps + " série " + serie_rps + "." +
                                (trim(erros).empty() ? std::string() : "|" + erros);
                notificaErro(ctx, ctx.msgErroWS);
                soMensagem();
                return;
            }
            ctx.concluiu();
        }
        ctx.erroEnvio = false;
        ctx.avisos.substitui(kAutorizada);
        return;
    }

    if (codigo == 5014)
        ctx.msgErroWS = std::string(kFalhaFirewall5014);
    else
        ctx.msgErroWS = textoRetornoOu(VarianteRetorno::consultaPorRps, codigo, kErroNaoCustomizado);
    ctx.erroEnvio = true;
    notificaAviso(ctx, ctx.msgErroWS);
    soMensagem();
}

void consutaNFSe(app::Contexto& ctx, const std::string& numProtocolo, const std::string& dataIni,
                 const std::string& dataFim, bool soConsulta) {
    if (const OperacoesDiretas* d = modeloDe(ctx).diretas()) {
        d->consulta(ctx, campoRps(ctx, "NO_RPS"), campoRps(ctx, "SERIE_RPS"));
        return;
    }
    ctx.aguarde("");
    ctx.aguarde(ctx.numeroNFSe + "." + "\r" + ctx.tipoAmbiente);
    ctx.msgErroWS.clear();
    apagaArquivo(arquivo(ctx, app::PastaRps::Raiz, ".TXT"));

    std::string xml, mensagem, resposta, erros;
    int codigo = 0;
    const auto& c = ctx.config;
    if (versao1(ctx)) {
        const std::string ini = dataPeriodoWS(dataIni);
        const std::string fim = dataPeriodoWS(dataFim);
        util(ctx).ConsultaNFSePeriodo(ctx.codMunicipio, c.nomeCertificado, ctx.ambiente, c.versaoWS, xml, codigo,
                                      mensagem, ctx.cnpjEmpresa, ctx.inscMunicipal, ctx.numeroNFSe, ini, fim, "", "",
                                      "", "", "", "", "", erros, c.idWS, c.usuarioWS, c.senhaWS, resposta);
        if (mensagem.empty()) mensagem = erros;
    } else {
        std::string ignorada, numero, chave, data;
        util(ctx).ConsultaNFSePorRpsV2(ctx.codMunicipio, c.nomeCertificado, ctx.ambiente, c.versaoWS, xml, codigo,
                                       ignorada, ctx.cnpjEmpresa, ctx.inscMunicipal, campoRps(ctx, "NO_RPS"),
                                       serieNoWebService(ctx, campoRps(ctx, "SERIE_RPS")), "1", numero, chave, data, erros, c.idWS,
                                       c.usuarioWS, c.senhaWS, resposta);
    }
    const auto xmlLote = arquivo(ctx, app::PastaRps::Raiz, ".XML");
    gravaResposta(resposta, xmlLote);
    gravaResposta(resposta, arquivo(ctx, app::PastaRps::WS, ".XML"));
    ctx.msgErroWS = mensagem;

    if (codigo == kRetornoWsRespondeu && !trim(mensagem).empty()) {
        ctx.contConsultaLote += 1;
        const int cont = ctx.contConsultaLote;
        const bool e203 = mensagem.rfind("203", 0) == 0;
        if (cont > 25 && e203) {
            ctx.aguarde("");
            notificaErro(ctx, " Sem retorno do WebServ, Favor tente mais tarde   ");
            app::aborta();
        } else if (cont > 25) {
            apagaXmlSemNota(ctx);
            ctx.aguarde("");
            notificaErro(ctx, mensagem);
            app::aborta();
        } else if (e203) {
            ctx.avisos.limpa();
            ctx.aguarde("");
            ctx.aguarde(" " + std::to_string(cont) + "ª verificação");
            esperaRodadas(ctx, 5, milliseconds(1000));
            // The same period query again.
            consutaNFSe(ctx, numProtocolo, dataIni, dataFim, soConsulta);
            return;
        }
        ctx.aguarde("");
        notificaErro(ctx, mensagem);
        app::aborta();
    }

    if (codigo == kRetornoWsRespondeu) {
        ctx.aguarde("atualizando base de dados");
        ctx.consultaPorNumeroNFSe = true;
        try {
            PegaRetornoWS(ctx, idaEVoltaAnsi(resposta), numProtocolo, soConsulta);
        } catch (...) {
            ctx.consultaPorNumeroNFSe = false;
            throw;
        }
        ctx.consultaPorNumeroNFSe = false;
        ctx.concluiu();
        ctx.relogio.espera(milliseconds(5000));
        if (existe(xmlLote)) ctx.avisos.documento[app::PaginaXmlEnviado] = xmlLote.string();
        if (campoRps(ctx, "NF_CAN") == "C") {
            ctx.avisos.substitui(std::string(11, ' ') + "A U T O R I Z A D A     E     C A N C E L A D A");
        } else {
            ctx.statusEletronica = "NFSe AUTORIZADA. ";
            ctx.avisos.substitui(kAutorizada);
        }
        ctx.refresh();
        ctx.trazParaFrente();
        ctx.lblTimer = tempoDecorrido(ctx);
        ctx.refresh();
        if (!soConsulta) ctx.paginasDetalhamentoOcultas = true;
        if (ctx.config.tipoVisualizacao == "I") {
            ctx.escondeJanela();
            ctx.encerraPrograma();
        }
        return;
    }

    if (codigo == 5014)
        ctx.msgErroWS = " Falha na conexão (Causa provável: Web Service não consumido, falha desconhecida).";
    else
        ctx.msgErroWS = textoConsulta(codigo);
    ctx.aguarde("");
    notificaErro(ctx, ctx.msgErroWS);
    ctx.statusEletronica = "NFSe NÃO AUTORIZADA. ";
    ctx.trazParaFrente();
    ctx.restauraTopmost();
    ctx.refresh();
}

SituacaoRpsEnviado consultaRpsEnviado(app::Contexto& ctx, const std::string& noReg, std::string& mensagem) {
    // The RPS query's row of the invoice gives its number, series and date.
    auto& q = ctx.ibqNFS_e;
    for (q.first(); !q.eof(); q.next())
        if (trim(q.fieldByName("NO_REG").asString()) == trim(noReg)) break;
    const std::string rps = trim(campoRps(ctx, "NO_RPS"));
    const std::string serie = serieNoWebService(ctx, trim(campoRps(ctx, "SERIE_RPS")));
    q.first();
    if (rps.empty()) {
        mensagem = "registro " + noReg + " fora da consulta de RPS";
        return SituacaoRpsEnviado::Indefinida;
    }

    std::string xml, msg, resposta, erros, ignorada, numero, chave, data;
    int codigo = 0;
    const auto& c = ctx.config;
    try {
        util(ctx).ConsultaNFSePorRpsV2(ctx.codMunicipio, c.nomeCertificado, ctx.ambiente, c.versaoWS, xml, codigo,
                                       ignorada, ctx.cnpjEmpresa, ctx.inscMunicipal, rps, serie, "1", numero, chave,
                                       data, erros, c.idWS, c.usuarioWS, c.senhaWS, resposta);
    } catch (const std::exception& e) {
        mensagem = e.what();
        return SituacaoRpsEnviado::Indefinida;
    }
    gravaResposta(resposta, arquivo(ctx, app::PastaRps::WS, ".XML"));
    if (codigo != kRetornoWsRespondeu) {
        mensagem = ignorada.empty() ? textoConsulta(codigo) : ignorada;
        return SituacaoRpsEnviado::Indefinida;
    }
    mensagem = erros;
    if (temCodigoErro(erros, "E4")) return SituacaoRpsEnviado::NaoRecebido;
    if (temCodigoErro(erros, "E92")) return SituacaoRpsEnviado::EmProcessamento;
    if (trim(numero).empty()) return SituacaoRpsEnviado::Indefinida;
    gravaNfseDoRps(ctx, noReg, trim(numero), trim(chave), trim(data));
    mensagem = "RPS " + rps + ": NFS-e " + trim(numero);
    return SituacaoRpsEnviado::Gravada;
}

}  // namespace rivazaza::nfse
