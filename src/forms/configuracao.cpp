#include "forms/configuracao.h"

#include <stdexcept>

#include "app/config.h"
#include "app/contexto.h"
#include "app/inicio.h"
#include "app/operador.h"
#include "forms/formulario.h"
#include "nfse/NFSe_Util_Interface.h"
#include "util/ini.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace rivazaza::forms {

namespace {

std::vector<ItemConfig> simNao() { return {{"Sim", "S"}, {"Não", "N"}}; }

ControleConfig radio(std::string nome, std::string rotulo, std::string secao, std::string chave,
                     std::vector<ItemConfig> itens, int colunas = 2, bool visivel = true) {
    return {std::move(nome), std::move(rotulo), std::move(secao), std::move(chave), TipoControle::Radio,
            std::move(itens), colunas, visivel};
}

ControleConfig caixa(std::string nome, std::string rotulo, std::string secao, std::string chave,
                     TipoControle tipo = TipoControle::Texto) {
    return {std::move(nome), std::move(rotulo), std::move(secao), std::move(chave), tipo, {}, 1, true};
}

ControleConfig lista(std::string nome, std::string rotulo, std::string chave, std::vector<ItemConfig> itens) {
    return {std::move(nome), std::move(rotulo), "NFSE", std::move(chave), TipoControle::Lista, std::move(itens), 1,
            true};
}

// The item whose stored value equals `valor` (ASCII case ignored); -1 when none.
int itemDoValor(const ControleConfig& c, std::string_view valor) {
    const std::string v = util::maiusculas(util::trim(valor));
    for (std::size_t i = 0; i < c.itens.size(); ++i)
        if (util::maiusculas(c.itens[i].valor) == v) return static_cast<int>(i);
    return -1;
}

}  // namespace

const std::vector<ControleConfig>& TFrmConfiguracao::controles() {
    static const std::vector<ControleConfig> c = {
        caixa("edtCertificado", "Certificado Digital", "NFSE", "NomeCertificado"),
        lista("cbbModeloNFSe", "Modelo", "MODELO",
              {{"Sem Modelo", "Sem Modelo"},
               {"Udigital", "Udigital"},
               {"WebISS", "WebISS"},
               {"ISSe", "ISSe"},
               {"Nacional", "Nacional"}}),
        lista("cbbWs", "WebService", "VERSAO_WS", {{"1.0", "1.0"}, {"2.0", "2.0"}, {"1.01", "1.01"}}),
        radio("rdgRadioVisualizarNFSe", "Visualizar NFSE ?", "IMPRESSAO", "VIS_NFSE", simNao()),
        radio("rdgRadioVisualizarRPS", "Visualizar RPS/Detalhamento ?", "IMPRESSAO", "VIS_RPS",
              {{"Visualizar (Na Tela)", "S"}, {"Imprimir Direto", "N"}}),
        radio("rdgRadioTipoLayout", "Imprimir   ?", "IMPRESSAO", "VIS_LAYOUT",
              {{"Recibo Provisório de Serviço - RPS", "R"}, {"Detalhamento de Serviço", "D"}, {"Nenhum", "N"}}, 1),
        radio("rdgRadioEnviaXMLcliente", "XML  para  Cliente ?", "NFSE", "ENVEMAIL", simNao()),
        radio("rdgRadioIE", "Chamar NFSe ?", "NFSE", "IE", simNao()),
        radio("rdgRadioTransSeq", "Transmitir somente em sequência ?", "NFSE", "TRANS_SEQ", simNao()),
        radio("rdgRadioCancParidade", "Cancelar  NFSe com paridade ?", "NFSE", "CANC_PARIDADE", simNao()),
        radio("rdgRadioTipoVisualizacao", "Tipo Visualização", "NFSE", "TIPO_VIS",
              {{"Navegador (Internet Explorer)", "I"}, {"WebBrowser ", "W"}}),
        radio("rdgRadioInfTribIss", "Informar Trib. ISS", "NFSE", "TRIB_ISS", simNao(), 2, false),
        lista("cbbXmlAutomatico", "Envia XML (Servidor)", "XML_AUT", {{"SIM", "S"}, {"NÃO", "N"}}),
        caixa("edtIdProxy", "ID", "PROXY", "ID"),
        caixa("edtUserProxy", "Usuário", "PROXY", "USUARIO"),
        caixa("edtSenhaProxy", "Senha", "PROXY", "SENHA", TipoControle::Senha),
    };
    return c;
}

int TFrmConfiguracao::indice(std::string_view nomeOuChave) {
    const std::string n = util::maiusculas(util::trim(nomeOuChave));
    const auto& c = controles();
    for (std::size_t i = 0; i < c.size(); ++i)
        if (util::maiusculas(c[i].nome) == n || util::maiusculas(c[i].chave) == n) return static_cast<int>(i);
    return -1;
}

int TFrmConfiguracao::indiceValido(std::string_view nome) const {
    const int i = indice(nome);
    if (i < 0) throw std::out_of_range("controle desconhecido: " + std::string(nome));
    return i;
}

TFrmConfiguracao::TFrmConfiguracao(app::Contexto& ctx)
    : TFrmConfiguracao(app::caminhoConfiguracao(ctx), util::versaoPrograma()) {}

TFrmConfiguracao::TFrmConfiguracao(std::filesystem::path arquivo, std::string versao)
    : arquivo_(std::move(arquivo)), versao_(std::move(versao)), estado_(controles().size()) {
    carrega();
}

void TFrmConfiguracao::carrega() {
    util::ArquivoIni ini(arquivo_);
    auto le = [&](std::string_view secao, std::string_view chave) { return util::trim(ini.le(secao, chave)); };
    // Every radio group starts at its first item.
    for (std::size_t i = 0; i < estado_.size(); ++i)
        if (controles()[i].tipo == TipoControle::Radio) estado_[i].item = 0;

    auto& cert = estado_[static_cast<std::size_t>(indice("edtCertificado"))];
    const std::string nome = le("NFSE", "NomeCertificado");
    cert.texto = nome.empty() ? textoCertificado : nome;
    cert.vermelho = nome.empty();

    auto sim = [&](const char* controle, const char* secao, const char* chave, const char* primeiro) {
        estado_[static_cast<std::size_t>(indice(controle))].item = le(secao, chave) == primeiro ? 0 : 1;
    };
    sim("rdgRadioEnviaXMLcliente", "NFSE", "ENVEMAIL", "S");
    sim("rdgRadioIE", "NFSE", "IE", "S");
    sim("rdgRadioInfTribIss", "NFSE", "TRIB_ISS", "S");
    sim("rdgRadioTransSeq", "NFSE", "TRANS_SEQ", "S");
    sim("rdgRadioCancParidade", "NFSE", "CANC_PARIDADE", "S");
    sim("rdgRadioVisualizarNFSe", "IMPRESSAO", "VIS_NFSE", "S");
    sim("rdgRadioVisualizarRPS", "IMPRESSAO", "VIS_RPS", "S");
    sim("rdgRadioTipoVisualizacao", "NFSE", "TIPO_VIS", "I");
    sim("cbbXmlAutomatico", "NFSE", "XML_AUT", "S");

    const std::string ws = util::maiusculas(le("NFSE", "VERSAO_WS"));
    auto& cbbWs = estado_[static_cast<std::size_t>(indice("cbbWs"))];
    if (ws.empty() || ws == "1.0") cbbWs.item = 0;
    else if (ws == "2.0") cbbWs.item = 1;
    else if (ws == "1.01") cbbWs.item = 2;

    const std::string modelo = util::maiusculas(le("NFSE", "MODELO"));
    auto& cbbModelo = estado_[static_cast<std::size_t>(indice("cbbModeloNFSe"))];
    cbbModelo.item = modelo == "UDIGITAL" ? 1 : modelo == "WEBISS" ? 2 : modelo == "ISSE" ? 3 : modelo == "NACIONAL" ? 4 : 0;
    cbbModelo.vermelho = modelo.empty();

    const std::string layout = le("IMPRESSAO", "VIS_LAYOUT");
    estado_[static_cast<std::size_t>(indice("rdgRadioTipoLayout"))].item = layout == "R" ? 0 : layout == "D" ? 1 : 2;
    rdgRadioTipoLayoutClick();

    estado_[static_cast<std::size_t>(indice("edtIdProxy"))].texto = le("PROXY", "ID");
    estado_[static_cast<std::size_t>(indice("edtUserProxy"))].texto = le("PROXY", "USUARIO");
    const std::string senha = le("PROXY", "SENHA");
    estado_[static_cast<std::size_t>(indice("edtSenhaProxy"))].texto =
        senha.empty() ? std::string() : util::desembaralha(senha);
}

std::string TFrmConfiguracao::valor(std::string_view nome) const {
    const int i = indiceValido(nome);
    const auto& c = controles()[static_cast<std::size_t>(i)];
    const auto& e = estado_[static_cast<std::size_t>(i)];
    if (c.tipo == TipoControle::Texto || c.tipo == TipoControle::Senha) return e.texto;
    if (e.item < 0 || e.item >= static_cast<int>(c.itens.size())) return {};
    return c.itens[static_cast<std::size_t>(e.item)].valor;
}

void TFrmConfiguracao::digita(std::string_view nome, std::string texto) {
    auto& e = estado_.at(static_cast<std::size_t>(indiceValido(nome)));
    e.texto = std::move(texto);
    e.vermelho = false;
    if (indiceValido(nome) == indice("edtCertificado")) certificadoEscolhido_ = true;
}

void TFrmConfiguracao::escolhe(std::string_view nome, int item) {
    const int i = indiceValido(nome);
    const auto& c = controles()[static_cast<std::size_t>(i)];
    if (item < 0 || item >= static_cast<int>(c.itens.size()))
        throw std::out_of_range(c.nome + ": item " + std::to_string(item) + " não existe");
    estado_[static_cast<std::size_t>(i)].item = item;
    if (c.tipo == TipoControle::Lista) estado_[static_cast<std::size_t>(i)].vermelho = false;
}

void TFrmConfiguracao::cbbModeloNFSeClick() {
    auto& tipoVis = estado_[static_cast<std::size_t>(indice("rdgRadioTipoVisualizacao"))];
    if (valor("cbbModeloNFSe") == "Udigital") {
        tipoVis.item = 0;
        tipoVis.habilitado = false;
    } else {
        tipoVis.habilitado = true;
    }
}

void TFrmConfiguracao::cbbXmlAutomaticoClick() {
    const bool sim = valor("cbbXmlAutomatico") == "S";
    auto& vis = estado_[static_cast<std::size_t>(indice("rdgRadioVisualizarNFSe"))];
    vis.item = sim ? 0 : 1;
    vis.habilitado = sim;
}

void TFrmConfiguracao::rdgRadioTipoLayoutClick() {
    estado_[static_cast<std::size_t>(indice("rdgRadioVisualizarRPS"))].habilitado = valor("rdgRadioTipoLayout") != "N";
}

void TFrmConfiguracao::rdgRadioTipoVisualizacaoClick() {
    estado_[static_cast<std::size_t>(indice("rdgRadioIE"))].habilitado = valor("rdgRadioTipoVisualizacao") == "I";
}

void TFrmConfiguracao::edtCertificadoClick() {
    if (!util) return;
    std::string nome, retorno;
    util->SelecionaCertificado(nome, retorno);
    if (util::trim(nome).empty()) return;
    auto& cert = estado_[static_cast<std::size_t>(indice("edtCertificado"))];
    cert.texto = nome;
    cert.vermelho = false;
    certificadoEscolhido_ = true;
}

// The value written for a control. The certificate box still showing its
// design text means no certificate was chosen: the name stays empty rather
// than becoming "Certificado Digital", a certificate nobody has. The proxy
// password goes scrambled.
std::string TFrmConfiguracao::valorParaArquivo(int i) const {
    const auto& c = controles()[static_cast<std::size_t>(i)];
    const auto& e = estado_[static_cast<std::size_t>(i)];
    if (c.nome == "edtCertificado" && !certificadoEscolhido_ && e.vermelho) return {};
    if (c.tipo == TipoControle::Senha)
        return e.texto.empty() ? std::string() : util::embaralha(e.texto, util::chaveEmbaralhamento());
    return valor(c.nome);
}

void TFrmConfiguracao::grava() {
    std::vector<std::string> todas;
    for (const auto& c : controles()) todas.push_back(c.nome);
    gravaChaves(todas);
}

bool TFrmConfiguracao::btnGravarClick(app::Operador& operador) {
    std::vector<std::string> todas;
    for (const auto& c : controles()) todas.push_back(c.nome);
    return gravaChaves(todas, operador);
}

bool TFrmConfiguracao::gravaChaves(const std::vector<std::string>& nomes, app::Operador& operador) {
    try {
        gravaChaves(nomes);
    } catch (const std::runtime_error& e) {
        operador.mensagem(app::tituloInforma, e.what(), app::Icone::Erro);
        return false;
    }
    operador.mensagem(app::tituloInforma, msgGravado, app::Icone::Informacao);
    return true;
}

void TFrmConfiguracao::gravaChaves(const std::vector<std::string>& nomes) {
    // Read afresh, so that what another program wrote meanwhile is kept.
    util::ArquivoIni ini(arquivo_);
    for (const auto& n : nomes) {
        const int i = indiceValido(n);
        const auto& c = controles()[static_cast<std::size_t>(i)];
        ini.escreve(c.secao, c.chave, valorParaArquivo(i));
    }
    if (!ini.alterado()) return;
    try {
        ini.grava();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) +
                                 ". Nada foi alterado; verifique se o arquivo de configuração pode ser gravado.");
    }
}

bool TFrmConfiguracao::defineChave(std::string_view chave, std::string_view valor, std::string& erro) {
    const int i = indice(chave);
    if (i < 0 || util::maiusculas(controles()[static_cast<std::size_t>(i)].chave) != util::maiusculas(util::trim(chave))) {
        erro = "Chave desconhecida: \"" + std::string(util::trim(chave)) + "\". Chaves aceitas:";
        for (const auto& c : controles()) erro += " " + c.chave;
        return false;
    }
    const auto& c = controles()[static_cast<std::size_t>(i)];
    auto& e = estado_[static_cast<std::size_t>(i)];
    if (c.tipo == TipoControle::Texto || c.tipo == TipoControle::Senha) {
        std::string v = util::trim(valor);
        // The masked password as listagem() prints it leaves the password as it is.
        if (c.tipo == TipoControle::Senha && !v.empty() && v.find_first_not_of('*') == std::string::npos) return true;
        e.texto = std::move(v);
        e.vermelho = false;
        if (c.nome == "edtCertificado") certificadoEscolhido_ = true;
        return true;
    }
    const int item = itemDoValor(c, valor);
    if (item < 0) {
        erro = "Valor inválido para " + c.chave + ": \"" + std::string(util::trim(valor)) + "\". Valores aceitos:";
        for (const auto& it : c.itens) erro += " " + it.valor;
        return false;
    }
    e.item = item;
    e.vermelho = false;
    return true;
}

std::string TFrmConfiguracao::listagem() const {
    std::string r;
    for (std::size_t i = 0; i < controles().size(); ++i) {
        const auto& c = controles()[i];
        std::string v = c.tipo == TipoControle::Senha ? (estado_[i].texto.empty() ? "" : senhaMascarada)
                                                      : valorParaArquivo(static_cast<int>(i));
        r += c.chave + "=" + v + "\n";
    }
    return r;
}

void executaConfiguracao(app::Contexto& ctx) {
    executaFormulario(ctx, [&] {
        TFrmConfiguracao form(ctx);
        if (ctx.criaComponente) form.util = ctx.criaComponente(ctx);
        ctx.trazParaFrente();
        if (ctx.operador.formConfiguracao(form))
            ctx.concluiu();
        else
            ctx.falhou();
    });
}

}  // namespace rivazaza::forms
