#include "nfse/envio.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "app/abort.h"
#include "app/contexto.h"
#include "app/diretorios.h"
#include "data/rps_query.h"
#include "data/tdm.h"
#include "data/xbase/xbase.h"
#include "layouts/campos.h"
#include "layouts/lote_texto.h"
#include "nfse/NFSe_Util_Interface.h"
#include "nfse/comum_retorno.h"
#include "nfse/consulta.h"
#include "nfse/empresa.h"
#include "nfse/modelos.h"
#include "util/arquivos.h"
#include "util/cp1252.h"
#include "util/texto.h"

namespace rivazaza::nfse {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kEspacosBanner = 38;

// ---- files ----------------------------------------------------------------

// The lines of a text layout as the file holds them: Windows-1252, each line
// ended by CR LF, written whole (temporary name, then renamed).
void gravaLinhas(const fs::path& arquivo, const std::vector<std::string>& linhas) {
    std::string conteudo;
    std::size_t total = 0;
    for (const auto& l : linhas) total += l.size() + 2;
    conteudo.reserve(total);
    for (const auto& l : linhas) {
        conteudo += util::utf8ParaCp1252(l);
        conteudo += "\r\n";
    }
    util::preservaAnterior(arquivo);
    util::gravaArquivoAtomico(arquivo, conteudo);
}

// A file read back byte by byte, each byte becoming the character of the same
// code (U+0000 to U+00FF), as UTF-8 text.
std::string leComoLatin1(const fs::path& arquivo) {
    const std::string bytes = util::leArquivo(arquivo);
    std::string r;
    r.reserve(bytes.size() + bytes.size() / 16);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            r += static_cast<char>(c);
        } else {
            r += static_cast<char>(0xC0 | (c >> 6));
            r += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return r;
}

// The encoding an XML text declares in its prolog, in upper case; UTF-8
// when it declares none (the XML default).
std::string codificacaoDeclarada(std::string_view xml) {
    if (xml.rfind("<?xml", 0) != 0) return "UTF-8";
    const auto fim = xml.find("?>");
    const std::string_view prologo = xml.substr(0, fim);
    const auto p = prologo.find("encoding");
    if (p == std::string_view::npos) return "UTF-8";
    const auto aspa = prologo.find_first_of("\"'", p);
    if (aspa == std::string_view::npos) return "UTF-8";
    const auto fecha = prologo.find(prologo[aspa], aspa + 1);
    if (fecha == std::string_view::npos) return "UTF-8";
    return util::maiusculas(std::string(prologo.substr(aspa + 1, fecha - aspa - 1)));
}

bool declaraAnsi(std::string_view xml) {
    const std::string c = codificacaoDeclarada(xml);
    return c == "ISO-8859-1" || c == "WINDOWS-1252" || c == "LATIN1" || c == "CP1252";
}

void apaga(const fs::path& arquivo) {
    std::error_code ec;
    fs::remove(arquivo, ec);
}

// RPSxml/<loteAtual><ext>; refuses a batch number that is not a plain file
// name (it would leave the RPSxml tree).
fs::path arquivoLote(const app::Contexto& ctx, app::PastaRps pasta, std::string_view ext) {
    try {
        return app::arquivoRps(ctx, pasta, util::trim(ctx.loteAtual), ext);
    } catch (const std::invalid_argument&) {
        throw std::runtime_error("Número de lote inválido para nome de arquivo: \"" + ctx.loteAtual +
                                 "\". Verifique o campo LOTE da tabela SINFES.");
    }
}

// ---- notices ----------------------------------------------------------------

void noticiaErro(app::Contexto& ctx, const std::string& mensagem) {
    ctx.aguarde("");
    ctx.mostraJanela();
    ctx.avisos.substituiErro(mensagem, kEspacosBanner);
    ctx.refresh();
    ctx.trazParaFrente();
}

// An error that ends the building or the send: the notice, the failure left
// for the caller and the closing rule, then the silent abort.
[[noreturn]] void falha(app::Contexto& ctx, const std::string& mensagem) {
    noticiaErro(ctx, mensagem);
    ctx.msgErroWS = mensagem;
    ctx.erroEnvio = true;
    ctx.falhou();
    app::aborta();
}

// ---- values -------------------------------------------------------------------

std::optional<double> numero(const std::string& texto) {
    const std::string t = util::trim(texto);
    if (t.empty()) return std::nullopt;
    try {
        std::size_t fim = 0;
        const double v = std::stod(t, &fim);
        if (fim != t.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Row of the RPS query the operations read: the current one, or the last one
// when the cursor is past the end (as a dataset keeps its last record).
std::size_t linhaAtual(const dados::Dataset& q) {
    if (q.vazio()) return 0;
    return q.eof() ? q.tamanho() - 1 : q.recNo();
}

std::string colunaRps(const app::Contexto& ctx, const std::string& coluna) {
    const auto& q = ctx.ibqNFS_e;
    if (q.vazio() || !q.temColuna(coluna)) return {};
    return q.valor(linhaAtual(q), coluna).asString();
}

// Post; a record another program keeps locked (the data module has already
// waited for it) leaves the row as it was and reaches the caller.
void gravaRegistro(app::Contexto&, dados::Tabela& t) {
    try {
        t.post();
    } catch (const dados::ErroDados&) {
        t.cancel();
        throw;
    }
}

// ---- data checks ------------------------------------------------------------

void falhaVerificacao(app::Contexto& ctx, const std::string& mensagem, std::chrono::milliseconds espera) {
    ctx.aguarde("");
    ctx.mostraJanela();
    const std::string anterior = util::trocaBarraPorCR(ctx.avisos.texto);
    ctx.avisos.substitui(app::bannerErro(kEspacosBanner) + anterior + mensagem);
    ctx.trazParaFrente();
    ctx.refresh();
    ctx.espera(espera);
    ctx.acao = "0";
}

void verificaDados(app::Contexto& ctx) {
    if (ctx.ibqNFS_e.vazio()) return;
    auto vazio = [&](const char* c) { return util::trim(colunaRps(ctx, c)).empty(); };
    if (vazio("CODSIAFICLI")) falhaVerificacao(ctx, " Código SIAFI do cliente inválido", 3000ms);
    if (vazio("CODSIAFIEMP")) falhaVerificacao(ctx, " Código SIAFI do prestador inválido", 5000ms);
    if (vazio("CODATIV"))
        falhaVerificacao(ctx, " Código Nacional de Atividade Econômica (CNAE) do prestador inválido", 5000ms);
    const std::string email = colunaRps(ctx, "email");
    if (!validaEmail(email, ctx.posicaoEmail, ctx.caracterEmail))
        falhaVerificacao(ctx,
                         "    Favor preencha o email do cliente, por ser um campo obrigatório. \rEmail :" + email +
                             "\rCarecter inválido :(" + std::to_string(ctx.posicaoEmail) + "º) =  " +
                             ctx.caracterEmail,
                         5000ms);
    const std::size_t doc = util::comprimento(colunaRps(ctx, "cpfCnpjTom"));
    if (doc != 14 && doc != 11) falhaVerificacao(ctx, "  CPF inválido, Favor verique sua base de dados. ", 5000ms);
}

// ---- SINFES updates after an accepted send -----------------------------------

struct ResultadoEnvio {
    int codigo = 0;
    std::string mensagem;
    std::string numeroLote;  // first result
    std::string protocolo;   // third result
    std::string erros;
};

// The protocol kept in SINFES for the model.
std::string protocoloGravado(const app::Contexto& ctx, const Modelo& modelo) {
    return modelo.guardaProtocolo() ? ctx.protocoloRPS : ctx.numeroEnvio;
}

// Whether a whole number fits the numeric field `campo` of the table as it is
// stored (its width and decimals), so that writing it cannot fail.
bool cabeNoCampo(dados::Tabela& s, const std::string& campo, double v) {
    if (v != std::floor(v)) return false;
    auto& t = s.motor();
    const auto i = t.fieldIndex(campo);
    if (!i) return false;
    const auto& f = t.fields()[*i];
    if (f.type != 'N' && f.type != 'F') return true;
    const int largura = f.length - (f.decimals > 0 ? f.decimals + 1 : 0);
    const std::string digitos = std::to_string(static_cast<long long>(std::fabs(v)));
    return static_cast<int>(digitos.size()) + (v < 0 ? 1 : 0) <= largura;
}

// LOTE of a sent RPS: for ISSe the protocol, when it is a number the column
// holds (the protocol itself is kept whole in PROTOCOLO); else the batch number.
dados::Valor loteGravado(const app::Contexto& ctx, dados::Tabela& s, const Modelo& modelo) {
    std::optional<double> v = modelo.loteEhProtocolo() ? numero(ctx.protocoloRPS) : std::nullopt;
    if (v && !cabeNoCampo(s, "LOTE", *v)) v.reset();
    if (!v) v = numero(ctx.loteAtual);
    return dados::Valor(v.value_or(0.0));
}

void atualizaLinhaEnviada(app::Contexto& ctx, dados::Tabela& s, const Modelo& modelo, bool complemento) {
    s.edit();
    s.setField("PROTOCOLO", dados::Valor(protocoloGravado(ctx, modelo)));
    if (complemento) s.setField("DAD_COMPL", dados::Valor(ctx.outrasInformacoes.outrasInf));
    s.setField("MENSAGEM", dados::Valor("EM PROCESSAMENTO"));
    const dados::Valor lote = loteGravado(ctx, s, modelo);
    s.setField("LOTE", lote);
    gravaRegistro(ctx, s);
    // The RPS query's rows of this invoice see the protocol and batch just
    // written, as a dataset over the table does: the follow-up in the same
    // run (action 7) then treats the batch as sent by us, writing LOTE and the
    // event log, and finds the batch's rows when it was processed with errors.
    const std::string reg = util::trim(s.fieldByName("NO_REG").asString());
    auto& q = ctx.ibqNFS_e;
    if (q.temColuna("PROTOCOLO") && q.temColuna("NO_REG"))
        for (std::size_t i = 0; i < q.tamanho(); ++i)
            if (util::trim(q.valor(i, "NO_REG").asString()) == reg) {
                q.define(i, "PROTOCOLO", dados::Valor(protocoloGravado(ctx, modelo)));
                if (q.temColuna("LOTECONSULTA")) q.define(i, "LOTECONSULTA", lote);
            }
}

// Calls `f` on the SINFES row of each invoice of the batch (ctx.notasDoLote,
// located by NO_REG). An invoice whose row is gone is reported.
template <class F>
void paraCadaNotaDoLote(app::Contexto& ctx, std::vector<std::string>& problemas, F f) {
    auto& s = ctx.dm->IBDSinfes();
    for (const auto& n : ctx.notasDoLote) {
        s.first();
        if (!s.locate("NO_REG", {dados::Valor(n.noReg)})) {
            problemas.push_back("RPS " + n.numeroRps + "-" + n.serieRps + " (registro " + n.noReg +
                                ") não está mais na tabela SINFES.");
            continue;
        }
        f(s, n);
    }
}

// ISSe: the batch number goes onto the RPS before the send.
void carimbaLoteISSe(app::Contexto& ctx, const std::string& nrolote) {
    const dados::Valor valor(numero(nrolote).value_or(0.0));
    try {
        std::vector<std::string> problemas;
        paraCadaNotaDoLote(ctx, problemas, [&](dados::Tabela& t, const app::Contexto::NotaDoLote&) {
            t.edit();
            t.setField("LOTE", valor);
            gravaRegistro(ctx, t);
        });
    } catch (const dados::ErroDados& e) {
        falha(ctx, " Não foi possível gravar o número do lote " + nrolote +
                       " na nota antes do envio; nada foi enviado.\r " + e.what());
    }
}

// Reports SINFES rows that could not be written after the web service
// accepted the batch: the protocol must not be lost.
void avisaGravacaoIncompleta(app::Contexto& ctx, const std::vector<std::string>& problemas) {
    std::string texto = " O lote " + ctx.loteAtual + " foi aceito pela prefeitura (protocolo " +
                        protocoloGravado(ctx, modeloDe(ctx)) +
                        "), mas a tabela SINFES não foi atualizada por completo:";
    for (const auto& p : problemas) texto += "\r " + p;
    texto += "\r Anote o protocolo e consulte o lote quando os registros estiverem livres.";
    noticiaErro(ctx, texto);
    ctx.msgErroWS = texto;
    ctx.erroEnvio = true;
    ctx.falhou();
}

// MENSAGEM of an invoice whose batch went to the web service without an
// answer (a dropped connection, a time-out): the service may hold it.
constexpr std::string_view kEnviadoSemResposta = "ENVIADO SEM RESPOSTA : LOTE ";

// Result codes of a send that failed before anything left the program
// (certificate, address, TLS set-up, conversion): the service cannot hold
// the batch. Any other failure may have delivered it.
bool podeTerChegado(int codigo) {
    switch (codigo) {
        case 5001: case 5002: case 5005: case 5015: case 5016: case 5020:
        case 5104: case 5203: case 5205: case 5602: case 5606: case 7002:
            return false;
        default:
            return true;
    }
}

void marcaEnviadoSemResposta(app::Contexto& ctx) {
    std::vector<std::string> problemas;
    try {
        paraCadaNotaDoLote(ctx, problemas, [&](dados::Tabela& t, const app::Contexto::NotaDoLote&) {
            if (!util::trim(t.fieldByName("PROTOCOLO").asString()).empty() ||
                t.fieldByName("NO_NFES").asFloat() > 0)
                return;
            t.edit();
            t.setField("MENSAGEM", dados::Valor(std::string(kEnviadoSemResposta) + util::trim(ctx.loteAtual)));
            gravaRegistro(ctx, t);
        });
    } catch (const dados::ErroDados&) {
        // Only a hint for the next send: the send's own failure is what the
        // operator is told.
    }
}

// Asks the service about each invoice of the batch after it answered that
// it already had the RPS; true when every one of them had its NFS-e, now
// recorded (the notice says so).
bool recuperaJaRecebidos(app::Contexto& ctx) {
    std::string gravadas, pendentes;
    for (const auto& n : ctx.notasDoLote) {
        std::string msg;
        SituacaoRpsEnviado sit;
        try {
            sit = consultaRpsEnviado(ctx, n.noReg, msg);
        } catch (const std::exception& e) {
            sit = SituacaoRpsEnviado::Indefinida;
            msg = e.what();
        }
        (sit == SituacaoRpsEnviado::Gravada ? gravadas : pendentes) +=
            "\r RPS " + n.numeroRps + "-" + n.serieRps + ": " + local::trim(msg);
    }
    if (!pendentes.empty()) {
        if (!gravadas.empty()) ctx.msgErroWS += "|NFS-e já emitidas e gravadas:" + gravadas;
        return false;
    }
    ctx.msgErroWS.clear();
    ctx.erroEnvio = false;
    ctx.aguarde("");
    ctx.mostraJanela();
    ctx.avisos.substituiAviso(" A prefeitura já tinha recebido estas RPS; as NFS-e que ela emitiu foram gravadas:" +
                                  gravadas,
                              kEspacosBanner);
    ctx.concluiu();
    ctx.refresh();
    return true;
}

// Before a send: an invoice that may already be at the web service (its
// last send got no answer) or that already has its NFS-e is asked about by
// RPS first, and what the service holds is recorded instead of sending it
// again. Returns false when nothing is left to send (the outcome is set).
bool recuperaEnviados(app::Contexto& ctx) {
    auto& q = ctx.ibqNFS_e;
    auto& s = ctx.dm->IBDSinfes();
    std::vector<std::string> regs, suspeitos;
    std::set<std::string> vistos;
    for (q.first(); !q.eof(); q.next()) {
        const std::string reg = util::trim(q.fieldByName("NO_REG").asString());
        if (!vistos.insert(reg).second) continue;
        regs.push_back(reg);
        s.first();
        if (!s.locate("NO_REG", {dados::Valor(reg)})) continue;
        const std::string mensagem = util::trim(s.fieldByName("MENSAGEM").asString());
        if (mensagem.rfind(kEnviadoSemResposta, 0) == 0 || s.fieldByName("NO_NFES").asFloat() > 0)
            suspeitos.push_back(reg);
    }
    q.first();
    if (suspeitos.empty()) return true;

    std::size_t gravadas = 0;
    std::string texto;
    for (const auto& reg : suspeitos) {
        std::string msg;
        SituacaoRpsEnviado sit;
        try {
            sit = consultaRpsEnviado(ctx, reg, msg);
        } catch (const std::exception& e) {
            falha(ctx, " Não foi possível gravar a NFS-e que a prefeitura já emitiu para o registro " + reg + ":\r " +
                           e.what());
        }
        if (sit == SituacaoRpsEnviado::Gravada) {
            ++gravadas;
            texto += "\r Registro " + reg + ": " + msg;
            continue;
        }
        if (sit == SituacaoRpsEnviado::EmProcessamento)
            falha(ctx, " A RPS do registro " + reg + " já está na prefeitura, ainda em processamento:\r " +
                           local::trim(msg) + "\r Ela não foi enviada de novo; consulte-a mais tarde.");
        s.first();
        if (s.locate("NO_REG", {dados::Valor(reg)}) && s.fieldByName("NO_NFES").asFloat() > 0)
            falha(ctx, " O registro " + reg + " já tem a NFS-e nº " + s.fieldByName("NO_NFES").asString() +
                           " gravada, mas a prefeitura não a confirmou pela RPS (" + local::trim(msg) +
                           ").\r A nota não é enviada de novo; consulte a NFS-e antes de qualquer correção.");
        // The service does not hold it (or did not say): it is sent.
    }
    if (gravadas == 0) return true;
    if (gravadas == regs.size()) {
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substituiAviso(" A prefeitura já tinha recebido a RPS; a NFS-e emitida foi gravada:" + texto,
                                  kEspacosBanner);
        ctx.concluiu();
        ctx.refresh();
        return false;
    }
    // Some were recorded: the batch is built again from what is still pending.
    dados::exeSQL(ctx, true, "");
    return true;
}

// Records every invoice of the batch as sent; the success notice only once
// all of them are recorded.
void atualizaLoteEnviado(app::Contexto& ctx, const Modelo& modelo) {
    std::vector<std::string> problemas;
    paraCadaNotaDoLote(ctx, problemas, [&](dados::Tabela& t, const app::Contexto::NotaDoLote& n) {
        try {
            atualizaLinhaEnviada(ctx, t, modelo, false);
        } catch (const dados::ErroDados& e) {
            problemas.push_back("RPS " + n.numeroRps + "-" + n.serieRps + ": " + e.what());
        }
    });
    if (!problemas.empty()) {
        avisaGravacaoIncompleta(ctx, problemas);
        return;
    }
    ctx.avisos.substitui(app::bannerAviso(kEspacosBanner) + "\r Lote enviado com sucesso !     ");
    ctx.aguarde(" Lote enviado com sucesso !\r" + ctx.tipoAmbiente);
    ctx.concluiu();
}

// Returns false when the row could not be written (the notice is shown).
bool atualizaRpsEnviado(app::Contexto& ctx, const Modelo& modelo) {
    std::vector<std::string> problemas;
    auto& s = ctx.dm->IBDSinfes();
    s.first();
    try {
        if (s.locate("NO_REG", {dados::Valor(util::trim(ctx.numRegistro))})) {
            const bool complemento = modelo.gravaComplemento() && util::trim(colunaRps(ctx, "DAD_COMPL")).empty();
            atualizaLinhaEnviada(ctx, s, modelo, complemento);
        } else {
            problemas.push_back("registro " + ctx.numRegistro + " não está mais na tabela SINFES.");
        }
    } catch (const dados::ErroDados& e) {
        problemas.push_back("registro " + ctx.numRegistro + ": " + e.what());
    }
    if (modelo.complementoNosServicos() && problemas.empty()) {
        try {
            ctx.dm->fechaTabela("SINFSERV");
            auto& sv = ctx.dm->ibdSinfserv();
            sv.first();
            if (sv.locate("NO_REG", {dados::Valor(util::trim(ctx.numRegistro))})) {
                sv.edit();
                sv.setField("DAD_COMPL", dados::Valor(ctx.outrasInformacoes.outrasInf));
                gravaRegistro(ctx, sv);
            }
            ctx.dm->fechaTabela("SINFSERV");
        } catch (const dados::ErroDados& e) {
            ctx.dm->fechaTabela("SINFSERV");
            problemas.push_back("SINFSERV, registro " + ctx.numRegistro + ": " + e.what());
        }
    }
    if (!problemas.empty()) {
        avisaGravacaoIncompleta(ctx, problemas);
        return false;
    }
    return true;
}

void imprime(app::Contexto& ctx) {
    if (ctx.config.visLayout == "D") {
        ctx.acao = "10";
        if (ctx.servicos.imprimeDetalhamento) ctx.servicos.imprimeDetalhamento(ctx);
        else ctx.operador.imprimeDetalhamento();
    } else if (ctx.servicos.imprimeRPS) {
        ctx.servicos.imprimeRPS(ctx);
    }
}

bool ehCaractereProibido(char32_t c) {
    static constexpr std::u32string_view proibidos = U" \"`!#$%&()*+,/:;<=>?[\\]^{|}~\x7f"
                                                     U"€ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•˜™š›œžŸ";
    if (c >= 0xA1 && c <= 0xFF) return true;
    return proibidos.find(c) != std::u32string_view::npos;
}

}  // namespace

// ---- public -------------------------------------------------------------------

EntradaRps separaEntradaRps(const std::string& entrada) {
    // "<NO_RPS>-<SERIE_RPS>": the RPS number has no hyphen, so the series is
    // what follows the last one (a series of any length, or none).
    const auto p = entrada.rfind('-');
    if (p != std::string::npos) return {entrada.substr(0, p), entrada.substr(p + 1)};
    if (entrada.size() < 3)
        throw std::invalid_argument("RPS entry \"" + entrada + "\" is shorter than three characters");
    return {entrada.substr(0, entrada.size() - 3), entrada.substr(entrada.size() - 2)};
}

bool validaEmail(const std::string& texto, int& posicao, std::string& caracter) {
    if (util::trim(texto).empty()) return false;
    const layouts::Texto t = layouts::deUtf8(util::caixaBaixa(texto));
    static constexpr std::u32string_view finais = U"@-01234567890_abcdefghijklmnopqrstuvwxyz";
    if (t.empty() || finais.find(t.back()) == std::u32string_view::npos) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        posicao = static_cast<int>(i + 1);
        caracter = layouts::paraUtf8(layouts::Texto(1, t[i]));
        if (ehCaractereProibido(t[i])) return false;
    }
    const auto arroba = t.find(U'@');
    if (arroba == layouts::Texto::npos) return false;
    const layouts::Texto dominio = t.substr(arroba + 1);
    return dominio.find(U'.') != layouts::Texto::npos && dominio.size() >= 2;
}

void imprimeAposEnvio(app::Contexto& ctx) { imprime(ctx); }

void carregaArqXML(app::Contexto& ctx, const std::string& xml) {
    const auto pasta = ctx.acaoTrim() == "3" ? app::PastaRps::LogCan : app::PastaRps::Raiz;
    const auto arquivo = arquivoLote(ctx, pasta, ".XML");
    util::preservaAnterior(arquivo);
    util::gravaArquivoAtomico(arquivo, (declaraAnsi(xml) ? util::utf8ParaCp1252(xml) : xml) + "\r\n");
}

void CriaXml(app::Contexto& ctx, const std::string& statusNota) {
    (void)statusNota;
    ctx.msgErroWS.clear();
    ctx.acaoEnvio = ctx.acaoTrim();
    auto& q = ctx.ibqNFS_e;
    const Modelo& modelo = modeloDe(ctx);
    // A model this program cannot build a batch for stops here, saying which
    // value is wrong.
    if (const std::string problema = problemaModelo(ctx); !problema.empty()) {
        ctx.aguarde("");
        local::notificaErro(ctx, problema);
        ctx.erroEnvio = true;
        ctx.trazParaFrente();
        return;
    }
    if (const OperacoesDiretas* d = modelo.diretas()) {
        d->envia(ctx);
        return;
    }

    if (ctx.ambiente == 1) verificaDados(ctx);
    if (!recuperaEnviados(ctx)) return;

    layouts::OpcoesLayout op;
    op.calcTributos = util::trim(ctx.config.calcTributos) != "N";
    op.hoje = ctx.hoje();
    op.inscMunicipal = ctx.inscMunicipal;
    layouts::LoteTexto lote{ctx.listaTexto, ctx.listaRps, ctx.ultimoRpsDSF};

    fs::path txtRaiz, txtCopia;
    int codigo = 0;
    std::string msg1, msg2, xml;
    try {
        txtRaiz = arquivoLote(ctx, app::PastaRps::Raiz, ".TXT");
        txtCopia = arquivoLote(ctx, app::PastaRps::TXT, ".TXT");
        // The number is used from now on, whatever becomes of this batch.
        if (auto n = numero(ctx.loteAtual)) app::registraLoteUsado(ctx, static_cast<long long>(*n));
    } catch (const std::runtime_error& e) {
        falha(ctx, std::string(" ") + e.what());
    }

    // The invoices the batch takes. Action 5's record argument, when above
    // 0, is the most invoices the batch takes (blank and "0": all pending);
    // an invoice is never split, whatever the number of its item rows.
    const bool lote5 = ctx.acaoTrim() == "5";
    long long limite = 0;
    if (lote5)
        if (auto v = numero(ctx.numRegistro); v && *v > 0) limite = static_cast<long long>(*v);
    ctx.notasDoLote.clear();
    auto entraNoLote = [&] {
        const std::string reg = util::trim(q.fieldByName("NO_REG").asString());
        if (!ctx.notasDoLote.empty() && ctx.notasDoLote.back().noReg == reg) return true;
        if (limite > 0 && static_cast<long long>(ctx.notasDoLote.size()) >= limite) return false;
        ctx.notasDoLote.push_back({reg, util::trim(q.fieldByName("NO_RPS").asString()),
                                   util::trim(q.fieldByName("SERIE_RPS").asString())});
        return true;
    };
    try {
        if (modelo.montaLote()) {
            if (modelo.recomecaTexto()) ctx.listaTexto.clear();
            for (q.first(); !q.eof(); q.next()) {
                if (!entraNoLote()) break;
                modelo.linhasDoRps(ctx, q, lote, op);
            }
            switch (modelo.arquivosTexto()) {
                case ArquivosTexto::soLote: gravaLinhas(txtRaiz, ctx.listaTexto); break;
                case ArquivosTexto::loteECopia:
                    gravaLinhas(txtRaiz, ctx.listaTexto);
                    gravaLinhas(txtCopia, ctx.listaTexto);
                    break;
                case ArquivosTexto::copiaELote:
                    gravaLinhas(txtCopia, ctx.listaTexto);
                    gravaLinhas(txtRaiz, ctx.listaTexto);
                    break;
            }
        }
    } catch (const layouts::ErroLayout& e) {
        ctx.listaTexto.clear();
        ctx.listaRps.clear();
        falha(ctx, std::string(" ") + e.what());
    } catch (const std::runtime_error& e) {
        // A text file that could not be written: no half-written file stays.
        ctx.listaTexto.clear();
        ctx.listaRps.clear();
        apaga(txtRaiz);
        falha(ctx, " Não foi possível gravar o arquivo texto do lote " + ctx.loteAtual + ".\r " + e.what());
    }

    if (modelo.montaLote()) {
        try {
            if (!ctx.Util) ctx.novoUtil();
            const std::string texto = leComoLatin1(txtRaiz);
            modelo.converte(ctx, texto, codigo, msg1, msg2, xml);
        } catch (const app::AbortoSilencioso&) {
            apaga(txtRaiz);
            throw;
        } catch (const std::exception& e) {
            // The component itself failed: reported as a conversion failure.
            codigo = -1;
            msg1 = std::string(13, ' ') + "Falha no componente NFS-e ao converter o lote: " + e.what();
            msg2.clear();
        }
    }
    apaga(txtRaiz);

    if (codigo != kRetornoXmlGerado) {
        ctx.aguarde("");
        ctx.avisos.limpa();
        ctx.mostraJanela();
        ctx.avisos.substitui(app::bannerErro(kEspacosBanner) + "\r" + (msg1.size() > 13 ? msg1.substr(13) : "") +
                             "\r\r" + util::trocaBarraPorCR(msg2));
        // The notices must stay in view: the closing rule reads erroEnvio.
        ctx.erroEnvio = true;
        ctx.falhou();
        ctx.refresh();
        ctx.espera(5000ms);
        ctx.aguarde("");
        ctx.trazParaFrente();
        return;
    }

    ctx.listaTexto.clear();
    auto& s = ctx.dm->IBDSinfes();
    s.first();
    if (!s.locate("NO_RPS;SERIE_RPS", {dados::Valor(ctx.numeroRPS), dados::Valor(colunaRps(ctx, "SERIE_RPS"))})) {
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substitui(app::bannerErro(kEspacosBanner) + "\r Serviço não encontrado na base de dados");
        app::aborta();
    }

    const std::string acao = ctx.acaoTrim();
    // A single send waits for the previous RPS when the strict sequence is on;
    // a batch was already checked against the previous batch by the query.
    auto sequenciaOk = [&] { return ctx.acaoEnvio == "5" || dados::verificaNFSeAnterior(ctx, ctx.numRegistro); };
    if (acao == "7") {
        const std::string automatico = util::maiusculas(ctx.config.xmlAutomatico);
        if (automatico == "S" && sequenciaOk()) EnviarLoteRPS(ctx, ctx.codMunicipio, ctx.loteAtual, xml);
        if (automatico == "N" && ctx.config.visLayout == "N") ctx.encerraPrograma();
        if (!ctx.msgErroWS.empty()) return;
        if (ctx.config.visLayout != "N") imprime(ctx);
    } else if (sequenciaOk()) {
        EnviarLoteRPS(ctx, ctx.codMunicipio, ctx.loteAtual, xml);
    }
    ctx.aguarde("");
    ctx.trazParaFrente();
}

void EnviarLoteRPS(app::Contexto& ctx, const std::string& cMunCliente, const std::string& nrolote,
                   const std::string& xml) {
    const Modelo& modelo = modeloDe(ctx);
    // A batch of many RPS: action 5, also when the data checks turned the
    // action code into "0" after the batch was built.
    const bool lote = ctx.acaoTrim() == "5" || (ctx.acaoTrim() == "0" && ctx.acaoEnvio == "5");

    ctx.aguarde(" Enviando XML \r" + ctx.tipoAmbiente);
    ResultadoEnvio r;
    ctx.msgErroWS.clear();
    ctx.protocoloRPS.clear();
    ctx.numeroEnvio.clear();

    fs::path arquivoXml;
    try {
        arquivoXml = arquivoLote(ctx, app::PastaRps::Raiz, ".XML");
        carregaArqXML(ctx, xml);
    } catch (const std::runtime_error& e) {
        falha(ctx, " Não foi possível gravar o XML do lote " + ctx.loteAtual + ".\r " + e.what());
    }

    if (modelo.loteEhProtocolo()) carimbaLoteISSe(ctx, nrolote);

    // The request is the file as saved, read in the encoding it declares.
    const std::string salvo = util::leArquivo(arquivoXml);
    const std::string requisicao = declaraAnsi(salvo) ? leComoLatin1(arquivoXml) : salvo;
    std::string enviado = requisicao;
    std::string dataRecebimento, resposta;
    const auto& c = ctx.config;
    try {
        if (!ctx.Util) ctx.novoUtil();
        if (c.versaoWS == "1.0" || c.versaoWS == "1") {
            ctx.Util->EnviaLoteRps(cMunCliente, c.nomeCertificado, ctx.ambiente, c.versaoWS, enviado, r.codigo,
                                   r.mensagem, ctx.cnpjEmpresa, r.numeroLote, dataRecebimento, r.protocolo, r.erros,
                                   c.idWS, c.usuarioWS, c.senhaWS, resposta);
        } else {
            std::string situacao, quantidade, alertas, numeroNfse, verificacao;
            ctx.Util->EnviaLoteRpsV2(cMunCliente, c.nomeCertificado, ctx.ambiente, c.versaoWS, enviado, r.codigo,
                                     r.mensagem, ctx.cnpjEmpresa, r.numeroLote, dataRecebimento, r.protocolo,
                                     situacao, quantidade, r.erros, alertas, numeroNfse, verificacao, c.idWS,
                                     c.usuarioWS, c.senhaWS, resposta);
        }
    } catch (const app::AbortoSilencioso&) {
        throw;
    } catch (const std::exception& e) {
        // The batch may have reached the web service: its invoices are marked
        // so that the next send asks the service about them first.
        marcaEnviadoSemResposta(ctx);
        falha(ctx, " Falha no componente NFS-e ao enviar o lote " + ctx.loteAtual + ":\r " + e.what() +
                       "\r O lote não foi registrado como enviado; envie novamente.");
    }

    ctx.protocoloRPS = r.protocolo;
    ctx.numeroEnvio = r.numeroLote;
    ctx.msgErroWS = r.erros;

    ctx.trazParaFrente();
    ctx.avisos.documento[app::PaginaXmlEnviado] = arquivoXml.string();
    ctx.avisos.substitui(
        util::trocaBarraPorCR(ctx.avisos.texto + "Nova Enviada :" + r.mensagem + "\r" + r.erros + "\r"));

    if (!util::trim(ctx.msgErroWS).empty()) {
        // "RPS already received": what the service holds is recorded.
        if (local::temCodigoErro(r.erros, "E10") && recuperaJaRecebidos(ctx)) return;
        ctx.erroEnvio = true;
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substitui(app::bannerErro(kEspacosBanner) + "\r" + r.erros);
        ctx.falhou();
        ctx.refresh();
        return;
    }

    ctx.trazParaFrente();
    if (r.codigo != kRetornoWsRespondeu) {
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substitui(app::bannerAviso(kEspacosBanner) + "\r" + "\r\r" + r.mensagem);
        apaga(arquivoXml);
        ctx.avisos.documento[app::PaginaXmlEnviado].clear();
        ctx.msgErroWS = " ;" + r.mensagem;
        ctx.erroEnvio = true;
        if (podeTerChegado(r.codigo)) marcaEnviadoSemResposta(ctx);
        ctx.falhou();
        ctx.refresh();
        return;
    }

    // Accepted. Without a protocol the RPS would be "EM PROCESSAMENTO" with
    // nothing to follow it by: leave SINFES as it was and say so.
    if (util::trim(protocoloGravado(ctx, modelo)).empty()) {
        const std::string texto = " O web service aceitou o lote " + ctx.loteAtual +
                                  " mas não devolveu o protocolo.\r" + util::trocaBarraPorCR(r.mensagem) +
                                  "\r A nota não foi marcada como enviada; consulte o suporte antes de enviar novamente.";
        noticiaErro(ctx, texto);
        ctx.msgErroWS = texto;
        ctx.erroEnvio = true;
        ctx.falhou();
        return;
    }

    if (lote) {
        atualizaLoteEnviado(ctx, modelo);
        ctx.refresh();
        return;
    }

    if (!atualizaRpsEnviado(ctx, modelo)) return;
    ctx.concluiu();
    ctx.aguarde("XML " + ctx.tipoAmbiente + " enviado.");
    ctx.avisos.documento[app::PaginaXmlEnviado] = arquivoXml.string();
    ctx.avisos.substitui(app::bannerAviso(kEspacosBanner) + "\rXML enviado com sucesso.   ");
    ctx.refresh();

    if (ctx.acaoTrim() == "7") {
        if (util::maiusculas(ctx.config.visNFSe) == "S" && ctx.servicos.consultaLoteRegistro)
            ctx.servicos.consultaLoteRegistro(ctx);
        if (ctx.config.visLayout != "N") imprime(ctx);
    }
}

}  // namespace rivazaza::nfse
