/*
 * Builds the request XML for three municipal standards (WebISS on ABRASF 1.00, ISSe on ABRASF
 * 2.01, and DSF) through EscritorXml, and reads the error and alert lists out of parsed responses.
 * The lote functions take the RPS vectors that the layout readers produce and reject repeated RPS
 * first. They then write the batch header from the first RPS and emit one RPS element per entry.
 * The pedido functions build queries and cancellations from a Prestador alone. elementosAssinados
 * and schemaDaMensagem tell callers which elements carry an Id for signing and which XSD belongs
 * to each message; because every writer works by abre, campo/opcional and fecha calls, the order
 * of the calls is the element order of the output.
 */
#include "component/mensagens.h"

#include <set>

#include "component/texto.h"
#include "component/xml.h"

namespace rivazaza::component {

namespace {

// The two ABRASF namespaces differ only by the trailing ".xsd", so exchanging them yields a
// well-formed message tagged for the other standard.
constexpr const char* kNsWebIss = "http://www.abrasf.org.br/nfse";
constexpr const char* kNsIsse = "http://www.abrasf.org.br/nfse.xsd";
// Both DSF namespaces are declared together on every DSF root by raizDsf, the first under the ns1
// prefix.
constexpr const char* kNsDsfLote = "http://localhost:8080/WsNFe2/lote";
constexpr const char* kNsDsfTipos = "http://localhost:8080/WsNFe2/tp";
// Written as the versao attribute of the ISSe LoteRps only.
constexpr const char* kVersaoIsse = "2.01";

// Builds an attribute Id from a prefix plus only the ASCII letters and digits of v, dropping
// everything else; e.g. idSeguro("rps", "12" + "A-1") gives "rps12A1". An empty v leaves just the
// prefix.
std::string idSeguro(const std::string& prefixo, const std::string& v) {
    std::string s = prefixo;
    for (char c : v) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) s.push_back(c);
    }
    return s;
}

void verificaRepetidos(const std::vector<RpsAbrasf>& rps) {
    std::set<std::pair<std::string, std::string>> vistos;
    std::vector<std::string> erros;
    for (const auto& r : rps) {
        // insert().second is false when the pair is already in the set, which marks this entry as
        // the repeat.
        if (!vistos.insert({r.numero, r.serie}).second) {
            erros.push_back("linha " + std::to_string(r.linha) + ": RPS " + r.numero + " série " + r.serie +
                            " repetido no lote");
        }
    }
    // All repeats are gathered before the single throw, matching the layout readers' habit of
    // reporting every fault at once.
    if (!erros.empty()) throw ErroLayout(std::move(erros));
}

// Keeps the "yyyy-mm-dd" part of a "yyyy-mm-ddThh:mm:ss" text; a shorter text comes back whole,
// and an empty one gives an empty date.
std::string dataDe(const std::string& dataHora) { return dataHora.substr(0, 10); }

// Writes nothing when both documents are blank. When both are present, the CNPJ wins and the CPF
// is dropped.
void cpfCnpj(EscritorXml& w, const std::string& cpf, const std::string& cnpj) {
    if (cpf.empty() && cnpj.empty()) return;
    w.abre("CpfCnpj");
    if (!cnpj.empty()) {
        w.campo("Cnpj", cnpj);
    } else {
        w.campo("Cpf", cpf);
    }
    w.fecha();
}

// ---- ABRASF 1.00 (WebISS) ----

// The taker, written alike by both ABRASF versions.
void tomador(EscritorXml& w, const RpsAbrasf& r) {
    // Endereco is always opened, so a taker with no address still yields an empty Endereco
    // element, while the identification and contact blocks appear only when one of their fields is
    // filled.
    w.abre("Tomador");
    // The inscription alone is enough to open IdentificacaoTomador; in that case cpfCnpj writes no
    // CpfCnpj inside it.
    if (!r.tomadorCpf.empty() || !r.tomadorCnpj.empty() || !r.tomadorIm.empty()) {
        w.abre("IdentificacaoTomador");
        cpfCnpj(w, r.tomadorCpf, r.tomadorCnpj);
        w.opcional("InscricaoMunicipal", r.tomadorIm);
        w.fecha();
    }
    w.opcional("RazaoSocial", r.tomadorRazao);
    w.abre("Endereco");
    w.opcional("Endereco", r.tomadorEndereco);
    w.opcional("Numero", r.tomadorNumero);
    w.opcional("Complemento", r.tomadorComplemento);
    w.opcional("Bairro", r.tomadorBairro);
    w.opcional("CodigoMunicipio", r.tomadorMunicipio);
    w.opcional("Uf", r.tomadorUf);
    w.opcional("Cep", r.tomadorCep);
    w.fecha();
    if (!r.tomadorTelefone.empty() || !r.tomadorEmail.empty()) {
        w.abre("Contato");
        w.opcional("Telefone", r.tomadorTelefone);
        w.opcional("Email", r.tomadorEmail);
        w.fecha();
    }
    w.fecha();
}

void rpsWebIss(EscritorXml& w, const RpsAbrasf& r) {
    w.abre("Rps");
    // Both the RPS number and series feed the Id, so two RPS differing only by series still get
    // distinct Ids.
    w.abre("InfRps", {{"Id", idSeguro("rps", r.numero + r.serie)}});
    w.abre("IdentificacaoRps");
    w.campo("Numero", r.numero);
    w.campo("Serie", r.serie);
    w.campo("Tipo", r.tipo);
    w.fecha();
    w.campo("DataEmissao", r.dataEmissao);
    w.campo("NaturezaOperacao", r.natureza);
    // In the 1.00 layout RegimeEspecialTributacao sits among the identification fields; rpsIsse
    // writes it near the end of the declaration instead.
    w.opcional("RegimeEspecialTributacao", r.regimeEspecial);
    w.campo("OptanteSimplesNacional", r.optanteSimples);
    w.campo("IncentivadorCultural", r.incentivador);
    w.campo("Status", r.status);
    // A blank or "0" substituted number means no substitution, so the whole RpsSubstituido block
    // is left out.
    if (!r.subNumero.empty() && r.subNumero != "0") {
        w.abre("RpsSubstituido");
        w.campo("Numero", r.subNumero);
        w.campo("Serie", r.subSerie);
        // A blank substituted type falls back to "1"; rpsIsse and pedidoConsultaRps use the same
        // default.
        w.campo("Tipo", r.subTipo.empty() ? "1" : r.subTipo);
        w.fecha();
    }
    w.abre("Servico");
    // Every value goes through campo rather than opcional, so each of these amounts is emitted
    // even when its text is blank.
    w.abre("Valores");
    w.campo("ValorServicos", r.valorServicos);
    w.campo("ValorDeducoes", r.valorDeducoes);
    w.campo("ValorPis", r.valorPis);
    w.campo("ValorCofins", r.valorCofins);
    w.campo("ValorInss", r.valorInss);
    w.campo("ValorIr", r.valorIr);
    w.campo("ValorCsll", r.valorCsll);
    w.campo("IssRetido", r.issRetido);
    w.campo("ValorIss", r.valorIss);
    w.campo("ValorIssRetido", r.valorIssRetido);
    w.campo("OutrasRetencoes", r.outrasRetencoes);
    w.campo("BaseCalculo", r.baseCalculo);
    w.campo("Aliquota", r.aliquota);
    w.campo("ValorLiquidoNfse", r.valorLiquido);
    w.campo("DescontoIncondicionado", r.descontoIncondicionado);
    w.campo("DescontoCondicionado", r.descontoCondicionado);
    w.fecha();
    w.campo("ItemListaServico", r.itemListaServico);
    w.opcional("CodigoCnae", r.codigoCnae);
    w.opcional("CodigoTributacaoMunicipio", r.codigoTributacao);
    w.campo("Discriminacao", r.discriminacao);
    w.campo("CodigoMunicipio", r.municipioServico);
    w.fecha();
    w.abre("Prestador");
    w.campo("Cnpj", r.prestadorCnpj);
    w.opcional("InscricaoMunicipal", r.prestadorIm);
    w.fecha();
    tomador(w, r);
    // The intermediary block is keyed on its corporate name alone. Inside it, the CNPJ is
    // preferred and otherwise a Cpf element is written even if the CPF text is blank.
    if (!r.intermediarioRazao.empty()) {
        w.abre("IntermediarioServico");
        w.campo("RazaoSocial", r.intermediarioRazao);
        w.abre("CpfCnpj");
        if (!r.intermediarioCnpj.empty()) {
            w.campo("Cnpj", r.intermediarioCnpj);
        } else {
            w.campo("Cpf", r.intermediarioCpf);
        }
        w.fecha();
        w.opcional("InscricaoMunicipal", r.intermediarioIm);
        w.fecha();
    }
    // Either the work code or the ART opens ConstrucaoCivil, and both fields are then written with
    // campo, blank or not.
    if (!r.codigoObra.empty() || !r.art.empty()) {
        w.abre("ConstrucaoCivil");
        w.campo("CodigoObra", r.codigoObra);
        w.campo("Art", r.art);
        w.fecha();
    }
    w.fecha();  // InfRps
    w.fecha();  // Rps
}

// ---- ABRASF 2.01 (ISSe) ----

void rpsIsse(EscritorXml& w, const RpsAbrasf& r) {
    w.abre("Rps");
    // In 2.01 the declaration wraps an inner Rps element that holds only the identification, date,
    // status and substitution; the Id stays on the declaration element that elementosAssinados
    // looks for.
    w.abre("InfDeclaracaoPrestacaoServico", {{"Id", idSeguro("rps", r.numero + r.serie)}});
    w.abre("Rps");
    w.abre("IdentificacaoRps");
    w.campo("Numero", r.numero);
    w.campo("Serie", r.serie);
    w.campo("Tipo", r.tipo);
    w.fecha();
    // The 2.01 DataEmissao carries the date only, cut from the stored date-time by dataDe.
    w.campo("DataEmissao", dataDe(r.dataEmissao));
    w.campo("Status", r.status);
    if (!r.subNumero.empty() && r.subNumero != "0") {
        w.abre("RpsSubstituido");
        w.campo("Numero", r.subNumero);
        w.campo("Serie", r.subSerie);
        w.campo("Tipo", r.subTipo.empty() ? "1" : r.subTipo);
        w.fecha();
    }
    w.fecha();
    // A blank competence falls back to the emission date; e.g. "yyyy-mm-ddT10:00:00" yields
    // "yyyy-mm-dd".
    w.campo("Competencia", r.competencia.empty() ? dataDe(r.dataEmissao) : r.competencia);
    w.abre("Servico");
    w.abre("Valores");
    w.campo("ValorServicos", r.valorServicos);
    w.campo("ValorDeducoes", r.valorDeducoes);
    w.campo("ValorPis", r.valorPis);
    w.campo("ValorCofins", r.valorCofins);
    w.campo("ValorInss", r.valorInss);
    w.campo("ValorIr", r.valorIr);
    w.campo("ValorCsll", r.valorCsll);
    w.campo("OutrasRetencoes", r.outrasRetencoes);
    w.campo("ValorIss", r.valorIss);
    w.campo("Aliquota", r.aliquota);
    w.campo("DescontoIncondicionado", r.descontoIncondicionado);
    w.campo("DescontoCondicionado", r.descontoCondicionado);
    w.fecha();
    w.campo("IssRetido", r.issRetido);
    // who withholds only matters when the ISS is withheld
    if (r.issRetido == "1") w.opcional("ResponsavelRetencao", r.responsavelRetencao);
    w.campo("ItemListaServico", r.itemListaServico);
    w.opcional("CodigoCnae", r.codigoCnae);
    w.opcional("CodigoTributacaoMunicipio", r.codigoTributacao);
    w.campo("Discriminacao", r.discriminacao);
    w.campo("CodigoMunicipio", r.municipioServico);
    w.campo("ExigibilidadeISS", r.exigibilidade);
    w.opcional("MunicipioIncidencia", r.municipioIncidencia);
    w.opcional("NumeroProcesso", r.numeroProcesso);
    w.fecha();
    w.abre("Prestador");
    // The provider is always written as a CNPJ. If prestadorCnpj is blank, cpfCnpj writes no
    // CpfCnpj element at all.
    cpfCnpj(w, "", r.prestadorCnpj);
    w.opcional("InscricaoMunicipal", r.prestadorIm);
    w.fecha();
    tomador(w, r);
    if (!r.intermediarioRazao.empty()) {
        w.abre("Intermediario");
        w.abre("IdentificacaoIntermediario");
        cpfCnpj(w, r.intermediarioCpf, r.intermediarioCnpj);
        w.opcional("InscricaoMunicipal", r.intermediarioIm);
        w.fecha();
        w.campo("RazaoSocial", r.intermediarioRazao);
        w.fecha();
    }
    // Unlike rpsWebIss, CodigoObra is optional here while Art is still always written.
    if (!r.codigoObra.empty() || !r.art.empty()) {
        w.abre("ConstrucaoCivil");
        w.opcional("CodigoObra", r.codigoObra);
        w.campo("Art", r.art);
        w.fecha();
    }
    // These three close the declaration after the intermediary and construction blocks;
    // optanteSimples and incentivoFiscal are always written.
    w.opcional("RegimeEspecialTributacao", r.regimeEspecial);
    w.campo("OptanteSimplesNacional", r.optanteSimples);
    w.campo("IncentivoFiscal", r.incentivoFiscal);
    w.fecha();  // InfDeclaracaoPrestacaoServico
    w.fecha();  // Rps
}

// ---- DSF ----

void rpsDsf(EscritorXml& w, const RpsDsf& r) {
    // Only the RPS number feeds the DSF Id, which matches loteDsf rejecting repeated numbers
    // regardless of series.
    w.abre("RPS", {{"Id", idSeguro("rps", r.numero)}});
    // The signature is computed from the RPS fields by assinaturaDsf, so it must reflect the same
    // values written below; changing any field it hashes without going through the RpsDsf changes
    // nothing here.
    w.campo("Assinatura", assinaturaDsf(r));
    w.campo("InscricaoMunicipalPrestador", r.inscricaoPrestador);
    w.campo("RazaoSocialPrestador", r.razaoPrestador);
    w.campo("TipoRPS", r.tipoRps);
    w.campo("SerieRPS", r.serie);
    w.campo("NumeroRPS", r.numero);
    w.campo("DataEmissaoRPS", r.dataEmissao);
    w.campo("SituacaoRPS", r.situacao);
    w.opcional("SerieRPSSubstituido", r.serieSubstituido);
    w.opcional("NumeroRPSSubstituido", r.numeroSubstituido);
    w.opcional("NumeroNFSeSubstituida", r.nfseSubstituida);
    w.opcional("DataEmissaoNFSeSubstituida", r.dataNfseSubstituida);
    w.campo("SeriePrestacao", r.seriePrestacao);
    w.campo("InscricaoMunicipalTomador", r.inscricaoTomador);
    w.campo("CPFCNPJTomador", r.cpfCnpjTomador);
    w.campo("RazaoSocialTomador", r.razaoTomador);
    w.opcional("DocTomadorEstrangeiro", r.docEstrangeiro);
    w.campo("TipoLogradouroTomador", r.tipoLogradouro);
    w.campo("LogradouroTomador", r.logradouro);
    w.campo("NumeroEnderecoTomador", r.numeroEndereco);
    w.campo("ComplementoEnderecoTomador", r.complemento);
    w.campo("TipoBairroTomador", r.tipoBairro);
    w.campo("BairroTomador", r.bairro);
    w.campo("CidadeTomador", r.cidadeTomador);
    w.campo("CidadeTomadorDescricao", r.cidadeTomadorDescricao);
    w.campo("CEPTomador", r.cep);
    w.campo("EmailTomador", r.email);
    w.campo("CodigoAtividade", r.codigoAtividade);
    w.campo("AliquotaAtividade", r.aliquotaAtividade);
    w.campo("TipoRecolhimento", r.tipoRecolhimento);
    w.campo("MunicipioPrestacao", r.municipioPrestacao);
    w.campo("MunicipioPrestacaoDescricao", r.municipioPrestacaoDescricao);
    w.campo("Operacao", r.operacao);
    w.campo("Tributacao", r.tributacao);
    w.campo("ValorPIS", r.valorPis);
    w.campo("ValorCOFINS", r.valorCofins);
    w.campo("ValorINSS", r.valorInss);
    w.campo("ValorIR", r.valorIr);
    w.campo("ValorCSLL", r.valorCsll);
    w.campo("AliquotaPIS", r.aliquotaPis);
    w.campo("AliquotaCOFINS", r.aliquotaCofins);
    w.campo("AliquotaINSS", r.aliquotaInss);
    w.campo("AliquotaIR", r.aliquotaIr);
    w.campo("AliquotaCSLL", r.aliquotaCsll);
    w.campo("DescricaoRPS", r.descricao);
    w.campo("DDDPrestador", r.dddPrestador);
    w.campo("TelefonePrestador", r.telefonePrestador);
    w.campo("DDDTomador", r.dddTomador);
    w.campo("TelefoneTomador", r.telefoneTomador);
    w.opcional("MotCancelamento", r.motivoCancelamento);
    w.opcional("CPFCNPJIntermediario", r.cpfCnpjIntermediario);
    // Itens is written even when the RPS has no items, giving an empty element.
    w.abre("Itens");
    for (const ItemDsf& it : r.itens) {
        w.abre("Item");
        w.campo("DiscriminacaoServico", it.discriminacao);
        w.campo("Quantidade", it.quantidade);
        w.campo("ValorUnitario", it.valorUnitario);
        w.campo("ValorTotal", it.valorTotal);
        w.opcional("Tributavel", it.tributavel);
        w.fecha();
    }
    w.fecha();
    w.fecha();
}

// Shared header of the DSF RPS query and the cancellation; the city code comes from codigoSiafi,
// and the transacao flag is written only when asked for.
void cabecalhoDsf(EscritorXml& w, const Prestador& pr, bool transacao) {
    w.abre("Cabecalho");
    w.campo("CodCidade", pr.codigoSiafi);
    w.campo("CPFCNPJRemetente", pr.cnpj);
    if (transacao) w.campo("transacao", "true");
    w.campo("Versao", "1");
    w.fecha();
}

// Opens the prefixed DSF root with both namespace declarations and leaves it open for the caller's
// content.
void raizDsf(EscritorXml& w, const char* nome) {
    w.abre(std::string("ns1:") + nome, {{"xmlns:ns1", kNsDsfLote}, {"xmlns:tipos", kNsDsfTipos}});
}

// Appends to out one entry per element child of every element named lista under raiz, in the order
// buscaTodos returns them; non-element children such as whitespace text are skipped.
void mensagens(xmlNode* raiz, const char* lista, std::string& out) {
    for (xmlNode* l : buscaTodos(raiz, lista)) {
        for (xmlNode* m = l->children; m; m = m->next) {
            if (m->type != XML_ELEMENT_NODE) continue;
            std::string cod = textoDe(m, "Codigo");
            std::string msg = texto(filho(m, "Mensagem"));
            // A blank Mensagem falls back to Descricao, so either child name yields the message
            // text.
            if (msg.empty()) msg = texto(filho(m, "Descricao"));
            std::string cor = texto(filho(m, "Correcao"));
            // Entries look like "code |message" plus " |correction" when one exists, and are
            // joined with "|". E.g. codes E1 (with a correction) and E2 give "E1 |msg1 |fix1|E2
            // |msg2".
            std::string e = cod + " |" + msg;
            if (!cor.empty()) e += " |" + cor;
            if (!out.empty()) out += "|";
            out += e;
        }
    }
}

}  // namespace

// Returns an empty text for a value outside the three enumerators.
const char* nomePadrao(Padrao p) {
    switch (p) {
        case Padrao::WebIss: return "WEBISS";
        case Padrao::Isse: return "ISSE";
        case Padrao::Dsf: return "DSF";
    }
    return "";
}

// Collects, per standard, every element of the listed names that has an Id attribute. All matches
// of the first name come before those of the next, so for the ABRASF standards each RPS
// declaration precedes the LoteRps that contains it.
std::vector<xmlNode*> elementosAssinados(xmlDoc* doc, Padrao p) {
    xmlNode* raiz = xmlDocGetRootElement(doc);
    std::vector<const char*> nomes;
    switch (p) {
        case Padrao::WebIss: nomes = {"InfRps", "LoteRps", "InfPedidoCancelamento"}; break;
        case Padrao::Isse: nomes = {"InfDeclaracaoPrestacaoServico", "LoteRps", "InfPedidoCancelamento"}; break;
        case Padrao::Dsf: nomes = {"Lote"}; break;
    }
    std::vector<xmlNode*> out;
    for (const char* n : nomes) {
        for (xmlNode* e : buscaTodos(raiz, n)) {
            // Elements of these names without an Id are skipped, e.g. any LoteRps written without
            // one.
            if (xmlHasProp(e, BAD_CAST "Id")) out.push_back(e);
        }
    }
    return out;
}

// Maps a standard and message kind to the relative path of its XSD.
std::string schemaDaMensagem(Padrao p, Mensagem m) {
    switch (p) {
        case Padrao::WebIss:
            switch (m) {
                case Mensagem::EnvioLote: return "WebISS/1.00/servico_enviar_lote_rps_envio.xsd";
                case Mensagem::SituacaoLote: return "WebISS/1.00/servico_consultar_situacao_lote_rps_envio.xsd";
                case Mensagem::ConsultaLote: return "WebISS/1.00/servico_consultar_lote_rps_envio.xsd";
                case Mensagem::ConsultaRps: return "WebISS/1.00/servico_consultar_nfse_rps_envio.xsd";
                case Mensagem::ConsultaPeriodo: return "WebISS/1.00/servico_consultar_nfse_envio.xsd";
                case Mensagem::Cancelamento: return "WebISS/1.00/servico_cancelar_nfse_envio.xsd";
            }
            break;
        // ISSe uses the one schema file for every message kind.
        case Padrao::Isse: return "ISSe/2.01/nfse.xsd";
        case Padrao::Dsf:
            switch (m) {
                case Mensagem::EnvioLote: return "ISSDSF/1.00/ReqEnvioLoteRPS.xsd";
                // DSF has no separate status query, so both kinds share the batch query schema,
                // matching pedidoSituacaoLote.
                case Mensagem::SituacaoLote:
                case Mensagem::ConsultaLote: return "ISSDSF/1.00/ReqConsultaLote.xsd";
                case Mensagem::ConsultaRps: return "ISSDSF/1.00/ReqConsultaNFSeRPS.xsd";
                case Mensagem::ConsultaPeriodo: return "ISSDSF/1.00/ReqConsultaNotas.xsd";
                case Mensagem::Cancelamento: return "ISSDSF/1.00/ReqCancelamentoNFSe.xsd";
            }
            break;
    }
    // Reached only for values outside the enumerations; callers then get an empty path.
    return {};
}

// Requires at least one RPS, since the provider CNPJ and inscription come from rps.front(); the
// leTexto readers throw when there is none.
std::string loteWebIss(const std::vector<RpsAbrasf>& rps, const std::string& numeroLote) {
    // Repeated RPS throw before any XML is written.
    verificaRepetidos(rps);
    EscritorXml w;
    w.abre("EnviarLoteRpsEnvio", {{"xmlns", kNsWebIss}});
    w.abre("LoteRps", {{"Id", idSeguro("lote", numeroLote)}});
    // The Id uses the raw batch number filtered by idSeguro, while NumeroLote goes through
    // semZerosEsquerda.
    w.campo("NumeroLote", semZerosEsquerda(numeroLote));
    w.campo("Cnpj", rps.front().prestadorCnpj);
    w.campo("InscricaoMunicipal", rps.front().prestadorIm);
    w.campo("QuantidadeRps", std::to_string(rps.size()));
    w.abre("ListaRps");
    for (const auto& r : rps) rpsWebIss(w, r);
    // EnviarLoteRpsEnvio, LoteRps and ListaRps are still open here; the result is taken as the
    // writer holds it.
    return w.resultado();
}

std::string loteIsse(const std::vector<RpsAbrasf>& rps, const std::string& numeroLote) {
    verificaRepetidos(rps);
    EscritorXml w;
    w.abre("EnviarLoteRpsEnvio", {{"xmlns", kNsIsse}});
    // Same shape as loteWebIss, except the root namespace, the versao attribute and the provider
    // wrapped in CpfCnpj.
    w.abre("LoteRps", {{"Id", idSeguro("lote", numeroLote)}, {"versao", kVersaoIsse}});
    w.campo("NumeroLote", semZerosEsquerda(numeroLote));
    cpfCnpj(w, "", rps.front().prestadorCnpj);
    w.campo("InscricaoMunicipal", rps.front().prestadorIm);
    w.campo("QuantidadeRps", std::to_string(rps.size()));
    w.abre("ListaRps");
    for (const auto& r : rps) rpsIsse(w, r);
    return w.resultado();
}

// Rejects repeated RPS numbers, then writes a header whose totals and date range are derived from
// every RPS. It takes CodCidade from the first RPS, so rps must not be empty.
std::string loteDsf(const std::vector<RpsDsf>& rps, const std::string& numeroLote, const std::string& cnpj,
                    const std::string& razaoSocial) {
    {
        std::set<std::string> vistos;
        std::vector<std::string> erros;
        for (const auto& r : rps) {
            // DSF repeats are checked by number alone, so the same number under two series is
            // still an error.
            if (!vistos.insert(r.numero).second) {
                erros.push_back("linha " + std::to_string(r.linha) + ": RPS " + r.numero + " repetido no lote");
            }
        }
        if (!erros.empty()) throw ErroLayout(std::move(erros));
    }
    long long servicos = 0, deducoes = 0;
    // The range starts at the first RPS date and widens over all RPS; with one RPS, dtInicio and
    // dtFim are that same date.
    std::string inicio = rps.front().dataEmissao.substr(0, 10), fim = inicio;
    for (const auto& r : rps) {
        servicos += r.centavosServicos;
        deducoes += r.centavosDeducoes;
        std::string d = r.dataEmissao.substr(0, 10);
        // Plain string comparison orders "yyyy-mm-dd" texts chronologically because the fields are
        // fixed-width and most-significant first.
        if (d < inicio) inicio = d;
        if (d > fim) fim = d;
    }
    EscritorXml w;
    raizDsf(w, "ReqEnvioLoteRPS");
    w.abre("Cabecalho");
    // The city code comes from the first RPS's place of service, not from the Prestador as in the
    // DSF queries.
    w.campo("CodCidade", rps.front().municipioPrestacao);
    // The sender CNPJ is reduced to its digits, while the queries write pr.cnpj as given.
    w.campo("CPFCNPJRemetente", somenteDigitos(cnpj));
    w.campo("RazaoSocialRemetente", razaoSocial);
    w.campo("transacao", "true");
    w.campo("dtInicio", inicio);
    w.campo("dtFim", fim);
    w.campo("QtdRPS", std::to_string(rps.size()));
    // Totals are summed in cents as integers and only then turned into decimal text, so no
    // rounding happens across RPS; e.g. 1050 and 250 cents give "1300" for centavosParaDecimal.
    w.campo("ValorTotalServicos", centavosParaDecimal(std::to_string(servicos)));
    w.campo("ValorTotalDeducoes", centavosParaDecimal(std::to_string(deducoes)));
    w.campo("Versao", "1");
    w.campo("MetodoEnvio", "WS");
    w.fecha();
    w.abre("Lote", {{"Id", idSeguro("lote", numeroLote)}});
    for (const auto& r : rps) rpsDsf(w, r);
    return w.resultado();
}

// Only WebISS has its own status message; the other standards reuse the batch query.
std::string pedidoSituacaoLote(Padrao p, const Prestador& pr, const std::string& protocolo) {
    if (p == Padrao::WebIss) {
        EscritorXml w;
        w.abre("ConsultarSituacaoLoteRpsEnvio", {{"xmlns", kNsWebIss}});
        w.abre("Prestador");
        w.campo("Cnpj", pr.cnpj);
        w.opcional("InscricaoMunicipal", pr.inscricaoMunicipal);
        w.fecha();
        w.campo("Protocolo", protocolo);
        return w.resultado();
    }
    // ISSe and DSF have no status message: the batch query carries the status
    return pedidoConsultaLote(p, pr, protocolo);
}

std::string pedidoConsultaLote(Padrao p, const Prestador& pr, const std::string& protocolo) {
    EscritorXml w;
    switch (p) {
        case Padrao::WebIss:
            w.abre("ConsultarLoteRpsEnvio", {{"xmlns", kNsWebIss}});
            w.abre("Prestador");
            w.campo("Cnpj", pr.cnpj);
            w.opcional("InscricaoMunicipal", pr.inscricaoMunicipal);
            w.fecha();
            w.campo("Protocolo", protocolo);
            break;
        case Padrao::Isse:
            w.abre("ConsultarLoteRpsEnvio", {{"xmlns", kNsIsse}});
            w.abre("Prestador");
            cpfCnpj(w, "", pr.cnpj);
            w.opcional("InscricaoMunicipal", pr.inscricaoMunicipal);
            w.fecha();
            w.campo("Protocolo", protocolo);
            break;
        case Padrao::Dsf:
            raizDsf(w, "ReqConsultaLote");
            w.abre("Cabecalho");
            w.campo("CodCidade", pr.codigoSiafi);
            w.campo("CPFCNPJRemetente", pr.cnpj);
            w.campo("Versao", "1");
            // In DSF the protocol is sent as the batch number inside the header, with no body
            // after Cabecalho.
            w.campo("NumeroLote", protocolo);
            w.fecha();
            break;
    }
    return w.resultado();
}

// DSF queries by number alone with a fixed SeriePrestacao "99", ignoring serie and tipo; the
// ABRASF query identifies the RPS by number, series and type.
std::string pedidoConsultaRps(Padrao p, const Prestador& pr, const std::string& numero, const std::string& serie,
                              const std::string& tipo) {
    EscritorXml w;
    if (p == Padrao::Dsf) {
        raizDsf(w, "ReqConsultaNFSeRPS");
        cabecalhoDsf(w, pr, true);
        // The Lote Id embeds the RPS number, e.g. number "12" gives "loterps12".
        w.abre("Lote", {{"Id", idSeguro("lote", "rps" + numero)}});
        w.abre("RPSConsulta");
        w.abre("RPS", {{"Id", idSeguro("rps", numero)}});
        w.campo("InscricaoMunicipalPrestador", pr.inscricaoMunicipal);
        w.campo("NumeroRPS", numero);
        w.campo("SeriePrestacao", "99");
        return w.resultado();
    }
    w.abre("ConsultarNfseRpsEnvio", {{"xmlns", p == Padrao::WebIss ? kNsWebIss : kNsIsse}});
    w.abre("IdentificacaoRps");
    w.campo("Numero", numero);
    w.campo("Serie", serie);
    // A blank type is sent as "1".
    w.campo("Tipo", tipo.empty() ? "1" : tipo);
    w.fecha();
    w.abre("Prestador");
    if (p == Padrao::WebIss) {
        w.campo("Cnpj", pr.cnpj);
    } else {
        cpfCnpj(w, "", pr.cnpj);
    }
    w.opcional("InscricaoMunicipal", pr.inscricaoMunicipal);
    w.fecha();
    return w.resultado();
}

// DSF always writes both dates and an optional starting note. The ABRASF branch writes each filter
// block only when one of its fields is filled, and ISSe changes the root name.
std::string pedidoConsultaPeriodo(Padrao p, const Prestador& pr, const FiltrosPeriodo& f) {
    EscritorXml w;
    if (p == Padrao::Dsf) {
        raizDsf(w, "ReqConsultaNotas");
        // This query carries its Id on Cabecalho, a fixed "consulta".
        w.abre("Cabecalho", {{"Id", "consulta"}});
        w.campo("CodCidade", pr.codigoSiafi);
        w.campo("CPFCNPJRemetente", pr.cnpj);
        w.campo("InscricaoMunicipalPrestador", pr.inscricaoMunicipal);
        w.campo("dtInicio", f.dataInicial);
        w.campo("dtFim", f.dataFinal);
        w.opcional("NotaInicial", f.numeroNfse);
        w.campo("Versao", "1");
        return w.resultado();
    }
    bool webiss = p == Padrao::WebIss;
    w.abre(webiss ? "ConsultarNfseEnvio" : "ConsultarNfseServicoPrestadoEnvio",
           {{"xmlns", webiss ? kNsWebIss : kNsIsse}});
    w.abre("Prestador");
    if (webiss) {
        w.campo("Cnpj", pr.cnpj);
    } else {
        cpfCnpj(w, "", pr.cnpj);
    }
    w.opcional("InscricaoMunicipal", pr.inscricaoMunicipal);
    w.fecha();
    w.opcional("NumeroNfse", f.numeroNfse);
    // Either date opens PeriodoEmissao, and both DataInicial and DataFinal are then written with
    // campo, even if one is blank.
    if (!f.dataInicial.empty() || !f.dataFinal.empty()) {
        w.abre("PeriodoEmissao");
        w.campo("DataInicial", f.dataInicial);
        w.campo("DataFinal", f.dataFinal);
        w.fecha();
    }
    if (!f.cnpjTomador.empty() || !f.cpfTomador.empty() || !f.imTomador.empty()) {
        w.abre("Tomador");
        cpfCnpj(w, f.cpfTomador, f.cnpjTomador);
        w.opcional("InscricaoMunicipal", f.imTomador);
        w.fecha();
    }
    if (!f.cnpjIntermediario.empty() || !f.cpfIntermediario.empty()) {
        w.abre(webiss ? "IntermediarioServico" : "Intermediario");
        // WebISS puts the intermediary's corporate name before its CpfCnpj; ISSe omits the name.
        if (webiss) w.campo("RazaoSocial", f.razaoIntermediario);
        cpfCnpj(w, f.cpfIntermediario, f.cnpjIntermediario);
        w.opcional("InscricaoMunicipal", f.imIntermediario);
        w.fecha();
    }
    // ISSe always asks for the first page only.
    if (!webiss) w.campo("Pagina", "1");
    return w.resultado();
}

// DSF identifies the note by number and verification code and carries the motive; ABRASF sends
// number, provider, city and a cancellation code, with the motive unused there.
std::string pedidoCancelamento(Padrao p, const Prestador& pr, const std::string& numeroNfse,
                               const std::string& codigoCancelamento, const std::string& motivo,
                               const std::string& codigoVerificacao) {
    EscritorXml w;
    if (p == Padrao::Dsf) {
        raizDsf(w, "ReqCancelamentoNFSe");
        cabecalhoDsf(w, pr, true);
        w.abre("Lote", {{"Id", idSeguro("lote", "canc" + numeroNfse)}});
        w.abre("Nota", {{"Id", idSeguro("nota", numeroNfse)}});
        w.campo("InscricaoMunicipalPrestador", pr.inscricaoMunicipal);
        w.campo("NumeroNota", numeroNfse);
        w.campo("CodigoVerificacao", codigoVerificacao);
        // The motive is cut to its first 80 chars of the string; a shorter one is sent whole.
        w.campo("MotivoCancelamento", motivo.substr(0, 80));
        return w.resultado();
    }
    bool webiss = p == Padrao::WebIss;
    w.abre("CancelarNfseEnvio", {{"xmlns", webiss ? kNsWebIss : kNsIsse}});
    w.abre("Pedido");
    // This Id is what elementosAssinados picks for InfPedidoCancelamento in both ABRASF standards.
    w.abre("InfPedidoCancelamento", {{"Id", idSeguro("cancelamento", numeroNfse)}});
    w.abre("IdentificacaoNfse");
    w.campo("Numero", numeroNfse);
    if (webiss) {
        w.campo("Cnpj", pr.cnpj);
    } else {
        cpfCnpj(w, "", pr.cnpj);
    }
    w.opcional("InscricaoMunicipal", pr.inscricaoMunicipal);
    w.campo("CodigoMunicipio", pr.codigoMunicipio);
    w.fecha();
    w.campo("CodigoCancelamento", codigoCancelamento);
    return w.resultado();
}

// Joins the entries of every error list found, in this fixed order of list names; the result is
// empty when none is present.
std::string mensagensDeErro(xmlNode* raiz) {
    std::string out;
    mensagens(raiz, "ListaMensagemRetorno", out);
    mensagens(raiz, "ListaMensagemRetornoLote", out);
    mensagens(raiz, "Erros", out);
    return out;
}

// Same as mensagensDeErro, but for the alert lists.
std::string mensagensDeAlerta(xmlNode* raiz) {
    std::string out;
    mensagens(raiz, "ListaMensagemAlertaRetorno", out);
    mensagens(raiz, "Alertas", out);
    return out;
}

}  // namespace rivazaza::component
