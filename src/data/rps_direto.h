#pragma once
// The RPS query of SINFES read straight from the tables through their tags.
//
// One run of the program asks for one invoice, one batch or the pending
// invoices: a handful of rows. Through SQL, most of that run is spent
// preparing the statement (parsing an 83-column select, declaring every
// table's columns to SQLite); here the rows are assembled by the same
// joins, grouping and order that sqlRPS() states, read with the engine:
//
//   FROM SINFES nfs JOIN SISNFES nfsi ON nfsi.NO_REG = nfs.NO_REG
//   LEFT JOIN CLIENTES cli ON cli.CODIGO_CLI = nfs.CODCLI_NF
//   LEFT JOIN SICEP codM ON codM.COCEP = substr(cli.CEP_CLI, 1, 5)
//   JOIN SIESTCPG cp, ITEM i, TIPOMOV tm (inner)
//   WHERE <filter> GROUP BY <every plain column> [HAVING nfsi.VALOR > 0]
//   ORDER BY [NO_REG,] nfsi.POS_DOC
//
// Values follow SQLite's rules for the expressions the query uses (text
// functions count characters, lower() folds ASCII only, CAST of a real to
// text keeps ".0", SUM stays an integer while every term is one), so the
// rows, their values, types and order are those of running sqlRPS(): a test
// compares both on every invoice of a company.
//
// The columns a query reads must exist with their kinds (the caller checks
// them first); a table that is missing or damaged throws ErroDados or
// xbase::Error with the engine's message.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "data/dataset.h"

namespace rivazaza::dados {

class TDM;

enum class FiltroRPS {
    Registro,   // nfs.NO_REG = valor
    Lote,       // nfs.LOTE = valor
    Pendentes,  // nfs.PROTOCOLO = '' AND (nfs.NO_NFES <= 0 OR nfs.NO_NFES IS NULL)
};

// The tables of one run of the query, each read as one snapshot (record
// count and indexes checked once) from its first use to the end of the run.
class ConsultaRPSDireta {
public:
    explicit ConsultaRPSDireta(TDM& dm);
    ~ConsultaRPSDireta();
    ConsultaRPSDireta(const ConsultaRPSDireta&) = delete;
    ConsultaRPSDireta& operator=(const ConsultaRPSDireta&) = delete;

    // The invoice part (the columns of sqlRPS("1"/"5", ...) for SINFES, in
    // its order). `filtraUnitario`: HAVING nfsi.VALOR > 0. `ordemRegistro`:
    // ordered by NO_REG first (the batch). Each row is allocated for
    // `reserva` values, so that a caller may add its own columns in place.
    Dataset linhas(FiltroRPS filtro, const Valor& valor, bool filtraUnitario, bool ordemRegistro,
                   std::size_t reserva = 0);

    // The company part (the columns of sqlEmpresaRPS()).
    Dataset empresa();

    // The instalments of an invoice (the rows of sqlParcelasRPS():
    // NO_REG, numero_doc, dt_venc, valor).
    Dataset parcelas(std::int64_t noReg);

    // Tells the invoices whose instalments (and service items) are asked
    // next, so that they are read together.
    void preparaNotas(const std::vector<std::int64_t>& registros, bool itensServico);

    // The count sqlItensServicoRPS() gives (0 when it gives no row).
    long long itensServico(std::int64_t noReg);

    struct Leituras;

private:
    std::unique_ptr<Leituras> l_;
};

}  // namespace rivazaza::dados
