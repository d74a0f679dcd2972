// The reports as the operator holds them: each layout rendered to PDF for
// invoices of a generated company and read back with poppler (pdfinfo,
// pdftotext): A4, page count, and the fields where the layout puts them.
// PNG pages go to <build>/relatorios-png for people to look at.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPdfWriter>
#include <QPrinterInfo>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "../../data/ambiente_dados.h"
#include "output/documentos.h"
#include "app/diretorios.h"
#include "output/impressao.h"
#include "output/reports/relatorios.h"
#include "tools/relatorio/renderizador.h"

namespace rivazaza::testes {
namespace {

// Runs a command given as an argument vector; its standard output.
std::string roda(const std::vector<std::string>& argv) {
    // Each argument is wrapped in single quotes so the shell takes it as one word, and an embedded
    // quote becomes '\'' (close, escaped quote, reopen). Example: a'b becomes 'a'\''b'. Paths with
    // spaces or shell syntax therefore reach the tool intact.
    std::string cmd;
    for (const auto& a : argv) {
        std::string q = "'";
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += q + "' ";
    }
    // Standard error is discarded, so only the tool's standard output comes back. The unique_ptr
    // closes the pipe through pclose on return. If popen fails, the pointer is null, the read loop
    // never runs, and the result is an empty string.
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen((cmd + "2>/dev/null").c_str(), "r"), ::pclose);
    std::string out;
    // fgets reads at most 4095 characters per call and null-terminates them, so appending
    // buf.data() collects the output a chunk or a line at a time.
    std::array<char, 4096> buf{};
    while (p && std::fgets(buf.data(), buf.size(), p.get())) out += buf.data();
    return out;
}

// Wraps only a file path; each query runs poppler again. Results reflect the file as it is on disk
// at that moment, even after a later render overwrites it.
struct Pdf {
    std::string arquivo;
    int paginas() const {
        std::smatch m;
        std::string info = roda({"pdfinfo", arquivo});
        // Returns -1 when pdfinfo prints no "Pages:" line, for a missing file or a missing tool.
        // Page-count comparisons then fail instead of throwing.
        return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
    }
    // Relies on pdfinfo naming the paper size as "(A4)" in its page-size line.
    bool a4() const { return roda({"pdfinfo", arquivo}).find("(A4)") != std::string::npos; }
    // Text of a page, or of a region of it in millimetres from the top-left.
    std::string texto(int pagina, double x = 0, double y = 0, double w = 210, double h = 297) const {
        // Converts millimetres to whole points at 72 per inch, truncating. 210 mm gives 595.27, so
        // 595; 297 mm gives 841.88, so 841. At "-r 72", pdftotext's crop box in pixels equals
        // these points.
        auto pt = [](double mm) { return std::to_string(static_cast<int>(mm * 72 / 25.4)); };
        // Giving the same page to -f and -l limits extraction to that page, and "-" sends the text
        // to standard output.
        return roda({"pdftotext", "-f", std::to_string(pagina), "-l", std::to_string(pagina), "-r", "72", "-x",
                     pt(x), "-y", pt(y), "-W", pt(w), "-H", pt(h), arquivo, "-"});
    }
    // Text of every page, used to prove that a string appears nowhere in the document.
    std::string tudo() const { return roda({"pdftotext", arquivo, "-"}); }
    void png(const std::string& nome) const {
        // RIVAZAZA_BINARY_DIR is a string literal joined at compile time. pdftoppm writes one PNG
        // per page at 60 dpi, prefixed with the given name; its result is not checked.
        fs::create_directories(RIVAZAZA_BINARY_DIR "/relatorios-png");
        roda({"pdftoppm", "-r", "60", "-png", arquivo, RIVAZAZA_BINARY_DIR "/relatorios-png/" + nome});
    }
};

// Fixture over AmbienteDados, which supplies the raiz_, dirEmpresa_ and ctx members and the altera
// and consulta helpers used by every test below.
class Relatorios : public AmbienteDados {
protected:
    // The offscreen platform is set before QGuiApplication exists, so Qt painting works without a
    // display. argc and argv are static because Qt requires them to stay valid for the
    // application's lifetime. A second suite reuses an existing instance.
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char nome[] = "relatorios_test";
        static char* argv[] = {nome, nullptr};
        if (!QGuiApplication::instance()) app_ = new QGuiApplication(argc, argv);
    }

    // Builds a request with the document kind, the company data folder, the shared root and a PDF
    // path named after the case under raiz_. Callers fill in the model, record and the other
    // fields.
    output::PedidoImpressao pedido(output::PedidoImpressao::Documento doc, const std::string& nome) {
        output::PedidoImpressao p;
        p.documento = doc;
        p.dados = dirEmpresa_.string();
        p.compartilhado = raiz_.string();
        p.pdf = (raiz_ / (nome + ".pdf")).string();
        return p;
    }
    // Renders in process; the PDF and what the renderer said.
    std::pair<int, std::string> renderiza(const output::PedidoImpressao& p) {
        // Runs the renderer inside the test process, capturing its messages in a string stream.
        // The tests expect 0 on success, with the PDF path echoed, and 1 when nothing could be
        // rendered.
        std::ostringstream out;
        int rc = relatorio::renderiza(p, out);
        return {rc, out.str()};
    }
    // One application object is shared by all tests in the suite.
    static inline QGuiApplication* app_ = nullptr;
};

// Without blanks: poppler spaces words by their distance, not as written.
std::string junta(const std::string& s) { return std::regex_replace(s, std::regex("\\s+"), ""); }

// Renders each RPS and demonstrativo layout and checks, per case, the page count, A4 size, text
// found inside given vertical bands, and strings that must not appear anywhere.
TEST_F(Relatorios, CadaLayoutComSeusCamposNoLugar) {
    using D = output::PedidoImpressao::Documento;
    const std::string cancelado = "5";
    // Marks SINFES record 5 as cancelled before any rendering. The webiss-cancelado case (registro
    // 5) must then show the "C A N C E L A D O" stamp, while webiss-cpf (registro 1) must not.
    altera("SINFES", "NO_REG", {dados::Valor(5)}, {{"NF_CAN", dados::Valor("S")}});

    // preImpresso is "S" or "N" for demonstrativos and empty otherwise; paginas is the expected
    // page count; ausentes lists text that must be absent from every page.
    struct Caso {
        std::string nome;
        D doc;
        std::string modelo, acao, registro;
        bool udigital, detalhamento;
        std::string preImpresso;
        int paginas;
        // {page, region top (mm), region height (mm), text}: the text must be
        // found in that band of the page.
        std::vector<std::tuple<int, double, double, std::string>> campos;
        std::vector<std::string> ausentes;
    };
    // The demonstrativo cases expect four pages for the range 1 to 4 set below. With preImpresso
    // "S", the test requires the fixed headings to be absent, leaving only the variable fields
    // such as the number and the recipient.
    const std::vector<Caso> casos = {
        {"webiss-cpf", D::Rps, "WEBISS", "6", "1", false, false, "", 1,
         {{1, 0, 60, "Prefeitura Municipal de"},
          {1, 0, 60, "Recibo Provisório de Serviço - eRPS®"},
          {1, 0, 60, "RPS : 1 / Série A / 1- RPS"},
          {1, 0, 60, "NFSe: 1"},
          {1, 40, 40, "CNPJ :34.567.812/0001-35"},
          {1, 60, 40, "CNPJ/CPF :245."},
          {1, 80, 60, "Tributação no Município"},
          {1, 80, 60, "– Análise e desenvolvimento de sistemas."},
          {1, 140, 60, "Retenções Federais"},
          {1, 160, 60, "R$ 11.253,40"},
          {1, 190, 70, "NÃO TEM VALIDADE COMO NOTA FISCAL"},
          {1, 240, 57, "Identificação e assinatura do Recebedor"},
          {1, 240, 57, "Nº RPS"}},
         {"C A N C E L A D O"}},
        {"webiss-cnpj-retido", D::Rps, "WEBISS", "6", "4", false, false, "", 1,
         {{1, 60, 40, "/0001-"}, {1, 160, 60, "ISS Retido"}}, {}},
        {"webiss-cancelado", D::Rps, "WEBISS", "6", cancelado, false, false, "", 1, {{1, 0, 297, "C A N C E L A D O"}},
         {}},
        {"udigital", D::Rps, "UDIGITAL", "10", "2", true, false, "", 1,
         {{1, 0, 40, "RECEBEMOS DE TECNOSERV"},
          {1, 0, 40, "Detalhamento de Serviços"},
          {1, 0, 40, "RPS : 2"},
          {1, 30, 40, "RECIBO PROVISÓRIO DE SERVIÇOS - RPS"},
          {1, 30, 40, "1 / 1"},
          {1, 60, 40, "Inscrição Mobiliária : 123.456-7"},
          {1, 80, 50, "CNPJ \\ CPF :"},
          {1, 110, 60, "Descrição do Serviço"},
          {1, 240, 57, "INFORMAÇÕES IMPORTANTES"},
          {1, 250, 47, "VALOR TOTAL DO RPS = R$"},
          {1, 250, 47, "REF: NFSe Nº 2 em"}},
         {}},
        {"demonstrativo-p2", D::Demonstrativo, "WEBISS", "", "", false, false, "N", 4,
         {{1, 0, 45, "DEMONSTRATIVO FATURA PRESTAÇÃO DE SERVIÇO"},
          {1, 30, 40, "DESTINATÁRIO / REMETENTE"},
          {1, 60, 40, "DESDOBRAMENTO DAS DUPLICATAS"},
          {1, 60, 40, "ONZE MIL E DUZENTOS E CINQUENTA E TRÊS REAIS"},
          {1, 60, 40, "####"},
          {1, 80, 40, "DESCRIÇÃO DOS SERVIÇOS"},
          {1, 240, 57, "Qtde Pneus : [ 0,00]"},
          {1, 240, 57, "DOCUMENTO NÃO FISCAL"}},
         {}},
        {"demonstrativo-p1", D::Demonstrativo, "WEBISS", "", "", false, false, "S", 4,
         {{1, 0, 45, "Nº 1"}, {1, 30, 40, "ANTÔNIO FERREIRA MARTINS"}},
         {"DEMONSTRATIVO FATURA", "DESTINATÁRIO / REMETENTE", "DOCUMENTO NÃO FISCAL"}},
        {"demonstrativo-p3", D::Demonstrativo, "UDIGITAL", "", "", false, false, "N", 4,
         {{1, 30, 40, "RECIBO PROVISÓRIO DE SERVIÇOS - RPS"}, {1, 30, 40, "1 / 4"}, {4, 30, 40, "4 / 4"}},
         {}},
        {"detalhamento-p4", D::Demonstrativo, "ISSE", "", "", false, true, "N", 4,
         {{1, 0, 45, "DETALHAMENTO DE SERVIÇO"}, {1, 0, 45, "NFSe: 1"}},
         {"DOCUMENTO NÃO FISCAL"}},
        {"orcamento-p3", D::Demonstrativo, "UDIGITAL", "", "", false, true, "N", 4,
         {{1, 0, 40, "OS SERVIÇOS CONSTANTES NO ORÇAMENTO PRESTAÇÃO DE SERVIÇO INDICADO ABAIXO"},
          {1, 0, 40, "Identificação e Assinatura do autorizador"},
          {1, 30, 40, "ORÇAMENTO DE PRESTAÇÃO DE SERVIÇO"},
          {1, 240, 57, "Este Orçamento Prestação de Serviço não é válido como documento fiscal."}},
         {"VALOR TOTAL DO RPS"}},
    };
    // SCOPED_TRACE tags every failure with the case name, since all cases share one test.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto p = pedido(c.doc, c.nome);
        p.modelo = c.modelo;
        p.acao = c.acao;
        p.registro = c.registro;
        p.rpsUdigital = c.udigital;
        p.detalhamento = c.detalhamento;
        p.preImpresso = c.preImpresso;
        // vnfse and vrps repeat the record number only for the UDigital case; every other case
        // sends them empty.
        p.vnfse = c.udigital ? c.registro : "";
        p.vrps = c.udigital ? c.registro : "";
        // Demonstrativos always take records 1 to 4, which matches the paginas of 4 in their
        // cases.
        if (c.doc == D::Demonstrativo) {
            p.detIni = "1";
            p.detFim = "4";
        }
        auto [rc, saida] = renderiza(p);
        // ASSERT stops the whole test on the first failed render, skipping later cases, and prints
        // what the renderer said.
        ASSERT_EQ(rc, 0) << saida;
        // On success the renderer's only output is the PDF path followed by a newline.
        EXPECT_EQ(saida, p.pdf + "\n");
        Pdf pdf{p.pdf};
        pdf.png(c.nome);
        EXPECT_TRUE(pdf.a4());
        EXPECT_EQ(pdf.paginas(), c.paginas);
        // Each band spans the full 210 mm width, from y down to y+h. Example: {1, 60, 40,
        // "CNPJ/CPF :245."} searches page 1 between 60 and 100 mm. Both sides lose their
        // whitespace before comparison.
        for (const auto& [pagina, y, h, texto] : c.campos)
            EXPECT_NE(junta(pdf.texto(pagina, 0, y, 210, h)).find(junta(texto)), std::string::npos)
                << "página " << pagina << ", faixa " << y << "+" << h << ": " << texto << "\n---\n"
                << pdf.texto(pagina, 0, y, 210, h);
        // Absence is checked across the whole document, not within a band.
        const std::string tudo = junta(pdf.tudo());
        for (const auto& a : c.ausentes) EXPECT_EQ(tudo.find(junta(a)), std::string::npos) << a;
    }
}

TEST_F(Relatorios, ExtensoBonificacaoENegativoNoDemonstrativo) {
    // Setting SOMA_FAT to "B" on movement type 001 must make the amount-in-words band of the
    // demonstrativo read "B O N I F I C A Ç Ã O".
    altera("TIPOMOV", "CODIGO_TM", {dados::Valor("001")}, {{"SOMA_FAT", dados::Valor("B")}});
    // Record 3 gets a negative total. Later in this test, rendering it alone with SOMA_FAT back at
    // "S" must write "ZERO REAL ####" in words.
    altera("SIPDETA", "NO_REG", {dados::Valor(3)}, {{"VRTOTAL_NF", dados::Valor(-15.0)}});
    auto p = pedido(output::PedidoImpressao::Documento::Demonstrativo, "bonus");
    p.modelo = "WEBISS";
    p.preImpresso = "N";
    p.detIni = "1";
    p.detFim = "1";
    ASSERT_EQ(renderiza(p).first, 0);
    EXPECT_NE(junta(Pdf{p.pdf}.texto(1, 0, 60, 210, 40)).find(junta("B O N I F I C A Ç Ã O")), std::string::npos);

    altera("TIPOMOV", "CODIGO_TM", {dados::Valor("001")}, {{"SOMA_FAT", dados::Valor("S")}});
    // The same request is reused for record 3 only. It writes to a new file, so the bonus PDF is
    // not overwritten.
    p.detIni = p.detFim = "3";
    p.pdf = (raiz_ / "negativo.pdf").string();
    ASSERT_EQ(renderiza(p).first, 0);
    const std::string t = junta(Pdf{p.pdf}.texto(1, 0, 60, 210, 40));
    EXPECT_NE(t.find(junta("ZERO REAL ####")), std::string::npos) << t;
}

// Builds an RPS with 30 items and paints it straight through gravaPdf and pintaRps, bypassing the
// renderer. This checks page breaks, the "n / total" counter, the total printed only on the last
// page, and wrapping of an overlong description.
TEST_F(Relatorios, UDigitalComItensEmMaisDeUmaPaginaETextoLongoCortado) {
    // Loads record 1 for action 6 into the context, which documentosRps then reads.
    ASSERT_TRUE(consulta("6", "1"));
    auto docs = output::documentosRps(ctx.ibqNFS_e, "UDIGITAL", "'0'");
    ASSERT_EQ(docs.size(), 1u);
    // Every generated item copies the first item's fields and changes only the description.
    auto base = docs[0].itens[0];
    docs[0].itens.clear();
    for (int i = 0; i < 30; ++i) {
        auto it = base;
        // Item 6 (i == 5) gets 600 X's, e.g. "ITEM 6 - XXXX…"; the other items get 20.
        it.descricao = "ITEM " + std::to_string(i + 1) + " - " + std::string(i == 5 ? 600 : 20, 'X');
        docs[0].itens.push_back(it);
    }
    Pdf pdf{(raiz_ / "udigital-paginas.pdf").string()};
    ASSERT_TRUE(relatorios::gravaPdf(
        QString::fromStdString(pdf.arquivo),
        [&](QPagedPaintDevice& d) { return relatorios::pintaRps(d, docs, output::LayoutRps::UDigital, {}); },
        nullptr));
    pdf.png("udigital-paginas");
    // Thirty items need two pages here. Page 1 must not carry the total; page 2 must show "2 / 2",
    // the last item and the note in its footer band.
    ASSERT_EQ(pdf.paginas(), 2);
    EXPECT_NE(junta(pdf.texto(1)).find(junta("1 / 2")), std::string::npos);
    EXPECT_EQ(junta(pdf.texto(1)).find(junta("VALOR TOTAL DO RPS")), std::string::npos);
    EXPECT_NE(junta(pdf.texto(2)).find(junta("2 / 2")), std::string::npos);
    EXPECT_NE(junta(pdf.texto(2)).find(junta("ITEM 30")), std::string::npos);
    EXPECT_NE(junta(pdf.texto(2, 0, 250, 210, 47)).find(junta("ainda não autorizada")), std::string::npos);
    // The long description stays inside its column: nothing of it in the
    // number columns nor in the footer.
    EXPECT_EQ(pdf.texto(1, 125, 0, 85, 297).find("XXXX"), std::string::npos);
    // The footer band from 265 to 297 mm of page 1 must contain none of the X's either.
    EXPECT_EQ(pdf.texto(1, 0, 265, 210, 32).find("XXXX"), std::string::npos);
}

// Renders the notice document: first one short message, then enough lines to need three pages.
TEST_F(Relatorios, AvisosEmUmaOuMaisPaginas) {
    auto p = pedido(output::PedidoImpressao::Documento::Avisos, "avisos");
    // Lines are separated by '\r'. The first line is a spaced heading padded by 38 blanks. The
    // test requires "Erro NFSe" in the top 20 mm and the message text in the band from 20 to 50
    // mm.
    p.texto = std::string(38, ' ') + "E R R O\rNenhum registro encontrado na base de dados";
    ASSERT_EQ(renderiza(p).first, 0);
    Pdf pdf{p.pdf};
    pdf.png("avisos");
    EXPECT_EQ(pdf.paginas(), 1);
    EXPECT_NE(junta(pdf.texto(1, 0, 0, 210, 20)).find(junta("Erro NFSe")), std::string::npos);
    EXPECT_NE(junta(pdf.texto(1, 0, 20, 210, 30)).find(junta("Nenhum registro encontrado na base de dados")),
              std::string::npos);
    // Appends 120 more lines and renders again to the same path. Pdf rereads the file, so the new
    // page count and the last line on page 3 come from the second render.
    for (int i = 0; i < 120; ++i) p.texto += "\rlinha " + std::to_string(i);
    ASSERT_EQ(renderiza(p).first, 0);
    EXPECT_EQ(pdf.paginas(), 3);
    EXPECT_NE(junta(pdf.texto(3)).find(junta("linha 119")), std::string::npos);
}

// Failed renders must return 1, explain why, and leave no PDF file behind.
TEST_F(Relatorios, FalhasDizemOQueHouveSemPdfEmBranco) {
    using D = output::PedidoImpressao::Documento;
    struct Caso {
        std::string nome, modelo, registro, mensagem;
    };
    // The ISSE model has no RPS layout, and record 99999 is expected not to exist in the generated
    // data.
    const Caso casos[] = {{"isse", "ISSE", "1", "não tem layout de RPS"},
                          {"inexistente", "WEBISS", "99999", "Nenhum registro encontrado"}};
    for (const auto& c : casos) {
        auto p = pedido(D::Rps, c.nome);
        p.modelo = c.modelo;
        p.acao = "6";
        p.registro = c.registro;
        auto [rc, saida] = renderiza(p);
        EXPECT_EQ(rc, 1) << c.nome;
        EXPECT_NE(saida.find(c.mensagem), std::string::npos) << saida;
        EXPECT_FALSE(fs::exists(p.pdf)) << c.nome;
    }
    // A demonstrativo range that selects no record must also fail with a message.
    auto d = pedido(D::Demonstrativo, "vazio");
    d.modelo = "WEBISS";
    d.detIni = d.detFim = "99999";
    auto [rc, saida] = renderiza(d);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(saida.find("Nenhum registro encontrado."), std::string::npos);
}

// The NFS-e document from the NFS-e XML: national DANFSe (CNPJ and CPF
// takers, withheld ISS, homologation, cancelled) and the municipal ABRASF
// layouts 1 and 2, each one A4 page with its fields in their blocks.
const fs::path kXmlNotas = fs::path(RIVAZAZA_SOURCE_DIR) / "tests" / "output" / "danfse";

// Renders the DANFSe from XML files kept beside this test, with no company data, and checks each
// block's band on a single A4 page.
TEST_F(Relatorios, DanfseDoXmlDaNFSe) {
    struct Caso {
        std::string nome, xml;
        bool cancelada;
        // Only one page is checked, so each field gives just a band top and a height in
        // millimetres.
        std::vector<std::tuple<double, double, std::string>> campos;  // band (mm) and text
        std::vector<std::string> ausentes;
    };
    const std::vector<Caso> casos = {
        {"danfse-nacional-cnpj", "nacional-cnpj.xml", false,
         {{10, 14, "DANFSe v1.0"},
          {10, 14, "Documento Auxiliar da NFS-e"},
          {10, 14, "Formiga"},
          {24, 32, "31261092211222333000181000000000128726120001047299"},
          {24, 32, "NFS-e gerada"},
          {24, 32, "1287"},
          {24, 32, "01/12/2026"},
          {24, 32, "13/12/2026 09:15:04"},
          {24, 32, "104"},
          {24, 32, "A autenticidade desta NFS-e pode ser verificada"},
          {56, 35, "EMITENTE DA NFS-e"},
          {56, 35, "11.222.333/0001-81"},
          {56, 35, "OFICINA DE SISTEMAS FORMIGA LTDA"},
          {56, 35, "RUA BARÃO DE PIUMHI, 410, SALA 2, CENTRO"},
          {56, 35, "Formiga - MG"},
          {56, 35, "35570-000"},
          {56, 35, "Optante - Microempresa ou Empresa de Pequeno Porte (ME/EPP)"},
          {91, 29, "TOMADOR DO SERVIÇO"},
          {91, 29, "44.555.666/0001-99"},
          {91, 29, "COMERCIAL ARCOS DISTRIBUIDORA LTDA"},
          {91, 29, "35588-000"},
          {120, 28, "INTERMEDIÁRIO DO SERVIÇO"},
          {120, 28, "529.982.247-25"},
          {120, 28, "JOSÉ DA SILVA REPRESENTAÇÕES"},
          {148, 28, "SERVIÇO PRESTADO"},
          {148, 28, "01.07.01 - Suporte técnico em informática"},
          {148, 28, "programas de computação e bancos de dados."},
          {148, 28, "Manutenção mensal do sistema de gestão"},
          {175, 39, "TRIBUTAÇÃO MUNICIPAL"},
          {175, 39, "Operação Tributável"},
          {175, 39, "Não Retido"},
          {175, 39, "R$ 2.400,00"},
          {175, 39, "3,00%"},
          {175, 39, "R$ 72,00"},
          {214, 13, "TRIBUTAÇÃO FEDERAL"},
          {214, 13, "R$ 36,00"},
          {214, 13, "R$ 24,00"},
          {214, 13, "R$ 15,60"},
          {227, 13, "VALOR TOTAL DA NFS-e"},
          {227, 13, "R$ 60,00"},
          {227, 13, "R$ 2.290,00"},
          {238, 14, "TOTAIS APROXIMADOS DOS TRIBUTOS"},
          {238, 14, "R$ 163,20"},
          {251, 37, "INFORMAÇÕES COMPLEMENTARES"},
          {251, 37, "Vencimento 10/01/2027"},
          {251, 37, "Pedido: PC-7781"}},
         {"CANCELADA", "SEM VALIDADE JURÍDICA", "NÃO IDENTIFICADO"}},
        {"danfse-nacional-cpf-retido", "nacional-cpf.xml", false,
         {{24, 5, "NFS-e SEM VALIDADE JURÍDICA"},
          {97, 28, "111.444.777-35"},
          {97, 28, "MARIA APARECIDA DE OLIVEIRA"},
          {97, 28, "RUA SETE DE SETEMBRO, 88, APTO 301, ÁGUA VERMELHA"},
          {125, 5, "INTERMEDIÁRIO DO SERVIÇO - NÃO IDENTIFICADO NA NFS-e"},
          {161, 36, "Retido pelo Tomador"},
          {161, 36, "2,00%"},
          {210, 13, "ISSQN Retido"},
          {210, 13, "R$ 48,00"},
          {210, 13, "R$ 2.302,00"},
          {223, 12, "Simples Nacional: 6,00%"}},
         {"CANCELADA"}},
        {"danfse-nacional-cancelada", "nacional-cnpj.xml", true,
         {{24, 9, "NFS-e CANCELADA"}, {33, 10, "CANCELADA"}},
         {"NFS-e gerada"}},
        {"danfse-webiss", "webiss.xml", false,
         {{10, 14, "NFS-e MUNICIPAL"},
          {10, 14, "não é o DANFSe do padrão nacional"},
          {10, 14, "Município gerador: 3170206 - MG"},
          {24, 16, "2026415"},
          {24, 16, "A7F3-92KD"},
          {24, 16, "10/12/2026 14:32:05"},
          {24, 16, "Normal"},
          {24, 16, "873"},
          {40, 36, "AUTO CENTER UBERLÂNDIA LTDA"},
          {40, 36, "Tributação no Município"},
          {76, 28, "TRANSPORTES TRIÂNGULO LTDA"},
          {109, 25, "14.01 - Lubrificação, limpeza, lustração, revisão"},
          {109, 25, "Revisão de 40.000 km da frota"},
          {137, 20, "5,00%"},
          {137, 20, "R$ 92,50"},
          {157, 13, "R$ 27,75"},
          {170, 13, "R$ 113,78"},
          {170, 13, "R$ 1.736,22"},
          {183, 10, "Nota emitida a partir do RPS 873."}},
         {"CANCELADA", "DANFSe v1.0", "Chave de Acesso"}},
        {"danfse-isse-cancelada", "isse.xml", false,
         {{24, 9, "NFS-e CANCELADA"},
          {33, 16, "5D8A1C0E"},
          {33, 16, "CANCELADA"},
          {85, 28, "111.444.777-35"},
          {85, 28, "JOÃO PEREIRA DOS SANTOS"},
          {118, 25, "05.01 - Medicina veterinária e zootecnia."},
          {146, 20, "2,00%"},
          {146, 20, "Sim"},
          {179, 13, "R$ 882,00"}},
         {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto p = pedido(output::PedidoImpressao::Documento::Danfse, c.nome);
        // Clearing dados leaves the XML as the only source of the document.
        p.dados.clear();
        p.xml = (kXmlNotas / c.xml).string();
        // The cancellation flag comes from the case. The isse case requires the cancelled stamp
        // with the flag false, so the stamp there must come from the XML itself.
        p.cancelada = c.cancelada;
        auto [rc, saida] = renderiza(p);
        ASSERT_EQ(rc, 0) << saida;
        Pdf pdf{p.pdf};
        pdf.png(c.nome);
        EXPECT_TRUE(pdf.a4());
        EXPECT_EQ(pdf.paginas(), 1);
        for (const auto& [y, h, texto] : c.campos)
            EXPECT_NE(junta(pdf.texto(1, 0, y, 210, h)).find(junta(texto)), std::string::npos)
                << "faixa " << y << "+" << h << ": " << texto << "\n---\n"
                << pdf.texto(1, 0, y, 210, h);
        const std::string tudo = junta(pdf.tudo());
        for (const auto& a : c.ausentes) EXPECT_EQ(tudo.find(junta(a)), std::string::npos) << a;
    }
}

// The core's way (geraDanfse through the renderer program): the XML the
// program holds for the invoice, the cancellation SINFES records, the PDF
// in RPSxml\PDF; and each case where there is nothing to make it from,
// told, with no PDF left behind.
TEST_F(Relatorios, DanfseGeradoPeloSistemaOuMotivoSemPdf) {
    ::setenv("RIVAZAZA_RELATORIO", RIVAZAZA_BINARY_DIR "/rivazaza-relatorio", 1);
    // With RIVAZAZA_RELATORIO pointing at the built renderer program, geraDanfse goes through it.
    // NFSe-1.XML is a complete national note, and there is no file for note 2.
    const fs::path raiz = app::pastaRps(ctx, app::PastaRps::Raiz);
    fs::create_directories(raiz);
    fs::copy_file(kXmlNotas / "nacional-cnpj.xml", raiz / "NFSe-1.XML");
    {
        std::ifstream f(kXmlNotas / "nacional-cnpj.xml", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string t = ss.str();
        // NFSe-3 holds only the first half of a valid note, so it cannot parse. NFSe-4 parses but
        // holds a return message instead of a note.
        std::ofstream(raiz / "NFSe-3.XML", std::ios::binary) << t.substr(0, t.size() / 2);
        std::ofstream(raiz / "NFSe-4.XML", std::ios::binary) << "<Retorno><Mensagem>sem nota</Mensagem></Retorno>";
    }
    // Record 1 is cancelled in SINFES, so the generated DANFSe must show "NFS-e CANCELADA" even
    // though the XML is the uncancelled one.
    altera("SINFES", "NO_REG", {dados::Valor(1)}, {{"NF_CAN", dados::Valor("S")}});
    const fs::path pdfDir = app::pastaRps(ctx, app::PastaRps::PDF);

    auto r = output::geraDanfse(ctx, "1", "1", "");
    ASSERT_TRUE(r.gerado) << r.mensagem;
    // The PDF lands in the PDF folder of the RPS tree, named after the note number.
    EXPECT_EQ(fs::path(r.arquivo), pdfDir / "1.PDF");
    const std::string texto = junta(Pdf{r.arquivo}.tudo());
    EXPECT_NE(texto.find(junta("NFS-e CANCELADA")), std::string::npos);
    EXPECT_NE(texto.find("31261092211222333000181000000000128726120001047299"), std::string::npos);

    struct Falha {
        std::string nota, modelo, mensagem;
    };
    // Each entry pairs a note number and model with the reason that must be reported: no XML,
    // damaged XML, no note inside, a model that is not generated locally, and note number 0.
    const Falha falhas[] = {
        {"2", "WEBISS", "nenhum XML desta NFS-e"},
        {"3", "WEBISS", "XML da NFS-e danificado"},
        {"4", "WEBISS", "não contém uma NFS-e"},
        {"1", "UDIGITAL", "não é gerado localmente para o modelo UDIGITAL"},
        {"0", "WEBISS", "não tem número de NFS-e válido"},
    };
    for (const auto& f : falhas) {
        SCOPED_TRACE(f.nota + " " + f.modelo);
        // The model is changed per case and restored to WEBISS after the loop, because the later
        // calls depend on it.
        ctx.config.modeloNFSe = f.modelo;
        // The PDF made earlier for note 1 is removed first, so the absence check proves the
        // UDIGITAL call wrote nothing.
        if (f.nota == "1") fs::remove(pdfDir / "1.PDF");
        auto rf = output::geraDanfse(ctx, f.nota, "", "");
        EXPECT_FALSE(rf.gerado);
        EXPECT_NE(rf.mensagem.find(f.mensagem), std::string::npos) << rf.mensagem;
        EXPECT_FALSE(fs::exists(pdfDir / (f.nota + ".PDF")));
    }
    ctx.config.modeloNFSe = "WEBISS";

    // Actions 16 and 17 after the portal: a PDF already there stays as it
    // is; a missing one is made and the operator told.
    std::ofstream(pdfDir / "1.PDF") << "portal";
    // 1.PDF was just written with the six bytes "portal". After danfseSemPortal its size must
    // still be 6 and no notice added, so an existing PDF is left untouched.
    ctx.numeroNFSe = "1";
    output::danfseSemPortal(ctx);
    EXPECT_EQ(std::filesystem::file_size(pdfDir / "1.PDF"), 6u);
    EXPECT_EQ(ctx.avisos.texto.find("não foi obtido no portal"), std::string::npos);
    // With the file removed, the same call must generate it from the XML and tell the operator in
    // ctx.avisos.
    fs::remove(pdfDir / "1.PDF");
    output::danfseSemPortal(ctx);
    ::unsetenv("RIVAZAZA_RELATORIO");
    // The regenerated file is read as a real one-page PDF.
    EXPECT_EQ(Pdf{(pdfDir / "1.PDF").string()}.paginas(), 1);
    EXPECT_NE(ctx.avisos.texto.find("O PDF da NFSe 1 não foi obtido no portal; foi gerado a partir do XML"),
              std::string::npos)
        << ctx.avisos.texto;
}

// Renders a demonstrativo as text for a matrix printer instead of a PDF. It checks the leading
// four-byte initialisation sequence and one form feed for each of the two records in the range 1
// to 2.
TEST_F(Relatorios, PreDemonstrativoMatricialComInicializacao) {
    auto p = pedido(output::PedidoImpressao::Documento::Demonstrativo, "matricial");
    p.modelo = "ISSE";
    p.detIni = "1";
    p.detFim = "2";
    // An empty pdf path together with a matricial path selects the text output.
    p.pdf.clear();
    p.matricial = (raiz_ / "matricial.txt").string();
    auto [rc, saida] = renderiza(p);
    ASSERT_EQ(rc, 0) << saida;
    std::ifstream f(p.matricial, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string t = ss.str();
    EXPECT_EQ(t.substr(0, 4), std::string("\x1b\x30\x1b\x12", 4));
    EXPECT_EQ(std::count(t.begin(), t.end(), '\f'), 2);
}

// Direct printing where there is no print system: a clear message, and the
// PDF is still written. The terminal program's way, through the renderer
// program found by its path, with a name that a shell would split.
TEST_F(Relatorios, ImpressaoDiretaSemCupsPeloProgramaRenderizador) {
    // The test needs a machine without a default printer, so it is skipped wherever one exists.
    if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "esta máquina tem uma impressora padrão";
    ::setenv("RIVAZAZA_RELATORIO", RIVAZAZA_BINARY_DIR "/rivazaza-relatorio", 1);
    auto p = pedido(output::PedidoImpressao::Documento::Rps, "direta");
    // The name has a space, a semicolon and $(false), which a shell would split or run. The
    // renderer program must still write exactly this path.
    p.pdf = (raiz_ / "RPS 1; $(false).PDF").string();
    p.modelo = "WEBISS";
    p.acao = "6";
    p.registro = "1";
    p.imprimir = true;
    // Runs the external renderer program named by RIVAZAZA_RELATORIO. The request asks for
    // printing, so the result must report the PDF written, nothing printed, and the missing
    // default printer.
    auto r = output::executaRenderizador(p);
    ::unsetenv("RIVAZAZA_RELATORIO");
    EXPECT_TRUE(r.gerado) << r.mensagem;
    EXPECT_FALSE(r.impresso);
    EXPECT_EQ(r.arquivo, p.pdf);
    EXPECT_TRUE(fs::is_regular_file(p.pdf));
    EXPECT_NE(r.mensagem.find("Nenhuma impressora padrão encontrada"), std::string::npos) << r.mensagem;
    EXPECT_EQ(Pdf{p.pdf}.paginas(), 1);
}

}  // namespace
}  // namespace rivazaza::testes
