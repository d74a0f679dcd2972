// The municipal models and the municipalities that use them.

#include "nfse/modelos.h"

#include <array>

#include "app/contexto.h"
#include "layouts/dsf.h"
#include "layouts/webiss.h"
#include "nfse/NFSe_Util_Interface.h"
#include "nfse/nacional.h"
#include "util/texto.h"

namespace rivazaza::nfse {

namespace {

// Common head of the cancellation prompt, with "\r" between lines; each model appends its own
// further options, and the codes it accepts are listed beside them in its RegraCancelamento.
const std::string kCodigoCancelamento =
    "Informe o Código de cancelamento :\r    1 - Erro na Emissão \r    2 - Serviço não prestado \r";

// Creates the conversion component on first use through ctx.novoUtil, so any model's converte can
// run before anything else has built it; the returned reference is to the object held by the
// context.
NFSe_Util_Interface& componente(app::Contexto& ctx) {
    if (!ctx.Util) ctx.novoUtil();
    return *ctx.Util;
}

// ABRASF 1.00: batches processed apart from their receipt, followed by
// protocol.
class WebIss final : public Modelo {
public:
    std::string_view nome() const override { return "WEBISS"; }
    std::string_view padraoEndpoints() const override { return "WEBISS"; }
    void linhasDoRps(app::Contexto& ctx, dados::Dataset& q, layouts::LoteTexto& lote,
                     const layouts::OpcoesLayout& op) const override {
        layouts::txtWebISS(q, lote, op, ctx.inscMunicipal, ctx.razaoSocialEmpresa, "RPS");
    }
    // WebIss and Isse name the same two text files in opposite order (loteECopia against
    // copiaELote), while UDigital, Nacional and Desconhecido keep only the batch file.
    ArquivosTexto arquivosTexto() const override { return ArquivosTexto::loteECopia; }
    void converte(app::Contexto& ctx, const std::string& texto, int& codigo, std::string& msg1, std::string& msg2,
                  std::string& xml) const override {
        componente(ctx).GeraXmlWebISS(texto, ctx.loteAtual, ctx.config.nomeCertificado, ctx.codMunicipio, codigo,
                                      msg1, msg2, xml);
    }
    bool guardaProtocolo() const override { return true; }
    bool gravaComplemento() const override { return false; }
    FormaRetorno formaRetorno() const override { return FormaRetorno::abrasf1; }
    bool serieDoTexto() const override { return true; }
    bool processaLoteAParte() const override { return true; }
    // The second argument is ignored here: the answer is true exactly when the environment is 2.
    bool somenteMensagem(int ambiente, bool) const override { return ambiente == 2; }
    RegraCancelamento regraCancelamento() const override {
        // Accepted codes 1, 2, 3 and 9 match the four options the prompt shows.
        return {kCodigoCancelamento + "    3 - Duplicidade da nota \r    9 - Outras  ", {1, 2, 3, 9}, false};
    }
};

// ABRASF 2.01: the batch is known by its protocol.
class Isse final : public Modelo {
public:
    std::string_view nome() const override { return "ISSE"; }
    std::string_view padraoEndpoints() const override { return "ISSE"; }
    void linhasDoRps(app::Contexto& ctx, dados::Dataset& q, layouts::LoteTexto& lote,
                     const layouts::OpcoesLayout& op) const override {
        layouts::txtWebISS_V2(q, lote, op, ctx.inscMunicipal, ctx.razaoSocialEmpresa, "RPS");
    }
    ArquivosTexto arquivosTexto() const override { return ArquivosTexto::copiaELote; }
    void converte(app::Contexto& ctx, const std::string& texto, int& codigo, std::string& msg1, std::string& msg2,
                  std::string& xml) const override {
        componente(ctx).GeraXmlISSe("S", texto, ctx.loteAtual, ctx.config.nomeCertificado, ctx.codMunicipio,
                                    codigo, msg1, msg2, xml);
    }
    std::string_view versaoExigida() const override { return "2.0"; }
    bool guardaProtocolo() const override { return true; }
    // Isse is the only model here whose batch is identified by the protocol the service returns.
    bool loteEhProtocolo() const override { return true; }
    bool gravaComplemento() const override { return false; }
    bool serieDoTexto() const override { return true; }
    std::string_view acao16() const override { return "8"; }
    bool temPortal() const override { return false; }
    RegraCancelamento regraCancelamento() const override {
        return {kCodigoCancelamento + "    4 - Duplicidade da nota ", {1, 2, 4}, false};
    }
    bool esperaAposCancelar() const override { return false; }
};

// DSF records; the batch is followed by the number the service gives it.
class UDigital final : public Modelo {
public:
    std::string_view nome() const override { return "UDIGITAL"; }
    std::string_view padraoEndpoints() const override { return "DSF"; }
    void linhasDoRps(app::Contexto& ctx, dados::Dataset& q, layouts::LoteTexto& lote,
                     const layouts::OpcoesLayout& op) const override {
        // The RPS number is read from the no_rps field of the query's current row, so the row must
        // already be positioned on the RPS being written.
        layouts::txtUberlandia(q, lote, op, q.fieldByName("no_rps").asString(), ctx.inscMunicipal,
                               ctx.razaoSocialEmpresa, "RPS");
    }
    bool recomecaTexto() const override { return true; }
    ArquivosTexto arquivosTexto() const override { return ArquivosTexto::soLote; }
    void converte(app::Contexto& ctx, const std::string& texto, int& codigo, std::string& msg1, std::string& msg2,
                  std::string& xml) const override {
        componente(ctx).GeraXmlUdigital(texto, ctx.loteAtual, ctx.cnpjEmpresa, ctx.razaoSocialEmpresa,
                                        ctx.config.nomeCertificado, ctx.codMunicipio, codigo, msg1, msg2, xml);
    }
    std::string_view versaoFixa() const override { return "1"; }
    bool complementoNosServicos() const override { return true; }
    FormaRetorno formaRetorno() const override { return FormaRetorno::dsf; }
    bool acao7ComoImpressao() const override { return true; }
    // True for any value other than exactly "S": "N", "" or "s" all give true, and only "S" gives
    // false.
    bool filtraRpsUnico(const std::string& rpsUnico) const override { return rpsUnico != "S"; }
    std::string_view acao16() const override { return "2"; }
    // True only when the request comes through the browser and the environment is 1.
    bool somenteMensagem(int ambiente, bool viaNavegador) const override { return viaNavegador && ambiente == 1; }
    RegraCancelamento regraCancelamento() const override {
        return {kCodigoCancelamento + "    3 - Duplicidade da nota \r    9 - Outros  ", {1, 2, 3, 9}, true};
    }
};

// The national NFS-e: one DPS per invoice, issued at once by the national
// service (nacional.h); any municipality; no municipal portal.
class Nacional final : public Modelo {
public:
    std::string_view nome() const override { return "NACIONAL"; }
    std::string_view padraoEndpoints() const override { return "NACIONAL"; }
    // The only model in this file that overrides diretas, handing its operations to the national
    // service instead of the municipal text-and-conversion path.
    const OperacoesDiretas* diretas() const override { return &operacoesNacionais(); }
    bool qualquerMunicipio() const override { return true; }
    // No municipal text layout exists for the national model, so this and converte do nothing and
    // leave codigo, msg1, msg2 and xml as the caller passed them.
    void linhasDoRps(app::Contexto&, dados::Dataset&, layouts::LoteTexto&,
                     const layouts::OpcoesLayout&) const override {}
    ArquivosTexto arquivosTexto() const override { return ArquivosTexto::soLote; }
    void converte(app::Contexto&, const std::string&, int&, std::string&, std::string&,
                  std::string&) const override {}
    std::string_view versaoFixa() const override { return "1.01"; }
    bool guardaProtocolo() const override { return true; }
    bool gravaComplemento() const override { return false; }
    bool temPortal() const override { return false; }
    RegraCancelamento regraCancelamento() const override {
        // Accepts codes 1, 2 and 9 only and, unlike the other models here, fills the two further
        // fields of RegraCancelamento.
        return {kCodigoCancelamento + "    9 - Outros  ", {1, 2, 9}, true, 15, 255};
    }
    std::string_view codigoJaCancelada() const override { return "E0840"; }
    bool esperaAposCancelar() const override { return false; }
};

// Fallback for a configured model name that matches none of the four; its empty name and its
// absence from kModelos keep procuraModelo from returning it and listaModelos from listing it.
class Desconhecido final : public Modelo {
public:
    std::string_view nome() const override { return ""; }
    bool montaLote() const override { return false; }
    void linhasDoRps(app::Contexto&, dados::Dataset&, layouts::LoteTexto&,
                     const layouts::OpcoesLayout&) const override {}
    ArquivosTexto arquivosTexto() const override { return ArquivosTexto::soLote; }
    void converte(app::Contexto&, const std::string&, int&, std::string&, std::string&,
                  std::string&) const override {}
};

const WebIss kWebIss;
const Isse kIsse;
const UDigital kUDigital;
const Nacional kNacional;
const Desconhecido kDesconhecido;

// The order of this array is both the search order of procuraModelo and the order of the names in
// listaModelos and modelos().
const std::array<const Modelo*, 4> kModelos{&kWebIss, &kIsse, &kUDigital, &kNacional};


}  // namespace

// Trims and upper-cases before comparing, so " webiss " finds WebIss; a blank or unknown name
// gives nullptr, since none of the four models has an empty name.
const Modelo* procuraModelo(std::string_view nome) {
    const std::string n = util::maiusculas(util::trim(std::string(nome)));
    for (const Modelo* m : kModelos)
        if (m->nome() == n) return m;
    return nullptr;
}

const Modelo& modeloDesconhecido() { return kDesconhecido; }

// Never fails: an unrecognised configuration yields Desconhecido, whose montaLote is false.
const Modelo& modeloDe(const app::Contexto& ctx) {
    const Modelo* m = procuraModelo(ctx.config.modeloNFSe);
    return m ? *m : kDesconhecido;
}

// Returns a fresh vector of the same four pointers, so callers may reorder or trim it without
// touching kModelos.
std::vector<const Modelo*> modelos() { return {kModelos.begin(), kModelos.end()}; }

// With separador ", " and ultimo " e ", the four names give "WEBISS, ISSE, UDIGITAL e NACIONAL": i
// = 1 and 2 take the separator, and i = 3, the last, takes ultimo. A single name gets neither, and
// no names give an empty string.
std::string listaModelos(std::string_view separador, std::string_view ultimo, bool soQueCancelam) {
    std::vector<std::string_view> nomes;
    for (const Modelo* m : kModelos)
        if (!soQueCancelam || !m->regraCancelamento().prompt.empty()) nomes.push_back(m->nome());
    std::string out;
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        if (i > 0) out += i + 1 == nomes.size() ? ultimo : separador;
        out += nomes[i];
    }
    return out;
}

// Returns a non-owning view over the table of served municipalities, with no copy made.
std::span<const MunicipioAtendido> municipios() { return kMunicipiosAtendidos; }

}  // namespace rivazaza::nfse
