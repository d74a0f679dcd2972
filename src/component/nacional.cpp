#include "component/nacional.h"

#include "component/xml.h"

namespace rivazaza::component {

namespace {

std::string junta(const std::vector<std::string>& erros) {
    std::string s = "A DPS é inválida e não foi enviada:";
    for (const auto& e : erros) s += "\n" + e;
    return s;
}

}  // namespace

ErroDpsInvalida::ErroDpsInvalida(std::vector<std::string> erros)
    : std::runtime_error(junta(erros)), erros_(std::move(erros)) {}

std::string assinaDps(const std::string& dps, const ChaveAssinatura& chave, const std::filesystem::path& dirSchemas) {
    std::string erro;
    Documento doc = parseXml(dps, erro);
    if (!doc) throw ErroDpsInvalida({"XML mal formado: " + erro});
    registraIds(doc.get());
    xmlNode* raiz = xmlDocGetRootElement(doc.get());
    xmlNode* inf = raiz && nomeLocal(raiz) == "DPS" ? filho(raiz, "infDPS") : nullptr;
    if (!inf) throw ErroDpsInvalida({"o documento não é uma DPS (falta DPS/infDPS)"});
    try {
        assinaElemento(doc.get(), inf, chave, AlgoritmoAssinatura::RsaSha256);
    } catch (const ErroAssinatura& e) {
        throw ErroDpsInvalida({std::string("falha ao assinar: ") + e.what()});
    }
    std::vector<std::string> erros = validaXsd(doc.get(), dirSchemas / kSchemaDps);
    for (auto& e : verificaAssinaturas(doc.get(), chave)) erros.push_back(std::move(e));
    if (!erros.empty()) throw ErroDpsInvalida(std::move(erros));
    return serializa(doc.get());
}

}  // namespace rivazaza::component
