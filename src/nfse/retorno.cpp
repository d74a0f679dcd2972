// Reply processing: the batch / NFS-e query reply (PegaRetornoWS) and the
// NFS-e by RPS reply (pegaRetornoRps).

#include "nfse/retorno.h"

#include <optional>
#include <set>

#include "app/abort.h"
#include "app/contexto.h"
#include "app/diretorios.h"
#include "data/rps_query.h"
#include "data/tdm.h"
#include "layouts/webiss.h"
#include "nfse/chave_nacional.h"
#include "nfse/comum_retorno.h"
#include "nfse/modelos.h"
#include "nfse/retorno_xml.h"

namespace rivazaza::nfse {

using namespace local;

namespace {

constexpr const char* kCaixaVisualizar = "RivaZAZa Informa";
constexpr const char* kCaminhoRpsDeclaracao =
    "DeclaracaoPrestacaoServico/InfDeclaracaoPrestacaoServico/Rps/IdentificacaoRps/Numero";

// The RPS number of a reply element: a whole number, or the reply error.
long long numeroRps(const std::string& texto) {
    long long n = 0;
    if (!inteiro(texto, n))
        throw ErroRetorno("número de RPS inválido na resposta do webservice: \"" + texto + "\"");
    return n;
}

// An NFS-e number the table can hold; a row is never marked authorised
// without one.
dados::Valor numeroNota(const std::string& texto) {
    long long n = 0;
    if (!inteiro(texto, n) || n <= 0)
        throw ErroRetorno("número de NFSe inválido na resposta do webservice: \"" + texto + "\"");
    return dados::Valor(static_cast<std::int64_t>(n));
}

// One RPS may be named once per reply.
void unicoNaResposta(std::set<long long>& vistos, long long rps) {
    if (!vistos.insert(rps).second)
        throw ErroRetorno("a resposta do webservice traz o RPS " + std::to_string(rps) + " mais de uma vez");
}

std::string mensagemPelaConsulta(const app::Contexto& ctx) {
    return campoRps(ctx, "NF_CAN") == "C" ? "AUT. E CANCELADA" : "AUTORIZADA";
}

bool usaIE(const app::Contexto& ctx) { return maiusculas(ctx.config.usaIE) == "S"; }

void imprimi(app::Contexto& ctx) {
    if (ctx.semVisualizacao) return;
    if (ctx.servicos.imprimiNFSe)
        ctx.servicos.imprimiNFSe(ctx, ctx.cnpjEmpresa, ctx.numeroNFSe, ctx.chaveNFSe);
    else
        ctx.operador.imprimiNFSe(ctx.cnpjEmpresa, ctx.numeroNFSe, ctx.chaveNFSe);
}

void pergunta(app::Contexto& ctx, const std::string& texto) {
    if (ctx.semVisualizacao) return;
    if (ctx.operador.caixa(kCaixaVisualizar, texto, app::Icone::Pergunta, app::Botoes::SimNao) == app::Resposta::Sim)
        imprimi(ctx);
    else
        ctx.naoVisualizar = true;
}

// OBS_COB of every receivable of the invoice.
void anotaCobranca(app::Contexto& ctx, const std::string& noReg) {
    auto& c = ctx.dm->ibdCobranca();
    const std::string obs = "Nota Fiscal de Serviço Eletrônica : " + ctx.numeroNFSe;
    paraCadaLinha(c, "NO_REG", noReg, [&] { editaEPosta(c, [&] { c.setField("OBS_COB", dados::Valor(obs)); }); });
}

void gravaLog(app::Contexto& ctx, long long rps, const std::string& protocolo, const DataHoraRetorno& dh) {
    app::gravaLogNFSe(ctx, std::to_string(rps), ctx.numeroNFSe, protocolo, ctx.chaveNFSe, textoData(dh.data), dh.hora);
}

// LOTE is a number: a batch "number" that is not one (the protocol an ISSE
// batch is named after, when the service gives letters) leaves the batch
// number the send recorded.
void gravaLote(dados::Tabela& s, const std::string& lote) {
    long long n = 0;
    if (inteiro(lote, n)) s.setField("LOTE", dados::Valor(static_cast<std::int64_t>(n)));
}

bool localiza(dados::Tabela& s, long long rps, const std::string& serie) {
    s.first();
    return s.locate("NO_RPS;SERIE_RPS", {dados::Valor(static_cast<std::int64_t>(rps)), dados::Valor(serie)});
}

// Shape 1: UDIGITAL query by NFS-e number; the caller positioned SINFES.
void forma1(app::Contexto& ctx, const DocumentoRetorno& doc) {
    auto nota = doc.raiz().ultimoFilho().filho("Nota");
    const std::string numero = nota.texto("NumeroNota");
    const dados::Valor valorNota = numeroNota(numero);
    numeroRps(nota.texto("NumeroRPS"));
    ctx.numeroNFSe = numero;
    ctx.chaveNFSe = nota.texto("CodigoVerificacao");
    auto& s = ctx.dm->IBDSinfes();
    if (s.eof()) throw ErroRetorno("nenhum registro posicionado em SINFES para a resposta");
    editaEPosta(s, [&] {
        s.setField("CHAVE_NFES", dados::Valor(ctx.chaveNFSe));
        s.setField("NO_NFES", valorNota);
        ++ctx.nfseGravadas;
        s.setField("MENSAGEM", dados::Valor(mensagemPelaConsulta(ctx)));
    });
    if (usaIE(ctx)) imprimi(ctx);
}

// Shape 2: UDIGITAL batch reply.
void forma2(app::Contexto& ctx, const DocumentoRetorno& doc, const std::string& numProtocolo, bool soConsulta) {
    const DataHoraRetorno dh = lerDataHoraRetorno(doc.raiz().primeiroFilho().texto("DataEnvioLote"));
    auto& s = ctx.dm->IBDSinfes();
    std::set<long long> vistos;
    for (auto el = doc.raiz().ultimoFilho().filho("ConsultaNFSe"); el.existe(); el = el.proximoIrmao()) {
        const long long rps = numeroRps(el.texto("NumeroRPS"));
        unicoNaResposta(vistos, rps);
        ctx.chaveNFSe = el.texto("CodigoVerificacao");
        ctx.numeroNFSe = el.texto("NumeroNFe");
        if (localiza(s, rps, campoRps(ctx, "SERIE_RPS"))) {
            const dados::Valor valorNota = numeroNota(ctx.numeroNFSe);
            editaEPosta(s, [&] {
                s.setField("CHAVE_NFES", dados::Valor(ctx.chaveNFSe));
                s.setField("NO_NFES", valorNota);
                ++ctx.nfseGravadas;
                s.setField("DATA_AUT", dados::Valor(dh.data));
                s.setField("HORA_AUT", dados::Valor(dh.hora));
                if (!ctx.consultaPorNumeroNFSe) s.setField("PROTOCOLO", dados::Valor(numProtocolo));
                if (!soConsulta) gravaLote(s, ctx.loteAtual);
                s.setField("MENSAGEM", dados::Valor(mensagemPelaConsulta(ctx)));
            });
            if (!soConsulta) gravaLog(ctx, rps, numProtocolo, dh);
        }
        if (usaIE(ctx)) imprimi(ctx);
    }
}

// Shape 3: WEBISS, one CompNfse per NFS-e.
void forma3(app::Contexto& ctx, const DocumentoRetorno& doc, const std::string& numProtocolo, bool soConsulta) {
    auto& s = ctx.dm->IBDSinfes();
    std::set<long long> vistos;
    for (auto comp = doc.raiz().primeiroFilho().filho("CompNfse"); comp.existe(); comp = comp.proximoIrmao()) {
        auto inf = comp.filho("Nfse/InfNfse");
        const long long rps = numeroRps(inf.texto("IdentificacaoRps/Numero"));
        unicoNaResposta(vistos, rps);
        if (ctx.acaoTrim() != "11") ctx.serieRpsConsulta = campoRps(ctx, "SERIE_RPS");
        if (!localiza(s, rps, ctx.serieRpsConsulta)) continue;

        const std::string numero = inf.texto("Numero");
        const dados::Valor valorNota = numeroNota(numero);
        const DataHoraRetorno dh = lerDataHoraRetorno(inf.texto("DataEmissao"));
        const std::string noReg = s.fieldByName("NO_REG").asString();
        ctx.numRegistro = noReg;
        ctx.chaveNFSe = inf.texto("CodigoVerificacao");
        ctx.numeroNFSe = numero;
        editaEPosta(s, [&] {
            s.setField("CHAVE_NFES", dados::Valor(ctx.chaveNFSe));
            s.setField("NO_NFES", valorNota);
            ++ctx.nfseGravadas;
            s.setField("DATA_AUT", dados::Valor(dh.data));
            s.setField("HORA_AUT", dados::Valor(dh.hora));
            if (ctx.acao != "8" && !ctx.consultaPorNumeroNFSe) {
                s.setField("PROTOCOLO", dados::Valor(numProtocolo));
                if (!soConsulta) gravaLote(s, ctx.loteAtual);
            }
            s.setField("MENSAGEM", dados::Valor(mensagemPelaConsulta(ctx)));
        });
        if (ctx.acao != "8" && !soConsulta) gravaLog(ctx, rps, numProtocolo, dh);
        if (ctx.acao != "8") anotaCobranca(ctx, noReg);
        if (ctx.ambiente == 1) {
            ctx.aguarde("");
            if (usaIE(ctx)) {
                if (ctx.acaoTrim() == "11") {
                    ctx.trazParaFrente();
                    pergunta(ctx, "Deseja visualizar NFSe ?\r" + ctx.numeroNFSe);
                } else {
                    imprimi(ctx);
                }
            } else {
                ctx.trazParaFrente();
                pergunta(ctx, "Deseja visualizar NFSe: ?\r" + ctx.numeroNFSe);
            }
        }
    }
}

// Shape 4: the national layout and ISSE: InfNfse and its following siblings.
// The next InfNfse after `inf` among its siblings: the signature of the
// NFS-e (and anything else the service puts beside it) is not an NFS-e.
ElementoRetorno proximaInfNfse(ElementoRetorno inf) {
    do inf = inf.proximoIrmao();
    while (inf.existe() && inf.nome() != "InfNfse");
    return inf;
}

// One InfNfse of a version-2 reply: the NFS-e number and verification code
// go to numeroNFSe/chaveNFSe and SINFES is positioned on its RPS; nothing
// when the tables do not hold that RPS.
struct NfseV2 {
    long long rps;
    dados::Valor valorNota;
    DataHoraRetorno dh;
    std::string noReg;
};

std::optional<NfseV2> localizaNfseV2(app::Contexto& ctx, const ElementoRetorno& inf, dados::Tabela& s,
                                     std::set<long long>& vistos) {
    const std::string numero = inf.texto("Numero");
    const long long rps = numeroRps(inf.texto(kCaminhoRpsDeclaracao));
    unicoNaResposta(vistos, rps);
    ctx.numeroNFSe = numero;
    ctx.chaveNFSe = inf.texto("CodigoVerificacao");
    if (ctx.acaoTrim() != "11") ctx.serieRpsConsulta = campoRps(ctx, "SERIE_RPS");
    if (!localiza(s, rps, ctx.serieRpsConsulta)) return std::nullopt;
    return NfseV2{rps, numeroNota(numero), lerDataHoraRetorno(inf.texto("DataEmissao")),
                  s.fieldByName("NO_REG").asString()};
}

void forma4(app::Contexto& ctx, const DocumentoRetorno& doc, const std::string& numProtocolo, bool soConsulta) {
    ctx.escondeJanela();
    auto primeiro = doc.raiz().primeiroFilho();
    const bool cancelada = primeiro.temFilho("NfseCancelamento");
    auto& s = ctx.dm->IBDSinfes();
    std::set<long long> vistos;
    for (auto inf = primeiro.filho("Nfse/InfNfse"); inf.existe(); inf = proximaInfNfse(inf)) {
        const auto nota = localizaNfseV2(ctx, inf, s, vistos);
        if (!nota) continue;
        const long long rps = nota->rps;
        const DataHoraRetorno& dh = nota->dh;
        const std::string& noReg = nota->noReg;
        editaEPosta(s, [&] {
            s.setField("CHAVE_NFES", dados::Valor(ctx.chaveNFSe));
            s.setField("NO_NFES", nota->valorNota);
            ++ctx.nfseGravadas;
            s.setField("DATA_AUT", dados::Valor(dh.data));
            s.setField("HORA_AUT", dados::Valor(dh.hora));
            if (ctx.acao != "8" && !ctx.consultaPorNumeroNFSe) {
                s.setField("PROTOCOLO", dados::Valor(ctx.loteAtual));
                if (!soConsulta) gravaLote(s, ctx.loteAtual);
            }
            s.setField("MENSAGEM", dados::Valor(cancelada ? "AUT. E CANCELADA" : "AUTORIZADA"));
            s.setField("NF_CAN", dados::Valor(cancelada ? "S" : ""));
        });
        if (ctx.acao != "8" && !soConsulta) gravaLog(ctx, rps, numProtocolo, dh);
        if (ctx.acao != "8") anotaCobranca(ctx, noReg);
        ctx.mostraJanela();
        if (usaIE(ctx))
            imprimi(ctx);
        else
            pergunta(ctx, "Deseja visualizar NFSe ?\r" + ctx.numeroNFSe);
    }
}

}  // namespace

void PegaRetornoWS(app::Contexto& ctx, const std::string& XML, const std::string& numProtocolo, bool soConsulta) {
    try {
        ctx.naoVisualizar = false;
        ctx.nfseGravadas = 0;
        ctx.avisos.imprimirHabilitado = false;
        DocumentoRetorno doc(normalizaQuebras(XML));
        gravaResposta(doc.serializa(), app::arquivoRps(ctx, app::PastaRps::LogCan, ctx.loteAtual, "-ret.XML"));

        switch (modeloDe(ctx).formaRetorno()) {
            case FormaRetorno::dsf:
                if (ctx.acao == "8" || ctx.consultaPorNumeroNFSe)
                    forma1(ctx, doc);
                else
                    forma2(ctx, doc, numProtocolo, soConsulta);
                break;
            case FormaRetorno::abrasf1: forma3(ctx, doc, numProtocolo, soConsulta); break;
            case FormaRetorno::abrasf2: forma4(ctx, doc, numProtocolo, soConsulta); break;
        }

        if (!soConsulta) dados::exeSQL(ctx, false, "");
        if (ctx.nfseGravadas > 0) ctx.concluiu();
    } catch (const app::AbortoSilencioso&) {
        throw;
    } catch (const app::FimDoPrograma&) {
        throw;
    } catch (const std::exception&) {
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substitui(std::string(38, ' ') + "E R R O\r Arquivo de retorno webservice " + ctx.loteAtual +
                             "-ret.XML ." + "\r" + "Verifique o arquivo ou contacte o suporte ");
        ctx.falhou();
        ctx.refresh();
        app::aborta();
    }
}

void pegaRetornoRps(app::Contexto& ctx, const std::string& respostaWS) {
    ctx.nfseGravadas = 0;
    DocumentoRetorno doc(normalizaQuebras(respostaWS));
    auto& s = ctx.dm->IBDSinfes();
    auto primeiro = doc.raiz().primeiroFilho();

    if (modeloDe(ctx).formaRetorno() == FormaRetorno::abrasf1) {
        const auto arquivo = app::arquivoRps(ctx, app::PastaRps::LogCan, ctx.numeroRPS, "-ret.XML");
        gravaResposta(doc.serializa(), arquivo);
        ctx.avisos.documento[app::PaginaXmlEnviado] = arquivo.string();

        const bool cancelada = primeiro.temFilho("NfseCancelamento");
        auto inf = primeiro.filho("Nfse/InfNfse");
        const long long rps = numeroRps(inf.texto("IdentificacaoRps/Numero"));
        const std::string serie = inf.texto("IdentificacaoRps/Serie");
        // The service names the RPS by the series it was sent under, which
        // may be the table's series turned into the web-service form.
        const std::string serieTabela = campoRps(ctx, "SERIE_RPS");
        const bool formaDoWebService =
            serie != serieTabela && serie == layouts::serieDoRps(serieTabela, campoRps(ctx, "DATA"));
        if (!localiza(s, rps, serie) && !(formaDoWebService && localiza(s, rps, serieTabela))) return;

        const std::string numero = inf.texto("Numero");
        const dados::Valor valorNota = numeroNota(numero);
        const DataHoraRetorno dh = lerDataHoraRetorno(inf.texto("DataEmissao"));
        ctx.chaveNFSe = inf.texto("CodigoVerificacao");
        ctx.numeroNFSe = numero;
        const std::string noReg = s.fieldByName("NO_REG").asString();
        const dados::Valor lote = s.fieldByName("LOTE");
        const bool semLote = lote.nulo() || trim(lote.asString()).empty() || lote.asString() == "0";
        editaEPosta(s, [&] {
            s.setField("CHAVE_NFES", dados::Valor(ctx.chaveNFSe));
            s.setField("NO_NFES", valorNota);
            ++ctx.nfseGravadas;
            s.setField("DATA_AUT", dados::Valor(dh.data));
            s.setField("HORA_AUT", dados::Valor(dh.hora));
            if (semLote) gravaLote(s, campoRps(ctx, "numeroLote"));
            s.setField("MENSAGEM", dados::Valor(cancelada ? "AUT. E CANCELADA" : "AUTORIZADA"));
            s.setField("NF_CAN", dados::Valor(cancelada ? "S" : ""));
        });
        gravaLog(ctx, rps, ctx.numeroRPS + "RPS", dh);
        anotaCobranca(ctx, noReg);
        if (ctx.ambiente == 1) {
            ctx.numRegistro = noReg;
            ctx.aguarde("");
            const std::string a = ctx.acaoTrim();
            if (usaIE(ctx) || a == "16" || a == "17") {
                if (a == "14") {
                    ctx.trazParaFrente();
                    pergunta(ctx, "Deseja visualizar NFSe: ?\r   " + ctx.numeroNFSe);
                } else {
                    imprimi(ctx);
                }
            } else {
                pergunta(ctx, "Deseja visualizar NFSe: ?\r" + ctx.numeroNFSe);
            }
        }
        return;
    }

    ctx.escondeJanela();
    std::set<long long> vistos;
    for (auto inf = primeiro.filho("Nfse/InfNfse"); inf.existe(); inf = proximaInfNfse(inf)) {
        const auto nota = localizaNfseV2(ctx, inf, s, vistos);
        if (!nota) continue;
        const DataHoraRetorno& dh = nota->dh;
        const std::string& noReg = nota->noReg;
        editaEPosta(s, [&] {
            s.setField("CHAVE_NFES", dados::Valor(ctx.chaveNFSe));
            s.setField("NO_NFES", nota->valorNota);
            ++ctx.nfseGravadas;
            s.setField("DATA_AUT", dados::Valor(dh.data));
            s.setField("HORA_AUT", dados::Valor(dh.hora));
            s.setField("MENSAGEM", dados::Valor(mensagemPelaConsulta(ctx)));
        });
        if (ctx.acao != "8") anotaCobranca(ctx, noReg);
        ctx.mostraJanela();
        if (usaIE(ctx))
            imprimi(ctx);
        else
            pergunta(ctx, "Deseja visualizar NFSe ?\r" + ctx.numeroNFSe);
    }
}

namespace {

// An NFS-e the service holds written into the invoice's SINFES row: number,
// date and time, LOTE when blank, MENSAGEM by the row's NF_CAN, then what
// `campos` sets; the event-log line (PROTOCOLO `protocolo`, else the RPS
// number followed by "RPS") and the receivables note.
template <class F>
void gravaNfseNaLinha(app::Contexto& ctx, const std::string& noReg, const std::string& numero,
                      const std::string& chave, const std::string& dataHora, const std::string& protocolo,
                      F&& campos) {
    const dados::Valor valorNota = numeroNota(numero);
    const DataHoraRetorno dh = lerDataHoraRetorno(dataHora);
    auto& s = ctx.dm->IBDSinfes();
    s.first();
    if (!s.locate("NO_REG", {valorNumero(noReg)}))
        throw ErroRetorno("o registro " + noReg + " não está mais na tabela SINFES");
    const std::string rps = trim(s.fieldByName("NO_RPS").asString());
    const bool cancelada = trim(s.fieldByName("NF_CAN").asString()) == "S";
    const dados::Valor lote = s.fieldByName("LOTE");
    const bool semLote = lote.nulo() || trim(lote.asString()).empty() || lote.asString() == "0";
    ctx.numeroNFSe = numero;
    ctx.chaveNFSe = chave;
    editaEPosta(s, [&] {
        s.setField("NO_NFES", valorNota);
        s.setField("DATA_AUT", dados::Valor(dh.data));
        s.setField("HORA_AUT", dados::Valor(dh.hora));
        if (semLote) gravaLote(s, ctx.loteAtual);
        s.setField("MENSAGEM", dados::Valor(cancelada ? "AUT. E CANCELADA" : "AUTORIZADA"));
        campos(s);
    });
    ++ctx.nfseGravadas;
    long long n = 0;
    gravaLog(ctx, inteiro(rps, n) ? n : 0, protocolo.empty() ? rps + "RPS" : protocolo, dh);
    anotaCobranca(ctx, noReg);
}

}  // namespace

void gravaNfseDoRps(app::Contexto& ctx, const std::string& noReg, const std::string& numero,
                    const std::string& chave, const std::string& dataEmissao) {
    gravaNfseNaLinha(ctx, noReg, numero, chave, dataEmissao, "",
                     [&](dados::Tabela& s) { s.setField("CHAVE_NFES", dados::Valor(chave)); });
}

void gravaNfseNacional(app::Contexto& ctx, const std::string& noReg, const std::string& numero,
                       const std::string& chave, const std::string& dataProcessamento, bool cancelada) {
    if (!chaveValida(chave)) throw ErroRetorno("chave de acesso inválida na resposta: \"" + chave + "\"");
    const ChaveNoSinfes partes = guardaChave(chave);
    gravaNfseNaLinha(ctx, noReg, numero, chave, dataProcessamento, partes.protocolo, [&](dados::Tabela& s) {
        s.setField("PROTOCOLO", dados::Valor(partes.protocolo));
        s.setField("CHAVE_NFES", dados::Valor(partes.chaveNfes));
        s.setField("MENSAGEM", dados::Valor(cancelada ? "AUT. E CANCELADA" : "AUTORIZADA"));
        s.setField("NF_CAN", dados::Valor(cancelada ? "S" : ""));
    });
}

}  // namespace rivazaza::nfse
