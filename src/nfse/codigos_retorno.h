#pragma once
// Operator texts for the result codes of the NFS-e component.
//
// Every web-service operation of the component returns a result code; 5000
// means the web service answered and never reaches these tables. Any other
// code is turned into a text by one of two fixed tables:
//   - the status variant, used by the batch status query;
//   - the query variant, used by the batch query, the NFS-e queries and the
//     cancellation.
// Texts are kept exactly as the operator has always seen them: leading
// blanks, missing closing brackets, tab characters and the literal
// placeholders "[{1:0}]" / "[{0:0}]" included. Texts are UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace rivazaza::nfse {

enum class VarianteRetorno {
    situacao,        // batch status query
    consulta,        // batch query, NFS-e query by number/period, cancellation
    consultaPorRps,  // NFS-e queries by RPS: the query variant plus 7002/7006
                     // and "Erro ainda nao customizado pela DLL" for the rest
};

// Text used by the status variant (and by the queries by RPS) for a code
// without a row.
inline constexpr std::string_view kErroNaoCustomizado = "Erro ainda nao customizado pela DLL";

// Texts of code 5014 in the query variant, which depend on the caller.
inline constexpr std::string_view kLoteEmProcessamento5014 =
    " Lote em processamento, tente consultar mais tarde. ";
inline constexpr std::string_view kFalhaFirewall5014 =
    " Falha na conexão (Caso tenha algum firewall desative-o e tente novamente).";

// The row of the table, or std::nullopt when the variant has no text for the
// code (the caller's fallback then applies). For `situacao` and
// `consultaPorRps` an unlisted code yields kErroNaoCustomizado, so the result
// always has a value; for `consulta` unlisted codes (5014, 5701-5703, 7001,
// 7002, 7006 and any other) yield std::nullopt.
std::optional<std::string> textoRetorno(VarianteRetorno variante, int codigo);

// textoRetorno with the caller's fallback for the codes without a row.
std::string textoRetornoOu(VarianteRetorno variante, int codigo, std::string_view fallback);

}  // namespace rivazaza::nfse
