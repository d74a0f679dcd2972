#include "output/email.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/contexto.h"
#include "app/diretorios.h"
#include "data/tdm.h"
#include "nfse/NFSe_Util_Interface.h"
#include "nfse/envio.h"
#include "nfse/retorno_xml.h"
#include "util/arquivos.h"
#include "util/caminhos.h"
#include "util/texto.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace rivazaza::output {

EmailNFSe compoeEmail(const DadosEmail& d) {
    EmailNFSe e;
    e.remetente = d.login;
    e.empresa = d.empresa;
    e.destinatario = d.emailTomador;
    e.copia = d.emailBCC;
    e.assunto = d.assunto + " - " + d.numeroNFSe;
    e.corpo = d.mensagem + " - " + d.numeroNFSe;
    e.anexo = d.anexo;
    e.smtp = d.smtp;
    e.porta = d.porta;
    e.ssl = d.ssl;
    e.login = d.login;
    e.senha = d.senha;
    return e;
}

bool reenvioEmailPedido() {
    const char* v = std::getenv("RIVAZAZA_REENVIAR_EMAIL");
    return v && util::maiusculas(util::trim(v)) == "S";
}

namespace {

// A number of the tables as text without decimals ("2001"); "" for none or 0.
std::string numeroTexto(const dados::Valor& v) {
    if (v.nulo()) return "";
    const double d = v.asFloat();
    if (d > 0 && d == std::floor(d)) return std::to_string(static_cast<long long>(d));
    const std::string t = util::trim(v.asString());
    return t == "0" ? "" : t;
}

// The same number written with or without leading zeros.
bool mesmoNumero(const std::string& a, const std::string& b) {
    auto semZeros = [](const std::string& s) {
        std::string t = util::trim(s);
        const std::size_t i = t.find_first_not_of('0');
        return i == std::string::npos ? std::string() : t.substr(i);
    };
    const std::string x = semZeros(a);
    return !x.empty() && x == semZeros(b);
}

struct NotaEmail {
    std::string noReg, nfse, rps, lote, mensagem, email;
};

std::optional<NotaEmail> notaDoRegistro(app::Contexto& ctx, const std::string& noReg) {
    const std::string texto = util::trim(noReg);
    char* fim = nullptr;
    const long long n = std::strtoll(texto.c_str(), &fim, 10);
    if (n <= 0 || (fim && *fim)) return std::nullopt;
    const auto r = ctx.dm->consulta(
        "SELECT s.NO_NFES AS no_nfes, s.NO_RPS AS no_rps, s.LOTE AS lote, s.MENSAGEM AS mensagem, "
        "lower(trim(coalesce(cli.EMAIL, ''))) AS email "
        "FROM SINFES s LEFT JOIN CLIENTES cli ON cli.CODIGO_CLI = s.CODCLI_NF WHERE s.NO_REG = ?",
        {dados::Valor(static_cast<std::int64_t>(n))});
    if (r.vazio()) return std::nullopt;
    NotaEmail nota;
    nota.noReg = std::to_string(n);
    nota.nfse = numeroTexto(r.valor(0, "no_nfes"));
    nota.rps = numeroTexto(r.valor(0, "no_rps"));
    nota.lote = numeroTexto(r.valor(0, "lote"));
    nota.mensagem = util::trim(r.valor(0, "mensagem").asString());
    nota.email = r.valor(0, "email").asString();
    return nota;
}

// The first element, depth first, that `casa` accepts; its descendants are
// not searched.
nfse::ElementoRetorno procura(const nfse::ElementoRetorno& e,
                              const std::function<bool(const nfse::ElementoRetorno&)>& casa) {
    if (casa(e)) return e;
    for (auto f = e.primeiroFilho(); f.existe(); f = f.proximoIrmao())
        if (auto achado = procura(f, casa); achado.existe()) return achado;
    return {};
}

// The XML of one file, as UTF-8 text the reader takes: a file kept in
// Windows-1252 is converted, the byte-order mark and the declaration (which
// may name another encoding) are left out.
std::optional<std::string> leXml(const fs::path& arquivo) {
    std::error_code ec;
    if (arquivo.empty() || !fs::is_regular_file(arquivo, ec)) return std::nullopt;
    std::string t;
    try {
        t = util::codificaUtf8(util::decodificaUtf8(util::leArquivo(arquivo)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) t.erase(0, 3);
    const std::size_t i = t.find_first_not_of(" \t\r\n");
    if (i != std::string::npos && t.compare(i, 5, "<?xml") == 0) {
        const std::size_t f = t.find("?>", i);
        if (f != std::string::npos) t.erase(0, f + 2);
    }
    return t;
}

// The element of the invoice in one file, as a document of its own.
std::string extrai(const fs::path& arquivo, const std::function<bool(const nfse::ElementoRetorno&)>& casa) {
    const auto texto = leXml(arquivo);
    if (!texto) return "";
    try {
        nfse::DocumentoRetorno doc(*texto);
        return procura(doc.raiz(), casa).documento();
    } catch (const std::exception&) {
        return "";  // not a document this reader takes: another file may hold the invoice
    }
}

fs::path arquivoOuVazio(const app::Contexto& ctx, app::PastaRps pasta, const std::string& nome,
                        const std::string& extensao) {
    if (nome.empty() || !util::componenteValido(nome + extensao)) return {};
    return app::arquivoRps(ctx, pasta, nome, extensao);
}

fs::path marcaEnvio(const app::Contexto& ctx, const NotaEmail& nota) {
    return util::resolveCaminho((app::pastaRps(ctx, app::PastaRps::Raiz) / "EMAIL").string() + "/" +
                                util::componenteSeguro(nota.noReg + "-" + nota.nfse + ".ok"));
}

// A failure of the e-mail: appended to the notices (the authorisation
// notice above it stays), and the run is not done.
void avisaFalha(app::Contexto& ctx, const std::string& mensagem) {
    ctx.mostraJanela();
    ctx.avisos.acrescenta(std::string("\r") + std::string(38, ' ') + "A V I S O" + "\r\r" +
                          util::trocaBarraPorCR(mensagem));
    ctx.falhou();
    ctx.refresh();
}

std::string campoRps(const app::Contexto& ctx, const std::string& coluna) {
    if (ctx.ibqNFS_e.vazio() || !ctx.ibqNFS_e.temColuna(coluna)) return "";
    return ctx.ibqNFS_e.valor(0, coluna).asString();
}

}  // namespace

fs::path anexoDaNota(app::Contexto& ctx, const std::string& numeroNFSe,
                     const std::string& numeroRps, const std::string& lote) {
    // The NFS-e: ABRASF CompNfse, DSF batch reply ConsultaNFSe, DSF query Nota.
    auto ehNfse = [&](const nfse::ElementoRetorno& e) {
        const std::string n = e.nome();
        if (n == "CompNfse") return mesmoNumero(e.texto("Nfse/InfNfse/Numero"), numeroNFSe);
        if (n == "ConsultaNFSe") return mesmoNumero(e.texto("NumeroNFe"), numeroNFSe);
        if (n == "Nota") return mesmoNumero(e.texto("NumeroNota"), numeroNFSe);
        return false;
    };
    // The RPS of the batch: ABRASF 1.00 Rps/InfRps, 2.01 Rps with the
    // declaration (the outer Rps is taken), DSF RPS.
    auto ehRps = [&](const nfse::ElementoRetorno& e) {
        const std::string n = e.nome();
        if (n == "Rps") {
            std::string num = e.texto("InfRps/IdentificacaoRps/Numero");
            if (num.empty()) num = e.texto("InfDeclaracaoPrestacaoServico/Rps/IdentificacaoRps/Numero");
            return mesmoNumero(num, numeroRps);
        }
        if (n == "RPS") return mesmoNumero(e.texto("NumeroRPS"), numeroRps);
        return false;
    };

    std::string xml;
    if (!numeroNFSe.empty()) {
        // A national NFS-e is kept as it came from the service, under this
        // very name: it is the attachment.
        const fs::path nacional = arquivoOuVazio(ctx, app::PastaRps::Raiz, "NFSe-" + numeroNFSe, ".XML");
        if (!nacional.empty() && !extrai(nacional, [](const nfse::ElementoRetorno& e) { return e.nome() == "NFSe"; })
                                     .empty())
            return nacional;
        // The replies this system keeps for the invoice, the newest kinds first.
        for (const fs::path& f : {arquivoOuVazio(ctx, app::PastaRps::LogCan, lote, "-ret.XML"),
                                  arquivoOuVazio(ctx, app::PastaRps::LogCan, numeroRps, "-ret.XML"),
                                  arquivoOuVazio(ctx, app::PastaRps::WS, lote, ".XML"),
                                  arquivoOuVazio(ctx, app::PastaRps::WS, numeroRps, ".XML")}) {
            xml = extrai(f, ehNfse);
            if (!xml.empty()) break;
        }
    }
    if (xml.empty() && !numeroRps.empty()) xml = extrai(arquivoOuVazio(ctx, app::PastaRps::Raiz, lote, ".XML"), ehRps);
    if (xml.empty()) return {};

    const std::string nome = numeroNFSe.empty() ? "RPS-" + numeroRps : "NFSe-" + numeroNFSe;
    const fs::path arquivo = app::arquivoRps(ctx, app::PastaRps::Raiz, nome, ".XML");
    util::gravaArquivoAtomico(arquivo, xml);
    return arquivo;
}

bool EnviaEmail(app::Contexto& ctx, const std::string& noReg) {
    using std::chrono::milliseconds;

    const auto nota = notaDoRegistro(ctx, noReg);
    if (!nota) {
        ctx.operador.caixa("RIVAZAZA INFORMA !", "Nenhum registro encontrado.", app::Icone::Nenhum, app::Botoes::Ok);
        ctx.falhou();
        return false;
    }
    if (nota->nfse.empty()) return false;  // not authorised: nothing to mail
    const fs::path marca = marcaEnvio(ctx, *nota);
    if (util::existeArquivo(marca.string()) && !reenvioEmailPedido()) return false;

    ctx.aguarde(" Enviando email para cliente\rIsso pode demorar alguns minutos");
    const std::string& email = nota->email;
    int posicao = 0;
    std::string caracter;
    if (!nfse::validaEmail(email, posicao, caracter)) {
        ctx.trazParaFrente();
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substitui(std::string(38, ' ') + "E R R O\r" + util::trocaBarraPorCR(ctx.avisos.texto) +
                             " Favor preencha o email do cliente, por ser um campo obrigatório. \r" + "Email :" +
                             email + "\r" + "Carecter inválido :(" + std::to_string(posicao) + "º) =  " + caracter);
        ctx.falhou();
        ctx.refresh();
        ctx.espera(milliseconds(5000));
        return false;
    }

    fs::path anexo;
    try {
        anexo = anexoDaNota(ctx, nota->nfse, nota->rps, nota->lote);
    } catch (const std::exception& e) {
        ctx.aguarde("");
        avisaFalha(ctx, " Não foi possível gravar o XML da NFSe " + nota->nfse + " para o email: " + e.what());
        return false;
    }
    if (anexo.empty()) {
        ctx.aguarde("");
        avisaFalha(ctx, " Email da NFSe " + nota->nfse + " não enviado: nenhum XML desta nota (retorno do webservice "
                        "ou lote " + nota->lote + ") foi encontrado em RPSxml.\rConsulte a NFSe e envie o email de novo.");
        return false;
    }

    ctx.config.msgEmail.clear();
    DadosEmail d;
    const auto& c = ctx.config;
    d.login = c.emailRemetente;
    d.emailBCC = c.emailBCC;
    d.assunto = c.assuntoEmail;
    d.mensagem = c.mensagemEmail;
    d.smtp = c.servidorSMTP;
    d.porta = c.portaSMTP;
    d.ssl = c.usaSSL;
    d.senha = c.senhaSMTP;
    d.empresa = campoRps(ctx, "EMPRESA");
    if (d.empresa.empty()) d.empresa = ctx.razaoSocialEmpresa;
    d.emailTomador = email;
    d.numeroNFSe = nota->nfse;
    d.anexo = anexo.string();
    const EmailNFSe e = compoeEmail(d);

    if (!ctx.Util) ctx.novoUtil();
    int codigo = 0;
    std::string mensagem;
    ctx.Util->EnviaEmailNFSe(e.remetente, e.empresa, e.destinatario, e.copia, e.assunto, e.corpo, e.anexo, e.smtp,
                             e.porta, e.ssl, e.login, e.senha, mensagem, codigo);
    ctx.config.msgEmail = mensagem;
    ctx.trazParaFrente();
    if (codigo != nfse::kRetornoEmailEnviado) {
        forms::mostraAguarde(ctx, " Não foi possivel enviar email.\rFazer isso de forma manual.", true);
        ctx.relogio.espera(milliseconds(4000));
        ctx.aguarde("");
        avisaFalha(ctx, mensagem);
        return false;
    }
    forms::mostraAguarde(ctx, " Email enviado para\r" + email, true);
    ctx.relogio.espera(milliseconds(3000));
    ctx.aguarde("");
    try {
        fs::create_directories(marca.parent_path());
        util::gravaArquivoAtomico(marca, email + "\r\n");
    } catch (const std::exception& ex) {
        avisaFalha(ctx, " Email da NFSe " + nota->nfse + " enviado, mas o registro do envio não foi gravado (" +
                            ex.what() + "); uma nova consulta o enviará de novo.");
    }
    return true;
}

int enviaEmailsAutorizadas(app::Contexto& ctx) {
    int enviados = 0;
    const std::vector<std::string> notas = ctx.dm->notasGravadas();
    for (const auto& noReg : notas) {
        const auto nota = notaDoRegistro(ctx, noReg);
        if (!nota || nota->nfse.empty() || nota->mensagem != "AUTORIZADA") continue;
        if (EnviaEmail(ctx, noReg)) ++enviados;
    }
    return enviados;
}

}  // namespace rivazaza::output
