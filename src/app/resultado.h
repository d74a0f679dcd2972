#pragma once
// The result file of a run, for business applications that script the
// program: with RIVAZAZA_RESULTADO=FILE every run ends by writing FILE, a
// small JSON object in UTF-8 (written whole under a temporary name in the
// same folder and renamed, never half written):
//
//   acao, registro   the action code and record number of the command line (text)
//   status           the exit status (0, 1 or 2)
//   notas            one object per invoice the run touched (the SINFES rows
//                    it wrote, and the record of the command line for actions
//                    that take one): no_reg (number), rps, serie, mensagem,
//                    protocolo, lote, nfse, codigo_verificacao (text, as SINFES
//                    holds them after the run)
//   erros, avisos    the notices' error and warning messages of the run (text)

#include <string>
#include <vector>

namespace rivazaza::app {

struct Contexto;

struct ResultadoNota {
    long long noReg = 0;
    std::string rps, serie, mensagem, protocolo, lote, nfse, codigoVerificacao;
};

struct Resultado {
    std::string acao;
    std::string registro;
    int status = 0;
    std::vector<ResultadoNota> notas;
    std::vector<std::string> erros;
    std::vector<std::string> avisos;
};

// The JSON text of a result.
std::string resultadoJson(const Resultado& r);

// The result of a run that went through the start-up: the invoices are read
// back from the company's SINFES as they are now. `ctx` may have any state;
// what cannot be read is left out.
Resultado resultadoDaExecucao(const Contexto& ctx, int status);

// The file named by RIVAZAZA_RESULTADO; empty when no result is asked for
// (nothing then is read back for it).
std::string arquivoResultado();

// Writes the result to `arquivo` (arquivoResultado()); nothing when it is
// empty. A file that cannot be written is reported on standard error; the
// run's status stays.
void gravaResultado(const std::string& arquivo, const Resultado& r);

}  // namespace rivazaza::app
