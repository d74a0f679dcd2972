#pragma once
// WebISS line (3053 characters) and ISSe version 2.0 line (3143 characters):
// one line per row of the RPS query. Positions (1-based, width):
//
// WebISS (txtWebISS)                      | ISSe 2.0 (txtWebISS_V2)
//    1 15 NO_RPS 9                        |    1 15 NO_RPS 9
//   16  5 series R (yy of DATA / "01")    |   16  5 series
//   21  1 "1"                             |   21  1 "1"
//   22 19 DATA raw                        |   22 19 DATA raw
//   41  1 natOperServ raw                 |   41  1 status (1 / 2 cancelled)
//   42  1 blank                           |   42 21 blanks
//   43  1 simples (1 when tp_empresa 5/6) |   63 10 today yyyy-mm-dd
//   44  1 "2"                             |   73 15 VR_servico V
//   45  1 status                          |   88 15 VRDEDU_NF V
//   46 21 blanks                          |  103 90 PIS COFINS INSS IRRF CSLL ret_outras V*
//   67 15 VR_servico V                    |  193 15 VrISS_NF V
//   82 15 VRDEDU_NF V                     |  208  5 ALIQ_ISS x 10000 9
//   97 75 PIS COFINS INSS IRRF CSLL V*    |  213 30 desIncond desCond V*
//  172  1 ISS withheld (1 when tipo_rec R)|  243  1 ISS withheld flag
//  173 15 ISS due V (0 when withheld)     |  244  1 "1"
//  188 15 ISS withheld V (0 otherwise)    |  245  5 LST X
//  203 15 ret_outras V*                   |  250  7 CODATIV X
//  218 15 basecal_nf V                    |  257 20 blanks
//  233  5 rate ("00200" for 0<ALIQ<2, else ALIQ x 100) | 277 2000 description X
//  238 15 vrLiqNota V                     | 2277  7 codMunic X
//  253 30 desIncond desCond V*            | 2284  4 "1058"
//  283  5 LST R                           | 2288  1 "1"
//  288  7 CODATIV X                       | 2289  7 service municipality X
//  295 20 blanks                          | 2296 30 blanks
//  315 2000 description X                 | 2326 14 CNPJ X
// 2315  7 service municipality X          | 2340 15 ins_mun X
// 2322 14 CNPJ X                          | 2355 25 taker document
// 2336 15 ins_mun X                       | 2380 15 insMunTom X
// 2351 25 taker document                  | 2395 150 razaoSocTomador X
// 2376 15 insMunTom X                     | 2545 125 tipologr + " " + endCLi X
// 2391 115 razaoSocTomador X              | 2670 10 NRO_CLI X
// 2506 125 tipologr + " " + endCLi X      | 2680 60 COMPL_CLI X
// 2631 10 NRO_CLI X                       | 2740 60 BAIRRO_CLI X
// 2641 60 COMPL_CLI X                     | 2800  7 codMunic X
// 2701 60 BAIRRO_CLI X                    | 2807  2 estado_cli X
// 2761  7 codMunic X                      | 2809  4 "1058"
// 2768  2 estado_cli X                    | 2813  8 cep_cli X
// 2770  8 cep_cli X                       | 2821 20 taker phone X
// 2778 11 taker phone X                   | 2841 80 email X
// 2789 80 email X                         | 2921 190 blanks
// 2869 155 blanks                         | 3111 15 CEI_OBRA X
// 3024 15 CEI_OBRA X                      | 3126 15 ART_OBRA X
// 3039 15 ART_OBRA X                      | 3141  1 blank
//                                         | 3142  1 simples
//                                         | 3143  1 "2"
// Taker document: 14 characters -> 11 blanks + X(14); else X(11) + 14 blanks.
// Description: servico + " " + itemCompl with "|", CR, LF, "£" -> "||".
// Service municipality: CODMPREST, or codMuncEmp when it is blank.
// Positions assume the usual 19-character DATA.

#include <cstddef>
#include <string>

#include "layouts/campos.h"
#include "layouts/lote_texto.h"

namespace rivazaza::layouts {

inline constexpr std::size_t kTamanhoWebISS = 3053;
inline constexpr std::size_t kTamanhoWebISS_V2 = 3143;

// The line of row `linha`, before and after the final clean-up.
Texto linhaWebISS(const dados::Dataset& q, std::size_t linha, const OpcoesLayout& op);
Texto linhaWebISS_V2(const dados::Dataset& q, std::size_t linha, const OpcoesLayout& op);

// Write the line of the query's current row into the batch (listaTexto and
// listaRps). The three text arguments are not used by the layouts.
void txtWebISS(const dados::Dataset& q, LoteTexto& lote, const OpcoesLayout& op,
               const std::string& InsMun = "", const std::string& RazSocial = "",
               const std::string& tipo = "RPS");
void txtWebISS_V2(const dados::Dataset& q, LoteTexto& lote, const OpcoesLayout& op,
                  const std::string& InsMun = "", const std::string& RazSocial = "",
                  const std::string& tipo = "RPS");

// The series the lines above give an RPS (positions 16-20, blanks removed):
// the two-digit year of its issue date `data` (the query's DATA) when
// `serieRps` is not blank, "01" otherwise. The web service knows the RPS by
// this series, so queries by RPS must name it the same way.
std::string serieDoRps(const std::string& serieRps, const std::string& data);

// Generic field writer: appends column `campo` of the current row to `linha`:
// tipo "C" as X(tamanho); "N" as 9(tamanho), or tamanho zeros when the
// column's text is blank; any other tipo writes nothing.
void preecheTxt(Texto& linha, const dados::Dataset& q, const std::string& campo,
                const std::string& tipo, std::size_t tamanho);

}  // namespace rivazaza::layouts
