// Conversion of a batch text into the signed, schema-checked batch XML, for
// one RPS and for a large batch, per model; and the text reading alone.

#include <benchmark/benchmark.h>

#include "component/componente.h"
#include "component/assinatura.h"
#include "component/layout.h"
#include "component/mensagens.h"
#include "component/xml.h"
#include "linhas.h"

namespace rivazaza::component {
namespace {

using namespace teste;

struct Ambiente {
    PastaTemporaria pasta;
    Configuracao cfg;
    std::unique_ptr<nfse::NFSe_Util_Interface> util;
    Ambiente() {
        geraCertificado(pasta.caminho(), "empresa", "segredo");
        gravaSenha(pasta.caminho(), "empresa", "segredo");
        cfg.dirSchemas = std::string(RIVAZAZA_SOURCE_DIR) + "/data/schemas";
        cfg.dirCertificados = pasta.caminho();
        util = criaUtil(cfg);
    }
};

Ambiente& ambiente() {
    static Ambiente a;
    return a;
}

std::string texto(const std::string& modelo, int n) {
    std::string t;
    for (int i = 0; i < n; ++i) {
        if (modelo == "WEBISS") {
            t += linhaWebIss(1000 + i) + "\r\n";
        } else if (modelo == "ISSE") {
            t += linhaIsse(1000 + i) + "\r\n";
        } else {
            t += registroDsfR(1000 + i) + "\r\n" + registroDsfI("RECAPAGEM 1000X20", 2, 25000, 50000) + "\r\n";
        }
    }
    return t;
}

void converte(benchmark::State& st, const std::string& modelo) {
    auto& a = ambiente();
    const int n = static_cast<int>(st.range(0));
    std::string t = texto(modelo, n);
    int codigo = 0;
    std::string m1, m2, xml;
    for (auto _ : st) {
        if (modelo == "WEBISS") {
            a.util->GeraXmlWebISS(t, "1", "empresa", "3126109", codigo, m1, m2, xml);
        } else if (modelo == "ISSE") {
            a.util->GeraXmlISSe("S", t, "1", "empresa", "4115200", codigo, m1, m2, xml);
        } else {
            a.util->GeraXmlUdigital(t, "1", "11222333000181", "EMPRESA", "empresa", "3170206", codigo, m1, m2, xml);
        }
        if (codigo != 5800) st.SkipWithError(m2.c_str());
        benchmark::DoNotOptimize(xml);
    }
    st.counters["RPS/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
    st.counters["bytes_xml"] = static_cast<double>(xml.size());
}

// The first batch of a run: a new component opens the certificate (PKCS#12
// key derivation) before it signs; later batches of the run reuse the key.
void BM_ConverteWebIssPrimeiroDoProcesso(benchmark::State& st) {
    auto& a = ambiente();
    std::string t = texto("WEBISS", static_cast<int>(st.range(0)));
    int codigo = 0;
    std::string m1, m2, xml;
    for (auto _ : st) {
        auto util = criaUtil(a.cfg);
        util->GeraXmlWebISS(t, "1", "empresa", "3126109", codigo, m1, m2, xml);
        if (codigo != 5800) st.SkipWithError(m2.c_str());
        benchmark::DoNotOptimize(xml);
    }
}

void BM_ConverteWebIss(benchmark::State& st) { converte(st, "WEBISS"); }
void BM_ConverteIsse(benchmark::State& st) { converte(st, "ISSE"); }
void BM_ConverteDsf(benchmark::State& st) { converte(st, "UDIGITAL"); }

// The check the sending makes of a batch read back from its file: every
// signature by the certificate it carries, then the schema.
void BM_ConfereLoteWebIss(benchmark::State& st) {
    auto& a = ambiente();
    int codigo = 0;
    std::string m1, m2, xml;
    a.util->GeraXmlWebISS(texto("WEBISS", static_cast<int>(st.range(0))), "1", "empresa", "3126109", codigo, m1, m2,
                          xml);
    if (codigo != 5800) st.SkipWithError(m2.c_str());
    const auto xsd = a.cfg.dirSchemas / schemaDaMensagem(Padrao::WebIss, Mensagem::EnvioLote);
    for (auto _ : st) {
        std::string erro;
        Documento doc = parseXml(xml, erro);
        registraIds(doc.get());
        if (!verificaAssinaturas(doc.get()).empty() || !validaXsd(doc.get(), xsd).empty()) {
            st.SkipWithError("lote não confere");
        }
    }
}

void BM_LeTextoWebIss(benchmark::State& st) {
    std::string t = texto("WEBISS", static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(leTextoWebIss(t));
}

BENCHMARK(BM_ConverteWebIss)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConverteWebIssPrimeiroDoProcesso)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConverteIsse)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);
// the DSF batch takes at most 250 RPS
BENCHMARK(BM_ConverteDsf)->Arg(1)->Arg(250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfereLoteWebIss)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeTextoWebIss)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rivazaza::component

BENCHMARK_MAIN();
