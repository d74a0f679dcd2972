#pragma once
// The NFS-e component: conversion of the municipal text layouts into the
// batch XML, signing, web-service exchange, certificate data and e-mail.
//
// The program talks to the component only through this interface. Our own
// implementation lives in src/component (component::criaUtil); tests of the
// callers use a scripted double.
//
// Conventions of every operation:
// - Texts are UTF-8. In arguments are taken by value or const reference;
//   in-out and out arguments are std::string& / int& and are always assigned
//   (cleared first) by the operation.
// - Messages use "|" as line break; the program replaces it by a carriage
//   return before showing them.
// - A failing call of the component itself (an internal fault, not a result
//   code) throws ErroComponente; result codes are the normal way to report a
//   failed exchange (5000 the web service answered, 5800 text converted into
//   XML, 7100 e-mail sent; the others are listed with the program's notices).
// - Web-service operations share one frame:
//     (1) codMuncEmp        IBGE municipality code of the provider
//     (2) NomeCertificado   certificate name
//     (3) ambiente          1 production, 2 homologation
//     (4) VERSAO_WS         "1.0" or "1" first form, anything else second form
//     (5) xml               request XML, in-out: after the call it holds the
//                           signed request that was sent (or would have been)
//     (6) codigoRetorno     result code, out
//     (7) mensagem          message, out: the service's message list, one
//                           entry per message formatted
//                           "<Codigo> |<Mensagem>[ |<Correcao>]", entries
//                           joined by "|"; empty when the service reported none
//     (8) CGC               provider CNPJ
//     ... operation's own arguments ...
//     ID, USUARIO, SENHA    proxy address (host[:port]) and its login; empty
//                           ID means no proxy
//     respostaWS            reply XML (the service's answer, unwrapped from
//                           the SOAP envelope), out; empty unless 5000
//   Result codes of these operations: 5000 the service answered (its own
//   errors are then in the message); 5001-5019 transport and certificate
//   failures, 5020 a request that breaks its schema or whose signature does
//   not hold (never sent), 5101-5105 unusable replies, 5201-5205 endpoint
//   data, 5601-5606 and 7001-7006 parameters, 5701-5703 an unreadable batch;
//   mensagem says what exactly went wrong.
//   For the web-service operations the request XML argument (5) is only read
//   by EnviaLoteRps / EnviaLoteRpsV2; the other operations build their own
//   request from their arguments and leave it in (5).

#include <stdexcept>
#include <string>

namespace rivazaza::nfse {

// Failure of the component object itself (the COM status failure).
class ErroComponente : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Result codes the program relies on directly; the other codes and their
// notice texts are in nfse/codigos_retorno.h.
inline constexpr int kRetornoWsRespondeu = 5000;
inline constexpr int kRetornoXmlGerado = 5800;
inline constexpr int kRetornoEmailEnviado = 7100;

class NFSe_Util_Interface {
public:
    virtual ~NFSe_Util_Interface() = default;

    // Lists the installed certificates and lets the front-end choose one.
    // NomeCertificado: in, a preselection (may be empty); out, the chosen
    // name (unchanged when the choice was cancelled). retorno: the chosen
    // name, or a message saying why none was chosen.
    virtual void SelecionaCertificado(std::string& NomeCertificado, std::string& retorno) = 0;

    // Data of the named certificate. All seven outputs are empty when the
    // certificate cannot be found or read (missing file, wrong password):
    //   titular          subject common name
    //   cnpj             CNPJ of the holder when the certificate carries one
    //   emissor          issuer common name
    //   numeroSerie      serial number in hex
    //   validoDesde      "dd/mm/yyyy hh:mm:ss" start of validity
    //   tipo             "A1"
    //   validade         "dd/mm/yyyy hh:mm:ss" end of validity (date, a blank,
    //                    then the time)
    virtual void DadosCertificado(std::string& NomeCertificado, std::string& titular,
                                  std::string& cnpj, std::string& emissor,
                                  std::string& numeroSerie, std::string& validoDesde,
                                  std::string& tipo, std::string& validade) = 0;
    // Why the last DadosCertificado gave no data, in words the operator can
    // act on (the file looked for and not found, a password that does not
    // open it, a password file others can read, no password at all); "" when
    // the component cannot tell.
    virtual std::string motivoFalhaCertificado() const { return ""; }

    // Converts the WebISS batch text (one line per RPS) into the signed
    // ABRASF 1.00 batch message. textoLayout is the batch text file's content,
    // each byte of the file as the character of the same code (raw
    // Windows-1252 bytes are accepted too). codigoRetorno 5800 and xml set on
    // success; otherwise mensagem1 is "Codigo NNNN: " (13 characters) followed
    // by what went wrong, and mensagem2 the details ("|"-separated: the line
    // and field at fault, or the schema validator's messages); xml is empty.
    // Codes: 5801 the text cannot be converted (line, position and field of
    // each fault), 5802 the XML breaks the municipality's schema, 5803 the
    // certificate cannot be used (missing, expired, wrong or exposed
    // password), 5804 signing failed.
    virtual void GeraXmlWebISS(const std::string& textoLayout, const std::string& numeroLote,
                               const std::string& NomeCertificado, const std::string& codMuncEmp,
                               int& codigoRetorno, std::string& mensagem1,
                               std::string& mensagem2, std::string& xml) = 0;

    // Converts the DSF batch text ("R" record followed by its "I" records)
    // into the signed DSF batch message, with each RPS's hash field. Results
    // as GeraXmlWebISS.
    virtual void GeraXmlUdigital(const std::string& textoLayout, const std::string& numeroLote,
                                 const std::string& CNPJ, const std::string& razaoSocial,
                                 const std::string& NomeCertificado, const std::string& codMuncEmp,
                                 int& codigoRetorno, std::string& mensagem1,
                                 std::string& mensagem2, std::string& xml) = 0;

    // Sends an e-mail with the attachment through SMTP with TLS and login.
    // porta: the SMTP port as text; ssl: "1" (also "S"/"true") implicit TLS
    // (STARTTLS on the submission ports 587 and 25), "0" STARTTLS. codigoRetorno
    // 7100 when the server accepted the message; otherwise mensagem holds the
    // server's answer or the reason (7101 refused or unreachable server,
    // 7102 attachment not readable, 7103 invalid address).
    virtual void EnviaEmailNFSe(const std::string& remetente, const std::string& empresa,
                                const std::string& destinatario, const std::string& copia,
                                const std::string& assunto, const std::string& corpo,
                                const std::string& anexo, const std::string& servidorSmtp,
                                const std::string& porta, const std::string& ssl,
                                const std::string& login, const std::string& senha,
                                std::string& mensagem, int& codigoRetorno) = 0;

    // Sends a batch (first form). xml: the batch XML from the conversion.
    // numeroLote (A): the batch number as the service records it;
    // dataRecebimento (B): when the service received it; protocolo (C): the
    // batch protocol; erros: the service's error list (as the frame's
    // message), empty when the batch was accepted.
    virtual void EnviaLoteRps(const std::string& codMuncEmp, const std::string& NomeCertificado,
                              int ambiente, const std::string& VERSAO_WS, std::string& xml,
                              int& codigoRetorno, std::string& mensagem, const std::string& CGC,
                              std::string& numeroLote, std::string& dataRecebimento,
                              std::string& protocolo, std::string& erros,
                              const std::string& ID, const std::string& USUARIO,
                              const std::string& SENHA, std::string& respostaWS) = 0;

    // Processing status of a batch. situacao: "1" not received, "2" not yet
    // processed, "3" processed with errors, "4" processed successfully
    // (empty when the service answered with messages only); numeroLote: the
    // batch number of the reply; erros: as the frame's message.
    virtual void ConsultaSituacaoLote(const std::string& codMuncEmp, const std::string& NomeCertificado,
                                      int ambiente, const std::string& VERSAO_WS, std::string& xml,
                                      int& codigoRetorno, std::string& mensagem,
                                      const std::string& CGC, const std::string& inscMunicipal,
                                      const std::string& protocolo, std::string& situacao,
                                      std::string& numeroLote, std::string& erros,
                                      const std::string& ID, const std::string& USUARIO,
                                      const std::string& SENHA, std::string& respostaWS) = 0;

    // NFS-e issued for an RPS (first form). erros: as the frame's message.
    virtual void ConsultaNFSePorRps(const std::string& codMuncEmp, const std::string& NomeCertificado,
                                    int ambiente, const std::string& VERSAO_WS, std::string& xml,
                                    int& codigoRetorno, std::string& mensagem,
                                    const std::string& CGC, const std::string& inscMunicipal,
                                    const std::string& numeroRps, const std::string& serieRps,
                                    const std::string& tipoRps, std::string& erros,
                                    const std::string& ID, const std::string& USUARIO,
                                    const std::string& SENHA, std::string& respostaWS) = 0;

    // Result of a batch by its protocol (first form). erros: as the frame's
    // message. respostaWS holds the list of NFS-e of the batch.
    virtual void ConsultaLoteRps(const std::string& codMuncEmp, const std::string& NomeCertificado,
                                 int ambiente, const std::string& VERSAO_WS, std::string& xml,
                                 int& codigoRetorno, std::string& mensagem, const std::string& CGC,
                                 const std::string& inscMunicipal, const std::string& protocolo,
                                 std::string& erros, const std::string& ID,
                                 const std::string& USUARIO, const std::string& SENHA,
                                 std::string& respostaWS) = 0;

    // NFS-e by number within an issue period (first form). dataInicial and
    // dataFinal are "yyyy-mm-dd". The seven filters after them narrow the
    // query by taker and intermediary and may be empty. erros: as the
    // frame's message.
    virtual void ConsultaNFSePeriodo(const std::string& codMuncEmp, const std::string& NomeCertificado,
                                     int ambiente, const std::string& VERSAO_WS, std::string& xml,
                                     int& codigoRetorno, std::string& mensagem,
                                     const std::string& CGC, const std::string& inscMunicipal,
                                     const std::string& numeroNfse, const std::string& dataInicial,
                                     const std::string& dataFinal, const std::string& cnpjTomador,
                                     const std::string& cpfTomador,
                                     const std::string& inscMunicipalTomador,
                                     const std::string& razaoSocialIntermediario,
                                     const std::string& cnpjIntermediario,
                                     const std::string& cpfIntermediario,
                                     const std::string& inscMunicipalIntermediario,
                                     std::string& erros, const std::string& ID,
                                     const std::string& USUARIO, const std::string& SENHA,
                                     std::string& respostaWS) = 0;

    // Cancels an NFS-e (first form). codSiafiEmp: the provider's SIAFI city
    // code (DSF). dataHoraCancelamento: when the service cancelled it;
    // situacao: "S" when the service confirmed the cancellation; erros: as
    // the frame's message.
    virtual void CancelaNFSe(const std::string& codMuncEmp, const std::string& NomeCertificado,
                             int ambiente, const std::string& VERSAO_WS, std::string& xml,
                             int& codigoRetorno, std::string& mensagem, const std::string& CGC,
                             const std::string& inscMunicipal, const std::string& numeroNfse,
                             const std::string& codSiafiEmp, const std::string& codigoCancelamento,
                             const std::string& motivoCancelamento,
                             std::string& dataHoraCancelamento, std::string& situacao,
                             std::string& erros, const std::string& ID,
                             const std::string& USUARIO, const std::string& SENHA,
                             std::string& respostaWS) = 0;

    // Converts the ISSe 2.0 batch text into the signed ABRASF 2.0x batch
    // message. assina: "S" signs the RPS and the batch (any other value
    // leaves them unsigned). Results as GeraXmlWebISS.
    virtual void GeraXmlISSe(const std::string& assina, const std::string& textoLayout,
                             const std::string& numeroLote, const std::string& NomeCertificado,
                             const std::string& codMuncEmp, int& codigoRetorno,
                             std::string& mensagem1, std::string& mensagem2,
                             std::string& xml) = 0;

    // Sends a batch (second form). As EnviaLoteRps; after protocolo come six
    // texts, the third of which is the error list:
    //   situacao            the batch status when the reply carries one
    //   quantidadeRps       number of RPS the reply names
    //   erros               the service's error list
    //   alertas             the service's warnings
    //   numeroNfse          first NFS-e number when the service answers
    //                       synchronously
    //   codigoVerificacao   its verification code
    virtual void EnviaLoteRpsV2(const std::string& codMuncEmp, const std::string& NomeCertificado,
                                int ambiente, const std::string& VERSAO_WS, std::string& xml,
                                int& codigoRetorno, std::string& mensagem, const std::string& CGC,
                                std::string& numeroLote, std::string& dataRecebimento,
                                std::string& protocolo, std::string& situacao,
                                std::string& quantidadeRps, std::string& erros,
                                std::string& alertas, std::string& numeroNfse,
                                std::string& codigoVerificacao, const std::string& ID,
                                const std::string& USUARIO, const std::string& SENHA,
                                std::string& respostaWS) = 0;

    // Cancels an NFS-e (second form): no reason text. Outputs as CancelaNFSe,
    // then numeroNfse and codigoVerificacao of the cancelled NFS-e when the
    // reply names them.
    virtual void CancelaNFSeV2(const std::string& codMuncEmp, const std::string& NomeCertificado,
                               int ambiente, const std::string& VERSAO_WS, std::string& xml,
                               int& codigoRetorno, std::string& mensagem, const std::string& CGC,
                               const std::string& inscMunicipal, const std::string& numeroNfse,
                               const std::string& codSiafiEmp,
                               const std::string& codigoCancelamento,
                               std::string& dataHoraCancelamento, std::string& situacao,
                               std::string& erros, std::string& numeroNfseCancelada,
                               std::string& codigoVerificacao, const std::string& ID,
                               const std::string& USUARIO, const std::string& SENHA,
                               std::string& respostaWS) = 0;

    // NFS-e issued for an RPS (second form); tipoRps is "1". Outputs: the
    // NFS-e number, verification code and issue date ("yyyy-mm-ddThh:mm:ss")
    // when the reply holds an NFS-e, and the service's error list.
    virtual void ConsultaNFSePorRpsV2(const std::string& codMuncEmp,
                                      const std::string& NomeCertificado, int ambiente,
                                      const std::string& VERSAO_WS, std::string& xml,
                                      int& codigoRetorno, std::string& mensagem,
                                      const std::string& CGC, const std::string& inscMunicipal,
                                      const std::string& numeroRps, const std::string& serieRps,
                                      const std::string& tipoRps, std::string& numeroNfse,
                                      std::string& codigoVerificacao, std::string& dataEmissao,
                                      std::string& erros, const std::string& ID,
                                      const std::string& USUARIO, const std::string& SENHA,
                                      std::string& respostaWS) = 0;

    // ---- the national NFS-e (REST/JSON over mutual TLS) --------------------
    // No municipality, version or provider CNPJ: the service is the one of
    // the [NACIONAL] section of the endpoints file, the certificate named
    // both signs and opens the TLS connection. ambiente: 1 production, 2
    // production-restricted. Result codes as the frame: 5000 the service
    // answered, its refusals then in mensagem ("<Codigo> |<Descricao>[
    // |<Complemento>]" joined by "|"); 5014 the service refused for excess of
    // requests (HTTP 429); 5020 a document that breaks its schema or whose
    // signature does not hold (never sent); 5101 a reply that cannot be used;
    // 5602 a component without the national service. respostaWS: the reply as
    // it came (JSON).
    //
    // A component without the national service answers 5602 (the defaults).

    // Signs the DPS (dps in: unsigned; out: signed, also when refused or
    // never sent once it was signed), checks it and sends it. Accepted: the
    // access key (50 digits) and the NFS-e XML.
    virtual void EnviaDps(const std::string& NomeCertificado, int ambiente, std::string& dps, int& codigoRetorno,
                          std::string& mensagem, std::string& chaveAcesso, std::string& nfseXml,
                          const std::string& ID, const std::string& USUARIO, const std::string& SENHA,
                          std::string& respostaWS) {
        (void)NomeCertificado, (void)ambiente, (void)ID, (void)USUARIO, (void)SENHA;
        semNacional(codigoRetorno, mensagem);
        chaveAcesso.clear(), nfseXml.clear(), respostaWS.clear();
        (void)dps;
    }
    // The NFS-e of an access key; cancelada "S" when the service holds a
    // cancellation event of it.
    virtual void ConsultaNfseNacional(const std::string& NomeCertificado, int ambiente,
                                      const std::string& chaveAcesso, int& codigoRetorno, std::string& mensagem,
                                      std::string& nfseXml, std::string& cancelada, const std::string& ID,
                                      const std::string& USUARIO, const std::string& SENHA,
                                      std::string& respostaWS) {
        (void)NomeCertificado, (void)ambiente, (void)chaveAcesso, (void)ID, (void)USUARIO, (void)SENHA;
        semNacional(codigoRetorno, mensagem);
        nfseXml.clear(), cancelada.clear(), respostaWS.clear();
    }
    // Cancellation event e101101: motivo 1 error in issue, 2 service not
    // provided, 9 other; justificativa 15 to 255 characters; cpfCnpjAutor the
    // provider. pedido: out, the signed request. Accepted: the event XML.
    virtual void CancelaNfseNacional(const std::string& NomeCertificado, int ambiente,
                                     const std::string& chaveAcesso, const std::string& cpfCnpjAutor, int motivo,
                                     const std::string& justificativa, std::string& pedido, int& codigoRetorno,
                                     std::string& mensagem, std::string& eventoXml, const std::string& ID,
                                     const std::string& USUARIO, const std::string& SENHA,
                                     std::string& respostaWS) {
        (void)NomeCertificado, (void)ambiente, (void)chaveAcesso, (void)cpfCnpjAutor, (void)motivo;
        (void)justificativa, (void)ID, (void)USUARIO, (void)SENHA;
        semNacional(codigoRetorno, mensagem);
        pedido.clear(), eventoXml.clear(), respostaWS.clear();
    }
    // The DANFSe (PDF bytes in pdf) of an access key, from the service.
    virtual void BaixaDanfse(const std::string& NomeCertificado, int ambiente, const std::string& chaveAcesso,
                             int& codigoRetorno, std::string& mensagem, std::string& pdf, const std::string& ID,
                             const std::string& USUARIO, const std::string& SENHA) {
        (void)NomeCertificado, (void)ambiente, (void)chaveAcesso, (void)ID, (void)USUARIO, (void)SENHA;
        semNacional(codigoRetorno, mensagem);
        pdf.clear();
    }
    // The folder of the data files installed with the component (the
    // national service-code table); empty when it has none.
    virtual std::string pastaDados() const { return ""; }

private:
    static void semNacional(int& codigo, std::string& mensagem) {
        codigo = 5602;
        mensagem = "O componente NFS-e instalado não atende o ambiente nacional da NFS-e.";
    }
};

}  // namespace rivazaza::nfse
