// CriaXml of a 1,000-RPS batch (action 5, model WEBISS): the text layout of
// every row, both text files, the conversion by the scripted component, the
// batch XML file, the send and the SINFES update of every RPS.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "app/contexto.h"
#include "app/diretorios.h"
#include "app/operador.h"
#include "app/relogio.h"
#include "data/tdm.h"
#include "nfse/envio.h"
#include "support/rps_linhas.h"
#include "support/util_roteirizado.h"
#include "tools/empresa_demo/empresa_demo.h"

using namespace rivazaza;
namespace fs = std::filesystem;

namespace {

class OperadorMudo : public app::Operador {
public:
    app::Resposta caixa(std::string_view, std::string_view, app::Icone, app::Botoes) override { return app::Resposta::Ok; }
    std::optional<std::string> entrada(std::string_view, std::string_view, std::string_view) override { return {}; }
    void mostraAguarde(const forms::JanelaAguarde&) override {}
    void fechaAguarde() override {}
    void atualizaAvisos(const app::Avisos&) override {}
    void apresentaAvisos(const app::Avisos&) override {}
    void aguardaOperador(const app::Avisos&) override {}
    forms::SaidaOutrasInformacoes outrasInformacoes(forms::OutrasInformacoes&) override {
        return forms::SaidaOutrasInformacoes::Confirmou;
    }
    void abreArquivo(std::string_view, std::string_view) override {}
};

void BM_CriaXmlLote(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const fs::path raiz = fs::temp_directory_path() / ("rz-bench-criaxml-" + std::to_string(::getpid()));
    fs::remove_all(raiz);
    const fs::path dir = raiz / "FIRMA1";
    fs::create_directories(dir);
    empresa_demo::Opcoes opcoes;
    opcoes.notas = static_cast<std::uint64_t>(n);
    opcoes.pendentes = static_cast<std::uint64_t>(n);
    empresa_demo::gera(dir, opcoes);

    dados::TDM dm;
    dm.abreDadosEmpresa(dir.string(), raiz.string());
    OperadorMudo op;
    app::RelogioManual relogio;
    app::Contexto ctx{op, relogio};
    ctx.diretorio = dir.string();
    ctx.dm = &dm;
    ctx.ambiente = 2;
    ctx.tipoAmbiente = "Homologação";
    ctx.config.modeloNFSe = "WEBISS";
    ctx.config.versaoWS = "1.0";
    ctx.config.calcTributos = "S";
    ctx.config.xmlAutomatico = "S";
    ctx.config.visLayout = "N";
    ctx.codMunicipio = "3170206";
    app::criaDiretorios(ctx);

    std::vector<testes::Sobrescritas> linhas;
    for (int i = 1; i <= n; ++i)
        linhas.push_back({{"no_reg", std::to_string(i)}, {"NO_RPS", static_cast<double>(i)}, {"SERIE_RPS", "A"},
                          {"LOTECONSULTA", 0.0}, {"protocolo", ""}});
    const dados::Dataset rps = testes::rpsLinhas(linhas);
    // A batch XML of the size the component makes for such a batch.
    const std::string xml = "<EnviarLoteRpsEnvio>" + std::string(static_cast<std::size_t>(n) * 2500, 'x') +
                            "</EnviarLoteRpsEnvio>";

    for (auto _ : state) {
        state.PauseTiming();
        auto util = std::make_shared<testes::UtilRoteirizado>();
        testes::RespostaRoteirizada convertido;
        convertido.codigo = 5800;
        convertido.resposta = xml;
        util->roteiro("GeraXmlWebISS", convertido);
        testes::RespostaRoteirizada aceito;
        aceito.protocolo = "PROT-BENCH";
        util->roteiro("EnviaLoteRps", aceito);
        ctx.criaComponente = testes::fabrica(util);
        ctx.Util = nullptr;
        ctx.ibqNFS_e = rps;
        ctx.acao = "5";
        ctx.numRegistro = std::to_string(n);
        ctx.qtdeRegistros = n;
        ctx.numeroRPS = "1";
        ctx.loteAtual = "900";
        ctx.listaTexto.clear();
        ctx.listaRps.clear();
        ctx.msgErroWS.clear();
        state.ResumeTiming();

        nfse::CriaXml(ctx, "");
    }
    if (!ctx.msgErroWS.empty()) state.SkipWithError(ctx.msgErroWS.c_str());
    state.SetItemsProcessed(state.iterations() * n);
    dm.desconecta();
    fs::remove_all(raiz);
}

}  // namespace

BENCHMARK(BM_CriaXmlLote)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
