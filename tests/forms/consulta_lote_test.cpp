// The batch query form's model over a generated company with the scripted
// component: the pending list against an independent reader, grouping,
// marks, batch queries and queries by RPS with their summaries, dates.

#include "nfse/ambiente_f.h"

#include <cstdio>
#include <sstream>

#include "forms/consulta_lote.h"
#include "util/datas.h"
#include "util/texto.h"

namespace rivazaza::testes {
namespace {

using forms::TFrmConsultaNFSeLote;

class ConsultaLote : public AmbienteF {
protected:
    void SetUp() override {
        AmbienteF::SetUp();
        ctx.acao = "11";
        ctx.config.usaIE = "N";
    }
    void mudaLote(int reg, int lote, const std::string& protocolo) {
        auto& s = dm_.IBDSinfes();
        s.first();
        ASSERT_TRUE(s.locate("NO_REG", {dados::Valor(reg)}));
        s.edit();
        s.setField("LOTE", dados::Valor(lote));
        s.setField("PROTOCOLO", dados::Valor(protocolo));
        s.post();
    }
    static std::vector<std::string> registros(const TFrmConsultaNFSeLote& f) {
        std::vector<std::string> r;
        for (const auto& l : f.linhas()) r.push_back(l.no_reg);
        return r;
    }
    // NO_REG of the pending invoices as python3-dbfread reads SINFES.
    std::vector<std::string> pendentesIndependentes() {
        const std::string cmd =
            "/usr/bin/python3 -c \"import sys,os; from dbfread import DBF; d=sys.argv[1]; "
            "f=[x for x in os.listdir(d) if x.upper()=='SINFES.DBF'][0]; "
            "[print(r['NO_REG']) for r in DBF(os.path.join(d,f), encoding='cp1252') "
            "if (r['PROTOCOLO'] or '').strip() and r['NO_NFES'] == 0]\" '" +
            dirEmpresa_.string() + "'";
        std::vector<std::string> r;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return r;
        char linha[64];
        while (std::fgets(linha, sizeof linha, p)) r.push_back(util::trim(linha));
        ::pclose(p);
        return r;
    }
    std::string resumo(std::size_t i) const { return i < op.memosOutras.size() ? op.memosOutras[i] : std::string(); }
};

// The pending list is what an independent reader selects, grouped by batch
// in the batches' numeric order.
TEST_F(ConsultaLote, PendentesAgrupadosPorLote) {
    mudaLote(8, 10, "PROT10");
    TFrmConsultaNFSeLote f(ctx);
    f.FormShow();
    EXPECT_EQ(f.pagina(), TFrmConsultaNFSeLote::Pagina::Lote);
    const auto independentes = pendentesIndependentes();
    ASSERT_EQ(independentes, (std::vector<std::string>{"6", "7", "8"}));
    EXPECT_EQ(registros(f), independentes);
    const auto& l = f.linhas().front();
    EXPECT_EQ(l.protocolo, "PROT9");
    EXPECT_EQ(l.serie_rps, "A");
    EXPECT_EQ(l.no_rps, "6");
    EXPECT_FALSE(l.cliente.empty());
    EXPECT_NE(l.cliente.find('-'), std::string::npos);
    EXPECT_GT(l.vrtotal_nf, 0);
    EXPECT_FALSE(l.data_nf.vazia());
    EXPECT_EQ(ctx.codMunicipio, l.codMuncEmp);

    const auto g = f.grupos();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].lote, "9");
    EXPECT_EQ(g[0].linhas, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(g[1].lote, "10");
    EXPECT_EQ(g[1].linhas, (std::vector<std::size_t>{2}));
}

// Each batch queried in turn: authorised, no answer, answered with an
// error; the list is read again after each query.
TEST_F(ConsultaLote, ConsultaDeLoteEResumo) {
    mudaLote(8, 10, "PROT10");
    TFrmConsultaNFSeLote f(ctx);
    f.FormShow();

    util->roteiro("ConsultaLoteRps", resposta().resp(loteWebIss({compNfse(6, "2001", "A1"), compNfse(7, "2002", "A2")})));
    f.posiciona(0);
    f.btnConsultarClick();
    EXPECT_EQ(util->ultima("ConsultaLoteRps")->argumentos[6], "PROT9");
    EXPECT_EQ(texto(6, "NO_NFES"), "2001");
    EXPECT_EQ(texto(7, "MENSAGEM"), "AUTORIZADA");
    EXPECT_EQ(resumo(0), " ******************* A V I S O *******************************\r\n \r\n Lote 9 autorizado com "
                         "sucesso !    ");
    EXPECT_EQ(ctx.outrasInformacoes.caption, "RIVAZAZA INFORMA !");
    EXPECT_FALSE(ctx.outrasInformacoes.btn1Visivel);
    EXPECT_EQ(registros(f), std::vector<std::string>{"8"});
    EXPECT_NE(std::find(op.aguardes.begin(), op.aguardes.end(), "Consultando NFSe em lote.\rNº lote :9"),
              op.aguardes.end());

    // The service does not answer: the invoice is listed as without answer.
    util->roteiro("ConsultaLoteRps", resposta().cod(5014));
    f.posiciona(0);
    f.btnConsultarClick();
    EXPECT_EQ(resumo(1).rfind("Nenhum retorno do WS nas NFSe Abaixo:\r\n\r\nNº Lançamento :8\r\n", 0), 0u) << resumo(1);
    EXPECT_EQ(texto(8, "PROTOCOLO"), "PROT10");
    EXPECT_EQ(registros(f), std::vector<std::string>{"8"});
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);

    // Processed with errors: the message in the error frame, the invoice freed.
    util->roteiro("ConsultaLoteRps", resposta().msg("E160 |Arquivo em desacordo"));
    f.btnConsultarClick();
    EXPECT_EQ(resumo(2), " ******************* E R R O *******************************\r\n\r\n Lote 10  E160 |Arquivo em "
                         "desacordo ");
    EXPECT_EQ(texto(8, "MENSAGEM"), "PROCESSADO COM ERRO : PROTPROT10");
    EXPECT_TRUE(f.linhas().empty());

    // Nothing left: "Nenhum lote informado." and no query.
    const auto consultas = util->quantas("ConsultaLoteRps");
    f.btnConsultarClick();
    EXPECT_EQ(op.caixas.back().texto, "Nenhum lote informado.");
    EXPECT_EQ(op.caixas.back().titulo, "RIVAZAZA INFORMA !");
    EXPECT_EQ(util->quantas("ConsultaLoteRps"), consultas);
}

// The RPS page: the range's invoices newest first, marks, the header
// click, and each marked invoice queried by its RPS.
TEST_F(ConsultaLote, ConsultaPorRpsDasMarcadas) {
    ctx.acao = "14";
    TFrmConsultaNFSeLote f(ctx);
    f.FormShow();
    EXPECT_EQ(f.pagina(), TFrmConsultaNFSeLote::Pagina::Rps);
    f.edtdtini = "01/01/2000";
    f.edtdtfim = "31/12/2099";
    ASSERT_TRUE(f.btnPesquisarClick());
    EXPECT_EQ(registros(f), (std::vector<std::string>{"8", "7", "6", "5", "4", "3", "2", "1"}));
    for (const auto& l : f.linhas()) EXPECT_TRUE(l.liberado);

    f.inverteMarcas();
    EXPECT_EQ(f.captionMarcas(), "Marcar");
    for (const auto& l : f.linhas()) EXPECT_FALSE(l.liberado);
    f.inverteMarcas();
    EXPECT_EQ(f.captionMarcas(), "Desmarcar");
    f.inverteMarcas();
    f.marca(1, true);  // 7
    f.marca(2, true);  // 6

    util->roteiro("ConsultaNFSePorRps", resposta().resp("<ConsultarNfseRpsResposta>" + compNfse(7, "2002", "A2") +
                                                        "</ConsultarNfseRpsResposta>"));
    util->roteiro("ConsultaNFSePorRps", resposta().cod(5014));
    f.btnConfirmaClick();
    ASSERT_EQ(util->quantas("ConsultaNFSePorRps"), 2);
    EXPECT_EQ(util->chamadas[0].argumentos[6], "7");
    EXPECT_EQ(texto(7, "NO_NFES"), "2002");
    EXPECT_EQ(texto(6, "NO_NFES"), "0");
    EXPECT_EQ(resumo(0).rfind("Nenhum retorno do WS nas NFSe Abaixo:\r\nNº RPS :6-A", 0), 0u) << resumo(0);
    EXPECT_TRUE(f.linhas().empty());
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);

    // Nothing marked: the message, no query.
    ASSERT_TRUE(f.btnPesquisarClick());
    f.inverteMarcas();
    f.btnConfirmaClick();
    EXPECT_EQ(op.caixas.back().texto, "Nenhum registro encontrado");
    EXPECT_EQ(op.caixas.back().titulo, "RIVA INFORMA");
    EXPECT_EQ(util->quantas("ConsultaNFSePorRps"), 2);

    // Every marked one answered: the authorised list.
    ASSERT_TRUE(f.btnPesquisarClick());
    f.inverteMarcas();
    f.marca(2, true);
    util->roteiro("ConsultaNFSePorRps", resposta().resp("<ConsultarNfseRpsResposta>" + compNfse(6, "2001", "A1") +
                                                        "</ConsultarNfseRpsResposta>"));
    f.btnConfirmaClick();
    EXPECT_EQ(f.resumo(), " ******************* A V I S O *******************************\r\n\r\n NOTAS AUTORIZADAS\r\n"
                          "      RPS : 6-A\r\n");
}

// Dates: the end moves with the start, an end before the start or a text
// that is not a date is refused with a message and queries nothing.
TEST_F(ConsultaLote, Datas) {
    ctx.acao = "14";
    TFrmConsultaNFSeLote f(ctx);
    f.FormShow();
    const std::string hoje = util::dataTexto(ctx.hoje());
    struct Caso {
        std::string ini, fim;
        bool aceita;
        std::string mensagem;
    };
    for (const Caso& c : std::vector<Caso>{{"10/03/2026", "09/03/2026", false, "Data final menor que data inicial."},
                                           {"", "09/03/2026", false, "Data inválida. Informe as datas como dd/mm/aaaa."},
                                           {"31/02/2026", "09/03/2026", false,
                                            "Data inválida. Informe as datas como dd/mm/aaaa."},
                                           {"09/03/2026", "09/03/2026", true, ""}}) {
        SCOPED_TRACE(c.ini + " " + c.fim);
        op.caixas.clear();
        f.edtdtini = c.ini;
        f.edtdtfim = c.fim;
        EXPECT_EQ(f.btnPesquisarClick(), c.aceita);
        if (!c.aceita) {
            ASSERT_FALSE(op.caixas.empty());
            EXPECT_EQ(op.caixas.back().texto, c.mensagem);
            EXPECT_TRUE(f.linhas().empty());
        }
    }
    f.edtdtini = "150326";
    EXPECT_TRUE(f.edtdtiniExit());
    EXPECT_EQ(f.edtdtfim, "31/03/1926");
    f.edtdtini = "31/02/2026";
    EXPECT_FALSE(f.edtdtiniExit());
    EXPECT_EQ(f.edtdtini, hoje);
    f.edtdtini = "10/03/2026";
    f.edtdtfim = "09/03/2026";
    EXPECT_FALSE(f.edtdtfimExit());
    EXPECT_EQ(f.edtdtfim, "31/03/2026");
    EXPECT_TRUE(TFrmConsultaNFSeLote::teclaAceita('7'));
    EXPECT_FALSE(TFrmConsultaNFSeLote::teclaAceita('/'));
    EXPECT_EQ(util->chamadas.size(), 0u);
}

// A table the list needs is missing: an error notice naming it, nothing
// queried, and the form never opens.
TEST_F(ConsultaLote, TabelaAusente) {
    dm_.desconecta();
    fs::path clientes;
    for (const auto& e : fs::directory_iterator(dirEmpresa_))
        if (util::maiusculas(e.path().filename().string()) == "CLIENTES.DBF") clientes = e.path();
    ASSERT_FALSE(clientes.empty());
    fs::rename(clientes, dirEmpresa_ / "guardado.bak");
    dm_.abreDadosEmpresa(dirEmpresa_.string(), raiz_.string());
    forms::executaConsultaLote(ctx);
    EXPECT_NE(ctx.avisos.texto.find("E R R O"), std::string::npos) << ctx.avisos.texto;
    EXPECT_NE(util::maiusculas(ctx.avisos.texto).find("CLIENTES"), std::string::npos) << ctx.avisos.texto;
    EXPECT_EQ(ctx.desfecho, app::Contexto::Desfecho::Falhou);
    EXPECT_TRUE(util->chamadas.empty());
}

}  // namespace
}  // namespace rivazaza::testes
