// The NFS-e document generated from the NFS-e XML the program holds.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "app/contexto.h"
#include "app/diretorios.h"
#include "data/tdm.h"
#include "nfse/modelos.h"
#include "output/email.h"
#include "output/impressao.h"
#include "util/caminhos.h"
#include "util/texto.h"

namespace fs = std::filesystem;

namespace rivazaza::output {

namespace {

// SINFES says the invoice of this NFS-e is cancelled (NF_CAN "S" or
// MENSAGEM "AUT. E CANCELADA").
bool notaCancelada(app::Contexto& ctx, const std::string& numeroNFSe) {
    if (!ctx.dm) return false;
    char* fim = nullptr;
    const long long n = std::strtoll(numeroNFSe.c_str(), &fim, 10);
    if (n <= 0 || (fim && *fim)) return false;
    try {
        const auto r = ctx.dm->consulta(
            "SELECT NF_CAN AS nf_can, MENSAGEM AS mensagem FROM SINFES WHERE NO_NFES = ?",
            {dados::Valor(static_cast<std::int64_t>(n))});
        for (std::size_t i = 0; i < r.tamanho(); ++i)
            if (util::maiusculas(util::trim(r.valor(i, "nf_can").asString())) == "S" ||
                util::trim(r.valor(i, "mensagem").asString()) == "AUT. E CANCELADA")
                return true;
    } catch (const std::exception&) {
        // Without SINFES the document is made as the XML has it.
    }
    return false;
}

}  // namespace

ResultadoImpressao geraDanfse(app::Contexto& ctx, const std::string& numeroNFSe, const std::string& numeroRps,
                              const std::string& lote, bool imprimir) {
    ResultadoImpressao r;
    const std::string nota = util::trim(numeroNFSe);
    if (nota.empty() || nota == "0" || !util::componenteValido(nota) || nota.front() == '.') {
        r.mensagem = "O PDF da NFS-e não pode ser gerado: a nota não tem número de NFS-e válido (\"" + nota +
                     "\"). Consulte a NFS-e e tente de novo.";
        return r;
    }
    // The DSF replies carry the number, code and total only.
    if (const nfse::Modelo& modelo = nfse::modeloDe(ctx); modelo.formaRetorno() == nfse::FormaRetorno::dsf) {
        r.mensagem = "O PDF da NFS-e " + nota + " não é gerado localmente para o modelo " + std::string(modelo.nome()) +
                     ": o retorno do webservice deste modelo não traz o "
                     "tomador, o serviço e os tributos da nota. Use o portal do município.";
        return r;
    }
    // The NFS-e XML: the one kept (the national model keeps it on issue),
    // else taken from the replies kept for the invoice.
    fs::path xml = app::arquivoRps(ctx, app::PastaRps::Raiz, "NFSe-" + nota, ".XML");
    std::error_code ec;
    if (!fs::is_regular_file(xml, ec)) {
        try {
            xml = anexoDaNota(ctx, nota, util::trim(numeroRps), util::trim(lote));
        } catch (const std::exception& e) {
            r.mensagem = "O PDF da NFS-e " + nota + " não foi gerado: o XML da nota não pôde ser gravado em RPSxml (" +
                         e.what() + ").";
            return r;
        }
    }
    if (xml.empty()) {
        r.mensagem = "O PDF da NFS-e " + nota + " não foi gerado: nenhum XML desta NFS-e (RPSxml\\NFSe-" + nota +
                     ".XML ou retorno do webservice" + (util::trim(lote).empty() ? "" : " do lote " + util::trim(lote)) +
                     ") foi encontrado em RPSxml. Consulte a NFS-e para trazer o XML e tente de novo.";
        return r;
    }
    PedidoImpressao p;
    p.documento = PedidoImpressao::Documento::Danfse;
    p.modelo = ctx.config.modeloNFSe;
    p.xml = xml.string();
    p.cancelada = notaCancelada(ctx, nota);
    const fs::path pdf = app::arquivoRps(ctx, app::PastaRps::PDF, nota, ".PDF");
    fs::create_directories(pdf.parent_path(), ec);
    p.pdf = pdf.string();
    if (imprimir) {
        p.visualizar = ctx.config.visRPS == "S";
        p.imprimir = !p.visualizar;
    }
    r = ctx.operador.imprime(p);
    if (!r.gerado && r.mensagem.empty()) r.mensagem = "O PDF da NFS-e " + nota + " não foi gerado.";
    else if (!r.gerado) r.mensagem = "O PDF da NFS-e " + nota + " não foi gerado: " + r.mensagem;
    return r;
}

void danfseSemPortal(app::Contexto& ctx) {
    const std::string nota = util::trim(ctx.numeroNFSe);
    if (nota.empty() || nota == "0" || !util::componenteValido(nota) || nota.front() == '.') return;
    std::error_code ec;
    if (fs::is_regular_file(app::arquivoRps(ctx, app::PastaRps::PDF, nota, ".PDF"), ec)) return;
    const ResultadoImpressao r = geraDanfse(ctx, nota, ctx.numeroRPS, ctx.loteAtual);
    ctx.mostraJanela();
    if (r.gerado) {
        ctx.avisos.adicionaAviso({"O PDF da NFSe " + nota + " não foi obtido no portal; foi gerado a partir do XML "
                                  "da NFS-e:",
                                  r.arquivo},
                                 37);
        ctx.concluiu();
    } else {
        ctx.avisos.adicionaAviso(util::linhas(util::trocaCaracter("O PDF da NFSe " + nota +
                                                                      " não foi obtido no portal.\r" + r.mensagem,
                                                                  "\r", "\n")),
                                 37);
    }
    ctx.refresh();
}

}  // namespace rivazaza::output
