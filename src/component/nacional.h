#pragma once
// The national NFS-e declaration (DPS) as it leaves: infDPS signed where it
// stands (enveloped XMLDSig, RSA-SHA256, the Signature a sibling of infDPS
// inside DPS), then the whole document checked against DPS_v1.01.xsd and its
// signature checked with the same key.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/assinatura.h"
#include "component/transporte.h"

namespace rivazaza::component {

// The DPS (or an event request) could not be signed or does not hold: the
// reasons, one a line, after `titulo`.
class ErroDpsInvalida : public std::runtime_error {
public:
    explicit ErroDpsInvalida(std::vector<std::string> erros,
                             const std::string& titulo = "A DPS é inválida e não foi enviada:");
    const std::vector<std::string>& erros() const { return erros_; }

private:
    std::vector<std::string> erros_;
};

// The schema of the DPS below the schema folder.
inline const std::filesystem::path kSchemaDps = std::filesystem::path("Nacional") / "1.01" / "DPS_v1.01.xsd";

// The signed DPS, with the XML declaration; throws ErroDpsInvalida.
std::string assinaDps(const std::string& dps, const ChaveAssinatura& chave, const std::filesystem::path& dirSchemas);

// The cancellation of a national NFS-e (event e101101), as pedRegEvento.
inline const std::filesystem::path kSchemaPedidoEvento =
    std::filesystem::path("Nacional") / "1.01" / "pedRegEvento_v1.01.xsd";
struct PedidoCancelamentoNacional {
    std::string chave;          // 50 digits
    int ambiente = 2;           // 1 production, 2 production-restricted
    std::string verAplic;
    std::string dhEvento;       // yyyy-mm-ddThh:mm:ss-03:00
    std::string cpfCnpjAutor;   // 11 or 14 digits
    int motivo = 1;             // 1 error in issue, 2 service not provided, 9 other
    std::string justificativa;  // 15 to 255 characters
};
std::string pedidoCancelamento(const PedidoCancelamentoNacional& p);
// Signed over infPedReg and checked as the DPS is; throws ErroDpsInvalida.
std::string assinaPedidoEvento(const std::string& pedido, const ChaveAssinatura& chave,
                               const std::filesystem::path& dirSchemas);

// ---- the national service (REST/JSON over mutual TLS) ----------------------

// Where and as whom: the service's base address (no trailing "/"), the
// client certificate (PKCS#12 bytes and password) presented in the TLS
// handshake, and the transport's limits and trusted authorities.
struct AcessoNacional {
    std::string urlBase;
    std::string pkcs12, senha;
    std::string proxy, proxyUsuario, proxySenha;
    ConfigTransporte transporte;
};

struct ErroNacional {
    std::string codigo, descricao, complemento;
};

// One exchange. codigo: 5000 the service answered (its refusals in erros and
// mensagem, formatted "<Codigo> |<Descricao>[ |<Complemento>]" joined by
// "|"); 5101 a reply that cannot be used (mensagem says why); otherwise the
// transport's result code (transporte.h).
struct RespostaNacional {
    int codigo = 0;
    std::string mensagem;
    long status = 0;             // HTTP status
    std::string chave;           // the access key (50 digits)
    std::string documento;       // the NFS-e or event XML, or the PDF bytes
    std::vector<ErroNacional> erros;
    std::string corpo;           // the reply as it came (JSON or PDF)
    bool aceito() const { return codigo == 5000 && erros.empty(); }
};

// POST /nfse with the signed DPS (gzip + base64 in dpsXmlGZipB64). Accepted:
// the key and the NFS-e XML, whose signature holds and whose Id carries the
// key.
RespostaNacional enviaDps(const AcessoNacional& a, const std::string& dpsAssinada);
// GET /nfse/{chave}: the NFS-e XML, checked as above.
RespostaNacional consultaNfse(const AcessoNacional& a, const std::string& chave);
// POST /nfse/{chave}/eventos with the signed pedRegEvento: the event XML.
RespostaNacional registraEvento(const AcessoNacional& a, const std::string& chave, const std::string& pedidoAssinado);
// GET /nfse/{chave}/eventos: the kinds of the events the service holds
// ("101101" a cancellation), one per entry of tiposEvento.
RespostaNacional consultaEventos(const AcessoNacional& a, const std::string& chave,
                                 std::vector<std::string>& tiposEvento);
// GET /danfse/{chave}: the PDF bytes in documento.
RespostaNacional baixaDanfse(const AcessoNacional& a, const std::string& chave);

}  // namespace rivazaza::component
