#include "app/diretorios.h"

#include <stdexcept>
#include <system_error>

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

void gravaLogNFSe(const Contexto& ctx, std::string_view rps, std::string_view nfse, std::string_view protocolo,
                  std::string_view chave, std::string_view dataAut, std::string_view horaAut) {
    std::string linha = linhaLogNFSe(rps, nfse, protocolo, chave, dataAut, horaAut) + "\r\n";
    util::acrescentaArquivo(caminhoLog(ctx), util::utf8ParaCp1252(linha));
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
