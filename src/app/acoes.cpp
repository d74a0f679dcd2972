#include "app/acoes.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "app/abort.h"
#include "app/contexto.h"
#include "app/diretorios.h"
#include "app/inicio.h"
#include "util/caminhos.h"
#include "nfse/modelos.h"
#include "util/texto.h"

namespace rivazaza::app {

namespace {

using namespace std::chrono_literals;

const std::string msgRegistroInvalido = "Parâmetro <Registro> inválido. Consulte o suporte  ";
const std::string msgMunicipio =
    "NFS_e não permitida para este municipio \r Favor, verifique o código do municipio de sua empresa. ";

// A column of the first row of the RPS query, as text; empty when the query
// has no rows or no such column.
std::string campoRps(const Contexto& ctx, const std::string& coluna) {
    if (ctx.ibqNFS_e.vazio() || !ctx.ibqNFS_e.temColuna(coluna)) return {};
    return ctx.ibqNFS_e.valor(0, coluna).asString();
}

// True when every named operation is present; otherwise the notice that the
// action is not available, acao "0", and false.
bool disponivel(Contexto& ctx, int codigo, std::initializer_list<std::pair<const char*, bool>> partes) {
    std::string faltam;
    for (const auto& [nome, presente] : partes) {
        if (presente) continue;
        if (!faltam.empty()) faltam += ", ";
        faltam += nome;
    }
    if (faltam.empty()) return true;
    ctx.aguarde("");
    ctx.mostraJanela();
    ctx.avisos.substituiErro(mensagemIndisponivel(codigo) + "\r (" + faltam + ")", 38);
    ctx.refresh();
    ctx.acao = "0";
    ctx.falhou();
    return false;
}

#define PARTE(x) std::pair<const char*, bool>{#x, static_cast<bool>(s.x)}

// The PDF of the authorised NFS-e, when it is already on disk.
std::optional<std::filesystem::path> pdfExistente(const Contexto& ctx, const std::string& noNfes) {
    std::string nome = util::trim(noNfes);
    if (!util::componenteValido(nome)) return std::nullopt;
    auto p = arquivoRps(ctx, PastaRps::PDF, nome, ".PDF");
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p;
    return std::nullopt;
}

// Opens the PDF that is already there and ends the program.
void abrePdfEEncerra(Contexto& ctx, const std::filesystem::path& pdf) {
    ctx.aguarde("");
    ctx.operador.abreArquivo(pdf.string(), "");
    ctx.restauraTopmost();
    ctx.encerraPrograma();
    ctx.concluiu();  // the NFS-e is shown
}

void acao0(Contexto& ctx) {
    ctx.avisos.somenteMensagem();
    ctx.concluiu();
}

void acao1(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 1, {PARTE(abreDadosEmpresa), PARTE(carregaDadosEmpresa), PARTE(exeSQL),
                             PARTE(consutaLoteRps), PARTE(CriaXml)}))
        return;
    ctx.refresh();
    s.abreDadosEmpresa(ctx);
    s.carregaDadosEmpresa(ctx);
    if (!verificaRegistro(ctx, bannerErro(38) + "\r" + msgRegistroInvalido)) {
        ctx.refresh();
        ctx.espera(5000ms);
        aborta();
    }
    s.exeSQL(ctx, true, "");
    std::string protocolo = campoRps(ctx, "protocolo");
    if (!util::trim(protocolo).empty()) {
        s.consutaLoteRps(ctx, protocolo, false);
        return;
    }
    ctx.aguarde("Analisando Lote \r" + ctx.tipoAmbiente);
    if (municipioPermitido(ctx)) {
        s.CriaXml(ctx, "");
    } else {
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substituiErro(msgMunicipio, 37);
        ctx.trazParaFrente();
        ctx.acao = "0";
        ctx.falhou();
    }
}

void acao2(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 2, {PARTE(abreDadosEmpresa), PARTE(abreSinfes), PARTE(carregaDadosEmpresa),
                             PARTE(exeSQL), PARTE(consultaLoteRegistro)}))
        return;
    s.abreDadosEmpresa(ctx);
    s.abreSinfes(ctx);
    s.carregaDadosEmpresa(ctx);
    ctx.refresh();
    ctx.novoUtil();
    s.exeSQL(ctx, true, "");
    s.consultaLoteRegistro(ctx);
}

void acao3(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 3, {PARTE(abreDadosEmpresa), PARTE(abreSinfes), PARTE(exeSQL),
                             PARTE(carregaDadosEmpresa), PARTE(CancelarNFSe)}))
        return;
    s.abreDadosEmpresa(ctx);
    s.abreSinfes(ctx);
    ctx.refresh();
    s.exeSQL(ctx, true, "");
    s.carregaDadosEmpresa(ctx);
    if (!verificaRegistro(ctx, bannerErro(37) + "\r" + msgRegistroInvalido)) {
        ctx.refresh();
        ctx.trazParaFrente();
    }
    std::string noNfes = util::trim(campoRps(ctx, "NO_NFES"));
    std::string noReg = util::trim(campoRps(ctx, "NO_REG"));
    if (noNfes.empty() || noNfes == "0") {
        ctx.mostraJanela();
        ctx.avisos.substituiErro("NOTA FISCAL DE SERVIÇO ELETRONICA AINDA NÃO AUTORIZADA ", 38);
        ctx.falhou();
        ctx.refresh();
        ctx.trazParaFrente();
        ctx.espera(5000ms);
        fechaFormPrincipal(ctx);
    } else if (ctx.config.cancParidade == "S" && noReg != noNfes) {
        ctx.mostraJanela();
        ctx.avisos.substituiAviso("  O nº do registro (" + noReg + ") difere da NFSe (" + noNfes + ")", 37);
        ctx.falhou();
        ctx.refresh();
        ctx.trazParaFrente();
        ctx.pulaRegraFechamento = true;
    } else {
        s.CancelarNFSe(ctx);
        ctx.restauraTopmost();
    }
}

void acao4(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 4, {PARTE(formConfiguracao)})) return;
    s.formConfiguracao(ctx);
}

void acao5(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 5, {PARTE(abreDadosEmpresa), PARTE(carregaDadosEmpresa), PARTE(exeSQL), PARTE(CriaXml)}))
        return;
    ctx.refresh();
    s.abreDadosEmpresa(ctx);
    s.carregaDadosEmpresa(ctx);
    s.exeSQL(ctx, true, "");
    ctx.aguarde("Lote " + ctx.loteAtual + " em análise." + "\r" + ctx.tipoAmbiente);
    if (!municipioPermitido(ctx)) {
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substituiErro(msgMunicipio, 37);
        ctx.trazParaFrente();
        aborta();
    }
    s.CriaXml(ctx, "");
}

void acao6(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 6, {PARTE(imprimeRPS)})) return;
    s.imprimeRPS(ctx);
}

void acao7(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 7, {PARTE(reconectaDadosEmpresa), PARTE(carregaDadosEmpresa), PARTE(enviaOuConsultaRps)}))
        return;
    s.reconectaDadosEmpresa(ctx);
    s.carregaDadosEmpresa(ctx);
    s.enviaOuConsultaRps(ctx);
}

void acao8(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 8, {PARTE(abreDadosEmpresa), PARTE(abreSinfes), PARTE(carregaDadosEmpresa),
                             PARTE(exeSQL), PARTE(localizaSinfesRps), PARTE(consutaNFSe)}))
        return;
    ctx.novoUtil();
    s.abreDadosEmpresa(ctx);
    s.abreSinfes(ctx);
    s.carregaDadosEmpresa(ctx);
    if (!verificaRegistro(ctx, "                                     E R R O   "
                               "<==================================\r " +
                                   msgRegistroInvalido)) {
        ctx.refresh();
        ctx.espera(5000ms);
        aborta();
    }
    s.exeSQL(ctx, true, "");
    if (auto pdf = pdfExistente(ctx, campoRps(ctx, "NO_NFES"))) {
        abrePdfEEncerra(ctx, *pdf);
        return;
    }
    auto linha = s.localizaSinfesRps(ctx, ctx.numeroRPS, campoRps(ctx, "SERIE_RPS"));
    if (!linha) {
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substituiErro("REGISTRO NÃO ENCONTRADO NA BASE DE DADOS  ", 38);
        ctx.falhou();
        return;
    }
    if (util::trim(linha->no_nfes) == "0") {
        ctx.mostraJanela();
        ctx.avisos.substituiErro("Numero da NFSe inválido ", 38);
        ctx.falhou();
        ctx.espera(5000ms);
    } else if (!util::trim(linha->data_aut).empty()) {
        s.consutaNFSe(ctx, linha->no_nfes, linha->data_aut, linha->data_aut, true);
    } else {
        ctx.mostraJanela();
        ctx.avisos.substituiErro("DATA AUTORIZAÇÃO INVALIDA ", 38);
        ctx.falhou();
        ctx.espera(5000ms);
    }
}

// The RPS query runs first so that its protocol decides between following
// the batch and sending.
void acao9(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 9, {PARTE(reconectaDadosEmpresa), PARTE(carregaDadosEmpresa), PARTE(abreSinfes),
                             PARTE(localizaSinfesRegistro), PARTE(exeSQL), PARTE(consultaLoteRegistro),
                             PARTE(enviaOuConsultaRps)}))
        return;
    s.reconectaDadosEmpresa(ctx);
    s.carregaDadosEmpresa(ctx);
    s.abreSinfes(ctx);
    if (s.localizaSinfesRegistro(ctx, ctx.numRegistro)) {
        s.exeSQL(ctx, true, "");
        if (!util::trim(campoRps(ctx, "protocolo")).empty()) {
            ctx.acao = "2";
            s.consultaLoteRegistro(ctx);
        } else {
            s.enviaOuConsultaRps(ctx);
        }
    } else {
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substituiErro("REGISTRO " + util::trim(ctx.numRegistro) + " NÃO ENCONTRADO NA BASE DE DADOS  ", 38);
        ctx.falhou();
    }
    ctx.ibqNFS_e.clear();
}

void acao10(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 10, {PARTE(imprimeDetalhamento)})) return;
    s.imprimeDetalhamento(ctx);
}

void acaoConsultaLote(Contexto& ctx, int codigo) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, codigo, {PARTE(formConsultaLote)})) return;
    s.formConsultaLote(ctx);
}

void acao12(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 12, {PARTE(formDemonstrativoLote)})) return;
    s.formDemonstrativoLote(ctx);
}

void acao13(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 13, {PARTE(abreDadosEmpresa), PARTE(abreSinfes), PARTE(carregaDadosEmpresa),
                              PARTE(exeSQL), PARTE(localizaSinfesRps), PARTE(consultaNFSErps)}))
        return;
    ctx.trazParaFrente();
    s.abreDadosEmpresa(ctx);
    s.abreSinfes(ctx);
    s.carregaDadosEmpresa(ctx);
    ctx.refresh();
    s.exeSQL(ctx, true, "");
    std::string serie = campoRps(ctx, "SERIE_RPS");
    if (s.localizaSinfesRps(ctx, ctx.numeroRPS, serie)) {
        s.consultaNFSErps(ctx, ctx.numeroRPS, serie, "1");
    } else {
        ctx.mostraJanela();
        ctx.avisos.substituiErro("REGISTRO NÃO ENCONTRADO NA BASE DE DADOS  ", 38);
        ctx.falhou();
    }
}

void acao15(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 15, {PARTE(abreDadosEmpresa), PARTE(carregaDadosEmpresa), PARTE(exeSQL),
                              PARTE(abreNoInternetExplorer), PARTE(MostraWebBrowser)}))
        return;
    ctx.aguarde("Visualizando NFSe \r " + ctx.numRegistro);
    s.abreDadosEmpresa(ctx);
    s.carregaDadosEmpresa(ctx);
    s.exeSQL(ctx, true, "");
    if (util::componenteValido(util::trim(ctx.loteAtual))) {
        auto xml = arquivoRps(ctx, PastaRps::Raiz, util::trim(ctx.loteAtual), ".XML");
        std::error_code ec;
        if (std::filesystem::is_regular_file(xml, ec)) ctx.avisos.documento[PaginaXmlEnviado] = xml.string();
    }
    if (ctx.config.tipoVisualizacao == "I")
        s.abreNoInternetExplorer(ctx, ctx.cnpjEmpresa, ctx.numeroNFSe, ctx.chaveNFSe);
    else
        s.MostraWebBrowser(ctx, ctx.numRegistro);
}

void acao16(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 16, {PARTE(abreDadosEmpresa), PARTE(abreSinfes), PARTE(carregaDadosEmpresa),
                              PARTE(exeSQL), PARTE(consultaNFSErps)}))
        return;
    ctx.aguarde("Visualizando NFSe \r " + ctx.numRegistro);
    s.abreDadosEmpresa(ctx);
    s.abreSinfes(ctx);
    s.carregaDadosEmpresa(ctx);
    ctx.refresh();
    ctx.novoUtil();
    s.exeSQL(ctx, true, "");
    if (auto pdf = pdfExistente(ctx, campoRps(ctx, "NO_NFES"))) {
        abrePdfEEncerra(ctx, *pdf);
        return;
    }
    if (const nfse::OperacoesDiretas* d = nfse::modeloDe(ctx).diretas()) {
        d->documento(ctx);
        return;
    }
    s.consultaNFSErps(ctx, campoRps(ctx, "NO_RPS"), campoRps(ctx, "SERIE_RPS"), "1");
    ctx.prefixoPDF = "NFSE-" + ctx.inscMunicipal + ctx.numeroNFSe + "-";
    // Fetching the portal's PDF joins when the portal display is in the build.
    if (s.ListarArquivos)
        s.ListarArquivos(ctx, ctx.dirTempInternetFiles, true, ".PDF", ctx.numeroNFSe + ".PDF", ctx.prefixoPDF);
    if (s.danfseSemPortal) s.danfseSemPortal(ctx);
}

void acao17(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 17, {PARTE(abreDadosEmpresa), PARTE(abreSinfes), PARTE(carregaDadosEmpresa),
                              PARTE(exeSQL), PARTE(consultaNFSErps)}))
        return;
    ctx.escondeJanela();
    s.abreDadosEmpresa(ctx);
    s.abreSinfes(ctx);
    s.carregaDadosEmpresa(ctx);
    ctx.refresh();
    ctx.novoUtil();
    s.exeSQL(ctx, true, "");
    if (const nfse::OperacoesDiretas* d = nfse::modeloDe(ctx).diretas()) {
        if (auto pdf = pdfExistente(ctx, campoRps(ctx, "NO_NFES")))
            abrePdfEEncerra(ctx, *pdf);
        else
            d->documento(ctx);
        return;
    }
    s.consultaNFSErps(ctx, campoRps(ctx, "NO_RPS"), campoRps(ctx, "SERIE_RPS"), "1");
    if (s.danfseSemPortal) s.danfseSemPortal(ctx);
    ctx.restauraTopmost();
}

void acao18(Contexto& ctx) {
    auto& s = ctx.servicos;
    if (!disponivel(ctx, 18, {PARTE(demonstrativoLote)})) return;
    s.demonstrativoLote(ctx, ctx.numRegistro, ctx.numRegistro);
    ctx.encerraPrograma();
}

void acao99(Contexto& ctx) { mostraParametros(ctx); }

#undef PARTE

}  // namespace

TabelaAcoes::TabelaAcoes() {
    auto entra = [this](int codigo, std::optional<std::string> rotulo, Manipulador m) {
        acoes_[codigo] = Acao{codigo, std::move(rotulo), std::move(m)};
    };
    entra(0, std::nullopt, acao0);
    entra(1, "Enviar uma RPS ( fica aguardando a consulta do mesmo ).", acao1);
    entra(2, "Consulta o lote ( consulta a situação do lote pendente ).", acao2);
    entra(3, "Cancela a NFSe ( cancela a nota fiscal de serviço eletrônica).", acao3);
    entra(4, "Mostra a configuração do Ini.", acao4);
    entra(5, "Envia vários RPS em lote.", acao5);
    entra(6, "Imprimi o RPS (Recibo Provisório de Serviço).", acao6);
    entra(7, "Envia XML | Imprimi Rps OU Detalhamento", acao7);
    entra(8, "Consulta a NFSe (Consulta pelo numero da NFSe)", acao8);
    entra(9, "Envia XML", acao9);
    entra(10, "Imprimi o detalhamento", acao10);
    entra(11, "Consulta em lote", [](Contexto& c) { acaoConsultaLote(c, 11); });
    entra(12, "Imprimi o detalhamento em lote", acao12);
    entra(13, std::nullopt, acao13);
    entra(14, "Consulta varias NFSe por RPS", [](Contexto& c) { acaoConsultaLote(c, 14); });
    entra(15, "Visualiza NFSe rápido (sem alterar base de dados)", acao15);
    entra(16, std::nullopt, acao16);
    entra(17, std::nullopt, acao17);
    entra(18, std::nullopt, acao18);
    entra(99, "Mostra estas informações.", acao99);
}

const Acao* TabelaAcoes::procura(int codigo) const {
    auto it = acoes_.find(codigo);
    return it == acoes_.end() ? nullptr : &it->second;
}

void TabelaAcoes::define(int codigo, Manipulador m) {
    auto it = acoes_.find(codigo);
    if (it == acoes_.end())
        acoes_[codigo] = Acao{codigo, std::nullopt, std::move(m)};
    else
        it->second.executa = std::move(m);
}

std::string mensagemIndisponivel(int codigo) {
    return "Ação " + std::to_string(codigo) + " não disponível nesta versão do programa.";
}

std::string textoParametros() {
    static const TabelaAcoes tabela;
    std::string t = "            >>>>>>  OPÇÕES DE PARÂMETROS  <<<<<< \r\n\r\n";
    for (int codigo : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 99}) {
        const Acao* a = tabela.procura(codigo);
        if (!a || !a->rotulo) continue;
        char num[8];
        std::snprintf(num, sizeof num, "%3d", codigo);
        std::string linha = std::string(num) + " - " + *a->rotulo;
        auto len = util::comprimento(linha);
        if (len < 68) linha += std::string(68 - len, ' ');
        t += linha + "\r\n";
    }
    t += " ";
    return t;
}

void mostraParametros(Contexto& ctx) {
    ctx.operador.mensagem(tituloInforma, textoParametros(), Icone::Aviso);
    ctx.concluiu();
    ctx.encerraPrograma();
}

bool verificaRegistro(Contexto& ctx, const std::string& notice) {
    if (!util::trim(ctx.numRegistro).empty()) return true;
    ctx.mostraJanela();
    ctx.avisos.substitui(notice);
    ctx.falhou();
    return false;
}

bool municipioPermitido(const Contexto& ctx) {
    return municipioPermitido(ctx.codMunicipio) || nfse::modeloDe(ctx).qualquerMunicipio();
}

bool municipioPermitido(const std::string& codMunicipio) {
    for (const nfse::MunicipioAtendido& m : nfse::municipios())
        if (m.codigo == codMunicipio) return true;
    return false;
}

}  // namespace rivazaza::app
