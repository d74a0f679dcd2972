#include "output/portal.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>

#include "app/abort.h"
#include "app/contexto.h"
#include "app/diretorios.h"
#include "app/inicio.h"
#include "data/tdm.h"
#include "util/caminhos.h"
#include "util/texto.h"

namespace fs = std::filesystem;

namespace rivazaza::output {

namespace {

std::string semBarraFinal(std::string_view base) {
    std::string b(base);
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
}

// Percent-encodes every byte outside the unreserved set of a URL.
std::string codifica(std::string_view valor) {
    static const char* hex = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : valor) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            r += static_cast<char>(c);
        } else {
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 15];
        }
    }
    return r;
}

std::string maiusculas(std::string_view s) { return util::maiusculas(std::string(s)); }

bool umDe(const std::string& v, std::initializer_list<const char*> opcoes) {
    return std::any_of(opcoes.begin(), opcoes.end(), [&](const char* o) { return v == o; });
}

// Fills the cache folder and the name of the PDF the print view leaves, and
// keeps the name's start for the fetch that files it.
void pdfDoPedido(app::Contexto& ctx, PedidoPortal& p, const std::string& nota) {
    p.nota = util::trim(nota);
    p.prefixoPdf = prefixoPdfNFSe(ctx.inscMunicipal, p.nota);
    p.pastaPdf = ctx.dirTempInternetFiles;
    ctx.prefixoPDF = p.prefixoPdf;
    p.obterPdf = ctx.acaoTrim() == "16";
}

// The display of actions 15, 16 and 17 is what the action was asked for.
bool acaoDeVisualizacao(const app::Contexto& ctx) { return umDe(ctx.acaoTrim(), {"15", "16", "17"}); }

ResultadoPortal exibe(app::Contexto& ctx, const PedidoPortal& p) {
    ResultadoPortal r = ctx.operador.exibePortal(p);
    if (acaoDeVisualizacao(ctx)) {
        if (r.ok)
            ctx.concluiu();
        else
            ctx.falhou();
    }
    return r;
}

// The portal addresses, read the first time one is needed.
const BasesPortal& basesDoPortal(app::Contexto& ctx) {
    if (ctx.basesPortal.empty() && ctx.carregaBasesPortal) ctx.basesPortal = ctx.carregaBasesPortal();
    return ctx.basesPortal;
}

}  // namespace

std::string basePortal(const BasesPortal& bases, std::string_view modelo, int ambiente) {
    std::string chave = util::minusculas(std::string(modelo)) + (ambiente == 2 ? "_homologacao" : "_producao");
    auto it = bases.find(chave);
    std::string b = it == bases.end() ? std::string() : semBarraFinal(util::trim(it->second));
    if (b.empty())
        throw std::runtime_error("Endereço do portal não configurado: chave \"" + chave +
                                 "\" da seção [PORTAL] do arquivo endpoints.ini.");
    return b;
}

std::string tenantWebiss(std::string_view codMunicipio) {
    return util::trim(std::string(codMunicipio)) == "3104205" ? "arcosmg" : "formigamg";
}

std::string enderecoInicioWebiss(std::string_view base, std::string_view codMunicipio) {
    return semBarraFinal(base) + "/" + tenantWebiss(codMunicipio) + "/?Login=ANONIMO&idRec=NFSe&tipo=";
}

std::string enderecoFormularioWebiss(std::string_view base, std::string_view codMunicipio) {
    return semBarraFinal(base) + "/" + tenantWebiss(codMunicipio) +
           "/FormVerificarNFE.aspx?Login=ANONIMO&idRec=verificarnfse&tipo=";
}

std::string enderecoImpressaoIsse(std::string_view base, std::string_view nota, std::string_view cnpj,
                                  std::string_view codigo) {
    std::string semHifen;
    for (char c : codigo)
        if (c != '-') semHifen += c;
    return semBarraFinal(base) + "//print/nfse/?numnfe=" + codifica(util::trim(std::string(nota))) +
           "&cnpj=" + codifica(util::trim(std::string(cnpj))) + "&codval= " + codifica(util::trim(semHifen));
}

std::string enderecoInicioUdigital(std::string_view base, bool producao) {
    return semBarraFinal(base) + (producao ? "/nfse" : "/NotaFiscal") + "/index.php?codCidIni=5403";
}

std::string enderecoVerificacaoUdigital(std::string_view base, bool producao) {
    return semBarraFinal(base) + (producao ? "/nfse" : "/NotaFiscal") + "/verificarAutenticidade.php?temPrestador=Tg==";
}

std::vector<std::string> argumentosPedido(const PedidoPortal& p) {
    std::vector<std::string> a{"--modelo", p.modelo, "--nota", p.nota, "--pasta", p.pastaPdf, "--prefixo", p.prefixoPdf};
    for (const auto& e : p.enderecos) a.insert(a.end(), {"--endereco", e});
    if (p.pausaMs > 0) a.insert(a.end(), {"--pausa-ms", std::to_string(p.pausaMs)});
    for (const auto& [campo, valor] : p.campos) a.insert(a.end(), {"--campo", campo + "=" + valor});
    for (const auto& b : p.botoes) a.insert(a.end(), {"--botao", b});
    if (p.naPaginaNFSe) a.push_back("--pagina-nfse");
    if (p.porTimer) a.push_back("--timer");
    if (p.popupNaPaginaNFSe) a.push_back("--popup-nfse");
    if (p.enviaFormulario) a.push_back("--envia-formulario");
    return a;
}

PedidoPortal pedidoDeArgumentos(const std::vector<std::string>& args) {
    PedidoPortal p;
    p.obterPdf = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto valor = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument("falta o valor de " + a);
            return args[++i];
        };
        if (a == "--modelo") {
            p.modelo = maiusculas(valor());
        } else if (a == "--nota") {
            p.nota = valor();
        } else if (a == "--pasta") {
            p.pastaPdf = valor();
        } else if (a == "--prefixo") {
            p.prefixoPdf = valor();
        } else if (a == "--endereco") {
            p.enderecos.push_back(valor());
        } else if (a == "--pausa-ms") {
            const std::string& v = valor();
            if (v.empty() || v.size() > 6 || !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); }))
                throw std::invalid_argument("--pausa-ms espera um número de milissegundos: " + v);
            p.pausaMs = std::stoi(v);
        } else if (a == "--campo") {
            const std::string& v = valor();
            auto igual = v.find('=');
            if (igual == std::string::npos || igual == 0) throw std::invalid_argument("--campo espera NOME=VALOR: " + v);
            p.campos.emplace_back(v.substr(0, igual), v.substr(igual + 1));
        } else if (a == "--botao") {
            p.botoes.push_back(valor());
        } else if (a == "--pagina-nfse") {
            p.naPaginaNFSe = true;
        } else if (a == "--timer") {
            p.porTimer = true;
        } else if (a == "--popup-nfse") {
            p.popupNaPaginaNFSe = true;
        } else if (a == "--envia-formulario") {
            p.enviaFormulario = true;
        } else {
            throw std::invalid_argument("argumento desconhecido: " + a);
        }
    }
    if (p.enderecos.empty()) throw std::invalid_argument("nenhum --endereco");
    return p;
}

std::string prefixoPdfNFSe(std::string_view inscricaoMunicipal, std::string_view nota) {
    return "NFSE-" + util::trim(std::string(inscricaoMunicipal)) + util::trim(std::string(nota)) + "-";
}

void imprimiNFSe(app::Contexto& ctx, const std::string& empresa, const std::string& nota, const std::string& chave) {
    try {
        const std::string a = ctx.acaoTrim();
        if (ctx.config.tipoVisualizacao != "I" && a != "11" && a != "14")
            MostraWebBrowser(ctx, ctx.numRegistro);
        else
            abreNoInternetExplorer(ctx, empresa, nota, chave);
    } catch (const app::AbortoSilencioso&) {
        throw;
    } catch (const std::exception& e) {
        ctx.operador.mensagem("", e.what(), app::Icone::Nenhum);
    }
}

void MostraWebBrowser(app::Contexto& ctx, const std::string& registro) {
    ctx.trazParaFrente();
    const std::string modelo = maiusculas(ctx.config.modeloNFSe);
    auto& av = ctx.avisos;
    try {
        if (modelo == "WEBISS" && ctx.ambiente == 2) {
            if (ctx.acaoTrim() == "15") {
                av.substitui("                             A U T O R I Z A D A");
                ctx.refresh();
                ctx.concluiu();
            }
            return;
        }
        PedidoPortal p;
        p.exibicao = Exibicao::Embutida;
        p.modelo = modelo;
        if (modelo == "WEBISS") {
            av.mostraAba(app::PaginaNFSe);
            av.mostraAba(app::PaginaPortal);
            av.ativa(app::PaginaPortal);
            // The values the timer fills come from the invoice's SINFES row.
            if (!ctx.dm || !ctx.servicos.localizaSinfesRegistro || !ctx.servicos.localizaSinfesRegistro(ctx, registro)) {
                av.substituiErro(" REGISTRO NÃO ENCONTRADO NA BASE DE DADOS  ", 38);
                ctx.refresh();
                if (acaoDeVisualizacao(ctx)) ctx.falhou();
                app::aborta();
            }
            auto& s = ctx.dm->IBDSinfes();
            const std::string nota = util::trim(s.fieldByName("NO_NFES").asString());
            const std::string chave = util::trim(s.fieldByName("CHAVE_NFES").asString());
            const std::string base = basePortal(basesDoPortal(ctx), "WEBISS", 1);
            p.enderecos = {enderecoInicioWebiss(base, ctx.codMunicipio), enderecoFormularioWebiss(base, ctx.codMunicipio)};
            p.campos = {{"edNumDocReceitaPrestador", ctx.cnpjEmpresa}, {"edNumeroNota", nota}, {"edCodigoVerificacao", chave}};
            p.botoes = {"btnVerificar", "btnImprimir"};
            p.porTimer = true;
            p.popupNaPaginaNFSe = true;
            pdfDoPedido(ctx, p, nota);
        } else if (modelo == "ISSE") {
            const std::string base = basePortal(basesDoPortal(ctx), "ISSE", ctx.ambiente);
            p.enderecos = {enderecoImpressaoIsse(base, ctx.numeroNFSe, ctx.cnpjEmpresa, ctx.chaveNFSe)};
            p.naPaginaNFSe = true;
            av.mostraAba(app::PaginaNFSe);
            av.ativa(app::PaginaNFSe);
            av.escondeAba(app::PaginaPortal);
            pdfDoPedido(ctx, p, ctx.numeroNFSe);
        } else {
            return;
        }
        ctx.refresh();
        ResultadoPortal r = exibe(ctx, p);
        if (!r.ok) throw std::runtime_error(r.mensagem);
        // The NFS-e page loaded: action 17 ends by closing the main form,
        // which files the PDF.
        if (r.paginaNFSeCarregada) {
            av.ativa(app::PaginaNFSe);
            ctx.aguarde("");
            if (ctx.acaoTrim() == "17") app::fechaFormPrincipal(ctx);
        }
    } catch (const app::AbortoSilencioso&) {
        throw;
    } catch (const app::FimDoPrograma&) {
        throw;
    } catch (const std::exception& e) {
        av.substituiErro(std::string("Falha ao conectar ao site \r") + e.what(), 38);
        ctx.refresh();
        if (acaoDeVisualizacao(ctx)) ctx.falhou();
    }
}

void abreNoInternetExplorer(app::Contexto& ctx, const std::string& empresa, const std::string& nota,
                            const std::string& chave) {
    ctx.aguarde("Iniciando navegador");
    const std::string modelo = maiusculas(ctx.config.modeloNFSe);
    const bool producao = ctx.ambiente != 2;
    PedidoPortal p;
    p.exibicao = Exibicao::Externa;
    p.modelo = modelo;
    p.aguardaFechar = true;
    if (modelo == "WEBISS") {
        if (!producao) {
            ctx.aguarde("");
            ctx.avisos.adicionaLinha("Nota Serviço em homologação");
            ctx.refresh();
            if (acaoDeVisualizacao(ctx)) ctx.concluiu();
            return;
        }
        const std::string base = basePortal(basesDoPortal(ctx), "WEBISS", 1);
        p.enderecos = {enderecoFormularioWebiss(base, ctx.codMunicipio)};
        p.campos = {{"edNumDocReceitaPrestador", empresa}, {"edNumeroNota", nota}, {"edCodigoVerificacao", chave}};
        p.botoes = {"btnVerificar", "btnImprimir"};
        p.popupNaPaginaNFSe = true;
        p.dialogoImpressao = true;
    } else if (modelo == "UDIGITAL") {
        const std::string base = basePortal(basesDoPortal(ctx), "UDIGITAL", producao ? 1 : 2);
        p.enderecos = {enderecoInicioUdigital(base, producao), enderecoVerificacaoUdigital(base, producao)};
        if (producao) p.pausaMs = 2000;
        p.campos = {{"rPrest", empresa}, {"rNumNota", nota}, {"rInsMun", ctx.inscMunicipal}, {"rCodigoVerificacao", chave}};
    } else {
        const std::string base = basePortal(basesDoPortal(ctx), "ISSE", producao ? 1 : 2);
        p.enderecos = {enderecoImpressaoIsse(base, nota, empresa, chave)};
        p.naPaginaNFSe = true;
    }
    pdfDoPedido(ctx, p, nota);
    // Without an operator the fetch sends the form the portal leaves to him.
    p.enviaFormulario = p.obterPdf && p.botoes.empty() && !p.campos.empty();
    ResultadoPortal r = exibe(ctx, p);
    ctx.aguarde("");
    if (!r.ok) throw std::runtime_error(r.mensagem);
}

bool TemAtributo(int attr, int val) { return (attr & val) == val; }

namespace {

int atributos(const fs::directory_entry& e) {
    std::error_code ec;
    fs::file_status st = e.symlink_status(ec);
    int a = 0;
    if (fs::is_directory(st)) a |= faDirectory;
    if (fs::is_regular_file(st)) a |= faArchive;
    if ((st.permissions() & fs::perms::owner_write) == fs::perms::none) a |= faReadOnly;
    return a;
}

std::optional<fs::path> procura(const fs::path& pasta, bool sub, const std::string& arquivos,
                                const std::string& aBusca, int profundidade) {
    std::error_code ec;
    std::vector<fs::directory_entry> entradas;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) entradas.push_back(*it);
    std::sort(entradas.begin(), entradas.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    std::vector<fs::path> pastas;
    for (const auto& e : entradas) {
        const int attr = atributos(e);
        const std::string nome = e.path().filename().string();
        if (TemAtributo(attr, faDirectory)) {
            if (nome != "." && nome != "..") pastas.push_back(e.path());
            continue;
        }
        if (!TemAtributo(attr, faArchive)) continue;  // links, devices, sockets
        const std::string m = util::maiusculas(nome);
        if (m.size() < arquivos.size() || m.compare(m.size() - arquivos.size(), arquivos.size(), arquivos) != 0)
            continue;
        if (nome.compare(0, aBusca.size(), aBusca) != 0) continue;
        return e.path();
    }
    if (sub && profundidade < 16)
        for (const auto& p : pastas)
            if (auto achado = procura(p, sub, arquivos, aBusca, profundidade + 1)) return achado;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> ListarArquivos(const app::Contexto& ctx, const std::string& diretorioA, bool sub,
                                       const std::string& arquivos, const std::string& notaEletronica,
                                       const std::string& aBusca) {
    if (aBusca.empty() || diretorioA.empty()) return std::nullopt;
    const std::string nome = util::trim(notaEletronica);
    if (!util::componenteValido(nome) || nome.front() == '.') return std::nullopt;
    auto origem = procura(fs::path(diretorioA), sub, util::maiusculas(arquivos), aBusca, 0);
    if (!origem) return std::nullopt;
    const fs::path destino = app::arquivoRps(ctx, app::PastaRps::PDF, nome);
    std::error_code ec;
    fs::create_directories(destino.parent_path(), ec);
    // The copy goes to a temporary name and replaces the target whole.
    const fs::path temporario = destino.parent_path() / ("." + nome + ".tmp");
    if (!fs::copy_file(*origem, temporario, fs::copy_options::overwrite_existing, ec) ||
        (fs::rename(temporario, destino, ec), ec)) {
        fs::remove(temporario, ec);
        return std::nullopt;
    }
    fs::remove(*origem, ec);
    return destino;
}

}  // namespace rivazaza::output
