#include "app/diretorios.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/contexto.h"
#include "util/arquivos.h"
#include "util/caminhos.h"
#include "util/cp1252.h"
#include "util/datas.h"
#include "util/texto.h"

namespace fs = std::filesystem;

namespace rivazaza::app {

namespace {
const char* nomePasta(PastaRps p) {
    switch (p) {
        case PastaRps::Raiz: return "\\RPSxml";
        case PastaRps::LogCan: return "\\RPSxml\\LogCan";
        case PastaRps::TXT: return "\\RPSxml\\TXT";
        case PastaRps::PDF: return "\\RPSxml\\PDF";
        case PastaRps::WS: return "\\RPSxml\\WS";
    }
    return "\\RPSxml";
}
}  // namespace

fs::path diretorioBase(const Contexto& ctx) { return util::resolveCaminho(ctx.base()); }

fs::path pastaRps(const Contexto& ctx, PastaRps pasta) {
    return util::resolveCaminho(ctx.base() + nomePasta(pasta));
}

fs::path arquivoRps(const Contexto& ctx, PastaRps pasta, std::string_view nome, std::string_view extensao) {
    std::string arquivo = util::componenteSeguro(std::string(nome) + std::string(extensao));
    return util::resolveCaminho(ctx.base() + nomePasta(pasta) + "\\" + arquivo);
}

void criaDiretorios(const Contexto& ctx) {
    for (auto p : {PastaRps::Raiz, PastaRps::LogCan, PastaRps::TXT, PastaRps::PDF}) {
        fs::path dir = pastaRps(ctx, p);
        std::error_code ec;
        if (fs::is_directory(dir, ec)) continue;
        fs::create_directories(dir, ec);
        if (ec) throw std::runtime_error("Não foi possível criar o diretório " + dir.string() + ": " + ec.message());
    }
}

void vinculaLog(Contexto& ctx) { ctx.anoLog = util::anoData(ctx.hoje()); }

fs::path caminhoLog(const Contexto& ctx) {
    return arquivoRps(ctx, PastaRps::LogCan, "NFSeArq" + ctx.anoLog, ".log");
}

std::string linhaLogNFSe(std::string_view rps, std::string_view nfse, std::string_view protocolo,
                         std::string_view chave, std::string_view dataAut, std::string_view horaAut) {
    std::string l = "RPS = ";
    l += rps;
    l += " NFSe = ";
    l += nfse;
    l += " PROTOCOLO = ";
    l += protocolo;
    l += " CHAVE = ";
    l += chave;
    l += " DATA_AUT = ";
    l += dataAut;
    l += " HORA_AUT = ";
    l += horaAut;
    return l;
}

namespace {
// The lines already in the log (Windows-1252, as written); none when the
// file does not exist yet.
std::vector<std::string> linhasDoLog(const fs::path& log) {
    std::error_code ec;
    if (!fs::exists(log, ec)) return {};
    std::vector<std::string> r;
    const std::string texto = util::leArquivo(log);
    std::size_t i = 0;
    while (i < texto.size()) {
        std::size_t f = texto.find('\n', i);
        if (f == std::string::npos) f = texto.size();
        std::string l = texto.substr(i, f - i);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        r.push_back(std::move(l));
        i = f + 1;
    }
    return r;
}

// Appends the line (UTF-8) unless a line of the log begins with `chave`
// (Windows-1252 of the same text); an empty key always appends.
void acrescentaUmaVez(const Contexto& ctx, const std::string& linha, const std::string& chave) {
    const fs::path log = caminhoLog(ctx);
    if (!chave.empty()) {
        const std::string c = util::utf8ParaCp1252(chave);
        for (const auto& l : linhasDoLog(log))
            if (l.compare(0, c.size(), c) == 0) return;
    }
    util::acrescentaArquivo(log, util::utf8ParaCp1252(linha + "\r\n"));
}

std::string umaLinha(std::string_view texto) {
    std::string r(texto);
    for (char& c : r)
        if (c == '|' || c == '\r' || c == '\n') c = ' ';
    return r;
}

std::string dataHoraDoRelogio(const Contexto& ctx) {
    const util::DataHora a = util::dataHoraLocal(ctx.relogio.agora());
    return " DATA = " + util::dataTexto(a.data) + " HORA = " + util::horaTexto(a.hora, a.minuto, a.segundo);
}
}  // namespace

void gravaLogNFSe(const Contexto& ctx, std::string_view rps, std::string_view nfse, std::string_view protocolo,
                  std::string_view chave, std::string_view dataAut, std::string_view horaAut) {
    const std::string linha = linhaLogNFSe(rps, nfse, protocolo, chave, dataAut, horaAut);
    // The whole line is the key: the same authorisation is recorded once.
    acrescentaUmaVez(ctx, linha, linha);
}

void gravaLogCancelamento(const Contexto& ctx, std::string_view rps, std::string_view nfse, std::string_view chave,
                          std::string_view motivo) {
    const std::string inicio =
        "CANCELAMENTO RPS = " + std::string(rps) + " NFSe = " + std::string(nfse) + " CHAVE = ";
    acrescentaUmaVez(ctx, inicio + std::string(chave) + " MOTIVO = " + umaLinha(motivo) + dataHoraDoRelogio(ctx),
                     inicio);
}

void gravaLogCancelamentoRecusado(const Contexto& ctx, std::string_view rps, std::string_view nfse,
                                  std::string_view mensagem) {
    acrescentaUmaVez(ctx,
                     "CANCELAMENTO RECUSADO RPS = " + std::string(rps) + " NFSe = " + std::string(nfse) +
                         " MENSAGEM = " + umaLinha(mensagem) + dataHoraDoRelogio(ctx),
                     "");
}

void gravaArquivoUTF8(std::string_view texto, const fs::path& arquivo) {
    auto ls = util::linhas(texto);
    std::string corpo;
    for (const auto& l : ls) corpo += l + "\r\n";
    if (util::trim(corpo).empty()) return;
    fs::path dir = arquivo.parent_path();
    std::error_code ec;
    if (!dir.empty() && !fs::is_directory(dir, ec)) {
        fs::create_directory(dir, ec);
        if (ec) throw std::runtime_error("Não foi possível criar o diretório " + dir.string() + ": " + ec.message());
    }
    util::gravaArquivoAtomico(arquivo, "\xEF\xBB\xBF" + corpo);
    util::marcaSomenteLeitura(arquivo);
}

namespace {
std::filesystem::path arquivoUltimoLote(const Contexto& ctx) {
    return arquivoRps(ctx, PastaRps::Raiz, "ULTIMOLOTE", ".TXT");
}
}  // namespace

long long ultimoLoteUsado(const Contexto& ctx) {
    std::error_code ec;
    const auto arquivo = arquivoUltimoLote(ctx);
    if (!std::filesystem::is_regular_file(arquivo, ec)) return 0;
    try {
        const std::string t = util::trim(util::leArquivo(arquivo));
        long long n = 0;
        for (char c : t) {
            if (c < '0' || c > '9' || n > 99999999999999LL) return 0;
            n = n * 10 + (c - '0');
        }
        return n;
    } catch (const std::runtime_error&) {
        return 0;
    }
}

void registraLoteUsado(const Contexto& ctx, long long lote) {
    if (lote <= ultimoLoteUsado(ctx)) return;
    util::gravaArquivoAtomico(arquivoUltimoLote(ctx), std::to_string(lote) + "\r\n");
}

}  // namespace rivazaza::app
