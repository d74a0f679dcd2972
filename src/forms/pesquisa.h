#pragma once
// The lookup dialog `TfrmPesquisaGeral` as a model: rows of a query, the
// grid's columns, the filter the operator types, the focused row and the key
// handed back. Used for the service-invoice lookup (F8 on the record-number
// fields of the batch statement):
//
//   std::string chave = forms::pesquisaNotaServico(ctx);   // "" when none chosen
//
// or, to show it some other way:
//
//   forms::TfrmPesquisaGeral p;
//   p.PreparaPesquisaSINFSERV(*ctx.dm);
//   if (ctx.operador.formPesquisa(p)) chave = p.RetornaChavePesquisa();
//
// A front-end draws colunas() over linhasVisiveis(), sends typed filter text
// to defineFiltro(), moves the focus with foca()/proxima()/anterior(), and
// calls confirma() (button, double-click, Enter) or fecha() (Esc, "Fechar").

#include <cstddef>
#include <string>
#include <vector>

#include "data/dataset.h"

namespace rivazaza::app {
struct Contexto;
}
namespace rivazaza::dados {
class TDM;
}

namespace rivazaza::forms {

class TfrmPesquisaGeral {
public:
    static constexpr int largura = 800, altura = 500;
    static constexpr const char* captionRecursoAvancado = "Desabilitar Recursos Avançados do \"Grid\"";
    static constexpr const char* dicaFiltro = "Click aqui para definir um Filtro";
    static constexpr const char* tituloNotaServico = "Pesquisa de Nota Fiscal Serviço";

    struct Coluna {
        std::string titulo, campo;
        int largura = 0;
    };

    std::string caption = "Pesquisa";
    bool Confirma = false;
    std::string campoChavePrimaria;  // key field names separated by ";"
    bool recursoAvancadoDesabilitado = false;  // chkRecursoAvancado

    // The rows to pick from, the caption and the key field(s).
    void preparaPesquisaGeral(dados::Dataset dados, std::string tituloPesquisa, std::string chavePrimaria);
    void adicionaCampo(std::string tituloCampo, std::string nomeCampo, int larguraCampo);
    // The service-invoice lookup: SINFSERV with its taker and operation
    // type, the columns "Código", "Data", "Cód Cli.", "Nome", "Total NF",
    // "Canc", focus on the last row and on "Data". Throws dados::ErroDados
    // when a table or column is missing.
    void PreparaPesquisaSINFSERV(dados::TDM& dm);

    const std::vector<Coluna>& colunas() const { return colunas_; }
    std::size_t colunaFocada() const { return colunaFocada_; }
    const dados::Dataset& dados() const { return dados_; }
    // The text a cell shows (dates dd/mm/yyyy, amounts with two decimals).
    std::string texto(std::size_t linha, std::size_t coluna) const;

    // Filter row: the rows whose column text contains the typed text,
    // without regard to case or accents, for every column with a filter.
    void defineFiltro(std::size_t coluna, std::string texto);
    const std::vector<std::size_t>& linhasVisiveis() const { return visiveis_; }

    // Focus, as a position in linhasVisiveis(); none when it is empty.
    void foca(std::size_t posicao);
    std::size_t focada() const { return focada_; }
    void proxima();   // numeric-keypad plus
    void anterior();  // numeric-keypad minus

    void confirma() { Confirma = true; }
    void fecha() { Confirma = false; }

    // The focused row's key fields, as text, joined with "-"; empty when
    // nothing was confirmed, no key is set or no row is focused.
    std::string RetornaChavePesquisa() const;

private:
    void filtra();

    dados::Dataset dados_;
    std::vector<Coluna> colunas_;
    std::vector<std::string> filtros_;
    std::vector<std::size_t> visiveis_;
    std::size_t focada_ = 0;
    std::size_t colunaFocada_ = 0;
};

// Opens the service-invoice lookup through the operator port; the chosen
// invoice's NO_REG, or "" when none was chosen (or the tables could not be
// read: the operator is told why).
std::string pesquisaNotaServico(app::Contexto& ctx);

}  // namespace rivazaza::forms
