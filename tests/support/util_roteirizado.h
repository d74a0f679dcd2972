/*
 * Every override funnels through proxima, which first records the call and then chooses the reply,
 * and then copies that reply's fields into the operation's own output parameters, mostly through
 * quadro or gera. One RespostaRoteirizada type serves all operations, so the same field feeds
 * different outputs: dataEmissao, for example, also becomes dataRecebimento, dataHoraCancelamento
 * and validoDesde. Queues and last replies are kept per operation name, so scripting one operation
 * never affects another. A test scripts with roteiro before the code under test runs, then
 * inspects chamadas, quantas or ultima afterwards; fabrica lets every component the context
 * creates be this same object.
 */
#pragma once
// A scripted NFS-e component for the tests of its callers: each operation
// answers from its own queue of scripted replies (once the queue is empty the
// last reply given repeats; an operation never scripted answers code 5000
// with empty outputs), and every call is recorded with its in-arguments.
//
//   auto util = std::make_shared<testes::UtilRoteirizado>();
//   util->roteiro("ConsultaSituacaoLote", testes::resposta().sit("2"));
//   ctx.criaComponente = testes::fabrica(util);   // every new Util is this one
//   ...
//   EXPECT_EQ(util->quantas("ConsultaSituacaoLote"), 6);

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/contexto.h"
#include "nfse/NFSe_Util_Interface.h"

namespace rivazaza::testes {

// Defaults to code 5000 with every output empty, which is also what an unscripted operation
// returns.
struct RespostaRoteirizada {
    int codigo = 5000;
    std::string mensagem;   // frame message (7), or mensagem1 / the e-mail message
    std::string resposta;   // respostaWS, or the converted XML of GeraXml*
    std::string situacao;   // status (ConsultaSituacaoLote) or cancellation situation
    std::string protocolo;  // EnviaLoteRps(V2)
    // Copied to numeroLote by EnviaLoteRps, EnviaLoteRpsV2 and ConsultaSituacaoLote.
    std::string numeroLote;
    // Copied to erros by every web-service operation, and to emissor by DadosCertificado.
    std::string erros;
    std::string mensagem2;  // GeraXml* details
    // Also becomes cnpj in DadosCertificado and numeroNfseCancelada in CancelaNFSeV2.
    std::string numeroNfse;
    std::string codigoVerificacao;
    // Also becomes dataRecebimento, dataHoraCancelamento and validoDesde, depending on the
    // operation.
    std::string dataEmissao;
    bool lanca = false;     // the component object itself fails (ErroComponente)

    // Builders: resposta().cod(5014), resposta().sit("2"), resposta().msg("203 |...").resp(xml)
    RespostaRoteirizada cod(int c) const { auto r = *this; r.codigo = c; return r; }
    // Each builder changes a copy and leaves *this untouched, so one base reply can be reused, as
    // in base.sit("2") and base.sit("4"). Fields without a builder, such as erros or numeroLote,
    // are set directly.
    RespostaRoteirizada msg(std::string m) const { auto r = *this; r.mensagem = std::move(m); return r; }
    RespostaRoteirizada resp(std::string x) const { auto r = *this; r.resposta = std::move(x); return r; }
    RespostaRoteirizada sit(std::string x) const { auto r = *this; r.situacao = std::move(x); return r; }
    RespostaRoteirizada prot(std::string x) const { auto r = *this; r.protocolo = std::move(x); return r; }
    // Once this reply is taken it also becomes the operation's last reply, so every later call of
    // that operation throws until a newer scripted reply is dequeued.
    RespostaRoteirizada falha() const { auto r = *this; r.lanca = true; return r; }
};

// A reply with code 5000 and empty outputs, to build on.
inline RespostaRoteirizada resposta() { return RespostaRoteirizada{}; }

struct ChamadaRoteirizada {
    std::string operacao;
    // Only inputs are recorded; ints go through std::to_string, and output parameters are not
    // recorded.
    std::vector<std::string> argumentos;  // the in-arguments, in order
};

class UtilRoteirizado : public nfse::NFSe_Util_Interface {
public:
    // Appends to this operation's queue; replies are consumed in the order they were scripted.
    void roteiro(const std::string& operacao, RespostaRoteirizada r) { filas_[operacao].push_back(std::move(r)); }
    // Counts calls that threw as well, because proxima records each call before it can throw.
    int quantas(const std::string& operacao) const {
        int n = 0;
        for (const auto& c : chamadas) n += c.operacao == operacao;
        return n;
    }
    // Returns a pointer into chamadas, which the next recorded call may invalidate by
    // reallocating; read it before calling the component again.
    const ChamadaRoteirizada* ultima(const std::string& operacao) const {
        for (auto it = chamadas.rbegin(); it != chamadas.rend(); ++it)
            if (it->operacao == operacao) return &*it;
        return nullptr;
    }
    // Every call of every operation, in the order made.
    std::vector<ChamadaRoteirizada> chamadas;

    void SelecionaCertificado(std::string& NomeCertificado, std::string& retorno) override {
        auto r = proxima("SelecionaCertificado", {NomeCertificado});
        // An empty resposta leaves the caller's certificate name unchanged.
        if (!r.resposta.empty()) NomeCertificado = r.resposta;
        retorno = r.mensagem;
    }
    void DadosCertificado(std::string& NomeCertificado, std::string& titular, std::string& cnpj, std::string& emissor,
                          std::string& numeroSerie, std::string& validoDesde, std::string& tipo,
                          std::string& validade) override {
        // No return code is produced here; each output takes the reply field shown, and mensagem2
        // is kept for motivoFalhaCertificado.
        auto r = proxima("DadosCertificado", {NomeCertificado});
        titular = r.mensagem;
        cnpj = r.numeroNfse;
        emissor = r.erros;
        numeroSerie = r.codigoVerificacao;
        validoDesde = r.dataEmissao;
        tipo = r.situacao;
        validade = r.resposta;
        motivoCertificado_ = r.mensagem2;
    }
    // Empty until a DadosCertificado call has taken a reply with mensagem2 set.
    std::string motivoFalhaCertificado() const override { return motivoCertificado_; }
    void GeraXmlWebISS(const std::string& textoLayout, const std::string& numeroLote, const std::string& NomeCertificado,
                       const std::string& codMuncEmp, int& codigoRetorno, std::string& mensagem1,
                       std::string& mensagem2, std::string& xml) override {
        // Output mapping through gera: mensagem goes to mensagem1, mensagem2 to mensagem2, and
        // resposta to xml.
        gera(proxima("GeraXmlWebISS", {textoLayout, numeroLote, NomeCertificado, codMuncEmp}), codigoRetorno,
             mensagem1, mensagem2, xml);
    }
    void GeraXmlUdigital(const std::string& textoLayout, const std::string& numeroLote, const std::string& CNPJ,
                         const std::string& razaoSocial, const std::string& NomeCertificado,
                         const std::string& codMuncEmp, int& codigoRetorno, std::string& mensagem1,
                         std::string& mensagem2, std::string& xml) override {
        gera(proxima("GeraXmlUdigital", {textoLayout, numeroLote, CNPJ, razaoSocial, NomeCertificado, codMuncEmp}),
             codigoRetorno, mensagem1, mensagem2, xml);
    }
    void EnviaEmailNFSe(const std::string& remetente, const std::string& empresa, const std::string& destinatario,
                        const std::string& copia, const std::string& assunto, const std::string& corpo,
                        const std::string& anexo, const std::string& servidorSmtp, const std::string& porta,
                        const std::string& ssl, const std::string& login, const std::string& senha,
                        std::string& mensagem, int& codigoRetorno) override {
        // All twelve inputs are recorded, including login and senha; only mensagem and the code
        // come out.
        auto r = proxima("EnviaEmailNFSe", {remetente, empresa, destinatario, copia, assunto, corpo, anexo, servidorSmtp,
                                            porta, ssl, login, senha});
        mensagem = r.mensagem;
        codigoRetorno = r.codigo;
    }
    void EnviaLoteRps(const std::string& codMuncEmp, const std::string& NomeCertificado, int ambiente,
                      const std::string& VERSAO_WS, std::string& xml, int& codigoRetorno, std::string& mensagem,
                      const std::string& CGC, std::string& numeroLote, std::string& dataRecebimento,
                      std::string& protocolo, std::string& erros, const std::string& ID, const std::string& USUARIO,
                      const std::string& SENHA, std::string& respostaWS) override {
        // xml is passed by non-const reference but read as input, so it is recorded and, unlike in
        // the query operations, never cleared.
        auto r = proxima("EnviaLoteRps", {codMuncEmp, NomeCertificado, std::to_string(ambiente), VERSAO_WS, xml, CGC,
                                          ID, USUARIO, SENHA});
        quadro(r, codigoRetorno, mensagem, respostaWS);
        numeroLote = r.numeroLote;
        dataRecebimento = r.dataEmissao;
        protocolo = r.protocolo;
        erros = r.erros;
    }
    void ConsultaSituacaoLote(const std::string& codMuncEmp, const std::string& NomeCertificado, int ambiente,
                              const std::string& VERSAO_WS, std::string& xml, int& codigoRetorno,
                              std::string& mensagem, const std::string& CGC, const std::string& inscMunicipal,
                              const std::string& protocolo, std::string& situacao, std::string& numeroLote,
                              std::string& erros, const std::string& ID, const std::string& USUARIO,
                              const std::string& SENHA, std::string& respostaWS) override {
        auto r = proxima("ConsultaSituacaoLote", {codMuncEmp, NomeCertificado, std::to_string(ambiente), VERSAO_WS,
                                                  CGC, inscMunicipal, protocolo, ID, USUARIO, SENHA});
        // The query operations always hand back an empty xml; any reply content travels in
        // respostaWS.
        xml.clear();
        quadro(r, codigoRetorno, mensagem, respostaWS);
        situacao = r.situacao;
        numeroLote = r.numeroLote;
        erros = r.erros;
    }
    void ConsultaNFSePorRps(const std::string& codMuncEmp, const std::string& NomeCertificado, int ambiente,
                            const std::string& VERSAO_WS, std::string& xml, int& codigoRetorno, std::string& mensagem,
                            const std::string& CGC, const std::string& inscMunicipal, const std::string& numeroRps,
                            const std::string& serieRps, const std::string& tipoRps, std::string& erros,
                            const std::string& ID, const std::string& USUARIO, const std::string& SENHA,
                            std::string& respostaWS) override {
        // Besides the frame outputs, only erros is set, so any NFS-e data must come through
        // resposta.
        auto r = proxima("ConsultaNFSePorRps", {codMuncEmp, NomeCertificado, std::to_string(ambiente), VERSAO_WS, CGC,
                                                inscMunicipal, numeroRps, serieRps, tipoRps, ID, USUARIO, SENHA});
        xml.clear();
        quadro(r, codigoRetorno, mensagem, respostaWS);
        erros = r.erros;
    }
    void ConsultaLoteRps(const std::string& codMuncEmp, const std::string& NomeCertificado, int ambiente,
                         const std::string& VERSAO_WS, std::string& xml, int& codigoRetorno, std::string& mensagem,
                         const std::string& CGC, const std::string& inscMunicipal, const std::string& protocolo,
                         std::string& erros, const std::string& ID, const std::string& USUARIO,
                         const std::string& SENHA, std::string& respostaWS) override {
        auto r = proxima("ConsultaLoteRps", {codMuncEmp, NomeCertificado, std::to_string(ambiente), VERSAO_WS, CGC,
                                             inscMunicipal, protocolo, ID, USUARIO, SENHA});
        xml.clear();
        quadro(r, codigoRetorno, mensagem, respostaWS);
        erros = r.erros;
    }
    void ConsultaNFSePeriodo(const std::string& codMuncEmp, const std::string& NomeCertificado, int ambiente,
                             const std::string& VERSAO_WS, std::string& xml, int& codigoRetorno,
                             std::string& mensagem, const std::string& CGC, const std::string& inscMunicipal,
                             const std::string& numeroNfse, const std::string& dataInicial,
                             const std::string& dataFinal, const std::string& cnpjTomador,
                             const std::string& cpfTomador, const std::string& inscMunicipalTomador,
                             const std::string& razaoSocialIntermediario, const std::string& cnpjIntermediario,
                             const std::string& cpfIntermediario, const std::string& inscMunicipalIntermediario,
                             std::string& erros, const std::string& ID, const std::string& USUARIO,
                             const std::string& SENHA, std::string& respostaWS) override {
        // The nineteen inputs are recorded in parameter order, skipping the outputs.
        auto r = proxima("ConsultaNFSePeriodo",
                         {codMuncEmp, NomeCertificado, std::to_string(ambiente), VERSAO_WS, CGC, inscMunicipal,
                          numeroNfse, dataInicial, dataFinal, cnpjTomador, cpfTomador, inscMunicipalTomador,
                          razaoSocialIntermediario, cnpjIntermediario, cpfIntermediario, inscMunicipalIntermediario,
                          ID, USUARIO, SENHA});
        xml.clear();
        quadro(r, codigoRetorno, mensagem, respostaWS);
        erros = r.erros;
    }
    void CancelaNFSe(const std::string& codMuncEmp, const std::string& NomeCertificado, int ambiente,
                     const std::string& VERSAO_WS, std::string& xml, int& codigoRetorno, std::string& mensagem,
                     const std::string& CGC, const std::string& inscMunicipal, const std::string& numeroNfse,
                     const std::string& codSiafiEmp, const std::string& codigoCancelamento,
                     const std::string& motivoCancelamento, std::string& dataHoraCancelamento, std::string& situacao,
                     std::string& erros, const std::string& ID, const std::string& USUARIO, const std::string& SENHA,
                     std::string& respostaWS) override {
        auto r = proxima("CancelaNFSe", {codMuncEmp, NomeCertificado, std::to_string(ambiente), VERSAO_WS, CGC,
                                         inscMunicipal, numeroNfse, codSiafiEmp, codigoCancelamento,
                                         motivoCancelamento, ID, USUARIO, SENHA});
        xml.clear();
        quadro(r, codigoRetorno, mensagem, respostaWS);
        // The cancellation time comes from dataEmissao, and the cancellation situation from
        // situacao.
        dataHoraCancelamento = r.dataEmissao;
        situacao = r.situacao;
        erros = r.erros;
    }
    void GeraXmlISSe(const std::string& assina, const std::string& textoLayout, const std::string& numeroLote,
                     const std::string& NomeCertificado, const std::string& codMuncEmp, int& codigoRetorno,
                     std::string& mensagem1, std::string& mensagem2, std::string& xml) override {
        // The signing flag `assina` is recorded first, in parameter order.
        gera(proxima("GeraXmlISSe", {assina, textoLayout, numeroLote, NomeCertificado, codMuncEmp}), codigoRetorno,
             mensagem1, mensagem2, xml);
    }
    void EnviaLoteRpsV2(const std::string& codMuncEmp, const std::string& NomeCertificado, int ambiente,
                        const std::string& VERSAO_WS, std::string& xml, int& codigoRetorno, std::string& mensagem,
                        const std::string& CGC, std::string& numeroLote, std::string& dataRecebimento,
                        std::string& protocolo, std::string& situacao, std::string& quantidadeRps, std::string& erros,
                        std::string& alertas, std::string& numeroNfse, std::string& codigoVerificacao,
                        const std::string& ID, const std::string& USUARIO, const std::string& SENHA,
                        std::string& respostaWS) override {
        // As with EnviaLoteRps, xml is recorded as an input and left untouched.
        auto r = proxima("EnviaLoteRpsV2", {codMuncEmp, NomeCertificado, std::to_string(ambiente), VERSAO_WS, xml, CGC,
                                            ID, USUARIO, SENHA});
        quadro(r, codigoRetorno, mensagem, respostaWS);
        numeroLote = r.numeroLote;
        dataRecebimento = r.dataEmissao;
        protocolo = r.protocolo;
        situacao = r.situacao;
        // No reply field feeds quantidadeRps or alertas, so both always come back empty.
        quantidadeRps.clear();
        erros = r.erros;
        alertas.clear();
        numeroNfse = r.numeroNfse;
        codigoVerificacao = r.codigoVerificacao;
    }
    void CancelaNFSeV2(const std::string& codMuncEmp, const std::string& NomeCertificado, int ambiente,
                       const std::string& VERSAO_WS, std::string& xml, int& codigoRetorno, std::string& mensagem,
                       const std::string& CGC, const std::string& inscMunicipal, const std::string& numeroNfse,
                       const std::string& codSiafiEmp, const std::string& codigoCancelamento,
                       std::string& dataHoraCancelamento, std::string& situacao, std::string& erros,
                       std::string& numeroNfseCancelada, std::string& codigoVerificacao, const std::string& ID,
                       const std::string& USUARIO, const std::string& SENHA, std::string& respostaWS) override {
        auto r = proxima("CancelaNFSeV2", {codMuncEmp, NomeCertificado, std::to_string(ambiente), VERSAO_WS, CGC,
                                           inscMunicipal, numeroNfse, codSiafiEmp, codigoCancelamento, ID, USUARIO,
                                           SENHA});
        xml.clear();
        quadro(r, codigoRetorno, mensagem, respostaWS);
        dataHoraCancelamento = r.dataEmissao;
        situacao = r.situacao;
        erros = r.erros;
        // The cancelled NFS-e number comes from numeroNfse.
        numeroNfseCancelada = r.numeroNfse;
        codigoVerificacao = r.codigoVerificacao;
    }
    void ConsultaNFSePorRpsV2(const std::string& codMuncEmp, const std::string& NomeCertificado, int ambiente,
                              const std::string& VERSAO_WS, std::string& xml, int& codigoRetorno,
                              std::string& mensagem, const std::string& CGC, const std::string& inscMunicipal,
                              const std::string& numeroRps, const std::string& serieRps, const std::string& tipoRps,
                              std::string& numeroNfse, std::string& codigoVerificacao, std::string& dataEmissao,
                              std::string& erros, const std::string& ID, const std::string& USUARIO,
                              const std::string& SENHA, std::string& respostaWS) override {
        auto r = proxima("ConsultaNFSePorRpsV2", {codMuncEmp, NomeCertificado, std::to_string(ambiente), VERSAO_WS, CGC,
                                                  inscMunicipal, numeroRps, serieRps, tipoRps, ID, USUARIO, SENHA});
        xml.clear();
        quadro(r, codigoRetorno, mensagem, respostaWS);
        // Unlike the V1 query, the NFS-e number, verification code and date come back in their own
        // outputs.
        numeroNfse = r.numeroNfse;
        codigoVerificacao = r.codigoVerificacao;
        dataEmissao = r.dataEmissao;
        erros = r.erros;
    }

private:
    // operator[] creates an empty queue and a default reply for an operation never scripted.
    // Example: with A then B scripted, the calls get A, then B, then B again.
    RespostaRoteirizada proxima(const std::string& operacao, std::vector<std::string> argumentos) {
        chamadas.push_back({operacao, std::move(argumentos)});
        auto& fila = filas_[operacao];
        if (!fila.empty()) {
            ultimas_[operacao] = fila.front();
            fila.pop_front();
        }
        RespostaRoteirizada r = ultimas_[operacao];
        // The message names the operation, so a failure shows which scripted call threw.
        if (r.lanca) throw nfse::ErroComponente("falha no componente NFSe_Util (" + operacao + ")");
        return r;
    }
    // Frame outputs shared by every web-service operation: the code, mensagem and respostaWS.
    static void quadro(const RespostaRoteirizada& r, int& codigo, std::string& mensagem, std::string& resposta) {
        codigo = r.codigo;
        mensagem = r.mensagem;
        resposta = r.resposta;
    }
    static void gera(const RespostaRoteirizada& r, int& codigo, std::string& m1, std::string& m2, std::string& xml) {
        codigo = r.codigo;
        m1 = r.mensagem;
        m2 = r.mensagem2;
        xml = r.resposta;
    }
    // One queue per operation name, entered on its first roteiro or call.
    std::map<std::string, std::deque<RespostaRoteirizada>> filas_;
    // The reply most recently taken from each queue, repeated once its queue is empty.
    std::map<std::string, RespostaRoteirizada> ultimas_;
    std::string motivoCertificado_;  // DadosCertificado: mensagem2 of its script
};

// A component factory for Contexto::criaComponente that always hands out `u`.
inline app::FabricaComponente fabrica(std::shared_ptr<UtilRoteirizado> u) {
    // The lambda holds its own shared_ptr, so the object lives as long as any copy of the factory;
    // the Contexto is ignored, and every component created shares one call log.
    return [u](app::Contexto&) -> std::shared_ptr<nfse::NFSe_Util_Interface> { return u; };
}

}  // namespace rivazaza::testes
