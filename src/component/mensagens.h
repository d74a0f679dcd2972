#pragma once
// The messages of the three municipal standards the component speaks:
//   WebISS  ABRASF 1.00 as WebISS serves it (namespace http://www.abrasf.org.br/nfse)
//   ISSe    ABRASF 2.01 as ISS.e serves it (namespace http://www.abrasf.org.br/nfse.xsd)
//   DSF     the DSF layout (namespace http://localhost:8080/WsNFe2/lote)
// Builders return unsigned XML text; the elements to sign carry an Id and
// are listed by elementosAssinados() in the order they must be signed.

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

#include "component/layout.h"

namespace rivazaza::component {

enum class Padrao { WebIss, Isse, Dsf };

const char* nomePadrao(Padrao p);

// Signing order of the message: the RPS first, then the batch (or the request).
std::vector<xmlNode*> elementosAssinados(xmlDoc* doc, Padrao p);

// Schema (relative to the schema directory) of each request message.
enum class Mensagem { EnvioLote, SituacaoLote, ConsultaLote, ConsultaRps, ConsultaPeriodo, Cancelamento };
std::string schemaDaMensagem(Padrao p, Mensagem m);

// Batches. Throw ErroLayout for faults found while composing (repeated RPS,
// more RPS than the standard takes).
std::string loteWebIss(const std::vector<RpsAbrasf>& rps, const std::string& numeroLote);
std::string loteIsse(const std::vector<RpsAbrasf>& rps, const std::string& numeroLote);
std::string loteDsf(const std::vector<RpsDsf>& rps, const std::string& numeroLote, const std::string& cnpj,
                    const std::string& razaoSocial);

// Requests.
struct Prestador {
    std::string cnpj, inscricaoMunicipal, codigoMunicipio, codigoSiafi;
};
struct FiltrosPeriodo {
    std::string numeroNfse, dataInicial, dataFinal;  // dates yyyy-mm-dd
    std::string cnpjTomador, cpfTomador, imTomador;
    std::string razaoIntermediario, cnpjIntermediario, cpfIntermediario, imIntermediario;
};

std::string pedidoSituacaoLote(Padrao p, const Prestador& pr, const std::string& protocolo);
std::string pedidoConsultaLote(Padrao p, const Prestador& pr, const std::string& protocolo);
std::string pedidoConsultaRps(Padrao p, const Prestador& pr, const std::string& numero, const std::string& serie,
                              const std::string& tipo);
std::string pedidoConsultaPeriodo(Padrao p, const Prestador& pr, const FiltrosPeriodo& f);
std::string pedidoCancelamento(Padrao p, const Prestador& pr, const std::string& numeroNfse,
                               const std::string& codigoCancelamento, const std::string& motivo,
                               const std::string& codigoVerificacao);

// The service's messages of a reply, each "Codigo |Mensagem[ |Correcao]",
// joined by "|": ListaMensagemRetorno (ABRASF) or Erros (DSF).
std::string mensagensDeErro(xmlNode* raiz);
std::string mensagensDeAlerta(xmlNode* raiz);

}  // namespace rivazaza::component
