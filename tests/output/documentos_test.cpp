// The printed documents as data: formatting, the service list, the RPS
// built from the RPS query, the statement queries and the dot-matrix text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../data/ambiente_dados.h"
#include "output/documentos.h"
#include "output/form_demonstrativo.h"
#include "util/texto.h"

namespace rivazaza::testes {
namespace {

using namespace output;

TEST(Formatacao, ValoresComoOPapelMostra) {
    struct Caso {
        std::string obtido, esperado;
    };
    const Caso casos[] = {
        {moeda(1234.56), "1.234,56"},
        {moeda(0), "0,00"},
        {moeda(1234567.8), "1.234.567,80"},
        {moeda(-12.5), "-12,50"},
        {cpfCnpj("24501257873"), "245.012.578-73"},
        {cpfCnpj("34567812000135"), "34.567.812/0001-35"},
        {cpfCnpj("  "), ""},
        {cpfCnpj("123"), "12.3./-"},  // a damaged value prints what there is, never past its end
        {dataBr({2026, 2, 3}), "03/02/2026"},
        {dataBr({}), ""},
        {dataIsoBr("2026-02-03T10:15:00"), "03/02/2026"},
        {inscricaoMobiliaria("12345678"), "123.456-78"},
        {naturezaOperacao("1"), "Tributação no Município"},
        {naturezaOperacao("6"), "Exigilibidade suspensa por decisão procedimento administrativo"},
        {naturezaOperacao("7"), ""},
    };
    for (const auto& c : casos) EXPECT_EQ(c.obtido, c.esperado);
}

TEST(ListaServicos, CodigosDaLeiCabecalhosEOutros) {
    EXPECT_EQ(descricaoLST("0107"),
              "– Suporte técnico em informática, inclusive instalação, configuração e manutenção de programas de "
              "computação e bancos de dados.");
    EXPECT_EQ(descricaoLST("107"), descricaoLST("0107"));
    EXPECT_EQ(descricaoLST("1400"), "– Serviços relativos a bens de terceiros.");
    EXPECT_EQ(descricaoLST("4001"), "– Obras de arte sob encomenda.");
    EXPECT_EQ(descricaoLST("9999"), "- Outros serviços");
    for (const char* desconhecido : {"99999", "0109", "4100", "", "ab", "01.07"})
        EXPECT_EQ(descricaoLST(desconhecido), "") << desconhecido;
    // 40 group headings at xx00.
    int cabecalhos = 0;
    for (int g = 1; g <= 40; ++g) {
        char c[8];
        std::snprintf(c, sizeof c, "%02d00", g);
        if (!descricaoLST(c).empty()) ++cabecalhos;
    }
    EXPECT_EQ(cabecalhos, 40);
    EXPECT_GT(tamanhoListaServicos(), 230u);
}

TEST(ExtensoDoDemonstrativo, CaixaComPreenchimentoEFaixas) {
    EXPECT_EQ(textoExtensoDemonstrativo(1234.5, false),
              "UM MIL E  DUZENTOS E TRINTA E QUATRO REAIS E CINQUENTA CENTAVOS");
    EXPECT_EQ(textoExtensoDemonstrativo(10, true), " ***********  B O N I F I C A Ç Ã O  **************** ");
    EXPECT_EQ(textoExtensoDemonstrativo(-5, false), " ZERO REAL ");

    auto l = linhasExtenso("DEZ REAIS", 20, 3);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "DEZ REAIS ##########");
    EXPECT_EQ(l[1], std::string(20, '#'));
    // Long text wraps by words and never passes the box's width.
    auto w = linhasExtenso(textoExtensoDemonstrativo(987654.32, false), 30, 4);
    ASSERT_EQ(w.size(), 4u);
    for (const auto& x : w) EXPECT_LE(util::comprimento(x), 30u) << x;
    EXPECT_EQ(w[0].rfind("NOVECENTOS E OITENTA", 0), 0u);
}

TEST(PaginaDoDemonstrativo, EscolhaPorModeloEAcao) {
    struct Caso {
        const char* modelo;
        const char* pre;
        bool det;
        int pagina;
    };
    const Caso casos[] = {{"WEBISS", "S", false, 1}, {"WEBISS", "N", false, 2}, {"webiss", "", false, 2},
                          {"UDIGITAL", "S", false, 3}, {"ISSE", "N", false, 0},  {"Sem Modelo", "N", false, 0},
                          {"WEBISS", "S", true, 4},    {"ISSE", "N", true, 4},   {"UDIGITAL", "N", true, 3}};
    for (const auto& c : casos)
        EXPECT_EQ(paginaDemonstrativo(c.modelo, c.pre, c.det), c.pagina) << c.modelo << c.pre << c.det;
}

class DocumentosDaEmpresa : public AmbienteDados {};

TEST_F(DocumentosDaEmpresa, RpsWebIssUmDocumentoPorRpsComTomadorCpfOuCnpj) {
    ASSERT_TRUE(consulta("6", std::to_string(empresa_demo::regTresItens)));
    auto docs = documentosRps(ctx.ibqNFS_e, "WEBISS");
    ASSERT_EQ(docs.size(), 1u);
    const Rps& r = docs[0];
    EXPECT_TRUE(r.tomadorCpf);
    EXPECT_EQ(r.cpfCnpjTomador.size(), 14u);
    EXPECT_EQ(r.cpfCnpjTomador[3], '.');
    EXPECT_EQ(r.cnpjPrestador, "34.567.812/0001-35");
    EXPECT_EQ(r.itens.size(), 3u);
    EXPECT_EQ(r.vrTotal.rfind("R$ ", 0), 0u);
    EXPECT_NE(r.vrTotal.find(','), std::string::npos);
    EXPECT_EQ(r.dataEmissao.size(), 10u);
    EXPECT_EQ(r.insMunTomador, " ");

    ASSERT_TRUE(consulta("6", std::to_string(empresa_demo::regTomadorCnpj)));
    auto cnpj = documentosRps(ctx.ibqNFS_e, "WEBISS");
    ASSERT_EQ(cnpj.size(), 1u);
    EXPECT_FALSE(cnpj[0].tomadorCpf);
    EXPECT_EQ(cnpj[0].cpfCnpjTomador[2], '.');
    EXPECT_EQ(cnpj[0].cpfCnpjTomador[10], '/');
    // The taker withholds the ISS: the ISS goes to "ISS Retido".
    EXPECT_EQ(cnpj[0].iss, "R$ 0,00");
    EXPECT_NE(cnpj[0].issRetido, "R$ 0,00");
    EXPECT_EQ(cnpj[0].issRetido, cnpj[0].vrIss);
}

TEST_F(DocumentosDaEmpresa, RpsUDigitalSomaItensEReferenciaDaNfse) {
    ctx.config.modeloNFSe = "UDIGITAL";
    ASSERT_TRUE(consulta("10", std::to_string(empresa_demo::regItemZerado), "S"));
    auto sem = documentosRps(ctx.ibqNFS_e, "UDIGITAL", "'0'", "'7'");
    ASSERT_EQ(sem.size(), 1u);
    EXPECT_EQ(sem[0].itens.size(), 3u);  // the zero-valued item stays in the UDigital form
    EXPECT_EQ(sem[0].refNfse, " ainda não autorizada");
    EXPECT_EQ(sem[0].numeroRps, "7");
    double soma = 0;
    for (std::size_t i = 0; i < ctx.ibqNFS_e.tamanho(); ++i)
        soma += ctx.ibqNFS_e.valor(i, "VALOR").asFloat() - ctx.ibqNFS_e.valor(i, "descontos").asFloat();
    EXPECT_EQ(sem[0].valorTotalRps, moeda(soma));

    auto com = documentosRps(ctx.ibqNFS_e, "UDIGITAL", "'12'");
    EXPECT_EQ(com[0].refNfse, "Nº 12  em " + com[0].dataEmissao);
    EXPECT_TRUE(documentosRps(ctx.ibqNFS_e, "ISSE").empty());
}

TEST_F(DocumentosDaEmpresa, DemonstrativoFiltraPorRegistroOuDataEAsCanceladas) {
    FiltroDemonstrativo f;
    f.detIni = "1";
    f.detFim = "5";
    f.dataIni = "01/01/1990";  // the record range wins when both are filled
    f.dataFim = "02/01/1990";
    f.detalhamento = true;
    auto docs = consultaDemonstrativos(dm_, f);
    ASSERT_EQ(docs.size(), 5u);
    EXPECT_EQ(docs[0].noReg, "1");
    EXPECT_EQ(docs[4].noReg, "5");
    EXPECT_EQ(docs[0].itens.size(), 3u);
    EXPECT_EQ(docs[0].parcelas.size(), 7u);  // all seven instalments of invoice 1
    EXPECT_FALSE(docs[0].tomador.empty());
    EXPECT_EQ(docs[0].data.size(), 10u);

    // By date: the dates of the first invoice.
    FiltroDemonstrativo porData;
    porData.detalhamento = true;
    porData.dataIni = porData.dataFim = docs[0].data;
    auto doDia = consultaDemonstrativos(dm_, porData);
    ASSERT_FALSE(doDia.empty());
    for (const auto& d : doDia) EXPECT_EQ(d.data, docs[0].data);

    // Cancelled invoices, then without them.
    FiltroDemonstrativo todas;
    todas.detalhamento = true;
    todas.detIni = "1";
    todas.detFim = std::to_string(kNotas);
    auto t = consultaDemonstrativos(dm_, todas);
    std::size_t canceladas = 0;
    for (const auto& d : t) canceladas += d.cancelado;
    todas.naoCanceladas = true;
    auto semCanc = consultaDemonstrativos(dm_, todas);
    EXPECT_EQ(semCanc.size() + canceladas, t.size());
    for (const auto& d : semCanc) EXPECT_FALSE(d.cancelado);

    // Neither a range nor dates: a clear refusal; a record number with letters too.
    EXPECT_THROW(consultaDemonstrativos(dm_, FiltroDemonstrativo{}), std::runtime_error);
    FiltroDemonstrativo ruim;
    ruim.detIni = "1";
    ruim.detFim = "1; DROP";
    EXPECT_THROW(consultaDemonstrativos(dm_, ruim), std::runtime_error);
}

TEST_F(DocumentosDaEmpresa, DemonstrativoBonificacaoPneusETabelaAusente) {
    // Invoice 1 becomes a bonus with tyre items (codes 1 and 4).
    altera("TIPOMOV", "CODIGO_TM", {dados::Valor("001")}, {{"SOMA_FAT", dados::Valor("B")}});
    altera("SISERNSV", "NO_REG;POS_DOC", {dados::Valor(1), dados::Valor("001")},
           {{"CODIGO_NFP", dados::Valor("1")}, {"QTDE", dados::Valor(4.0)}});
    altera("SISERNSV", "NO_REG;POS_DOC", {dados::Valor(1), dados::Valor("002")},
           {{"CODIGO_NFP", dados::Valor("0004")}, {"QTDE", dados::Valor(2.0)}});
    FiltroDemonstrativo f;
    f.detIni = f.detFim = "1";
    f.detalhamento = true;
    auto docs = consultaDemonstrativos(dm_, f);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_TRUE(docs[0].bonificacao);
    EXPECT_EQ(docs[0].extenso, textoExtensoDemonstrativo(0, true));
    EXPECT_EQ(docs[0].qtdePneus, "6,00");
    // An item whose service is not in ITEM still prints, without a name.
    EXPECT_EQ(docs[0].itens.size(), 3u);

    dm_.desconecta();
    fs::remove(dirEmpresa_ / "SIFATURA.DBF");
    fs::remove(dirEmpresa_ / "SIFATURA.CDX");
    dm_.abreDadosEmpresa(dirEmpresa_.string(), raiz_.string());
    try {
        consultaDemonstrativos(dm_, f);
        FAIL() << "sem SIFATURA";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("SIFATURA"), std::string::npos);
    }
}

TEST(Matricial, TextoComInicializacaoIgualAoEsperado) {
    EmpresaDemonstrativo e;
    e.empresa = "OFICINA SÃO JOSÉ LTDA";
    e.endereco = "RUA DAS FLORES,10";
    e.bairro = "CENTRO";
    e.cidade = "UBERLÂNDIA";
    e.uf = "MG";
    e.cnpjCpf = "34.567.812/0001-35";
    Demonstrativo d;
    d.noReg = "42";
    d.data = "03/02/2026";
    d.codigoTomador = "000007";
    d.tomador = "JOÃO DA SILVA";
    d.cpfCnpjTomador = "245.012.578-73";
    d.enderecoTomador = "RUA A, 1";
    d.bairroTomador = "LAGOINHA";
    d.cidadeTomador = "UBERABA";
    d.ufTomador = "MG";
    d.cepTomador = "38062215";
    d.itens = {{"1", "PNEU RECAPADO 175/70", "", "UN", "4,00", "120,00", "0,00", "480,00"},
               {"SRV9", "ALINHAMENTO E BALANCEAMENTO DE RODAS DIANTEIRAS E TRASEIRAS", "", "UN", "1,00", "80,00",
                "10,00", "70,00"}};
    d.parcelas = {"42/1  03/03/2026  R$ 550,00"};
    d.vrTotal = "550,00";
    d.qtdePneus = "4,00";
    d.extenso = textoExtensoDemonstrativo(550, false);
    d.cancelado = true;
    std::string texto = textoMatricial(e, {d});
    ASSERT_GE(texto.size(), 4u);
    EXPECT_EQ(texto.substr(0, 4), std::string("\x1b\x30\x1b\x12", 4));
    std::ifstream esperado(RIVAZAZA_SOURCE_DIR "/tests/output/esperado/matricial.txt", std::ios::binary);
    ASSERT_TRUE(esperado) << "arquivo esperado ausente";
    std::stringstream ss;
    ss << esperado.rdbuf();
    if (texto != ss.str()) {
        std::ofstream(RIVAZAZA_BINARY_DIR "/matricial.obtido.txt", std::ios::binary) << texto;
        ADD_FAILURE() << "texto matricial difere do esperado; obtido em " RIVAZAZA_BINARY_DIR "/matricial.obtido.txt";
    }
}

}  // namespace
}  // namespace rivazaza::testes

namespace rivazaza::testes {
namespace {

TEST(FormDemonstrativo, RegrasAoSairDeCadaCampo) {
    output::FormDemonstrativo f({2026, 2, 10});
    EXPECT_EQ(f.edtdataIni, "01/02/2026");
    EXPECT_EQ(f.edtdataFim, "28/02/2026");

    f.edtdataIni = "15032024";  // digits only: read as a date
    f.saiDataIni();
    EXPECT_EQ(f.edtdataIni, "15/03/2024");
    EXPECT_EQ(f.edtdataFim, "31/03/2024");
    f.edtdataIni = "";
    f.saiDataIni();
    EXPECT_EQ(f.edtdataIni, "01/02/2026");
    EXPECT_EQ(f.edtdataFim, "28/02/2026");

    f.edtdataFim = "31/01/2026";
    EXPECT_EQ(f.saiDataFim(), std::optional<std::string>("Data final menor que data inicial."));
    EXPECT_EQ(f.edtdataFim, "28/02/2026");
    f.edtdataFim = "";
    EXPECT_EQ(f.saiDataFim(), std::nullopt);
    EXPECT_EQ(f.edtdataFim, "28/02/2026");

    f.edtDetIni = "9";
    f.saiDetIni();
    EXPECT_EQ(f.edtDetFim, "9");
    f.edtDetFim = "10";  // compared as text: "10" is lower than "9"
    EXPECT_EQ(f.saiDetFim(), std::optional<std::string>("NFSe final menor que NFSe inicial."));
    EXPECT_EQ(f.edtDetFim, "9");
    f.edtDetIni = "10";
    f.edtDetFim = "12";
    EXPECT_EQ(f.saiDetFim(), std::nullopt);

    for (char32_t c : {U'0', U'9', U'\r', char32_t(27), char32_t(8)}) EXPECT_TRUE(output::FormDemonstrativo::teclaAceita(c));
    for (char32_t c : {U'a', U'-', U'/', U' ', U'é'}) EXPECT_FALSE(output::FormDemonstrativo::teclaAceita(c));
}

}  // namespace
}  // namespace rivazaza::testes
