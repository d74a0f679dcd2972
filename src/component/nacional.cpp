#include "component/nacional.h"

#include "component/xml.h"

namespace rivazaza::component {

namespace {

std::string junta(const std::vector<std::string>& erros, const std::string& titulo) {
    std::string s = titulo;
    for (const auto& e : erros) s += "\n" + e;
    return s;
}

}  // namespace

ErroDpsInvalida::ErroDpsInvalida(std::vector<std::string> erros, const std::string& titulo)
    : std::runtime_error(junta(erros, titulo)), erros_(std::move(erros)) {}

namespace {

// `raiz` with its `inf` child signed where it stands, then checked against
// the schema and its own signature.
std::string assinaEConfere(const std::string& xml, const char* raiz, const char* inf, const ChaveAssinatura& chave,
                           const std::filesystem::path& xsd, const std::string& titulo) {
    std::string erro;
    Documento doc = parseXml(xml, erro);
    if (!doc) throw ErroDpsInvalida({"XML mal formado: " + erro}, titulo);
    registraIds(doc.get());
    xmlNode* r = xmlDocGetRootElement(doc.get());
    xmlNode* alvo = r && nomeLocal(r) == raiz ? filho(r, inf) : nullptr;
    if (!alvo) throw ErroDpsInvalida({std::string("o documento não é ") + raiz + " (falta " + raiz + "/" + inf + ")"}, titulo);
    try {
        assinaElemento(doc.get(), alvo, chave, AlgoritmoAssinatura::RsaSha256);
    } catch (const ErroAssinatura& e) {
        throw ErroDpsInvalida({std::string("falha ao assinar: ") + e.what()}, titulo);
    }
    std::vector<std::string> erros = validaXsd(doc.get(), xsd);
    for (auto& e : verificaAssinaturas(doc.get(), chave)) erros.push_back(std::move(e));
    if (!erros.empty()) throw ErroDpsInvalida(std::move(erros), titulo);
    return serializa(doc.get());
}

}  // namespace

std::string assinaDps(const std::string& dps, const ChaveAssinatura& chave, const std::filesystem::path& dirSchemas) {
    return assinaEConfere(dps, "DPS", "infDPS", chave, dirSchemas / kSchemaDps,
                          "A DPS é inválida e não foi enviada:");
}

std::string pedidoCancelamento(const PedidoCancelamentoNacional& p) {
    EscritorXml x;
    x.abre("pedRegEvento", {{"xmlns", "http://www.sped.fazenda.gov.br/nfse"}, {"versao", "1.01"}});
    x.abre("infPedReg", {{"Id", "PRE" + p.chave + "101101"}});
    x.campo("tpAmb", std::to_string(p.ambiente));
    x.campo("verAplic", p.verAplic);
    x.campo("dhEvento", p.dhEvento);
    x.campo(p.cpfCnpjAutor.size() == 11 ? "CPFAutor" : "CNPJAutor", p.cpfCnpjAutor);
    x.campo("chNFSe", p.chave);
    x.abre("e101101");
    x.campo("xDesc", "Cancelamento de NFS-e");
    x.campo("cMotivo", std::to_string(p.motivo));
    x.campo("xMotivo", p.justificativa);
    x.fecha();
    x.fecha();
    x.fecha();
    return x.resultado();
}

std::string assinaPedidoEvento(const std::string& pedido, const ChaveAssinatura& chave,
                               const std::filesystem::path& dirSchemas) {
    return assinaEConfere(pedido, "pedRegEvento", "infPedReg", chave, dirSchemas / kSchemaPedidoEvento,
                          "O pedido de cancelamento é inválido e não foi enviado:");
}

}  // namespace rivazaza::component

// ---------------------------------------------------------------- transport

#include "util/empacota.h"
#include "util/json.h"

namespace rivazaza::component {

namespace {

RespostaNacional troca(const AcessoNacional& a, const std::string& caminho, const std::string* json) {
    PedidoHttp p;
    p.url = a.urlBase + caminho;
    p.soap = false;
    p.get = json == nullptr;
    if (json) p.corpo = *json;
    p.contentType = "application/json";
    p.pkcs12 = a.pkcs12;
    p.senhaPkcs12 = a.senha;
    p.proxy = a.proxy;
    p.proxyUsuario = a.proxyUsuario;
    p.proxySenha = a.proxySenha;
    RespostaHttp h = postaHttp(p, a.transporte);
    RespostaNacional r;
    r.status = h.status;
    r.corpo = h.corpo;
    if (h.status == 0) {  // never reached an HTTP answer
        r.codigo = h.codigo;
        r.mensagem = h.mensagem;
        return r;
    }
    if (h.status == 429) {
        r.codigo = 5014;
        r.mensagem = "O ambiente nacional recusou o pedido por excesso de requisições (HTTP 429). Aguarde alguns "
                     "minutos e repita a operação.";
        return r;
    }
    // A refusal in the national format, whatever its status.
    if (h.status >= 400 && !h.corpo.empty() && h.corpo.front() == '{') {
        try {
            util::J j = util::Leitor(h.corpo).documento();
            auto it = j.o.find("erros");
            if (it != j.o.end() && it->second.tipo == util::J::Lista && !it->second.a.empty()) {
                r.codigo = 5000;
                for (const auto& e : it->second.a) {
                    auto campo = [&](const char* n) {
                        auto c = e.o.find(n);
                        return c != e.o.end() && c->second.tipo == util::J::Texto ? c->second.s : std::string();
                    };
                    ErroNacional x{campo("Codigo"), campo("Descricao"), campo("Complemento")};
                    if (!r.mensagem.empty()) r.mensagem += "|";
                    r.mensagem += x.codigo + " |" + x.descricao + (x.complemento.empty() ? "" : " |" + x.complemento);
                    r.erros.push_back(std::move(x));
                }
                return r;
            }
        } catch (const std::invalid_argument&) {
            // not the national format: reported by its status below
        }
    }
    if (h.codigo != 0) {
        r.codigo = h.codigo;
        r.mensagem = h.mensagem;
        return r;
    }
    r.codigo = 5000;
    return r;
}

void falhaResposta(RespostaNacional& r, const std::string& porque) {
    r.codigo = 5101;
    r.mensagem = "A resposta do ambiente nacional não pôde ser usada: " + porque;
}

std::string texto(const util::J& j, const char* nome) {
    auto it = j.o.find(nome);
    return it != j.o.end() && it->second.tipo == util::J::Texto ? it->second.s : std::string();
}

// The document of a JSON reply field, unpacked; with `raiz` it must be a
// signed document of that root whose signature holds (and, with a key, whose
// infNFSe carries it).
void documentoDaResposta(RespostaNacional& r, const char* campo, const char* raiz) {
    if (!r.aceito()) return;
    try {
        util::J j = util::Leitor(r.corpo).documento();
        if (j.tipo != util::J::Objeto) return falhaResposta(r, "não é um objeto JSON");
        if (std::string c = texto(j, "chaveAcesso"); !c.empty()) r.chave = c;
        const std::string b64 = texto(j, campo);
        if (b64.empty()) return falhaResposta(r, std::string("falta o campo ") + campo);
        r.documento = util::gunzip(util::deBase64(b64));
    } catch (const std::invalid_argument& e) {
        return falhaResposta(r, e.what());
    }
    std::string erro;
    Documento d = parseXml(r.documento, erro);
    if (!d) return falhaResposta(r, "XML mal formado (" + erro + ")");
    xmlNode* n = xmlDocGetRootElement(d.get());
    if (nomeLocal(n) != raiz) return falhaResposta(r, std::string("o documento não é ") + raiz);
    registraIds(d.get());
    int quantas = 0;
    std::vector<std::string> falhas = verificaAssinaturas(d.get(), &quantas);
    if (!falhas.empty()) return falhaResposta(r, "a assinatura não confere (" + falhas.front() + ")");
    if (std::string(raiz) == "NFSe") {
        xmlNode* inf = filho(n, "infNFSe");
        std::string id;
        if (xmlChar* v = inf ? xmlGetProp(inf, BAD_CAST "Id") : nullptr) {
            id = reinterpret_cast<const char*>(v);
            xmlFree(v);
        }
        if (r.chave.size() != 50 || id != "NFS" + r.chave)
            return falhaResposta(r, "a chave de acesso não corresponde à NFS-e devolvida");
    }
}

std::string jsonCampo(const char* nome, const std::string& xml) {
    return std::string("{\"") + nome + "\":\"" + util::base64(util::gzip(xml)) + "\"}";
}

}  // namespace

RespostaNacional enviaDps(const AcessoNacional& a, const std::string& dpsAssinada) {
    const std::string corpo = jsonCampo("dpsXmlGZipB64", dpsAssinada);
    RespostaNacional r = troca(a, "/nfse", &corpo);
    documentoDaResposta(r, "nfseXmlGZipB64", "NFSe");
    return r;
}

RespostaNacional consultaNfse(const AcessoNacional& a, const std::string& chave) {
    RespostaNacional r = troca(a, "/nfse/" + chave, nullptr);
    documentoDaResposta(r, "nfseXmlGZipB64", "NFSe");
    return r;
}

RespostaNacional registraEvento(const AcessoNacional& a, const std::string& chave, const std::string& pedidoAssinado) {
    const std::string corpo = jsonCampo("pedidoRegistroEventoXmlGZipB64", pedidoAssinado);
    RespostaNacional r = troca(a, "/nfse/" + chave + "/eventos", &corpo);
    documentoDaResposta(r, "eventoXmlGZipB64", "evento");
    return r;
}

RespostaNacional consultaEventos(const AcessoNacional& a, const std::string& chave,
                                 std::vector<std::string>& tiposEvento) {
    tiposEvento.clear();
    RespostaNacional r = troca(a, "/nfse/" + chave + "/eventos", nullptr);
    if (!r.aceito()) return r;
    try {
        util::J j = util::Leitor(r.corpo).documento();
        auto it = j.o.find("eventos");
        if (j.tipo != util::J::Objeto || it == j.o.end() || it->second.tipo != util::J::Lista) {
            falhaResposta(r, "falta a lista de eventos");
            return r;
        }
        for (const auto& e : it->second.a) tiposEvento.push_back(texto(e, "tipoEvento"));
    } catch (const std::invalid_argument& e) {
        falhaResposta(r, e.what());
    }
    return r;
}

RespostaNacional baixaDanfse(const AcessoNacional& a, const std::string& chave) {
    RespostaNacional r = troca(a, "/danfse/" + chave, nullptr);
    if (!r.aceito()) return r;
    if (r.corpo.rfind("%PDF-", 0) != 0) {
        falhaResposta(r, "o DANFSe devolvido não é um PDF");
        return r;
    }
    r.chave = chave;
    r.documento = r.corpo;
    return r;
}

}  // namespace rivazaza::component
