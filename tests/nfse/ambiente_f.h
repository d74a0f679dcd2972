/*
 * Shared set-up for the follow-up, query, cancellation and e-mail tests. OperadorGravador stands
 * in for the operator: it records every box, prompt, wait window and portal call, and answers from
 * queues that the test fills in advance. geraEmpresaDeTeste builds an eight-invoice company in a
 * temporary folder named after the running test. AmbienteF::SetUp first rebuilds the operator,
 * clock, scripted util and context. It then generates that company, fills the context settings and
 * creates the directories. Finally it marks invoices 6 to 8 as batch 9 with kProtocolo. The helper
 * methods re-read tables from disk, and the reply builders at the end produce the XML that the
 * scripted component returns.
 */
#pragma once
// A run of the program over a generated company, with a scripted component,
// a recording operator and a manual clock: what the follow-up, query,
// cancellation and e-mail tests share.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <unistd.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/contexto.h"
#include "app/diretorios.h"
#include "app/operador.h"
#include "app/relogio.h"
#include "data/rps_query.h"
#include "data/tdm.h"
#include "tools/empresa_demo/empresa_demo.h"
#include "../support/util_roteirizado.h"

namespace rivazaza::testes {

namespace fs = std::filesystem;

// Records what the operator is shown and answers from scripts.
class OperadorGravador : public app::Operador {
public:
    // Title and text of one box, kept in the order the boxes are shown.
    struct Caixa {
        std::string titulo, texto;
    };
    std::vector<Caixa> caixas;
    // Only boxes with buttons other than Ok take an answer from the front of this queue; once it
    // is empty, every question gets "No".
    std::deque<app::Resposta> respostas;          // for questions; default "No"
    // Each input box takes the front entry, and an empty optional stands for a cancelled input.
    std::deque<std::optional<std::string>> entradas;  // input boxes; default cancelled
    std::vector<std::string> prompts;
    std::vector<std::string> aguardes;            // every wait text shown
    // Set by mostraAguarde and cleared by fechaAguarde, so a test can tell whether a wait window
    // is still open.
    std::optional<std::string> aguardeAtual;
    // Returned from every outrasInformacoes call, whatever memo is shown.
    forms::SaidaOutrasInformacoes saidaOutras = forms::SaidaOutrasInformacoes::Confirmou;
    std::vector<std::string> memosOutras;
    std::vector<std::string> portal;              // imprimiNFSe / MostraWebBrowser calls
    int detalhamentos = 0;

    app::Resposta caixa(std::string_view titulo, std::string_view texto, app::Icone, app::Botoes botoes) override {
        caixas.push_back({std::string(titulo), std::string(texto)});
        // Ok-only boxes never consume a scripted answer, so the queue lines up with the real
        // questions.
        if (botoes == app::Botoes::Ok) return app::Resposta::Ok;
        if (respostas.empty()) return app::Resposta::Nao;
        auto r = respostas.front();
        respostas.pop_front();
        return r;
    }
    std::optional<std::string> entrada(std::string_view, std::string_view prompt, std::string_view) override {
        // The prompt is recorded even when the input is cancelled.
        prompts.emplace_back(prompt);
        if (entradas.empty()) return std::nullopt;
        auto r = entradas.front();
        entradas.pop_front();
        return r;
    }
    void mostraAguarde(const forms::JanelaAguarde& j) override {
        aguardes.push_back(j.texto);
        aguardeAtual = j.texto;
    }
    void fechaAguarde() override { aguardeAtual.reset(); }
    void atualizaAvisos(const app::Avisos&) override {}
    void apresentaAvisos(const app::Avisos&) override {}
    void aguardaOperador(const app::Avisos&) override {}
    forms::SaidaOutrasInformacoes outrasInformacoes(forms::OutrasInformacoes& j) override {
        memosOutras.push_back(j.memo);
        return saidaOutras;
    }
    void abreArquivo(std::string_view, std::string_view) override {}
    void imprimiNFSe(std::string_view, std::string_view nota, std::string_view chave) override {
        portal.push_back("NFSe " + std::string(nota) + " " + std::string(chave));
    }
    void MostraWebBrowser(std::string_view registro) override { portal.push_back("registro " + std::string(registro)); }
    void imprimeDetalhamento() override { ++detalhamentos; }

    // Compares the text exactly, not the title, over boxes of every kind.
    bool perguntou(const std::string& texto) const {
        for (const auto& c : caixas)
            if (c.texto == texto) return true;
        return false;
    }
};

// Invoices 1-5 of the company are authorised (batches 1-5); 6, 7 and 8 were
// sent together as batch 9, protocol "PROT9", and wait for their NFS-e.
// A generated company of eight invoices (1-5 authorised, 6-8 pending) in a
// folder of its own for the running test, opened in `dm`.
inline void geraEmpresaDeTeste(const std::string& prefixo, fs::path& raiz, fs::path& dirEmpresa, dados::TDM& dm) {
    // The folder name combines the prefix, the running test's name and the process id, so
    // different tests and processes do not share a folder. It must be called inside a running
    // gtest test.
    raiz = fs::temp_directory_path() /
           (prefixo + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    // Removes whatever a previous run of the same test left behind.
    fs::remove_all(raiz);
    dirEmpresa = raiz / "FIRMA1";
    fs::create_directories(dirEmpresa);
    empresa_demo::Opcoes opcoes;
    opcoes.notas = 8;
    opcoes.pendentes = 3;
    empresa_demo::gera(dirEmpresa, opcoes);
    // Opens the generated company, passing the company folder and the root above it.
    dm.abreDadosEmpresa(dirEmpresa.string(), raiz.string());
}

class AmbienteF : public ::testing::Test {
protected:
    // Written into SINFES for invoices 6 to 8, so tests can match the protocol the scripted
    // replies use.
    static constexpr const char* kProtocolo = "PROT9";

    void SetUp() override {
        // Table-driven tests run SetUp again for each case: start afresh.
        op = OperadorGravador();
        relogio = app::RelogioManual();
        util = std::make_shared<UtilRoteirizado>();
        ctx.~Contexto();
        new (&ctx) app::Contexto(op, relogio);

        // The company exists before the context points to its folder and data module.
        geraEmpresaDeTeste("rz-f-", raiz_, dirEmpresa_, dm_);

        ctx.drive = "";
        ctx.diretorio = dirEmpresa_.string();
        ctx.dm = &dm_;
        ctx.acao = "2";
        ctx.ambiente = 1;
        ctx.tipoAmbiente = "Produção";
        ctx.anoLog = "2026";
        ctx.cnpjEmpresa = "11222333000181";
        ctx.inscMunicipal = "12345";
        ctx.codMunicipio = "3126109";
        ctx.config.modeloNFSe = "WEBISS";
        ctx.config.versaoWS = "1.0";
        ctx.config.usaIE = "S";
        ctx.config.envEmail = "N";
        ctx.config.tipoVisualizacao = "W";
        // Every component the code creates shares the scripted util of this run.
        ctx.criaComponente = fabrica(util);
        // Runs after diretorio is set, since the directories are created under the company folder.
        app::criaDiretorios(ctx);
        // Each of invoices 6 to 8 is located by NO_REG, edited and posted with the protocol, batch
        // 9 and a processing message. ASSERT_TRUE returns from SetUp if a row is missing.
        for (int reg : {6, 7, 8}) {
            auto& s = dm_.IBDSinfes();
            s.first();
            ASSERT_TRUE(s.locate("NO_REG", {dados::Valor(reg)}));
            s.edit();
            s.setField("PROTOCOLO", dados::Valor(kProtocolo));
            s.setField("LOTE", dados::Valor(9));
            s.setField("MENSAGEM", dados::Valor("EM PROCESSAMENTO"));
            s.post();
        }
    }
    void TearDown() override {
        // The data module is disconnected before its files are deleted.
        dm_.desconecta();
        std::error_code ec;
        // Adds owner permissions on every entry so that files or folders a test left read-only can
        // still be removed. The error_code overloads keep the clean-up from throwing.
        for (auto& p : fs::recursive_directory_iterator(raiz_, ec))
            fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(raiz_, ec);
    }

    // Runs the RPS query for one invoice, as the action handlers do.
    void consultaRegistro(const std::string& reg) {
        // The query selects the invoice by ctx.numRegistro, so it must be set first.
        ctx.numRegistro = reg;
        try {
            dados::exeSQL(ctx, true, "");
        } catch (...) {
            // The context's warnings are added to the failure before the exception is rethrown, so
            // the test stops there.
            ADD_FAILURE() << "RPS query of " << reg << ": " << ctx.avisos.texto;
            throw;
        }
        // Leaves the query on its first row, ready for the handler under test.
        ctx.ibqNFS_e.first();
    }

    // A SINFES column of one invoice, read fresh from the file.
    dados::Valor sinfes(int reg, const std::string& campo) {
        dm_.fechaTabela("SINFES");
        auto& s = dm_.IBDSinfes();
        // first() before locate, so the search covers the whole table whatever row was current.
        s.first();
        EXPECT_TRUE(s.locate("NO_REG", {dados::Valor(reg)})) << reg;
        return s.fieldByName(campo);
    }
    std::string texto(int reg, const std::string& campo) { return sinfes(reg, campo).asString(); }
    std::string tabela(const std::string& nome, int reg, const std::string& campo) {
        // Closing the table forces the next access to read what the code under test wrote to disk.
        dm_.fechaTabela(nome);
        auto& t = dm_.tabela(nome);
        t.first();
        EXPECT_TRUE(t.locate("NO_REG", {dados::Valor(reg)})) << nome << " " << reg;
        return t.fieldByName(campo).asString();
    }
    // OBS_COB of every receivable of an invoice.
    std::vector<std::string> cobrancas(int reg) {
        dm_.fechaTabela("COBRANCA");
        auto& t = dm_.ibdCobranca();
        std::vector<std::string> r;
        // Scans the whole table and keeps every receivable of the invoice in table order; no match
        // gives an empty vector.
        for (t.first(); !t.eof(); t.next())
            if (t.fieldByName("NO_REG").asInteger() == reg) r.push_back(t.fieldByName("OBS_COB").asString());
        return r;
    }
    std::vector<std::string> linhasLog() {
        std::vector<std::string> r;
        // If the log file does not exist, the stream fails and the result is empty.
        std::ifstream f(app::caminhoLog(ctx));
        for (std::string l; std::getline(f, l);) r.push_back(l);
        return r;
    }
    fs::path rpsxml(const std::string& rel) { return dirEmpresa_ / "RPSxml" / rel; }

    // Declared before ctx so that both exist when ctx binds references to them in its initialiser.
    OperadorGravador op;
    app::RelogioManual relogio;
    app::Contexto ctx{op, relogio};
    std::shared_ptr<UtilRoteirizado> util = std::make_shared<UtilRoteirizado>();
    dados::TDM dm_;
    fs::path raiz_, dirEmpresa_;
};

// ---- reply builders ----

inline std::string compNfse(int rps, const std::string& numero, const std::string& chave,
                            const std::string& data = "2026-03-10T14:05:09", const std::string& serie = "A",
                            bool cancelada = false) {
    // Builds one CompNfse for a WebISS lot reply. The InfNfse Id is "N" followed by the NFS-e
    // number, and a cancelled note gets its NfseCancelamento after the Nfse element.
    std::ostringstream s;
    s << "<CompNfse><Nfse><InfNfse Id=\"N" << numero << "\"><Numero>" << numero << "</Numero><CodigoVerificacao>"
      << chave << "</CodigoVerificacao><DataEmissao>" << data << "</DataEmissao><IdentificacaoRps><Numero>" << rps
      << "</Numero><Serie>" << serie << "</Serie><Tipo>1</Tipo></IdentificacaoRps></InfNfse></Nfse>"
      << (cancelada ? "<NfseCancelamento><Confirmacao><DataHora>2026-03-11T08:00:00</DataHora></Confirmacao>"
                      "</NfseCancelamento>"
                    : "")
      << "</CompNfse>";
    return s.str();
}

inline std::string loteWebIss(const std::vector<std::string>& comps) {
    // Wraps the given CompNfse elements, in order, inside ListaNfse of a lot query reply in the
    // ABRASF namespace.
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?><ConsultarLoteRpsResposta "
                    "xmlns=\"http://www.abrasf.org.br/nfse\"><ListaNfse>";
    for (const auto& c : comps) s += c;
    return s + "</ListaNfse></ConsultarLoteRpsResposta>";
}

// ABRASF 2.0x: CompNfse/Nfse/InfNfse with the declaration path; `depois`
// goes after InfNfse inside Nfse (a signature, for example).
inline std::string nfseV2(int rps, const std::string& numero, const std::string& chave, bool cancelada = false,
                          const std::string& depois = "") {
    std::ostringstream s;
    // Unlike compNfse, a cancellation is placed before Nfse here, and the RPS identification sits
    // inside the service declaration.
    s << "<?xml version=\"1.0\"?><ConsultarNfseRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><CompNfse>"
      << (cancelada ? "<NfseCancelamento><Confirmacao/></NfseCancelamento>" : "") << "<Nfse versao=\"2.01\"><InfNfse>"
      << "<Numero>" << numero << "</Numero><CodigoVerificacao>" << chave
      << "</CodigoVerificacao><DataEmissao>2026-04-02T09:30:00</DataEmissao><DeclaracaoPrestacaoServico>"
      << "<InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>" << rps
      << "</Numero><Serie>A</Serie></IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico>"
      << "</DeclaracaoPrestacaoServico></InfNfse>" << depois << "</Nfse></CompNfse></ConsultarNfseRpsResposta>";
    return s.str();
}

}  // namespace rivazaza::testes
