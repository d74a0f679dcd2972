#pragma once
// The RPSxml tree of a company, the event log and the reply writer.
//
// Every path built from outside data (batch, protocol, RPS or NFS-e numbers)
// goes through arquivoRps(), which refuses a name that could leave the tree.

#include <filesystem>
#include <string>
#include <string_view>

namespace rivazaza::app {

struct Contexto;

// Sub-folders of <company>/RPSxml.
enum class PastaRps { Raiz, LogCan, TXT, PDF, WS };

// base = drive + diretorio, resolved (see util::resolveCaminho).
std::filesystem::path diretorioBase(const Contexto& ctx);
// The folder (resolved, may not exist yet: WS).
std::filesystem::path pastaRps(const Contexto& ctx, PastaRps pasta);
// A file in the tree: `nome` + `extensao` (e.g. loteAtual + ".XML"). The
// name must be a safe file-name component (util::componenteSeguro): throws
// std::invalid_argument otherwise. An existing file with the same name in
// another case is found.
std::filesystem::path arquivoRps(const Contexto& ctx, PastaRps pasta, std::string_view nome,
                                 std::string_view extensao = {});

// The highest batch number this company has used for a batch file, kept in
// RPSxml\ULTIMOLOTE.TXT (0 when there is none or it cannot be read). Batch
// numbers never repeat: the next batch takes one above both this and the
// highest LOTE of SINFES, so a batch whose invoices lost their LOTE (sent
// again after an error) never reuses a number or its files.
long long ultimoLoteUsado(const Contexto& ctx);
// Records `lote` as used when it is above the number kept. Throws
// std::runtime_error naming the file when it cannot be written.
void registraLoteUsado(const Contexto& ctx, long long lote);

// Creates RPSxml, RPSxml\LogCan, RPSxml\TXT and RPSxml\PDF under the base,
// in this order, with missing parents. Throws std::runtime_error naming the
// folder when one cannot be created.
void criaDiretorios(const Contexto& ctx);

// Binds the event log: base + "\RPSxml\LogCan\NFSeArq" + anoLog + ".log",
// anoLog taken from the clock now (ctx.anoLog). Opens nothing.
void vinculaLog(Contexto& ctx);
std::filesystem::path caminhoLog(const Contexto& ctx);

// The event log records each event once. Lines end with CR LF and are
// written in Windows-1252 to the log of the start year. Each writer throws
// std::runtime_error when the line cannot be written.
//
// An authorisation: "RPS = .. NFSe = .. PROTOCOLO = .. CHAVE = .. DATA_AUT =
// .. HORA_AUT = ..". A line identical to one already in the file is not
// written again (a batch or an NFS-e queried again authorises nothing new).
void gravaLogNFSe(const Contexto& ctx, std::string_view rps, std::string_view nfse,
                  std::string_view protocolo, std::string_view chave, std::string_view dataAut,
                  std::string_view horaAut);
std::string linhaLogNFSe(std::string_view rps, std::string_view nfse, std::string_view protocolo,
                         std::string_view chave, std::string_view dataAut, std::string_view horaAut);

// A cancellation recorded in SINFES: "CANCELAMENTO RPS = .. NFSe = .. CHAVE =
// .. MOTIVO = .. DATA = dd/mm/yyyy HORA = hh:mm:ss", date and time from the
// clock. Written once per RPS and NFS-e: a later one for the same pair is
// not written.
void gravaLogCancelamento(const Contexto& ctx, std::string_view rps, std::string_view nfse, std::string_view chave,
                          std::string_view motivo);
// A cancellation the service refused: "CANCELAMENTO RECUSADO RPS = .. NFSe =
// .. MENSAGEM = .. DATA = .. HORA = ..", the service's message on one line
// ("|" and line breaks read as blanks). Every refusal is an event.
void gravaLogCancelamentoRecusado(const Contexto& ctx, std::string_view rps, std::string_view nfse,
                                  std::string_view mensagem);

// The reply writer: when the trimmed text is not empty, writes EF BB BF and
// the text in UTF-8, lines joined with CR LF and a CR LF after the last,
// creating the file's folder (one level) when missing; then marks the file
// read-only. A blank text writes nothing. A read-only file of the same name
// is not replaced: std::runtime_error naming it.
void gravaArquivoUTF8(std::string_view texto, const std::filesystem::path& arquivo);

}  // namespace rivazaza::app
