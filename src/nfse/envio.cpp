#include "nfse/envio.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/abort.h"
#include "app/contexto.h"
#include "app/diretorios.h"
#include "data/rps_query.h"
#include "data/tdm.h"
#include "data/xbase/xbase.h"
#include "layouts/dsf.h"
#include "layouts/webiss.h"
#include "nfse/NFSe_Util_Interface.h"
#include "nfse/comum_retorno.h"
#include "nfse/empresa.h"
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

bool modeloWebISSouISSe(const std::string& modelo) { return modelo == "WEBISS" || modelo == "ISSE"; }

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
std::string protocoloGravado(const app::Contexto& ctx, const std::string& modelo) {
    return modeloWebISSouISSe(modelo) ? ctx.protocoloRPS : ctx.numeroEnvio;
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
dados::Valor loteGravado(const app::Contexto& ctx, dados::Tabela& s, const std::string& modelo) {
    std::optional<double> v = modelo == "ISSE" ? numero(ctx.protocoloRPS) : std::nullopt;
    if (v && !cabeNoCampo(s, "LOTE", *v)) v.reset();
    if (!v) v = numero(ctx.loteAtual);
    return dados::Valor(v.value_or(0.0));
}

void atualizaLinhaEnviada(app::Contexto& ctx, dados::Tabela& s, const std::string& modelo, bool complemento) {
    s.edit();
    s.setField("PROTOCOLO", dados::Valor(protocoloGravado(ctx, modelo)));
    if (complemento) s.setField("DAD_COMPL", dados::Valor(ctx.outrasInformacoes.outrasInf));
    s.setField("MENSAGEM", dados::Valor("EM PROCESSAMENTO"));
    s.setField("LOTE", loteGravado(ctx, s, modelo));
    gravaRegistro(ctx, s);
    // The RPS query's rows of this invoice see the protocol just written, as
    // a dataset over the table does: the follow-up in the same run (action 7)
    // then treats the batch as sent by us, writing LOTE and the event log.
    const std::string reg = util::trim(s.fieldByName("NO_REG").asString());
    auto& q = ctx.ibqNFS_e;
    if (q.temColuna("PROTOCOLO") && q.temColuna("NO_REG"))
        for (std::size_t i = 0; i < q.tamanho(); ++i)
            if (util::trim(q.valor(i, "NO_REG").asString()) == reg)
                q.define(i, "PROTOCOLO", dados::Valor(protocoloGravado(ctx, modelo)));
}

// Number of entries of listaRps the batch covers: the record argument of
// action 5 (the number of RPS), bounded by the list.
std::size_t entradasDoLote(const app::Contexto& ctx) {
    std::size_t n = ctx.listaRps.size();
    if (auto v = numero(ctx.numRegistro); v && *v >= 0 && *v < static_cast<double>(n))
        n = static_cast<std::size_t>(*v);
    return n;
}

// Calls `f` on the SINFES row of each RPS of the batch (entries of listaRps
// within the record argument and qtdeRegistros). Entries that cannot be read
// or rows not found are skipped; an entry that cannot be read is reported.
template <class F>
void paraCadaRpsDoLote(app::Contexto& ctx, std::vector<std::string>& problemas, F f) {
    auto& s = ctx.dm->IBDSinfes();
    const std::size_t n = entradasDoLote(ctx);
    for (std::size_t i = 1; i <= n; ++i) {
        if (static_cast<long long>(i) > ctx.qtdeRegistros) continue;
        EntradaRps e;
        try {
            e = separaEntradaRps(ctx.listaRps[i - 1]);
        } catch (const std::invalid_argument&) {
            problemas.push_back("RPS \"" + ctx.listaRps[i - 1] + "\" da lista do lote ilegível; não atualizado.");
            continue;
        }
        if (!s.locate("NO_RPS;SERIE_RPS", {dados::Valor(e.numero), dados::Valor(e.serie)})) continue;
        f(s, e);
    }
}

// ISSe: the batch number goes onto the RPS before the send.
void carimbaLoteISSe(app::Contexto& ctx, bool lote, const std::string& nrolote) {
    const dados::Valor valor(numero(nrolote).value_or(0.0));
    auto& s = ctx.dm->IBDSinfes();
    try {
        if (!lote) {
            s.first();
            if (s.locate("NO_REG", {dados::Valor(util::trim(ctx.numRegistro))})) {
                s.edit();
                s.setField("LOTE", valor);
                gravaRegistro(ctx, s);
            }
            return;
        }
        std::vector<std::string> problemas;
        paraCadaRpsDoLote(ctx, problemas, [&](dados::Tabela& t, const EntradaRps&) {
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
                        protocoloGravado(ctx, util::maiusculas(ctx.config.modeloNFSe)) +
                        "), mas a tabela SINFES não foi atualizada por completo:";
    for (const auto& p : problemas) texto += "\r " + p;
    texto += "\r Anote o protocolo e consulte o lote quando os registros estiverem livres.";
    noticiaErro(ctx, texto);
    ctx.msgErroWS = texto;
    ctx.erroEnvio = true;
}

void atualizaLoteEnviado(app::Contexto& ctx, const std::string& modelo) {
    auto& s = ctx.dm->IBDSinfes();
    std::vector<std::string> problemas;
    auto atualiza = [&](dados::Tabela& t, const std::string& rotulo) {
        try {
            atualizaLinhaEnviada(ctx, t, modelo, false);
        } catch (const dados::ErroDados& e) {
            problemas.push_back(rotulo + ": " + e.what());
        }
    };
    const auto loteConsulta = numero(colunaRps(ctx, "LOTECONSULTA"));
    if (loteConsulta && *loteConsulta != 0) {
        // The batch already carries its number: every row of that batch, up to
        // the number of RPS of the send.
        const auto linhas = ctx.dm->consulta("SELECT NO_REG FROM SINFES WHERE LOTE = ?", {dados::Valor(*loteConsulta)});
        const long long limite = static_cast<long long>(numero(ctx.numRegistro).value_or(static_cast<double>(linhas.tamanho())));
        long long cont = 0;
        for (std::size_t i = 0; i < linhas.tamanho(); ++i) {
            if (++cont > limite) break;
            const std::string reg = linhas.valor(i, "NO_REG").asString();
            s.first();
            if (s.locate("NO_REG", {dados::Valor(reg)})) atualiza(s, "registro " + reg);
        }
    } else {
        paraCadaRpsDoLote(ctx, problemas, [&](dados::Tabela& t, const EntradaRps& e) {
            atualiza(t, "RPS " + e.numero + "-" + e.serie);
        });
    }
    if (!problemas.empty()) {
        avisaGravacaoIncompleta(ctx, problemas);
        return;
    }
    ctx.avisos.substitui(app::bannerAviso(kEspacosBanner) + "\r Lote enviado com sucesso !     ");
    ctx.aguarde(" Lote enviado com sucesso !\r" + ctx.tipoAmbiente);
}

// Returns false when the row could not be written (the notice is shown).
bool atualizaRpsEnviado(app::Contexto& ctx, const std::string& modelo) {
    std::vector<std::string> problemas;
    auto& s = ctx.dm->IBDSinfes();
    s.first();
    try {
        if (s.locate("NO_REG", {dados::Valor(util::trim(ctx.numRegistro))})) {
            const bool complemento = !modeloWebISSouISSe(modelo) && util::trim(colunaRps(ctx, "DAD_COMPL")).empty();
            atualizaLinhaEnviada(ctx, s, modelo, complemento);
        }
    } catch (const dados::ErroDados& e) {
        problemas.push_back("registro " + ctx.numRegistro + ": " + e.what());
    }
    if (modelo == "UDIGITAL" && problemas.empty()) {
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

void carregaArqXML(app::Contexto& ctx, const std::string& xml) {
    const auto pasta = ctx.acaoTrim() == "3" ? app::PastaRps::LogCan : app::PastaRps::Raiz;
    util::gravaArquivoAtomico(arquivoLote(ctx, pasta, ".XML"), util::utf8ParaCp1252(xml) + "\r\n");
}

void CriaXml(app::Contexto& ctx, const std::string& statusNota) {
    (void)statusNota;
    ctx.msgErroWS.clear();
    ctx.acaoEnvio = ctx.acaoTrim();
    auto& q = ctx.ibqNFS_e;
    const std::string modelo = util::maiusculas(ctx.config.modeloNFSe);
    // A model this program cannot build a batch for stops here, saying which
    // value is wrong.
    if (const std::string problema = problemaModelo(ctx); !problema.empty()) {
        ctx.aguarde("");
        local::notificaErro(ctx, problema);
        ctx.erroEnvio = true;
        ctx.trazParaFrente();
        return;
    }

    if (ctx.ambiente == 1) verificaDados(ctx);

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
    } catch (const std::runtime_error& e) {
        falha(ctx, std::string(" ") + e.what());
    }

    const bool lote5 = ctx.acaoTrim() == "5";
    try {
        if (modelo == "UDIGITAL") {
            ctx.listaTexto.clear();
            long long cont = 0;
            for (q.first(); !q.eof(); q.next()) {
                if (lote5 && ++cont > ctx.qtdeRegistros) break;
                layouts::txtUberlandia(q, lote, op, q.fieldByName("no_rps").asString(), ctx.inscMunicipal,
                                       ctx.razaoSocialEmpresa, "RPS");
            }
            gravaLinhas(txtRaiz, ctx.listaTexto);
        } else if (modelo == "WEBISS" || modelo == "ISSE") {
            long long cont = 0;
            for (q.first(); !q.eof(); q.next()) {
                if (lote5) {
                    if (ctx.qtdeRegistros == 0) ctx.qtdeRegistros = static_cast<long long>(q.tamanho());
                    if (++cont > ctx.qtdeRegistros) break;
                }
                if (modelo == "WEBISS")
                    layouts::txtWebISS(q, lote, op, ctx.inscMunicipal, ctx.razaoSocialEmpresa, "RPS");
                else
                    layouts::txtWebISS_V2(q, lote, op, ctx.inscMunicipal, ctx.razaoSocialEmpresa, "RPS");
            }
            if (modelo == "WEBISS") {
                gravaLinhas(txtRaiz, ctx.listaTexto);
                gravaLinhas(txtCopia, ctx.listaTexto);
            } else {
                gravaLinhas(txtCopia, ctx.listaTexto);
                gravaLinhas(txtRaiz, ctx.listaTexto);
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

    if (modelo == "UDIGITAL" || modelo == "WEBISS" || modelo == "ISSE") {
        try {
            if (!ctx.Util) ctx.novoUtil();
            const std::string texto = leComoLatin1(txtRaiz);
            if (modelo == "UDIGITAL")
                ctx.Util->GeraXmlUdigital(texto, ctx.loteAtual, ctx.cnpjEmpresa, ctx.razaoSocialEmpresa,
                                          ctx.config.nomeCertificado, ctx.codMunicipio, codigo, msg1, msg2, xml);
            else if (modelo == "WEBISS")
                ctx.Util->GeraXmlWebISS(texto, ctx.loteAtual, ctx.config.nomeCertificado, ctx.codMunicipio, codigo,
                                        msg1, msg2, xml);
            else
                ctx.Util->GeraXmlISSe("S", texto, ctx.loteAtual, ctx.config.nomeCertificado, ctx.codMunicipio,
                                      codigo, msg1, msg2, xml);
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
    const std::string modelo = util::maiusculas(ctx.config.modeloNFSe);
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

    if (modelo == "ISSE") carimbaLoteISSe(ctx, lote, nrolote);

    const std::string requisicao = leComoLatin1(arquivoXml);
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
        // Nothing is known to have reached the web service: SINFES is left as
        // it was, so the send can be repeated.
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
        ctx.erroEnvio = true;
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substitui(r.erros);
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
        return;
    }

    if (lote) {
        atualizaLoteEnviado(ctx, modelo);
        ctx.refresh();
        return;
    }

    if (!atualizaRpsEnviado(ctx, modelo)) return;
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
