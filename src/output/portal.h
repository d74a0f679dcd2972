#pragma once
// Showing an authorised NFS-e on the municipal portal, and filing the PDF the
// portal's print view leaves in the Internet cache.
//
// The core decides what to show: which portal, which addresses, which form
// fields with which values, which buttons. The result is a PedidoPortal
// handed to the operator port (Operador::exibePortal); a window front-end
// drives its browser pages with it, the terminal prints the address or
// fetches the PDF with the headless browser program.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::output {

// Portal base addresses, keys "<model>_<environment>" in lower case:
// webiss_producao, isse_producao, isse_homologacao, udigital_producao and
// udigital_homologacao (the DSF training portal). They come from the
// [PORTAL] section of the endpoints file.
using BasesPortal = std::map<std::string, std::string>;

// The base for a model ("WEBISS", "ISSE", "UDIGITAL") and environment (1
// production, 2 homologation), without a trailing "/". Throws
// std::runtime_error naming the key when it is not configured.
std::string basePortal(const BasesPortal& bases, std::string_view modelo, int ambiente);

// "arcosmg" for 3104205, "formigamg" for every other municipality.
std::string tenantWebiss(std::string_view codMunicipio);
std::string enderecoInicioWebiss(std::string_view base, std::string_view codMunicipio);
std::string enderecoFormularioWebiss(std::string_view base, std::string_view codMunicipio);
// base + "//print/nfse/?numnfe=" + nota + "&cnpj=" + cnpj + "&codval= " +
// the code without hyphens, the blank after "codval=" kept. The values are
// percent-encoded where a character could change the address.
std::string enderecoImpressaoIsse(std::string_view base, std::string_view nota, std::string_view cnpj,
                                  std::string_view codigo);
// UDigital (production) under "/nfse", the DSF training portal under "/NotaFiscal".
std::string enderecoInicioUdigital(std::string_view base, bool producao);
std::string enderecoVerificacaoUdigital(std::string_view base, bool producao);

// What a front-end does with a browser.
enum class Exibicao {
    Embutida,  // the notices window's pages "Nota Serviço Eletrônica" and "Portal"
    Externa,   // a browser window of its own, maximised
};

struct PedidoPortal {
    Exibicao exibicao = Exibicao::Embutida;
    std::string modelo;                  // upper case
    // Navigated in order, each waited until the page is complete; after each
    // one a pause of pausaMs (the UDigital production portal).
    std::vector<std::string> enderecos;
    int pausaMs = 0;
    bool naPaginaNFSe = false;           // the addresses open in "Nota Serviço Eletrônica", else in "Portal"
    // Form fields, filled in order (FillForm); each must succeed before the next.
    std::vector<std::pair<std::string, std::string>> campos;
    // Clicked in order after the fields, each followed by a complete page.
    std::vector<std::string> botoes;
    // The fields and clicks run from the 2-second timer, retried until the
    // page takes them (a bounded number of times).
    bool porTimer = false;
    // Pop-up windows of the portal open in "Nota Serviço Eletrônica".
    bool popupNaPaginaNFSe = false;
    // The print view gets the print dialog (the external WebISS display).
    bool dialogoImpressao = false;
    // The form holding the fields is submitted when no button is clicked:
    // the headless fetch of a portal that leaves that click to the operator.
    bool enviaFormulario = false;
    // The external window stays until the operator closes it.
    bool aguardaFechar = false;

    // The NFS-e shown: a print view that does not show its number is a
    // portal's "not found" page.
    std::string nota;
    // The PDF of the print view lands in pastaPdf as prefixoPdf + "....pdf".
    std::string pastaPdf;
    std::string prefixoPdf;
    // The run only wants the PDF (action 16 in a terminal): no window.
    bool obterPdf = false;
};

struct ResultadoPortal {
    bool ok = false;
    std::string mensagem;                // why not, for the operator
    bool paginaNFSeCarregada = false;    // the print view loaded in "Nota Serviço Eletrônica"
    std::string pdf;                     // the PDF saved in the cache folder, if any
};

// The request as the command line of the headless browser program
// (rivazaza-portal), and back. pedidoDeArgumentos throws
// std::invalid_argument naming an argument it does not know or that lacks
// its value.
std::vector<std::string> argumentosPedido(const PedidoPortal& p);
PedidoPortal pedidoDeArgumentos(const std::vector<std::string>& args);

// The name of the PDF a portal leaves for an NFS-e: "NFSE-" + municipal
// registration + NFS-e number + "-".
std::string prefixoPdfNFSe(std::string_view inscricaoMunicipal, std::string_view nota);

// The entries of the display, with the run's values.
void imprimiNFSe(app::Contexto& ctx, const std::string& empresa, const std::string& nota, const std::string& chave);
void MostraWebBrowser(app::Contexto& ctx, const std::string& registro);
void abreNoInternetExplorer(app::Contexto& ctx, const std::string& empresa, const std::string& nota,
                            const std::string& chave);

// True when every bit of `val` is set in `attr`.
bool TemAtributo(int attr, int val);
// Attribute bits of a directory entry as the enumeration sees them.
inline constexpr int faReadOnly = 0x01;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;

// Looks in `diretorioA` (and its folders when `sub`) for the first file whose
// upper-cased name ends with `arquivos` and begins with `aBusca` (files in
// name order, then folders; symbolic links are not followed) and moves it to
// RPSxml\PDF\<notaEletronica> of the company, replacing a file there. Returns
// where it landed; nothing when no file matched, when `aBusca` is empty or
// when `notaEletronica` is not a safe file name. A copy that fails leaves the
// cache file and no partial target.
std::optional<std::filesystem::path> ListarArquivos(const app::Contexto& ctx, const std::string& diretorioA, bool sub,
                                                    const std::string& arquivos, const std::string& notaEletronica,
                                                    const std::string& aBusca);

}  // namespace rivazaza::output
