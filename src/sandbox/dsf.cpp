// DSF (UDigital layout) service: enviar, testeEnviar, consultarLote,
// consultarNFSeRps, consultarNota, cancelar.
#include <openssl/sha.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "sandbox/servicos.h"

namespace rivazaza::sandbox {

namespace {

// Namespace URI of every reply root built by nova. leMensagem also requires it on the request root
// and rejects a request with E160 when the namespace differs, even if the element name matches.
constexpr const char* kNsLote = "http://localhost:8080/WsNFe2/lote";
// Declared on each reply root under the prefix tipos. No element built in this file is placed in
// that namespace.
constexpr const char* kNsTipos = "http://localhost:8080/WsNFe2/tp";

// A reply being built: the owning document and its root element. Children are only added after
// nova has filled in both.
struct Resp {
  Doc doc;
  xmlNode* raiz = nullptr;
};

// Root in the lote namespace (prefix ns1), children unqualified.
Resp nova(const char* nome) {
  Resp r;
  r.doc.reset(xmlNewDoc(BAD_CAST "1.0"));
  r.raiz = xmlNewDocNode(r.doc.get(), nullptr, BAD_CAST nome, nullptr);
  xmlDocSetRootElement(r.doc.get(), r.raiz);
  // The namespace is declared on the root and then assigned to it. Serialisation therefore writes
  // the root as ns1:nome with its own declarations, while children created with a null namespace
  // have no prefix.
  xmlNs* n = xmlNewNs(r.raiz, BAD_CAST kNsLote, BAD_CAST "ns1");
  xmlNewNs(r.raiz, BAD_CAST kNsTipos, BAD_CAST "tipos");
  xmlSetNs(r.raiz, n);
  return r;
}

// Shorthands for creating unqualified children, with or without text content, through novoTexto
// and novoFilho.
xmlNode* el(xmlNode* pai, const char* nome, const std::string& v) { return novoTexto(pai, nullptr, nome, v); }
xmlNode* el(xmlNode* pai, const char* nome) { return novoFilho(pai, nullptr, nome); }

// DSF event codes are numeric (3 or 4 digits): E160 -> 160, E79 -> 079.
std::string codigoDsf(const std::string& c) {
  // Only the digits are kept, then the result is left-padded with '0' to three characters. Longer
  // codes pass through unchanged: "E46" gives "046" and "203" stays "203". A code with no digits
  // becomes "000".
  std::string d;
  for (char ch : c) {
    if (ch >= '0' && ch <= '9') d += ch;
  }
  while (d.size() < 3) d.insert(d.begin(), '0');
  return d;
}

void erros(xmlNode* pai, const std::vector<Erro>& lista) {
  // Nothing is written for an empty list, so the reply carries no Erros element at all.
  if (lista.empty()) return;
  xmlNode* es = el(pai, "Erros");
  for (const auto& e : lista) {
    xmlNode* x = el(es, "Erro");
    el(x, "Codigo", codigoDsf(e.codigo));
    std::string d = e.mensagem;
    // The correction hint is appended after a space, and the combined text is cut to its first 300
    // bytes before it becomes the Descricao.
    if (!e.correcao.empty()) d += " " + e.correcao;
    if (d.size() > 300) d.resize(300);
    el(x, "Descricao", d);
  }
}

std::string codCidade(xmlNode* raiz) {
  // When the request header has no CodCidade, or it is empty, a fixed city code is used instead.
  std::string c = textoEm(raiz, "Cabecalho/CodCidade");
  return c.empty() ? "5403" : c;
}

std::string remetente(xmlNode* raiz) {
  // A missing or empty sender CPF/CNPJ becomes fourteen zeros. envio and cancela then run that
  // value through their own checks.
  std::string c = textoEm(raiz, "Cabecalho/CPFCNPJRemetente");
  return c.empty() ? "00000000000000" : c;
}

const char* raizEnvio(const std::string& op) {
  // Maps each operation to the request root it expects. An unknown operation gets an empty name,
  // which no parsed root has, so leMensagem rejects it with E160 before any dispatch.
  if (op == "enviar" || op == "testeEnviar") return "ReqEnvioLoteRPS";
  if (op == "consultarLote") return "ReqConsultaLote";
  if (op == "consultarNFSeRps") return "ReqConsultaNFSeRPS";
  if (op == "consultarNota") return "ReqConsultaNotas";
  if (op == "cancelar") return "ReqCancelamentoNFSe";
  return "";
}

// Error reply of each operation, keeping the header the schema asks for.
std::string erroResp(const std::string& op, xmlNode* req, const std::vector<Erro>& lista) {
  // req is null when the message did not parse. In that case every header value below falls back
  // to its default.
  std::string cidade = req != nullptr ? codCidade(req) : "5403";
  std::string cnpj = req != nullptr ? remetente(req) : "00000000000000";
  // These three operations share one header layout. envio picks the root name and toggles the two
  // fields that differ: RazaoSocialRemetente only for the lote query, Assincrono only for
  // submissions.
  if (op == "enviar" || op == "testeEnviar" || op == "consultarLote") {
    bool envio = op != "consultarLote";
    Resp r = nova(envio ? "RetornoEnvioLoteRPS" : "RetornoConsultaLote");
    xmlNode* cab = el(r.raiz, "Cabecalho");
    el(cab, "CodCidade", cidade);
    el(cab, "Sucesso", "false");
    std::string lote = req != nullptr ? textoEm(req, "Cabecalho/NumeroLote") : "";
    // The request's NumeroLote is echoed back, or "0" when it is absent or empty.
    el(cab, "NumeroLote", lote.empty() ? "0" : lote);
    el(cab, "CPFCNPJRemetente", cnpj);
    if (!envio) el(cab, "RazaoSocialRemetente", "");
    el(cab, "DataEnvioLote", agoraIso());
    // These counters and totals are fixed and do not depend on the request: one note processed,
    // zero time, zero values.
    el(cab, "QtdNotasProcessadas", "1");
    el(cab, "TempoProcessamento", "0");
    el(cab, "ValorTotalServicos", "0");
    el(cab, "ValorTotalDeducoes", "0");
    el(cab, "Versao", "1");
    if (envio) el(cab, "Assincrono", "S");
    erros(r.raiz, lista);
    return serializa(r.doc.get());
  }
  if (op == "consultarNFSeRps") {
    Resp r = nova("RetornoConsultaNFSeRPS");
    xmlNode* cab = el(r.raiz, "Cabecalho");
    el(cab, "CodCidade", cidade);
    el(cab, "CPFCNPJRemetente", cnpj);
    el(cab, "transacao", "true");
    el(cab, "Versao", "1");
    erros(r.raiz, lista);
    return serializa(r.doc.get());
  }
  if (op == "consultarNota") {
    Resp r = nova("RetornoConsultaNotas");
    xmlNode* cab = el(r.raiz, "Cabecalho");
    el(cab, "CodCidade", cidade);
    el(cab, "CPFCNPJRemetente", cnpj);
    std::string im = req != nullptr ? textoEm(req, "Cabecalho/InscricaoMunicipalPrestador") : "";
    el(cab, "InscricaoMunicipalPrestador", im.empty() ? "000000" : im);
    // Today's date as yyyy-mm-dd, taken from the first ten characters of agoraIso, fills whichever
    // period bound the request left empty.
    std::string hoje = agoraIso().substr(0, 10);
    std::string de = req != nullptr ? textoEm(req, "Cabecalho/dtInicio") : "";
    std::string ate = req != nullptr ? textoEm(req, "Cabecalho/dtFim") : "";
    el(cab, "dtInicio", de.empty() ? hoje : de);
    el(cab, "dtFim", ate.empty() ? hoje : ate);
    el(cab, "Versao", "1");
    erros(r.raiz, lista);
    return serializa(r.doc.get());
  }
  // Every remaining operation gets the cancellation layout. This includes an unknown one that
  // leMensagem rejected.
  Resp r = nova("RetornoCancelamentoNFSe");
  xmlNode* cab = el(r.raiz, "Cabecalho");
  el(cab, "CodCidade", cidade);
  el(cab, "Sucesso", "false");
  el(cab, "CPFCNPJRemetente", cnpj);
  el(cab, "Versao", "1");
  erros(r.raiz, lista);
  return serializa(r.doc.get());
}

Erro e160(const std::string& d) {
  // A schema-level failure: the detail follows a fixed prefix, and no correction hint is given.
  return {"E160", "Arquivo em desacordo com o XML Schema. " + d, ""};
}

long long centavos(const std::string& s) {
  // The text is read with strtod and rounded to the nearest cent. For example, "12.5" gives 1250.
  // Empty or non-numeric text gives 0.
  return std::llround(std::strtod(s.c_str(), nullptr) * 100.0);
}

std::string zeros(const std::string& s, size_t n) {
  std::string d;
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') d += ch;
  }
  // Keeps only the digits, keeps the rightmost n when there are more, and left-pads with '0' to
  // exactly n. For example, ("12.345/0001", 11) gives the digits "123450001", which become
  // "00123450001".
  if (d.size() > n) d = d.substr(d.size() - n);
  return std::string(n - d.size(), '0') + d;
}

std::string direita(std::string s, size_t n) {
  // Pads with spaces, or truncates, to exactly n characters.
  s.resize(n, ' ');
  return s;
}

// The hash each RPS carries in Assinatura.
std::string hashRps(xmlNode* rps) {
  // Item totals and deductions are summed in cents, the same way envio sums them for the whole
  // lote.
  long long servicos = 0, deducoes = 0;
  for (xmlNode* i : filhos(filho(rps, "Itens"), "Item")) servicos += centavos(textoEm(i, "ValorTotal"));
  for (xmlNode* d : filhos(filho(rps, "Deducoes"), "Deducao")) {
    deducoes += centavos(textoEm(d, "ValorDeduzir"));
  }
  std::string data = textoEm(rps, "DataEmissaoRPS");
  std::string ymd;
  // Only the first ten characters of the emission date count. Dropping the dashes turns yyyy-mm-dd
  // into yyyymmdd, and any time part is ignored.
  for (char ch : data.substr(0, 10)) {
    if (ch != '-') ymd += ch;
  }
  // The fixed-width line that is hashed, in this order: IM as 11 digits, series as 5 characters,
  // number as 12 digits, date as 8, Tributacao as 2 characters, SituacaoRPS as given, then S if
  // TipoRecolhimento is R and N otherwise. After that come services minus deductions (never below
  // zero) as 15 digits of cents, deductions as 15 digits, activity as 10 digits and taker document
  // as 14 digits.
  std::string s = zeros(textoEm(rps, "InscricaoMunicipalPrestador"), 11) +
                  direita(textoEm(rps, "SerieRPS"), 5) + zeros(textoEm(rps, "NumeroRPS"), 12) + ymd +
                  direita(textoEm(rps, "Tributacao"), 2) + textoEm(rps, "SituacaoRPS") +
                  (textoEm(rps, "TipoRecolhimento") == "R" ? "S" : "N") +
                  zeros(std::to_string(servicos > deducoes ? servicos - deducoes : 0), 15) +
                  zeros(std::to_string(deducoes), 15) + zeros(textoEm(rps, "CodigoAtividade"), 10) +
                  zeros(textoEm(rps, "CPFCNPJTomador"), 14);
  unsigned char md[SHA_DIGEST_LENGTH];
  // The SHA-1 digest is rendered as 40 lowercase hex digits. envio compares it to Assinatura as
  // plain text, so a hash written in uppercase does not match.
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  static const char* hex = "0123456789abcdef";
  std::string h;
  for (unsigned char b : md) {
    h += hex[b >> 4];
    h += hex[b & 15];
  }
  return h;
}

// Sum of the stored RPS's Item/ValorTotal as a "units.cents" string; an RPS that does not parse
// gives "0.00". For example, items of 10.5 and 2.25 give 1275 cents, which becomes "12.75".
std::string valorTotal(const std::string& rpsXml) {
  std::string erro;
  Doc d = parseSeguro(rpsXml, erro);
  long long t = 0;
  if (d) {
    for (xmlNode* i : filhos(filho(xmlDocGetRootElement(d.get()), "Itens"), "Item")) {
      t += centavos(textoEm(i, "ValorTotal"));
    }
  }
  char b[48];
  std::snprintf(b, sizeof b, "%lld.%02lld", t / 100, t % 100);
  return b;
}

// Formats a cent count as units with two decimals, for example 1275 gives "12.75".
std::string dec(long long c) {
  char b[48];
  std::snprintf(b, sizeof b, "%lld.%02lld", c / 100, c % 100);
  return b;
}

// Nota (tpNFSe) of an issued RPS: our fields, then the RPS's as sent.
void nota(xmlNode* pai, const Rps& r, const std::string& numeroLote) {
  std::string erro;
  Doc rd = parseSeguro(r.xml, erro);
  // A stored RPS that cannot be parsed throws instead of yielding an error reply. The exception
  // therefore leaves the whole query.
  if (!rd) throw std::runtime_error("RPS armazenado ilegível: " + erro);
  xmlNode* rps = xmlDocGetRootElement(rd.get());
  xmlNode* n = el(pai, "Nota");
  // The data the store recorded for the issued note comes first. After it come the RPS's own
  // elements, in their sent order.
  el(n, "NumeroNota", std::to_string(r.nfse));
  el(n, "DataProcessamento", r.emitida);
  el(n, "NumeroLote", numeroLote);
  el(n, "CodigoVerificacao", r.codigo);
  for (xmlNode* c : filhos(rps)) {
    std::string nome = nomeLocal(c);
    // These two elements are never copied from the stored RPS. MotCancelamento is rebuilt below
    // from the store's cancellation data.
    if (nome == "DataEmissaoNFSeSubstituida" || nome == "MotCancelamento") continue;
    xmlNode* copia = copiaPara(n, c);
    if (nome == "SituacaoRPS" && !r.canceladaEm.empty()) {
      // For a cancelled note, the copied SituacaoRPS is overwritten with C; the stored RPS keeps
      // its original value.
      xmlNodeSetContent(copia, BAD_CAST "C");
    }
    if (nome == "TelefoneTomador" && !r.canceladaEm.empty()) {
      // MotCancelamento is inserted directly after the copied TelefoneTomador, using the stored
      // cancellation code or "Cancelada". It only appears when the stored RPS contains a
      // TelefoneTomador.
      el(n, "MotCancelamento", r.codigoCancelamento.empty() ? "Cancelada" : r.codigoCancelamento);
    }
  }
}

Doc leMensagem(Ctx& c, const std::string& op, const std::string& msg, std::vector<Erro>& lista) {
  std::string erro;
  // Four checks run in sequence: parsing as UTF-8, the root name and namespace, schema validation,
  // and Id registration. The first failure adds one E160 and returns null, so the later checks do
  // not run.
  Doc d = parseSeguro(msg, erro, "UTF-8");
  if (!d) {
    lista.push_back(e160(erro));
    return nullptr;
  }
  xmlNode* raiz = xmlDocGetRootElement(d.get());
  // Both the local name and the namespace must match. The error text shows the received root as
  // {namespace}name.
  if (nomeLocal(raiz) != raizEnvio(op) || ns(raiz) != kNsLote) {
    lista.push_back(e160("Elemento raiz {" + ns(raiz) + "}" + nomeLocal(raiz) + " não é " +
                         raizEnvio(op) + " em " + kNsLote + "."));
    return nullptr;
  }
  std::string inv = c.esquemas.valida(d.get());
  if (!inv.empty()) {
    lista.push_back(e160(inv));
    return nullptr;
  }
  if (!registraIds(d.get(), erro)) {
    lista.push_back(e160(erro));
    return nullptr;
  }
  return d;
}

// Returns lista.empty(), so any error already in the list also counts as a failure. Callers pass a
// fresh list.
bool assinaturas(xmlDoc* d, bool exigeLote, std::vector<Erro>& lista) {
  xmlNode* raiz = xmlDocGetRootElement(d);
  // When exigeLote is set, a Signature must be a direct child of the root. Signatures found
  // anywhere in the document are then each verified, and each one that fails adds its own E172.
  if (exigeLote && filho(raiz, "Signature") == nullptr) {
    lista.push_back({"E172", "Assinatura digital do lote ausente.", "Assine o elemento Lote."});
  }
  std::vector<xmlNode*> sigs;
  procuraTodos(raiz, "Signature", sigs);
  for (xmlNode* s : sigs) {
    std::string r = verificaAssinatura(d, s);
    if (!r.empty()) lista.push_back({"E172", "Assinatura digital inválida: " + r + ".", ""});
  }
  return lista.empty();
}

std::string envio(Ctx& c, const std::string& op, xmlDoc* d) {
  std::vector<Erro> lista;
  xmlNode* raiz = xmlDocGetRootElement(d);
  // Signature errors end processing at once. The checks after this point accumulate instead, so a
  // single reply lists all of them.
  if (!assinaturas(d, true, lista)) return erroResp(op, raiz, lista);
  const std::string cnpj = remetente(raiz);
  if (!cnpjValido(cnpj)) {
    // CNPJ failures are only recorded here. Processing continues so the RPS checks can report as
    // well.
    lista.push_back({"E46", "CNPJ do remetente inválido: " + cnpj + ".", ""});
  }
  std::vector<xmlNode*> rpsNos = filhos(filho(raiz, "Lote"), "RPS");
  const std::string qtd = textoEm(raiz, "Cabecalho/QtdRPS");
  // QtdRPS is compared as text with the node count, so "03" against three RPS produces E69.
  if (std::to_string(rpsNos.size()) != qtd) {
    lista.push_back({"E69", "Quantidade de RPS do cabeçalho (" + qtd + ") difere da quantidade de "
                            "RPS do lote (" + std::to_string(rpsNos.size()) + ").", ""});
  }
  // When the setting is off, the Assinatura of each RPS is not compared with hashRps.
  const bool conferirHash = c.controle.ajustes().conferirHashDsf;
  std::string im;
  std::set<std::string> chaves;
  std::vector<Rps> rps;
  long long servicos = 0, deducoes = 0;
  for (xmlNode* r : rpsNos) {
    Rps x;
    x.servico = "dsf";
    x.cnpj = cnpj;
    x.inscricao = textoEm(r, "InscricaoMunicipalPrestador");
    x.numero = textoEm(r, "NumeroRPS");
    x.serie = textoEm(r, "SerieRPS");
    x.tipo = textoEm(r, "TipoRPS");
    x.dataEmissao = textoEm(r, "DataEmissaoRPS");
    const std::string rotulo = "RPS " + x.numero + " série " + x.serie;
    // The first RPS's IM becomes the reference, and every later RPS must equal it exactly.
    if (im.empty()) im = x.inscricao;
    if (x.inscricao != im) {
      lista.push_back({"E50", rotulo + ": inscrição municipal do prestador difere das demais.", ""});
    }
    if (conferirHash && textoEm(r, "Assinatura") != hashRps(r)) {
      lista.push_back({"E172", rotulo + ": Assinatura (hash SHA-1) do RPS não confere.", ""});
    }
    // An RPS is identified by number/series/type, and a repeat within the same lote gives E10.
    // Duplicates of RPS already stored are checked only after all of these local checks pass.
    if (!chaves.insert(x.numero + "/" + x.serie + "/" + x.tipo).second) {
      lista.push_back({"E10", rotulo + " informado mais de uma vez no lote.", ""});
    }
    // Services and deductions are summed across all the RPS of the lote for the reply header.
    for (xmlNode* i : filhos(filho(r, "Itens"), "Item")) servicos += centavos(textoEm(i, "ValorTotal"));
    for (xmlNode* dd : filhos(filho(r, "Deducoes"), "Deducao")) {
      deducoes += centavos(textoEm(dd, "ValorDeduzir"));
    }
    // Each RPS is stored as its own serialised element, which nota and valorTotal parse again
    // later.
    x.xml = serializaNo(r);
    rps.push_back(std::move(x));
  }
  // An IM made only of spaces and zeros counts as not informed. This also covers a lote with no
  // RPS, because im stays empty.
  if (im.find_first_not_of(" 0") == std::string::npos) {
    lista.push_back({"E50", "Inscrição municipal do prestador não informada.", ""});
  }
  if (!lista.empty()) return erroResp(op, raiz, lista);

  Lote l;
  l.servico = "dsf";
  l.cnpj = cnpj;
  l.inscricao = im;
  l.razao = textoEm(raiz, "Cabecalho/RazaoSocialRemetente");
  l.recebido = agoraIso();
  l.quantidade = static_cast<int>(rps.size());
  if (op == "enviar") {
    // The control fills necessarias and comErros before the store files the lote. novoLote returns
    // the text of an RPS that is already stored, and loteAceito runs only when filing succeeded.
    c.controle.paraNovoLote(l.necessarias, l.comErros);
    if (auto dup = c.store.novoLote(l, rps)) {
      return erroResp(op, raiz, {{"E10", "RPS já informado: " + *dup + ".", ""}});
    }
    c.controle.loteAceito(l.comErros);
  } else {
    // testeEnviar: checked, nothing issued; duplicates still reported
    for (const auto& x : rps) {
      auto antes = c.store.rps("dsf", cnpj, x.numero, x.serie, x.tipo);
      // An earlier RPS with the same key counts as a duplicate only when it has no error code. An
      // RPS rejected before can therefore be tested again.
      if (antes && antes->erroCodigo.empty()) {
        return erroResp(op, raiz, {{"E10", "RPS já informado: " + x.numero + ".", ""}});
      }
    }
    // Nothing is filed in a test, so the reply reports lote "0".
    l.numeroLote = "0";
  }
  Resp resp = nova("RetornoEnvioLoteRPS");
  xmlNode* cab = el(resp.raiz, "Cabecalho");
  el(cab, "CodCidade", codCidade(raiz));
  el(cab, "Sucesso", "true");
  el(cab, "NumeroLote", l.numeroLote);
  el(cab, "CPFCNPJRemetente", cnpj);
  el(cab, "DataEnvioLote", l.recebido);
  el(cab, "QtdNotasProcessadas", std::to_string(rps.size()));
  el(cab, "TempoProcessamento", "0");
  el(cab, "ValorTotalServicos", dec(servicos));
  el(cab, "ValorTotalDeducoes", dec(deducoes));
  el(cab, "Versao", "1");
  el(cab, "Assincrono", "S");
  xmlNode* chavesNo = el(resp.raiz, "ChavesNFSeRPS");
  // rpsNos[i] and rps[i] refer to the same RPS, because the loop above pushed exactly one Rps per
  // node, in order.
  for (size_t i = 0; i < rps.size(); ++i) {
    xmlNode* ch = el(el(chavesNo, "ChaveNFSeRPS"), "ChaveRPS");
    el(ch, "InscricaoPrestador", rps[i].inscricao);
    el(ch, "SerieRPS", rps[i].serie);
    el(ch, "NumeroRPS", rps[i].numero);
    el(ch, "DataEmissaoRPS", rps[i].dataEmissao);
    el(ch, "RazaoSocialPrestador", textoEm(rpsNos[i], "RazaoSocialPrestador"));
  }
  return serializa(resp.doc.get());
}

std::optional<Lote> loteDsf(Ctx& c, xmlNode* raiz, const std::string& numero, std::vector<Erro>& lista) {
  // An unknown lote and a lote owned by another sender both give the same E86.
  auto l = c.store.lote("dsf", numero);
  if (!l || l->cnpj != remetente(raiz)) {
    lista.push_back({"E86", "Lote " + numero + " não encontrado para esse remetente.", ""});
    return std::nullopt;
  }
  return l;
}

std::string consultaLote(Ctx& c, xmlDoc* d, bool msg203) {
  const std::string op = "consultarLote";
  std::vector<Erro> lista;
  xmlNode* raiz = xmlDocGetRootElement(d);
  auto l = loteDsf(c, raiz, textoEm(raiz, "Cabecalho/NumeroLote"), lista);
  if (!l) return erroResp(op, raiz, lista);
  // The msg203 flag forces the "still processing" reply once the lote has been found.
  if (msg203) return erroResp(op, raiz, {{"203", "Lote ainda em processamento.", ""}});
  // The state is re-read through consulta. A situacao of 2 answers 203, 3 lists every RPS's stored
  // error, and any other value builds the note list.
  Lote apos = c.store.consulta(l->id);
  if (apos.situacao == 2) return erroResp(op, raiz, {{"203", "Lote ainda em processamento.", ""}});
  std::vector<Rps> rps = c.store.rpsDoLote(apos.id);
  if (apos.situacao == 3) {
    for (const auto& x : rps) {
      lista.push_back({x.erroCodigo, "RPS " + x.numero + ": " + x.erroMensagem, ""});
    }
    return erroResp(op, raiz, lista);
  }
  Resp resp = nova("RetornoConsultaLote");
  xmlNode* cab = el(resp.raiz, "Cabecalho");
  long long total = 0;
  std::vector<std::string> totais;
  for (const auto& x : rps) {
    // Each RPS total is computed once and used both for the header sum and for that note's
    // ValorTotal.
    totais.push_back(valorTotal(x.xml));
    total += centavos(totais.back());
  }
  el(cab, "CodCidade", codCidade(raiz));
  el(cab, "Sucesso", "true");
  el(cab, "NumeroLote", apos.numeroLote);
  el(cab, "CPFCNPJRemetente", apos.cnpj);
  el(cab, "RazaoSocialRemetente", apos.razao);
  el(cab, "DataEnvioLote", apos.recebido);
  el(cab, "QtdNotasProcessadas", std::to_string(rps.size()));
  el(cab, "TempoProcessamento", "1");
  el(cab, "ValorTotalServicos", dec(total));
  el(cab, "ValorTotalDeducoes", "0");
  el(cab, "Versao", "1");
  xmlNode* ln = el(resp.raiz, "ListaNFSe");
  for (size_t i = 0; i < rps.size(); ++i) {
    const Rps& x = rps[i];
    std::string erro;
    Doc rd = parseSeguro(x.xml, erro);
    // rn stays null when the stored RPS does not parse. The remaining fields still come from the
    // store.
    xmlNode* rn = rd ? xmlDocGetRootElement(rd.get()) : nullptr;
    xmlNode* cn = el(ln, "ConsultaNFSe");
    el(cn, "InscricaoPrestador", x.inscricao);
    el(cn, "NumeroNFe", std::to_string(x.nfse));
    el(cn, "CodigoVerificacao", x.codigo);
    el(cn, "SerieRPS", x.serie);
    el(cn, "NumeroRPS", x.numero);
    el(cn, "DataEmissaoRPS", x.dataEmissao);
    el(cn, "RazaoSocialPrestador", textoEm(rn, "RazaoSocialPrestador"));
    el(cn, "TipoRecolhimento", textoEm(rn, "TipoRecolhimento"));
    el(cn, "ValorTotal", totais[i]);
    el(cn, "Aliquota", textoEm(rn, "AliquotaAtividade"));
  }
  return serializa(resp.doc.get());
}

std::string consultaRps(Ctx& c, xmlDoc* d, bool msg203) {
  const std::string op = "consultarNFSeRps";
  std::vector<Erro> lista;
  xmlNode* raiz = xmlDocGetRootElement(d);
  if (!assinaturas(d, false, lista)) return erroResp(op, raiz, lista);
  if (msg203) return erroResp(op, raiz, {{"203", "Lote ainda em processamento.", ""}});
  const std::string cnpj = remetente(raiz);
  std::vector<Rps> achadas;
  xmlNode* lote = filho(raiz, "Lote");
  for (xmlNode* q : filhos(filho(lote, "RPSConsulta"), "RPS")) {
    // Only NumeroRPS is passed to the lookup. The match then also requires the stored IM to equal
    // the IM in the query.
    auto r = c.store.rpsPorNumeroSerie("dsf", cnpj, textoEm(q, "NumeroRPS"));
    if (!r || r->inscricao != textoEm(q, "InscricaoMunicipalPrestador")) {
      lista.push_back({"E4", "RPS " + textoEm(q, "NumeroRPS") + " não encontrado.", ""});
      continue;
    }
    if (r->nfse == 0 && r->erroCodigo.empty()) {
      // For an RPS that is neither issued nor failed, the lote is consulted first and the RPS is
      // read again. The checks below then see any change that consulta made.
      c.store.consulta(r->lote);
      r = c.store.rps("dsf", cnpj, r->numero, r->serie, r->tipo);
    }
    if (r->nfse == 0) {
      // An RPS that is still not issued reports E92 when it has no stored error. Otherwise it
      // reports its own stored code and message.
      lista.push_back(r->erroCodigo.empty()
                          ? Erro{"E92", "RPS " + r->numero + " ainda não processado.", ""}
                          : Erro{r->erroCodigo, "RPS " + r->numero + ": " + r->erroMensagem, ""});
      continue;
    }
    achadas.push_back(*r);
  }
  for (xmlNode* q : filhos(filho(lote, "NotaConsulta"), "Nota")) {
    // NumeroNota is read with atoll, so text that is not a number looks up note 0.
    auto r = c.store.nfse("dsf", cnpj, std::atoll(textoEm(q, "NumeroNota").c_str()));
    if (!r || r->inscricao != textoEm(q, "InscricaoMunicipalPrestador")) {
      lista.push_back({"E78", "NFS-e " + textoEm(q, "NumeroNota") + " não encontrada.", ""});
      continue;
    }
    achadas.push_back(*r);
  }
  // A request naming no RPS and no note still fails, with E4.
  if (achadas.empty() && lista.empty()) lista.push_back({"E4", "Nenhum RPS ou nota informado.", ""});
  if (!lista.empty()) return erroResp(op, raiz, lista);
  Resp resp = nova("RetornoConsultaNFSeRPS");
  xmlNode* cab = el(resp.raiz, "Cabecalho");
  el(cab, "CodCidade", codCidade(raiz));
  el(cab, "CPFCNPJRemetente", cnpj);
  el(cab, "transacao", "true");
  el(cab, "Versao", "1");
  xmlNode* ns_ = el(resp.raiz, "NotasConsultadas");
  for (const auto& r : achadas) {
    auto l = c.store.loteId(r.lote);
    // The lote number comes from the stored lote; if the lote is not found, "0" is used.
    nota(ns_, r, l ? l->numeroLote : "0");
  }
  return serializa(resp.doc.get());
}

std::string consultaNotas(Ctx& c, xmlDoc* d, bool msg203) {
  const std::string op = "consultarNota";
  std::vector<Erro> lista;
  xmlNode* raiz = xmlDocGetRootElement(d);
  if (!assinaturas(d, false, lista)) return erroResp(op, raiz, lista);
  if (msg203) return erroResp(op, raiz, {{"203", "Lote ainda em processamento.", ""}});
  const std::string cnpj = remetente(raiz);
  const std::string im = textoEm(raiz, "Cabecalho/InscricaoMunicipalPrestador");
  // A missing NotaInicial reads as 0, so every note in the period passes that filter.
  const long long inicial = std::atoll(textoEm(raiz, "Cabecalho/NotaInicial").c_str());
  auto todas = c.store.nfsesPeriodo("dsf", cnpj, textoEm(raiz, "Cabecalho/dtInicio"),
                                    textoEm(raiz, "Cabecalho/dtFim"), 0);
  std::vector<Rps> achadas;
  for (auto& r : todas) {
    // The store returns the sender's notes for the period. Here they are narrowed to the header's
    // IM and to numbers at or above NotaInicial.
    if (r.inscricao == im && r.nfse >= inicial) achadas.push_back(r);
  }
  if (achadas.empty()) {
    // An empty result is an error reply, not an empty Notas list.
    return erroResp(op, raiz, {{"E78", "Nenhuma NFS-e encontrada no período para esse prestador.", ""}});
  }
  Resp resp = nova("RetornoConsultaNotas");
  xmlNode* cab = el(resp.raiz, "Cabecalho");
  el(cab, "CodCidade", codCidade(raiz));
  el(cab, "CPFCNPJRemetente", cnpj);
  el(cab, "InscricaoMunicipalPrestador", im);
  el(cab, "dtInicio", textoEm(raiz, "Cabecalho/dtInicio"));
  el(cab, "dtFim", textoEm(raiz, "Cabecalho/dtFim"));
  el(cab, "Versao", "1");
  xmlNode* notas = el(resp.raiz, "Notas");
  for (const auto& r : achadas) {
    auto l = c.store.loteId(r.lote);
    nota(notas, r, l ? l->numeroLote : "0");
  }
  return serializa(resp.doc.get());
}

std::string cancela(Ctx& c, xmlDoc* d) {
  const std::string op = "cancelar";
  std::vector<Erro> lista;
  xmlNode* raiz = xmlDocGetRootElement(d);
  if (!assinaturas(d, true, lista)) return erroResp(op, raiz, lista);
  const std::string cnpj = remetente(raiz);
  std::vector<std::pair<Rps, xmlNode*>> alvo;
  for (xmlNode* n : filhos(filho(raiz, "Lote"), "Nota")) {
    const std::string numero = textoEm(n, "NumeroNota");
    // Each Nota is checked in order: existence with a matching IM, then the verification code,
    // then whether it is already cancelled. Only the first failing check is reported for that
    // note.
    auto r = c.store.nfse("dsf", cnpj, std::atoll(numero.c_str()));
    if (!r || r->inscricao != textoEm(n, "InscricaoMunicipalPrestador")) {
      lista.push_back({"E78", "NFS-e " + numero + " inexistente para esse prestador.", ""});
    } else if (textoEm(n, "CodigoVerificacao") != r->codigo) {
      lista.push_back({"E78", "Código de verificação não confere com a NFS-e " + numero + ".", ""});
    } else if (!r->canceladaEm.empty()) {
      lista.push_back({"E79", "Essa NFS-e já está cancelada: " + numero + ".", ""});
    } else {
      alvo.emplace_back(*r, n);
    }
  }
  // Any error stops processing before anything is cancelled.
  if (!lista.empty()) return erroResp(op, raiz, lista);
  // A single timestamp is shared by every note cancelled in this request.
  const std::string quando = agoraIso();
  Resp resp = nova("RetornoCancelamentoNFSe");
  xmlNode* cab = el(resp.raiz, "Cabecalho");
  el(cab, "CodCidade", codCidade(raiz));
  el(cab, "Sucesso", "true");
  el(cab, "CPFCNPJRemetente", cnpj);
  el(cab, "Versao", "1");
  xmlNode* canc = el(resp.raiz, "NotasCanceladas");
  for (auto& [r, n] : alvo) {
    // Each cancellation stores the request's own Nota element and its MotivoCancelamento. A false
    // result from the store ends with E79, after the earlier notes of this loop have already been
    // passed to the store.
    if (!c.store.cancela(r.id, serializaNo(n), textoEm(n, "MotivoCancelamento"), quando)) {
      return erroResp(op, raiz, {{"E79", "Essa NFS-e já está cancelada: " + std::to_string(r.nfse) + ".", ""}});
    }
    // The request's Nota element is echoed into the reply unchanged.
    copiaPara(canc, n);
  }
  return serializa(resp.doc.get());
}

}  // namespace

std::string servicoDsf(Ctx& c, const std::string& op, const std::string& msg, bool msg203) {
  std::vector<Erro> lista;
  Doc d = leMensagem(c, op, msg, lista);
  if (!d) {
    std::string erro;
    // The message is parsed again only so the error reply can reuse its header values. The root is
    // null when the message is not well-formed.
    Doc parcial = parseSeguro(msg, erro, "UTF-8");
    return erroResp(op, parcial ? xmlDocGetRootElement(parcial.get()) : nullptr, lista);
  }
  // Dispatch by operation. msg203 reaches only the three query handlers.
  if (op == "enviar" || op == "testeEnviar") return envio(c, op, d.get());
  if (op == "consultarLote") return consultaLote(c, d.get(), msg203);
  if (op == "consultarNFSeRps") return consultaRps(c, d.get(), msg203);
  if (op == "consultarNota") return consultaNotas(c, d.get(), msg203);
  if (op == "cancelar") return cancela(c, d.get());
  throw std::logic_error("operação desconhecida " + op);
}

}  // namespace rivazaza::sandbox
