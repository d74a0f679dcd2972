#include "forms/pesquisa.h"

#include "app/contexto.h"
#include "app/inicio.h"
#include "app/operador.h"
#include "data/tdm.h"
#include "util/datas.h"
#include "util/numeros.h"
#include "util/texto.h"

namespace rivazaza::forms {

namespace {

std::string comparavel(std::string_view s) { return util::maiusculas(util::tiraAcentos(s)); }

// The dialog's own service-invoice query.
constexpr const char* kSqlSinfserv =
    "SELECT S.DATA_NF AS DATA_NF, S.VRTOTAL_NF AS VRTOTAL_NF, C.CODIGO_CLI AS CODIGO_CLI, C.NOME_CLI AS NOME_CLI, "
    "C.CIDADE_CLI AS CIDADE_CLI, C.ESTADO_CLI AS ESTADO_CLI, T.CODIGO_TM AS CODIGO_TM, T.DESC_TM AS DESC_TM, "
    "S.NF_CAN AS NF_CAN, CAST(S.NO_REG AS TEXT) AS no_reg "
    "FROM SINFSERV AS S LEFT JOIN CLIENTES AS C ON C.CODIGO_CLI = S.CODCLI_NF "
    "JOIN TIPOMOV AS T ON T.CODIGO_TM = S.NATOPER_NF ORDER BY S.NO_REG";

}  // namespace

void TfrmPesquisaGeral::preparaPesquisaGeral(dados::Dataset d, std::string tituloPesquisa, std::string chavePrimaria) {
    dados_ = std::move(d);
    caption = std::move(tituloPesquisa);
    campoChavePrimaria = std::move(chavePrimaria);
    colunas_.clear();
    filtros_.clear();
    filtra();
}

void TfrmPesquisaGeral::adicionaCampo(std::string tituloCampo, std::string nomeCampo, int larguraCampo) {
    colunas_.push_back({std::move(tituloCampo), std::move(nomeCampo), larguraCampo});
    filtros_.emplace_back();
}

void TfrmPesquisaGeral::PreparaPesquisaSINFSERV(dados::TDM& dm) {
    preparaPesquisaGeral(dm.consulta(kSqlSinfserv), tituloNotaServico, "NO_REG");
    adicionaCampo("Código", "no_reg", 120);
    adicionaCampo("Data", "DATA_NF", 90);
    adicionaCampo("Cód Cli.", "CODIGO_CLI", 60);
    adicionaCampo("Nome", "NOME_CLI", 170);
    adicionaCampo("Total NF", "VRTOTAL_NF", 70);
    adicionaCampo("Canc", "NF_CAN", 35);
    colunaFocada_ = 1;
    if (!visiveis_.empty()) foca(visiveis_.size() - 1);
}

std::string TfrmPesquisaGeral::texto(std::size_t linha, std::size_t coluna) const {
    const dados::Valor& v = dados_.valor(linha, colunas_.at(coluna).campo);
    if (auto* d = std::get_if<dados::Data>(&v.variante())) return util::dataTexto(*d);
    if (auto* r = std::get_if<double>(&v.variante())) return util::moeda(*r);
    return v.asString();
}

void TfrmPesquisaGeral::defineFiltro(std::size_t coluna, std::string t) {
    filtros_.at(coluna) = comparavel(util::trim(t));
    filtra();
}

void TfrmPesquisaGeral::filtra() {
    visiveis_.clear();
    for (std::size_t i = 0; i < dados_.tamanho(); ++i) {
        bool passa = true;
        for (std::size_t c = 0; passa && c < filtros_.size(); ++c)
            if (!filtros_[c].empty()) passa = comparavel(texto(i, c)).find(filtros_[c]) != std::string::npos;
        if (passa) visiveis_.push_back(i);
    }
    focada_ = 0;
}

void TfrmPesquisaGeral::foca(std::size_t posicao) {
    if (!visiveis_.empty()) focada_ = std::min(posicao, visiveis_.size() - 1);
}

void TfrmPesquisaGeral::proxima() { foca(focada_ + 1); }

void TfrmPesquisaGeral::anterior() {
    if (focada_ > 0) foca(focada_ - 1);
}

std::string TfrmPesquisaGeral::RetornaChavePesquisa() const {
    if (util::trim(campoChavePrimaria).empty() || !Confirma || visiveis_.empty()) return {};
    const std::size_t linha = visiveis_[focada_];
    std::string chave;
    std::size_t inicio = 0;
    while (inicio <= campoChavePrimaria.size()) {
        std::size_t fim = campoChavePrimaria.find(';', inicio);
        if (fim == std::string::npos) fim = campoChavePrimaria.size();
        const std::string campo = util::trim(std::string_view(campoChavePrimaria).substr(inicio, fim - inicio));
        if (!campo.empty()) {
            if (!chave.empty()) chave += "-";
            chave += dados_.valor(linha, campo).asString();
        }
        inicio = fim + 1;
    }
    return chave;
}

std::string pesquisaNotaServico(app::Contexto& ctx) {
    TfrmPesquisaGeral p;
    try {
        if (!ctx.dm) return {};
        p.PreparaPesquisaSINFSERV(*ctx.dm);
    } catch (const std::exception& e) {
        ctx.operador.mensagem(app::tituloInforma, e.what(), app::Icone::Erro);
        return {};
    }
    if (!ctx.operador.formPesquisa(p)) return {};
    return p.RetornaChavePesquisa();
}

}  // namespace rivazaza::forms
