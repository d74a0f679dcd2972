// Reading replies safely and by element paths.

#include <gtest/gtest.h>

#include "nfse/retorno.h"
#include "nfse/retorno_xml.h"

using namespace rivazaza::nfse;

// Checks the reply-reading layer and its helpers. DocumentoRetorno must throw ErroRetorno on
// empty, plain-text, truncated or DOCTYPE-bearing input. On a well-formed reply, ElementoRetorno
// walks children, siblings and slash-separated paths, and missing nodes read as empty text.
// normalizaQuebras, nomeArquivoSeguro and lerDataHoraRetorno with textoData are checked on fixed
// inputs, and no test shares state with another.
TEST(DocumentoRetorno, RecusaRespostasQueNaoSaoXmlSeguro) {
    struct Caso {
        const char* nome;
        std::string xml;
    };
    // Four of the cases carry a DOCTYPE in different places or forms, including one after a
    // comment, so a DOCTYPE before the root is refused wherever it sits.
    const Caso casos[] = {
        {"vazia", ""},
        {"so brancos", "  \r\n "},
        {"texto", "Servidor indisponivel"},
        {"truncado", "<a><b>1</b>"},
        {"doctype", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>"},
        {"doctype externo", "<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a/>"},
        {"doctype apos comentario", "<!-- c --><!DOCTYPE a><a/>"},
        {"entidade externa",
         "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"},
    };
    for (const auto& c : casos) {
        EXPECT_THROW(DocumentoRetorno d(c.xml), ErroRetorno) << c.nome;
    }
}

TEST(DocumentoRetorno, LeCaminhosPorNomeLocalEIrmaos) {
    // The root declares a default namespace, yet the paths below use bare names, so lookup matches
    // local names; the comment and the whitespace between elements are not counted as children.
    DocumentoRetorno d(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse\">\n"
        "  <!-- comentario -->\n"
        "  <ListaNfse>\n"
        "    <CompNfse><Nfse><InfNfse Id=\"n1\"><Numero>10</Numero>"
        "<IdentificacaoRps><Numero>7</Numero></IdentificacaoRps></InfNfse></Nfse></CompNfse>\n"
        "    <CompNfse><Nfse><InfNfse><Numero>11</Numero></InfNfse></Nfse></CompNfse>\n"
        "  </ListaNfse>\n"
        "  <Fim>x &amp; y</Fim>\n"
        "</ConsultarLoteRpsResposta>");
    auto raiz = d.raiz();
    auto primeiro = raiz.primeiroFilho();
    EXPECT_EQ(primeiro.nome(), "ListaNfse");
    // The last child is Fim, and its &amp; comes back decoded as a single ampersand.
    EXPECT_EQ(raiz.ultimoFilho().texto(), "x & y");
    auto comp = primeiro.filho("CompNfse");
    // The nested path reaches 7, while "Nfse/InfNfse/Numero" stops at the Numero directly under
    // InfNfse (10), not the deeper one.
    EXPECT_EQ(comp.texto("Nfse/InfNfse/IdentificacaoRps/Numero"), "7");
    EXPECT_EQ(comp.texto("Nfse/InfNfse/Numero"), "10");
    auto segundo = comp.proximoIrmao();
    EXPECT_EQ(segundo.texto("Nfse/InfNfse/Numero"), "11");
    // A path with a missing step yields empty text instead of throwing.
    EXPECT_EQ(segundo.texto("Nfse/InfNfse/IdentificacaoRps/Numero"), "");
    EXPECT_FALSE(segundo.proximoIrmao().existe());
    // A default-constructed element still answers filho and texto, with empty results.
    EXPECT_EQ(ElementoRetorno().filho("a/b").texto(), "");
}

TEST(DocumentoRetorno, QuebrasNormalizadasENomesDeArquivo) {
    // A bare LF becomes CR LF, an existing CR LF is not doubled, and a final CR LF is added when
    // absent.
    EXPECT_EQ(normalizaQuebras("<a>\n<b/>\r\n</a>"), "<a>\r\n<b/>\r\n</a>\r\n");
    EXPECT_EQ(normalizaQuebras("<a/>\r\n"), "<a/>\r\n");
    // Refused: empty names, dot entries, either path separator, a drive-style colon and a control
    // character.
    for (const char* ruim : {"", ".", "..", "../x", "a/b", "a\\b", "c:x", "a\nb"})
        EXPECT_FALSE(nomeArquivoSeguro(ruim)) << ruim;
    EXPECT_TRUE(nomeArquivoSeguro("201500012345"));
}

TEST(DataHoraRetorno, DataDiaMesAnoEHora) {
    // The text splits at T into the date {2026, 3, 1} and the time "10:20:30"; textoData writes it
    // day first.
    auto dh = lerDataHoraRetorno("2026-03-01T10:20:30");
    EXPECT_EQ(dh.data, (rivazaza::dados::Data{2026, 3, 1}));
    EXPECT_EQ(dh.hora, "10:20:30");
    EXPECT_EQ(textoData(dh.data), "01/03/2026");
    EXPECT_EQ(lerDataHoraRetorno("2026-12-31").hora, "");
    // An impossible day such as 30 February throws just like non-date text.
    for (const char* ruim : {"", "2026-02-30T00:00:00", "ontem"})
        EXPECT_THROW(lerDataHoraRetorno(ruim), ErroRetorno) << ruim;
}
