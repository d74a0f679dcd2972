#include "app/servicos.h"

#include "app/contexto.h"
#include "app/diretorios.h"
#include "data/rps_query.h"
#include "data/tdm.h"
#include "forms/configuracao.h"
#include "forms/consulta_lote.h"
#include "nfse/cancelamento.h"
#include "nfse/consulta.h"
#include "nfse/empresa.h"
#include "nfse/envio.h"
#include "output/impressao.h"
#include "output/portal.h"
#include "util/caminhos.h"

// Each part of the system points its entries here once it is in the build.
// An entry left empty makes the actions that need it report that they are
// not available in this build.

namespace rivazaza::app {

namespace {

dados::TDM& dm(Contexto& ctx) {
    if (!ctx.dm) throw std::runtime_error("Módulo de dados não criado.");
    return *ctx.dm;
}

// Opening the company data: the tables and the SQL connection at
// drive + diretorio, the shared tables at drive + auxDir.
void abreDados(Contexto& ctx) {
    std::string compartilhado =
        ctx.auxDir.empty() ? std::string() : util::resolveCaminho(ctx.drive + ctx.auxDir).string();
    dm(ctx).abreDadosEmpresa(diretorioBase(ctx).string(), compartilhado);
}

}  // namespace

void preencheServicos(Servicos& s) {
    // Invoice data.
    s.abreDadosEmpresa = abreDados;
    s.reconectaDadosEmpresa = [](Contexto& ctx) {
        dm(ctx).desconecta();
        abreDados(ctx);
    };
    s.abreSinfes = [](Contexto& ctx) { dm(ctx).IBDSinfes().first(); };
    s.exeSQL = [](Contexto& ctx, bool filtra, const std::string& rpsUdigital) {
        dados::exeSQL(ctx, filtra, rpsUdigital);
    };
    s.localizaSinfesRps = [](Contexto& ctx, const std::string& noRps,
                             const std::string& serie) -> std::optional<LinhaSinfes> {
        auto& t = dm(ctx).IBDSinfes();
        if (!t.locate("NO_RPS;SERIE_RPS", {dados::Valor(noRps), dados::Valor(serie)})) return std::nullopt;
        return LinhaSinfes{t.fieldByName("NO_NFES").asString(), t.fieldByName("DATA_AUT").asString()};
    };
    s.localizaSinfesRegistro = [](Contexto& ctx, const std::string& noReg) {
        return dm(ctx).IBDSinfes().locate("NO_REG", {dados::Valor(noReg)});
    };
    s.fechaDados = [](Contexto& ctx) {
        if (ctx.dm) ctx.dm->desconecta();
    };

    // Company data and certificate.
    s.carregaDadosEmpresa = nfse::carregaDadosEmpresa;
    s.validadeCertificado = nfse::validadeCertificado;

    // Batch building, follow-up, queries, cancellation.
    s.CriaXml = [](Contexto& ctx, const std::string& statusNota) { nfse::CriaXml(ctx, statusNota); };
    s.consutaLoteRps = nfse::consutaLoteRps;
    s.consultaLoteRegistro = nfse::consultaLoteRegistro;
    s.enviaOuConsultaRps = nfse::enviaOuConsultaRps;
    s.consutaNFSe = nfse::consutaNFSe;
    s.consultaNFSErps = nfse::consultaNFSErps;
    s.CancelarNFSe = nfse::CancelarNFSe;

    // Printing: the RPS, the service statement (actions 10, 12 and 18).
    s.imprimeRPS = output::imprimeRPS;
    s.imprimeDetalhamento = output::imprimeDetalhamento;
    s.demonstrativoLote = output::demonstrativoLote;
    s.formDemonstrativoLote = output::formDemonstrativoLote;

    // Portal display and the filing of its PDF.
    s.imprimiNFSe = output::imprimiNFSe;
    s.MostraWebBrowser = output::MostraWebBrowser;
    s.abreNoInternetExplorer = output::abreNoInternetExplorer;
    s.ListarArquivos = [](Contexto& ctx, const std::string& diretorioA, bool sub, const std::string& arquivos,
                          const std::string& notaEletronica, const std::string& aBusca) {
        if (auto pdf = output::ListarArquivos(ctx, diretorioA, sub, arquivos, notaEletronica, aBusca))
            ctx.operador.pdfArquivado(pdf->string());
    };
    s.danfseSemPortal = output::danfseSemPortal;

    // The operator forms.
    s.formConfiguracao = forms::executaConfiguracao;
    s.formConsultaLote = forms::executaConsultaLote;

}

}  // namespace rivazaza::app
