#pragma once
// The batch query form `TFrmConsultaNFSeLote` as a model. Action 11 lists
// the invoices sent and still without NFS-e, grouped by batch, and queries a
// chosen batch; action 14 lists the invoices of a date range and queries each
// marked one by its RPS. The list is read from the live tables through the
// data module (the tags answer the conditions); marks live only here. The
// queries are those of the batch follow-up; their summary goes to the
// complementary-information window.
//
//   forms::TFrmConsultaNFSeLote f(ctx);     // FormCreate: company data
//   f.FormShow();                           // page of the action, list filled
//   f.posiciona(0);
//   f.btnConsultarClick();                  // batch of the current row

#include <cstddef>
#include <string>
#include <vector>

#include "data/dataset.h"

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::forms {

// One row of the list (the columns of both grids).
struct LinhaPendente {
    std::string no_reg, no_rps, serie_rps, protocolo, mensagem, codMuncEmp, status, cliente, lote;
    dados::Data dt_rps, data_nf;
    double vrtotal_nf = 0, vriss_nf = 0;
    bool liberado = true;  // the mark ("Desmarcar" column)
};

// A column of a grid: caption, field, width in pixels.
struct ColunaGrade {
    const char* titulo;
    const char* campo;
    int largura;
};

class TFrmConsultaNFSeLote {
public:
    static constexpr const char* caption = "Consulta Nota Serviço Eletrônica";
    static constexpr int largura = 800, altura = 600;
    static constexpr const char* abaLote = "Consulta Lote ";
    static constexpr const char* abaRps = "Consulta NFSe Pela RPS";
    static constexpr const char* semRegistros = "Nenhum Registro";
    static constexpr const char* tituloCaixa = "RIVAZAZA INFORMA !";
    static constexpr const char* msgNenhumLote = "Nenhum lote informado.";
    static constexpr const char* msgNenhumMarcado = "Nenhum registro encontrado";
    static constexpr const char* tituloNenhumMarcado = "RIVA INFORMA";
    static constexpr const char* msgDataFinalMenor = "Data final menor que data inicial.";
    static constexpr const char* msgDataInvalida = "Data inválida. Informe as datas como dd/mm/aaaa.";
    static constexpr const char* agrupadoPor = "Nº Lote";
    static const std::vector<ColunaGrade>& colunasLote();  // page "Consulta Lote "
    static const std::vector<ColunaGrade>& colunasRps();   // page "Consulta NFSe Pela RPS"

    enum class Pagina { Lote, Rps };

    // FormCreate: hides the main window, opens the company data and SINFES,
    // loads the company's data. Missing tables throw dados::ErroDados.
    explicit TFrmConsultaNFSeLote(app::Contexto& ctx);

    // FormShow: action 11 shows the batch page with the pending list; any
    // other the RPS page with the current month's dates and their list.
    void FormShow();
    Pagina pagina() const { return pagina_; }

    // Rebuilds the list: the pending invoices (batch page) or the invoices
    // whose DATA_NF lies between the two dates, newest record first (RPS
    // page). Dates as typed ("dd/mm/yyyy"). Throws dados::ErroDados when a
    // table is missing or locked beyond the wait.
    void atualizaGridPendentes(const std::string& dataini, const std::string& dataFim);
    const std::vector<LinhaPendente>& linhas() const { return linhas_; }

    // The batch page groups the rows by "Nº Lote", in batch order; rows keep
    // the list's order within their batch.
    struct Grupo {
        std::string lote;
        std::vector<std::size_t> linhas;
    };
    std::vector<Grupo> grupos() const;

    // The current row (the grid's focused row).
    void posiciona(std::size_t linha) { atual_ = linha; }
    std::size_t atual() const { return atual_; }

    // Batch page: "Confirma" or a double-click queries the current row's batch.
    void btnConsultarClick();
    // Queries one batch and shows its summary.
    void consultalote(const LinhaPendente& linha);

    // RPS page.
    std::string edtdtini, edtdtfim;
    // Leaving the date edits: false when the date was replaced and the edit
    // takes the focus again.
    bool edtdtiniExit();
    bool edtdtfimExit();
    // Keys the date edits accept: digits, Enter, Esc, Backspace.
    static bool teclaAceita(int tecla);
    // "Pesqusar": checks the two dates and fills the list; false (and a
    // message box) when a date is not a date or the end comes before the
    // start.
    bool btnPesquisarClick();
    // Marks (the "Desmarcar" column) and the header click.
    void marca(std::size_t linha, bool marcada);
    void inverteMarcas();
    const std::string& captionMarcas() const { return captionMarcas_; }
    // "Confirma": queries every marked row by its RPS, then the summary.
    void btnConfirmaClick();

    // Without a window (the terminal): every batch of the pending list
    // queried in turn, each with its summary (none pending: the message of
    // an empty list, and nothing failed); every invoice of a date range
    // queried by its RPS.
    void consultaLotesPendentes();
    void consultaPeriodo(const std::string& dataini, const std::string& dataFim);

    // The text of the last summary shown.
    const std::string& resumo() const { return resumo_; }

    // Esc, "Fechar" or closing the window: the form closes.
    void fecha() { fechado_ = true; }
    bool fechado() const { return fechado_; }

private:
    // One query of the follow-up with the invoice's RPS query loaded; false
    // when it ended without an answer (its notice or error in `motivo`).
    template <typename F>
    bool consultaComRps(const LinhaPendente& linha, std::string& motivo, F consulta);
    void mostraResumo(const std::string& texto);

    app::Contexto& ctx_;
    Pagina pagina_ = Pagina::Lote;
    std::vector<LinhaPendente> linhas_;
    std::size_t atual_ = 0;
    std::string captionMarcas_ = "Desmarcar";
    std::string resumo_;
    bool fechado_ = false;
};

// Actions 11 and 14: the form through the operator port; closing it ends
// the program. A missing or damaged table leaves an error notice.
void executaConsultaLote(app::Contexto& ctx);

}  // namespace rivazaza::forms
