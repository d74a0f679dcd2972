// Reply processing over a generated company: what reaches SINFES, COBRANCA,
// the event log and the RPSxml files, and what the operator is asked.

#include "ambiente_f.h"

#include "app/abort.h"
#include "nfse/retorno.h"
#include "util/arquivos.h"

namespace rivazaza::testes {
namespace {

using nfse::PegaRetornoWS;
using nfse::pegaRetornoRps;

std::string comLetras(std::string xml) {
    const std::string de = "<Numero>7</Numero><Serie>";
    return xml.replace(xml.find(de), de.size(), "<Numero>7a</Numero><Serie>");
}

const std::string kErroRetorno9 = std::string(38, ' ') +
                                  "E R R O\r Arquivo de retorno webservice 9-ret.XML .\rVerifique o arquivo ou "
                                  "contacte o suporte ";

class Retorno : public AmbienteF {
protected:
    void SetUp() override {
        AmbienteF::SetUp();
        consultaRegistro("6");
        ctx.loteAtual = "9";
    }
    std::string tresNotas() {
        return loteWebIss({compNfse(6, "2001", "AAA1"), compNfse(7, "2002", "AAA2"), compNfse(99, "2099", "ZZZ"),
                           compNfse(8, "2003", "AAA3")});
    }
};

TEST_F(Retorno, WebIssGravaCadaNotaDoLote) {
    PegaRetornoWS(ctx, tresNotas(), kProtocolo, false);

    for (int reg : {6, 7, 8}) {
        SCOPED_TRACE(reg);
        EXPECT_EQ(texto(reg, "NO_NFES"), std::to_string(1995 + reg));
        EXPECT_EQ(texto(reg, "CHAVE_NFES"), "AAA" + std::to_string(reg - 5));
        EXPECT_EQ(sinfes(reg, "DATA_AUT").asDate(), (dados::Data{2026, 3, 10}));
        EXPECT_EQ(texto(reg, "HORA_AUT"), "14:05:09");
        EXPECT_EQ(texto(reg, "PROTOCOLO"), kProtocolo);
        EXPECT_EQ(texto(reg, "LOTE"), "9");
        EXPECT_EQ(texto(reg, "MENSAGEM"), "AUTORIZADA");
        for (const auto& obs : cobrancas(reg))
            EXPECT_EQ(obs, "Nota Fiscal de Serviço Eletrônica : " + std::to_string(1995 + reg));
    }
    auto log = linhasLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "RPS = 6 NFSe = 2001 PROTOCOLO = PROT9 CHAVE = AAA1 DATA_AUT = 10/03/2026 HORA_AUT = "
                      "14:05:09\r");
    EXPECT_EQ(ctx.numRegistro, "8");
    EXPECT_EQ(op.portal, (std::vector<std::string>{"NFSe 2001 AAA1", "NFSe 2002 AAA2", "NFSe 2003 AAA3"}));
    const std::string ret = util::leArquivo(rpsxml("LogCan/9-ret.XML"));
    EXPECT_EQ(ret.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(ret.find("<Numero>2099</Numero>"), std::string::npos);
}

TEST_F(Retorno, WebIssVariantesDeAcaoConsultaAmbienteEVisualizacao) {
    struct Caso {
        const char* nome;
        std::string acao;
        bool soConsulta;
        int ambiente;
        std::string usaIE;
        std::string protocolo;  // expected PROTOCOLO
        std::string lote;       // expected LOTE
        std::size_t linhasLog;
        bool cobranca;
        std::size_t portal;
        bool pergunta;
    };
    const Caso casos[] = {
        {"acao 8", "8", false, 1, "S", kProtocolo, "9", 0, false, 1, false},
        {"so consulta", "2", true, 1, "S", "NOVO", "9", 0, true, 1, false},
        {"homologacao", "2", false, 2, "S", "NOVO", "77", 1, true, 0, false},
        {"pergunta e operador diz nao", "2", false, 1, "N", "NOVO", "77", 1, true, 0, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TearDown();
        SetUp();
        ctx.acao = c.acao;
        ctx.ambiente = c.ambiente;
        ctx.config.usaIE = c.usaIE;
        ctx.loteAtual = "77";
        PegaRetornoWS(ctx, loteWebIss({compNfse(6, "2001", "AAA1")}), "NOVO", c.soConsulta);
        EXPECT_EQ(texto(6, "NO_NFES"), "2001");
        EXPECT_EQ(texto(6, "PROTOCOLO"), c.protocolo);
        EXPECT_EQ(texto(6, "LOTE"), c.lote);
        EXPECT_EQ(linhasLog().size(), c.linhasLog);
        for (const auto& obs : cobrancas(6)) EXPECT_EQ(obs.empty(), !c.cobranca);
        EXPECT_EQ(op.portal.size(), c.portal);
        EXPECT_EQ(op.perguntou("Deseja visualizar NFSe: ?\r2001"), c.pergunta);
        EXPECT_EQ(ctx.naoVisualizar, c.pergunta);
    }
}

TEST_F(Retorno, LayoutNacionalCanceladaEAssinaturaDepoisDaNota) {
    ctx.config.modeloNFSe = "NACIONAL";
    ctx.config.usaIE = "S";
    PegaRetornoWS(ctx, nfseV2(6, "3001", "BBB1", true), kProtocolo, false);
    EXPECT_EQ(texto(6, "MENSAGEM"), "AUT. E CANCELADA");
    EXPECT_EQ(texto(6, "NF_CAN"), "S");
    EXPECT_EQ(texto(6, "PROTOCOLO"), "9");  // the batch number stands for the protocol here
    EXPECT_EQ(sinfes(6, "DATA_AUT").asDate(), (dados::Data{2026, 4, 2}));

    // The signature the services put after InfNfse is not an NFS-e: the
    // NFS-e is stored and the reply is not an error.
    EXPECT_NO_THROW(PegaRetornoWS(ctx, nfseV2(7, "3002", "BBB2", false, "<Signature><SignedInfo/></Signature>"),
                                  kProtocolo, false));
    EXPECT_EQ(texto(7, "NO_NFES"), "3002");
    EXPECT_EQ(texto(7, "MENSAGEM"), "AUTORIZADA");
    EXPECT_EQ(texto(7, "NF_CAN"), "");
    EXPECT_NE(ctx.avisos.texto, kErroRetorno9);
}

TEST_F(Retorno, RespostaDefeituosaTerminaComErroENaoAutorizaNada) {
    struct Caso {
        const char* nome;
        std::string xml;
        std::string lote = "9";
    };
    const Caso casos[] = {
        {"vazia", ""},
        {"nao e XML", "Service Unavailable"},
        {"DOCTYPE", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r><ListaNfse>&e;</ListaNfse></r>"},
        {"RPS com letras", comLetras(loteWebIss({compNfse(7, "2002", "X")}))},
        {"NFSe sem numero", loteWebIss({compNfse(7, "", "X")})},
        {"data invalida", loteWebIss({compNfse(7, "2002", "X", "2026-13-45T00:00:00")})},
        {"RPS repetido", loteWebIss({compNfse(8, "2003", "X"), compNfse(8, "2004", "Y")})},
        {"lote fora da arvore", loteWebIss({compNfse(7, "2002", "X")}), "../../fora"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        ctx.loteAtual = c.lote;
        ctx.avisos.texto.clear();
        EXPECT_THROW(PegaRetornoWS(ctx, c.xml, kProtocolo, false), app::AbortoSilencioso);
        EXPECT_NE(ctx.avisos.texto.find("E R R O\r Arquivo de retorno webservice " + c.lote + "-ret.XML ."),
                  std::string::npos);
        EXPECT_TRUE(ctx.avisos.visivel);
        EXPECT_EQ(texto(7, "MENSAGEM"), "EM PROCESSAMENTO");
        EXPECT_EQ(texto(7, "NO_NFES"), "0");
    }
    EXPECT_FALSE(fs::exists(raiz_ / "fora-ret.XML"));
    EXPECT_FALSE(fs::exists(dirEmpresa_ / "fora-ret.XML"));
    // The repeated RPS: the first one was stored, the rest of the reply was refused.
    EXPECT_EQ(texto(8, "NO_NFES"), "2003");
}

TEST_F(Retorno, UdigitalLoteGravaDataDoEnvioParaCadaNota) {
    ctx.config.modeloNFSe = "UDIGITAL";
    ctx.config.usaIE = "N";
    const std::string xml =
        "<RetornoConsultaLote><Cabecalho><DataEnvioLote>2026-05-06T07:08:09</DataEnvioLote></Cabecalho>"
        "<ListaNFSe><ConsultaNFSe><NumeroRPS>6</NumeroRPS><CodigoVerificacao>C6</CodigoVerificacao>"
        "<NumeroNFe>501</NumeroNFe></ConsultaNFSe><ConsultaNFSe><NumeroRPS>7</NumeroRPS>"
        "<CodigoVerificacao>C7</CodigoVerificacao><NumeroNFe>502</NumeroNFe></ConsultaNFSe></ListaNFSe>"
        "</RetornoConsultaLote>";
    PegaRetornoWS(ctx, xml, "P-U", false);
    for (int reg : {6, 7}) {
        EXPECT_EQ(texto(reg, "NO_NFES"), std::to_string(495 + reg));
        EXPECT_EQ(sinfes(reg, "DATA_AUT").asDate(), (dados::Data{2026, 5, 6}));
        EXPECT_EQ(texto(reg, "HORA_AUT"), "07:08:09");
        EXPECT_EQ(texto(reg, "PROTOCOLO"), "P-U");
        EXPECT_EQ(texto(reg, "MENSAGEM"), "AUTORIZADA");
    }
    EXPECT_EQ(linhasLog().size(), 2u);
}

TEST_F(Retorno, PorRpsWebIssLoteLogEVisualizacao) {
    struct Caso {
        const char* nome;
        std::string acao;
        int ambiente;
        std::string usaIE;
        bool semLote;
        std::string lote;
        std::size_t portal;
        bool pergunta;
        std::string numRegistro;
    };
    const Caso casos[] = {
        {"acao 16 mostra sem perguntar", "16", 1, "N", false, "9", 1, false, "6"},
        {"acao 13 pergunta", "13", 1, "N", true, "10", 0, true, "6"},
        {"homologacao nada mostra", "13", 2, "N", true, "10", 0, false, "x"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TearDown();
        SetUp();
        if (c.semLote) {
            auto& s = dm_.IBDSinfes();
            s.first();
            ASSERT_TRUE(s.locate("NO_REG", {dados::Valor(6)}));
            s.edit();
            s.setField("LOTE", dados::Valor());
            s.post();
        }
        ctx.acao = c.acao;
        ctx.ambiente = c.ambiente;
        ctx.config.usaIE = c.usaIE;
        ctx.numRegistro = "x";
        ctx.numeroRPS = "6";
        // The query by RPS answers with CompNfse as the root's first child.
        pegaRetornoRps(ctx, "<ConsultarNfseRpsResposta>" + compNfse(6, "2001", "AAA1", "2026-03-10T14:05:09", "A", true) +
                                "</ConsultarNfseRpsResposta>");
        EXPECT_EQ(texto(6, "NO_NFES"), "2001");
        EXPECT_EQ(texto(6, "MENSAGEM"), "AUT. E CANCELADA");
        EXPECT_EQ(texto(6, "NF_CAN"), "S");
        EXPECT_EQ(texto(6, "LOTE"), c.lote);
        EXPECT_EQ(op.portal.size(), c.portal);
        EXPECT_EQ(op.perguntou("Deseja visualizar NFSe: ?\r2001"), c.pergunta);
        EXPECT_EQ(ctx.numRegistro, c.numRegistro);
        auto log = linhasLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("PROTOCOLO = 6RPS CHAVE = AAA1"), std::string::npos);
        EXPECT_TRUE(fs::exists(rpsxml("LogCan/6-ret.XML")));
    }
}

}  // namespace
}  // namespace rivazaza::testes
