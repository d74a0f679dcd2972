#pragma once
// DSF text records: one "R" record (2459 characters) per RPS and one "I"
// record (122 characters) per row of the RPS query.
//
// "R" record                                   | "I" record
//    1   1 "R"                                 |   1  1 "I"
//    2  11 company municipal registration X    |   2 80 servico + " " + ITEMCOMPL X
//   13 120 empresa (accents removed) X         |  82 10 qtde Q(10)
//  133  20 tipo ("RPS") X                      |  92 15 valor / qtde M(15)
//  153   2 SERIE_RPS first 2, "NF" when blank  | 107 15 valor M(15)
//  155  12 RPS number 9                        | 122  1 prodtrib X
//  167  19 DATA raw                            | (no clean-up on "I" records)
//  186   1 NF_CAN X                            |
//  187  10 SERIERPSSUBT X                      |
//  197  10 NUMRPSSUBT 9                        |
//  207  10 NUMNFSUBT 9                         |
//  217  10 "1900-01-01"                        |
//  227   2 "99"                                |
//  229  11 insMunTom X when cidade_cli = cidade, else blanks
//  240  14 cpfCnpjTom X                        |
//  254 120 razaoSocTomador (cleaned) X         |
//  374  20 blanks                              |
//  394  10 street type (table)                 |
//  404  50 ENDCLI X                            |
//  454   9 NRO_CLI X                           |
//  463  30 COMPL_CLI X                         |
//  493  10 district type (table)               |
//  503  50 BAIRRO_CLI X                        |
//  553  10 CODSIAFICLI X                       |
//  563  50 CIDADE_CLI X                        |
//  613   8 CEP_CLI X                           |
//  621  60 Email X                             |
//  681   7 CODATIV X                           |
//  688   2 "00"                                |
//  690   6 ALIQ_ISS x 10000 9                  |
//  696   1 TIPO_REC X                          |
//  697  10 CODSIAFIEMP 9                       |
//  707  30 CIDADE X                            |
//  737   1 opernota X                          |
//  738   1 tribnota X                          |
//  739  75 PIS COFINS INSS IRRF CSLL V*        |
//  814  30 ALQ_PIS ... ALQ_CSLL P(6)           |
//  844 1500 description block                  |
// 2344  11 provider phone T (blanks when none) |
// 2355  11 taker phone T (blanks when none)    |
// 2366  80 mot_can X                           |
// 2446  14 blanks                              |
// Description block: "SERVICO DE RECAPAGEM DE PNEUS\r " CR LF, then the part
// of OBS before its first "ICMS" as X(1465) (blanks when OBS has no "ICMS"),
// CR LF; the clean-up turns CR and LF into blanks.

#include <cstddef>
#include <string>

#include "layouts/campos.h"
#include "layouts/lote_texto.h"

namespace rivazaza::layouts {

inline constexpr std::size_t kTamanhoRegistroR = 2459;
inline constexpr std::size_t kTamanhoRegistroI = 122;

// Street type of TIPOLOGR and district type of TP_BAI_CLI, padded to 10.
Texto tipoLogradouroDSF(const Texto& tipologr);
Texto tipoBairroDSF(const Texto& tpBairro);

// The "R" record of row `linha` for RPS `rps` (after the clean-up) and the
// "I" record of a row. Throw ErroLayout for data the record cannot carry.
Texto registroR_DSF(const dados::Dataset& q, std::size_t linha, const std::string& rps,
                    const std::string& tipo, const OpcoesLayout& op);
Texto registroI_DSF(const dados::Dataset& q, std::size_t linha);

// Writers of the batch. txtUberlandia calls RPSDSF(rps, tipo); RPSDSF writes
// the "R" record of the current row unless `rps` was the last one written,
// then the "I" records of every row from the first, leaving the query at its
// end. Nothing is appended when a record cannot be written (ErroLayout).
void txtUberlandia(dados::Dataset& q, LoteTexto& lote, const OpcoesLayout& op, const std::string& rps,
                   const std::string& InsMun = "", const std::string& RazSocial = "",
                   const std::string& tipo = "RPS");
void RPSDSF(dados::Dataset& q, LoteTexto& lote, const OpcoesLayout& op, const std::string& rps,
            const std::string& tipo);
void itemRPSDSF(dados::Dataset& q, LoteTexto& lote, const std::string& registro = "");

}  // namespace rivazaza::layouts
