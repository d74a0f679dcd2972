#pragma once
// The RPS query: one invoice (by record number), the pending batch (action
// 5) or one batch already sent, stated as SQL over the company's tables
// (for SINFES read straight from them, see rps_direto.h) and left in
// ctx.ibqNFS_e, one row per service item, with the calculated
// fields DUPL1..DUPL5, VR_EXTENSO, OBSADD and qtdeSer filled in.
//
//   dados::exeSQL(ctx, true, "");           // an action's main query
//   ctx.ibqNFS_e.first();
//   std::string rps = ctx.ibqNFS_e.fieldByName("NO_RPS").asString();
//
// Needs ctx.dm opened on the company data (TDM::abreDadosEmpresa). Reads
// ctx.acao, ctx.numRegistro, ctx.loteAtual and the configuration
// (modeloNFSe, transSequencial). With filtra true it also sets, from the
// first row: codMunicipio, codSiafiEmp, empresaRPS, emailTomador, chaveNFSe,
// numeroRPS, protocoloRPS, loteAtual, numeroNFSe and qtdeRegistros, and for
// action 10 the report values Vlanc, Vnfse, Vrps.
//
// Refusals (no rows, strict-sequence refusals, a table or column the query
// needs missing or of another type, a record number that is not a number)
// write their notice and end the action with the silent abort.

#include <string>
#include <vector>

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::dados {

// Rebuilds and runs ibqNFS_e. filtra true: the action's main query (pending
// batch filter for action 5, empty-result notice, after-open steps).
// rpsUdigital "S" keeps items whose unit value is 0 for the UDigital model.
void exeSQL(app::Contexto& ctx, bool filtra, const std::string& rpsUdigital);

// Strict sequence for sending one RPS: true when TRANS_SEQ is not "S" or the
// row before numRegistro in SINFES already has its NFS-e; false when
// numRegistro is not in SINFES; otherwise the refusal notice and the silent
// abort. Uses ctx.numRegistro, not its argument.
bool verificaNFSeAnterior(app::Contexto& ctx, const std::string& registro);

// The columns of ibqNFS_e, in order (calculated fields last).
const std::vector<std::string>& colunasRPS();

// The SQL text of the query for the (trimmed) action code, before the
// calculated fields: ?1 is the record number (or the batch number for action
// 5 with filtra false; action 5 with filtra true has no parameter). exeSQL
// runs it for SINFSERV and SIPDETA (actions 10 and 18); for SINFES it reads
// the same rows straight from the tables. The values are always bound,
// never pasted.
std::string sqlRPS(const std::string& acao, bool filtra, bool mantemUnitarioZero);
// The company's columns of ibqNFS_e (DADOSSIS, the municipality of its
// postal code, its activity), read once per run and joined to every row.
std::string sqlEmpresaRPS();
// An invoice's instalments (?1 the record number) and the count of its
// service items, as the calculated fields read them.
std::string sqlParcelasRPS();
std::string sqlItensServicoRPS();

}  // namespace rivazaza::dados
