// ABRASF services: WebISS (ABRASF 1.00) and ISS.e (ABRASF 2.01). The two
// share their rules; they differ in namespace, in where the provider's CNPJ
// sits and in the shape of the issued NFS-e.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "sandbox/servicos.h"

namespace rivazaza::sandbox {

namespace {

struct Modelo {
  std::string servico;
  const char* ns;
  bool v2;
};

const Modelo kWebiss{"webiss", "http://www.abrasf.org.br/nfse", false};
const Modelo kIsse{"isse", "http://www.abrasf.org.br/nfse.xsd", true};

struct Resp {
  Doc doc;
  xmlNode* raiz = nullptr;
  xmlNs* n = nullptr;
};

Resp nova(const Modelo& m, const char* nome) {
  Resp r;
  r.doc.reset(xmlNewDoc(BAD_CAST "1.0"));
  r.raiz = xmlNewDocNode(r.doc.get(), nullptr, BAD_CAST nome, nullptr);
  xmlDocSetRootElement(r.doc.get(), r.raiz);
  r.n = xmlNewNs(r.raiz, BAD_CAST m.ns, nullptr);
  xmlSetNs(r.raiz, r.n);
  return r;
}

std::string corta(std::string s, size_t max) {
  if (s.size() <= max) return s;
  s.resize(max);
  // do not leave half a UTF-8 sequence
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80) != 0) s.pop_back();
  return s;
}

void listaMensagens(xmlNode* pai, xmlNs* n, const std::vector<Erro>& erros) {
  xmlNode* lista = novoFilho(pai, n, "ListaMensagemRetorno");
  for (const auto& e : erros) {
    xmlNode* m = novoFilho(lista, n, "MensagemRetorno");
    novoTexto(m, n, "Codigo", e.codigo);
    novoTexto(m, n, "Mensagem", corta(e.mensagem, 200));
    if (!e.correcao.empty()) novoTexto(m, n, "Correcao", corta(e.correcao, 200));
  }
}

std::string erroResp(const Modelo& m, const char* raiz, const std::vector<Erro>& erros,
                     int situacao = 0) {
  Resp r = nova(m, raiz);
  if (situacao != 0) novoTexto(r.raiz, r.n, "Situacao", std::to_string(situacao));
  listaMensagens(r.raiz, r.n, erros);
  return serializa(r.doc.get());
}

std::string cnpjDe(xmlNode* no) {
  if (xmlNode* c = filho(no, "Cnpj")) return texto(c);
  return textoEm(no, "CpfCnpj/Cnpj");
}

const char* raizResposta(const std::string& op, bool v2) {
  if (op == "RecepcionarLoteRps" || op == "EnviarLoteRps") return "EnviarLoteRpsResposta";
  if (op == "ConsultarSituacaoLoteRps") return "ConsultarSituacaoLoteRpsResposta";
  if (op == "ConsultarLoteRps") return "ConsultarLoteRpsResposta";
  if (op == "ConsultarNfsePorRps" || op == "ConsultarNfseRps") return "ConsultarNfseRpsResposta";
  if (op == "ConsultarNfse") return "ConsultarNfseResposta";
  if (op == "ConsultarNfseServicoPrestado") return "ConsultarNfseServicoPrestadoResposta";
  if (op == "CancelarNfse") return "CancelarNfseResposta";
  (void)v2;
  return "ListaMensagemRetorno";
}

const char* raizEnvio(const std::string& op) {
  if (op == "RecepcionarLoteRps" || op == "EnviarLoteRps") return "EnviarLoteRpsEnvio";
  if (op == "ConsultarSituacaoLoteRps") return "ConsultarSituacaoLoteRpsEnvio";
  if (op == "ConsultarLoteRps") return "ConsultarLoteRpsEnvio";
  if (op == "ConsultarNfsePorRps" || op == "ConsultarNfseRps") return "ConsultarNfseRpsEnvio";
  if (op == "ConsultarNfse") return "ConsultarNfseEnvio";
  if (op == "ConsultarNfseServicoPrestado") return "ConsultarNfseServicoPrestadoEnvio";
  if (op == "CancelarNfse") return "CancelarNfseEnvio";
  return "";
}

Erro e160(const std::string& detalhe) {
  return {"E160", "Arquivo em desacordo com o XML Schema. " + detalhe,
          "Corrija a mensagem conforme o esquema do serviço."};
}

// Parses, checks the root and validates against the schema.
Doc leMensagem(Ctx& c, const Modelo& m, const std::string& op, const std::string& msg,
               std::vector<Erro>& erros) {
  std::string erro;
  Doc d = parseSeguro(msg, erro, "UTF-8");
  if (!d) {
    erros.push_back(e160(erro));
    return nullptr;
  }
  xmlNode* raiz = xmlDocGetRootElement(d.get());
  if (nomeLocal(raiz) != raizEnvio(op) || ns(raiz) != m.ns) {
    erros.push_back(e160("Elemento raiz {" + ns(raiz) + "}" + nomeLocal(raiz) + " não é " +
                         raizEnvio(op) + " em " + m.ns + "."));
    return nullptr;
  }
  std::string inv = c.esquemas.valida(d.get());
  if (!inv.empty()) {
    erros.push_back(e160(inv));
    return nullptr;
  }
  if (!registraIds(d.get(), erro)) {
    erros.push_back(e160(erro));
    return nullptr;
  }
  return d;
}

// Every signature in the document must verify; each of `exigidos` must hold
// a signature of its own.
bool confereAssinaturas(xmlDoc* d, const std::vector<std::pair<xmlNode*, std::string>>& exigidos,
                        std::vector<Erro>& erros) {
  for (const auto& [pai, oQue] : exigidos) {
    if (filho(pai, "Signature") == nullptr) {
      erros.push_back({"E172", "Assinatura digital ausente: " + oQue + ".",
                       "Assine o elemento com o certificado do prestador."});
    }
  }
  std::vector<xmlNode*> sigs;
  procuraTodos(xmlDocGetRootElement(d), "Signature", sigs);
  for (xmlNode* s : sigs) {
    std::string r = verificaAssinatura(d, s);
    if (!r.empty()) {
      erros.push_back({"E172", "Assinatura digital inválida: " + r + ".",
                       "Assine cada elemento onde ele está no documento final."});
    }
  }
  return erros.empty();
}

double num(const std::string& s) { return s.empty() ? 0.0 : std::strtod(s.c_str(), nullptr); }

std::string valor(double v) {
  char b[48];
  std::snprintf(b, sizeof b, "%.2f", v < 0 ? 0.0 : v);
  return b;
}

std::string razaoPrestador(const std::string& cnpj) { return "PRESTADOR DE SERVICOS " + cnpj; }

void endereco(xmlNode* pai, xmlNs* n, const std::string& municipio) {
  xmlNode* e = novoFilho(pai, n, "Endereco");
  if (!municipio.empty()) {
    novoTexto(e, n, "CodigoMunicipio", municipio);
    std::string uf = ufDe(municipio);
    if (!uf.empty()) novoTexto(e, n, "Uf", uf);
  }
}

void copiaSe(xmlNode* pai, xmlNode* origem, const char* nome, const char* novoNome = nullptr) {
  if (xmlNode* o = filho(origem, nome)) {
    if (novoNome != nullptr) {
      copiaRenomeada(pai, o, novoNome);
    } else {
      copiaPara(pai, o);
    }
  }
}

std::string idNfse(const Rps& r) { return "NFSe" + std::to_string(r.nfse); }

// CompNfse of one issued RPS under `pai`.
void compNfse(Ctx& c, const Modelo& m, xmlNode* pai, xmlNs* n, const Rps& r) {
  std::string erro;
  Doc rd = parseSeguro(r.xml, erro);
  if (!rd) throw std::runtime_error("RPS armazenado ilegível: " + erro);
  xmlNode* rps = xmlDocGetRootElement(rd.get());
  xmlNode* comp = novoFilho(pai, n, "CompNfse");
  xmlNode* nfse = novoFilho(comp, n, "Nfse");
  if (m.v2) xmlNewProp(nfse, BAD_CAST "versao", BAD_CAST "2.01");
  xmlNode* inf = novoFilho(nfse, n, "InfNfse");
  xmlNewProp(inf, BAD_CAST "Id", BAD_CAST idNfse(r).c_str());
  novoTexto(inf, n, "Numero", std::to_string(r.nfse));
  novoTexto(inf, n, "CodigoVerificacao", r.codigo);
  novoTexto(inf, n, "DataEmissao", r.emitida);
  if (!m.v2) {
    xmlNode* ir = filho(rps, "InfRps");
    std::string municipio = textoEm(ir, "Servico/CodigoMunicipio");
    copiaSe(inf, ir, "IdentificacaoRps");
    novoTexto(inf, n, "DataEmissaoRps", dataDe(textoEm(ir, "DataEmissao")));
    copiaSe(inf, ir, "NaturezaOperacao");
    copiaSe(inf, ir, "RegimeEspecialTributacao");
    copiaSe(inf, ir, "OptanteSimplesNacional");
    copiaSe(inf, ir, "IncentivadorCultural");
    novoTexto(inf, n, "Competencia", textoEm(ir, "DataEmissao"));
    copiaSe(inf, ir, "Servico");
    xmlNode* p = novoFilho(inf, n, "PrestadorServico");
    copiaSe(p, ir, "Prestador", "IdentificacaoPrestador");
    novoTexto(p, n, "RazaoSocial", razaoPrestador(r.cnpj));
    endereco(p, n, municipio);
    copiaSe(inf, ir, "Tomador", "TomadorServico");
    copiaSe(inf, ir, "IntermediarioServico");
    xmlNode* og = novoFilho(inf, n, "OrgaoGerador");
    novoTexto(og, n, "CodigoMunicipio", municipio);
    novoTexto(og, n, "Uf", ufDe(municipio).empty() ? "MG" : ufDe(municipio));
    copiaSe(inf, ir, "ConstrucaoCivil");
  } else {
    xmlNode* id = filho(rps, "InfDeclaracaoPrestacaoServico");
    xmlNode* serv = filho(id, "Servico");
    xmlNode* v = filho(serv, "Valores");
    std::string municipio = textoEm(serv, "CodigoMunicipio");
    double servicos = num(textoEm(v, "ValorServicos"));
    double base = servicos - num(textoEm(v, "ValorDeducoes")) - num(textoEm(v, "DescontoIncondicionado"));
    double retencoes = num(textoEm(v, "ValorPis")) + num(textoEm(v, "ValorCofins")) +
                       num(textoEm(v, "ValorInss")) + num(textoEm(v, "ValorIr")) +
                       num(textoEm(v, "ValorCsll")) + num(textoEm(v, "OutrasRetencoes"));
    if (textoEm(serv, "IssRetido") == "1") retencoes += num(textoEm(v, "ValorIss"));
    double liquido = servicos - retencoes - num(textoEm(v, "DescontoIncondicionado")) -
                     num(textoEm(v, "DescontoCondicionado"));
    xmlNode* vn = novoFilho(inf, n, "ValoresNfse");
    novoTexto(vn, n, "BaseCalculo", valor(base));
    copiaSe(vn, v, "Aliquota");
    copiaSe(vn, v, "ValorIss");
    novoTexto(vn, n, "ValorLiquidoNfse", valor(liquido));
    xmlNode* p = novoFilho(inf, n, "PrestadorServico");
    copiaSe(p, id, "Prestador", "IdentificacaoPrestador");
    novoTexto(p, n, "RazaoSocial", razaoPrestador(r.cnpj));
    endereco(p, n, municipio);
    xmlNode* og = novoFilho(inf, n, "OrgaoGerador");
    novoTexto(og, n, "CodigoMunicipio", municipio);
    novoTexto(og, n, "Uf", ufDe(municipio).empty() ? "PR" : ufDe(municipio));
    copiaRenomeada(inf, rps, "DeclaracaoPrestacaoServico");
  }
  c.assinador.assina(pai->doc, inf, nfse);

  if (!r.canceladaEm.empty()) {
    Doc pd = parseSeguro(r.cancelamento, erro);
    if (!pd) throw std::runtime_error("pedido de cancelamento armazenado ilegível: " + erro);
    xmlNode* canc = novoFilho(comp, n, "NfseCancelamento");
    if (m.v2) xmlNewProp(canc, BAD_CAST "versao", BAD_CAST "2.01");
    xmlNode* conf = novoFilho(canc, n, "Confirmacao");
    std::string idc = "Canc" + std::to_string(r.nfse);
    xmlNewProp(conf, BAD_CAST "Id", BAD_CAST idc.c_str());
    copiaPara(conf, xmlDocGetRootElement(pd.get()));
    novoTexto(conf, n, "DataHora", r.canceladaEm);
    c.assinador.assina(pai->doc, conf, canc);
  }
}

// The stored RPS of a query by RPS, after counting the query against its
// batch; an error when it has no NFS-e.
std::optional<Rps> rpsComNfse(Ctx& c, const Modelo& m, const std::string& cnpj,
                              xmlNode* ident, std::vector<Erro>& erros) {
  auto r = c.store.rps(m.servico, cnpj, textoEm(ident, "Numero"), textoEm(ident, "Serie"),
                       textoEm(ident, "Tipo"));
  if (!r) {
    erros.push_back({"E4", "Esse RPS não foi enviado para a nossa base de dados.",
                     "Envie o lote com esse RPS antes de consultá-lo."});
    return std::nullopt;
  }
  if (r->nfse == 0 && r->erroCodigo.empty()) {
    c.store.consulta(r->lote);
    r = c.store.rps(m.servico, cnpj, r->numero, r->serie, r->tipo);
  }
  if (r->nfse != 0) return r;
  if (!r->erroCodigo.empty()) {
    erros.push_back({r->erroCodigo, r->erroMensagem, "Corrija o RPS e envie um novo lote."});
  } else {
    erros.push_back({"E92", "Esse RPS foi enviado para a nossa base de dados, mas ainda não foi "
                            "processado.",
                     "Faça uma nova consulta mais tarde."});
  }
  return std::nullopt;
}

Erro e203() {
  return {"203", "Lote ainda em processamento.", "Aguarde e consulte novamente."};
}

std::optional<Lote> loteDoPrestador(Ctx& c, const Modelo& m, xmlNode* raiz,
                                    std::vector<Erro>& erros) {
  std::string cnpj = cnpjDe(filho(raiz, "Prestador"));
  auto l = c.store.lote(m.servico, textoEm(raiz, "Protocolo"));
  if (!l || l->cnpj != cnpj) {
    erros.push_back({"E86", "Número do protocolo não encontrado para esse prestador.",
                     "Informe o protocolo recebido no envio do lote."});
    return std::nullopt;
  }
  return l;
}

std::string recepcao(Ctx& c, const Modelo& m, const std::string& op, xmlDoc* d) {
  const char* raizR = raizResposta(op, m.v2);
  std::vector<Erro> erros;
  xmlNode* raiz = xmlDocGetRootElement(d);
  xmlNode* lote = filho(raiz, "LoteRps");
  std::vector<xmlNode*> lista = filhos(filho(lote, "ListaRps"), "Rps");
  std::vector<std::pair<xmlNode*, std::string>> exigidos{{raiz, "lote (LoteRps)"}};
  for (xmlNode* r : lista) exigidos.push_back({r, "RPS"});
  if (!confereAssinaturas(d, exigidos, erros)) return erroResp(m, raizR, erros);

  const std::string cnpj = cnpjDe(lote);
  const std::string im = textoEm(lote, "InscricaoMunicipal");
  if (!cnpjValido(cnpj)) {
    erros.push_back({"E46", "CNPJ do prestador inválido: " + cnpj + ".",
                     "Informe o CNPJ do prestador com os dígitos verificadores corretos."});
  }
  if (im.find_first_not_of(" ") == std::string::npos) {
    erros.push_back({"E50", "Inscrição municipal do prestador não informada.",
                     "Informe a inscrição municipal do prestador."});
  }
  const std::string qtd = textoEm(lote, "QuantidadeRps");
  if (std::to_string(lista.size()) != qtd) {
    erros.push_back({"E69", "Quantidade de RPS do lote (" + qtd + ") difere da quantidade de RPS "
                            "informados (" + std::to_string(lista.size()) + ").",
                     "Informe em QuantidadeRps o número de RPS da lista."});
  }
  std::vector<Rps> rps;
  std::set<std::string> chaves;
  const std::string recebido = agoraIso();
  for (xmlNode* r : lista) {
    xmlNode* inf = m.v2 ? filho(r, "InfDeclaracaoPrestacaoServico") : filho(r, "InfRps");
    xmlNode* ident = m.v2 ? caminho(inf, "Rps/IdentificacaoRps") : filho(inf, "IdentificacaoRps");
    Rps x;
    x.servico = m.servico;
    x.cnpj = cnpj;
    x.inscricao = im;
    x.numero = textoEm(ident, "Numero");
    x.serie = textoEm(ident, "Serie");
    x.tipo = textoEm(ident, "Tipo");
    x.dataEmissao = m.v2 ? textoEm(inf, "Rps/DataEmissao") : textoEm(inf, "DataEmissao");
    const std::string rotulo = "RPS " + x.numero + " série " + x.serie;
    if (ident == nullptr) {
      erros.push_back({"E11", "RPS sem identificação (número, série e tipo).",
                       "Informe Rps/IdentificacaoRps em cada declaração."});
      continue;
    }
    if (cnpjDe(filho(inf, "Prestador")) != cnpj) {
      erros.push_back({"E46", rotulo + ": CNPJ do prestador difere do CNPJ do lote.",
                       "Use o mesmo prestador no lote e nos RPS."});
    }
    if (textoEm(inf, "Prestador/InscricaoMunicipal") != im) {
      erros.push_back({"E50", rotulo + ": inscrição municipal do prestador difere da do lote.",
                       "Use a mesma inscrição municipal no lote e nos RPS."});
    }
    if (!chaves.insert(x.numero + "/" + x.serie + "/" + x.tipo).second) {
      erros.push_back({"E10", rotulo + " informado mais de uma vez no lote.",
                       "Envie cada RPS uma única vez."});
    }
    x.xml = serializaNo(r);
    rps.push_back(std::move(x));
  }
  if (!erros.empty()) return erroResp(m, raizR, erros);

  Lote l;
  l.servico = m.servico;
  l.numeroLote = textoEm(lote, "NumeroLote");
  l.cnpj = cnpj;
  l.inscricao = im;
  l.recebido = recebido;
  l.quantidade = static_cast<int>(rps.size());
  c.controle.paraNovoLote(l.necessarias, l.comErros);
  if (auto dup = c.store.novoLote(l, rps)) {
    erros.push_back({"E10", "RPS já informado: " + *dup + ".",
                     "Não envie de novo um RPS já recebido; use um novo número."});
    return erroResp(m, raizR, erros);
  }
  c.controle.loteAceito(l.comErros);
  Resp r = nova(m, raizR);
  novoTexto(r.raiz, r.n, "NumeroLote", l.numeroLote);
  novoTexto(r.raiz, r.n, "DataRecebimento", l.recebido);
  novoTexto(r.raiz, r.n, "Protocolo", l.protocolo);
  return serializa(r.doc.get());
}

std::string consultaLote(Ctx& c, const Modelo& m, xmlDoc* d, bool msg203) {
  const char* raizR = "ConsultarLoteRpsResposta";
  std::vector<Erro> erros;
  xmlNode* raiz = xmlDocGetRootElement(d);
  auto l = loteDoPrestador(c, m, raiz, erros);
  if (!l) return erroResp(m, raizR, erros, m.v2 ? 1 : 0);
  if (msg203) return erroResp(m, raizR, {e203()}, m.v2 ? 2 : 0);
  Lote apos = c.store.consulta(l->id);
  if (apos.situacao == 2) return erroResp(m, raizR, {e203()}, m.v2 ? 2 : 0);
  std::vector<Rps> rps = c.store.rpsDoLote(apos.id);
  if (apos.situacao == 3) {
    for (const auto& x : rps) {
      erros.push_back({x.erroCodigo, "RPS " + x.numero + " série " + x.serie + ": " + x.erroMensagem,
                       "Corrija o RPS e envie um novo lote."});
    }
    return erroResp(m, raizR, erros, m.v2 ? 3 : 0);
  }
  Resp r = nova(m, raizR);
  if (m.v2) novoTexto(r.raiz, r.n, "Situacao", "4");
  xmlNode* lista = novoFilho(r.raiz, r.n, "ListaNfse");
  for (const auto& x : rps) compNfse(c, m, lista, r.n, x);
  return serializa(r.doc.get());
}

std::string situacaoLote(Ctx& c, const Modelo& m, xmlDoc* d, bool msg203) {
  const char* raizR = "ConsultarSituacaoLoteRpsResposta";
  std::vector<Erro> erros;
  auto l = loteDoPrestador(c, m, xmlDocGetRootElement(d), erros);
  if (!l) return erroResp(m, raizR, erros);
  if (msg203) return erroResp(m, raizR, {e203()});
  Lote apos = c.store.consulta(l->id);
  Resp r = nova(m, raizR);
  novoTexto(r.raiz, r.n, "NumeroLote", apos.numeroLote);
  novoTexto(r.raiz, r.n, "Situacao", std::to_string(apos.situacao));
  return serializa(r.doc.get());
}

std::string consultaPorRps(Ctx& c, const Modelo& m, xmlDoc* d, bool msg203) {
  const char* raizR = "ConsultarNfseRpsResposta";
  std::vector<Erro> erros;
  xmlNode* raiz = xmlDocGetRootElement(d);
  if (msg203) return erroResp(m, raizR, {e203()});
  const std::string cnpj = cnpjDe(filho(raiz, "Prestador"));
  auto r = rpsComNfse(c, m, cnpj, filho(raiz, "IdentificacaoRps"), erros);
  if (!r) return erroResp(m, raizR, erros);
  Resp resp = nova(m, raizR);
  compNfse(c, m, resp.raiz, resp.n, *r);
  return serializa(resp.doc.get());
}

// ConsultarNfse (1.00) and ConsultarNfseServicoPrestado (2.01): by number
// and issue period (2.01: at most 50, first page only).
std::string consultaNfse(Ctx& c, const Modelo& m, const std::string& op, xmlDoc* d, bool msg203) {
  const char* raizR = raizResposta(op, m.v2);
  xmlNode* raiz = xmlDocGetRootElement(d);
  if (msg203) return erroResp(m, raizR, {e203()});
  const std::string cnpj = cnpjDe(filho(raiz, "Prestador"));
  std::string numero = textoEm(raiz, "NumeroNfse");
  xmlNode* periodo = filho(raiz, "PeriodoEmissao");
  if (periodo == nullptr) periodo = filho(raiz, "PeriodoCompetencia");
  auto lista = c.store.nfsesPeriodo(m.servico, cnpj, textoEm(periodo, "DataInicial"),
                                    textoEm(periodo, "DataFinal"),
                                    numero.empty() ? 0 : std::atoll(numero.c_str()));
  if (m.v2 && lista.size() > 50) lista.resize(50);
  if (lista.empty()) {
    return erroResp(m, raizR,
                    {{"E78", "Nenhuma NFS-e encontrada para esse prestador com os filtros informados.",
                      "Confira o número da NFS-e e o período de emissão."}});
  }
  Resp r = nova(m, raizR);
  xmlNode* l = novoFilho(r.raiz, r.n, "ListaNfse");
  for (const auto& x : lista) compNfse(c, m, l, r.n, x);
  return serializa(r.doc.get());
}

std::string cancela(Ctx& c, const Modelo& m, xmlDoc* d) {
  const char* raizR = "CancelarNfseResposta";
  std::vector<Erro> erros;
  xmlNode* raiz = xmlDocGetRootElement(d);
  xmlNode* pedido = filho(raiz, "Pedido");
  if (!confereAssinaturas(d, {{pedido, "pedido de cancelamento (Pedido)"}}, erros)) {
    return erroResp(m, raizR, erros);
  }
  xmlNode* inf = filho(pedido, "InfPedidoCancelamento");
  xmlNode* ident = filho(inf, "IdentificacaoNfse");
  const std::string cnpj = cnpjDe(ident);
  const std::string numero = textoEm(ident, "Numero");
  if (!cnpjValido(cnpj)) {
    return erroResp(m, raizR, {{"E46", "CNPJ do prestador inválido: " + cnpj + ".",
                                "Informe o CNPJ do prestador."}});
  }
  auto r = c.store.nfse(m.servico, cnpj, std::atoll(numero.c_str()));
  if (!r) {
    return erroResp(m, raizR, {{"E78", "Número da NFS-e " + numero +
                                           " inexistente na base de dados para esse prestador.",
                                "Confira o número da NFS-e."}});
  }
  if (xmlNode* im = filho(ident, "InscricaoMunicipal"); im != nullptr && texto(im) != r->inscricao) {
    return erroResp(m, raizR, {{"E50", "Inscrição municipal não confere com a da NFS-e.",
                                "Informe a inscrição municipal do prestador."}});
  }
  const std::string quando = agoraIso();
  if (!c.store.cancela(r->id, serializaNo(pedido), textoEm(inf, "CodigoCancelamento"), quando)) {
    return erroResp(m, raizR, {{"E79", "Essa NFS-e já está cancelada.",
                                "Nenhuma ação é necessária."}});
  }
  r = c.store.nfse(m.servico, cnpj, r->nfse);
  // the confirmation is the cancellation part of the NFS-e
  Resp tmp = nova(m, "tmp");
  compNfse(c, m, tmp.raiz, tmp.n, *r);
  xmlNode* canc = caminho(tmp.raiz, "CompNfse/NfseCancelamento");
  Resp resp = nova(m, raizR);
  xmlNode* ret = novoFilho(resp.raiz, resp.n, "RetCancelamento");
  copiaPara(ret, canc);
  return serializa(resp.doc.get());
}

std::string atende(Ctx& c, const Modelo& m, const std::string& op, const std::string& msg,
                   bool msg203) {
  std::vector<Erro> erros;
  Doc d = leMensagem(c, m, op, msg, erros);
  if (!d) {
    int sit = (m.v2 && op == "ConsultarLoteRps") ? 1 : 0;
    return erroResp(m, raizResposta(op, m.v2), erros, sit);
  }
  if (op == "RecepcionarLoteRps" || op == "EnviarLoteRps") return recepcao(c, m, op, d.get());
  if (op == "ConsultarSituacaoLoteRps") return situacaoLote(c, m, d.get(), msg203);
  if (op == "ConsultarLoteRps") return consultaLote(c, m, d.get(), msg203);
  if (op == "ConsultarNfsePorRps" || op == "ConsultarNfseRps") return consultaPorRps(c, m, d.get(), msg203);
  if (op == "ConsultarNfse" || op == "ConsultarNfseServicoPrestado") {
    return consultaNfse(c, m, op, d.get(), msg203);
  }
  if (op == "CancelarNfse") return cancela(c, m, d.get());
  throw std::logic_error("operação desconhecida " + op);
}

}  // namespace

bool operacaoConhecida(const std::string& servico, const std::string& op) {
  static const std::set<std::string> webiss = {"RecepcionarLoteRps", "ConsultarSituacaoLoteRps",
                                               "ConsultarLoteRps", "ConsultarNfsePorRps",
                                               "ConsultarNfse", "CancelarNfse"};
  static const std::set<std::string> isse = {"EnviarLoteRps", "ConsultarLoteRps",
                                             "ConsultarNfseRps", "ConsultarNfseServicoPrestado",
                                             "CancelarNfse"};
  static const std::set<std::string> dsf = {"enviar", "testeEnviar", "consultarLote",
                                            "consultarNFSeRps", "consultarNota", "cancelar"};
  if (servico == "webiss") return webiss.count(op) != 0;
  if (servico == "isse") return isse.count(op) != 0;
  if (servico == "dsf") return dsf.count(op) != 0;
  return false;
}

bool operacaoDeConsulta(const std::string& op) {
  static const std::set<std::string> q = {"ConsultarSituacaoLoteRps", "ConsultarLoteRps",
                                          "ConsultarNfsePorRps", "ConsultarNfse",
                                          "ConsultarNfseRps", "ConsultarNfseServicoPrestado",
                                          "consultarLote",
                                          "consultarNFSeRps", "consultarNota"};
  return q.count(op) != 0;
}

std::string servicoWebiss(Ctx& c, const std::string& op, const std::string& msg, bool msg203) {
  return atende(c, kWebiss, op, msg, msg203);
}

std::string servicoIsse(Ctx& c, const std::string& op, const std::string& msg, bool msg203) {
  return atende(c, kIsse, op, msg, msg203);
}

bool cnpjValido(const std::string& cnpj) {
  if (cnpj.size() != 14) return false;
  for (char ch : cnpj) {
    if (ch < '0' || ch > '9') return false;
  }
  if (cnpj.find_first_not_of(cnpj[0]) == std::string::npos) return false;
  auto dv = [&](int n) {
    static const int p1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int p2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    int s = 0;
    for (int i = 0; i < n; ++i) s += (cnpj[static_cast<size_t>(i)] - '0') * (n == 12 ? p1[i] : p2[i]);
    int r = s % 11;
    return r < 2 ? 0 : 11 - r;
  };
  return dv(12) == cnpj[12] - '0' && dv(13) == cnpj[13] - '0';
}

std::string dataDe(const std::string& iso) { return iso.substr(0, 10); }

std::string ufDe(const std::string& codigo) {
  static const std::map<std::string, std::string> ufs = {
      {"11", "RO"}, {"12", "AC"}, {"13", "AM"}, {"14", "RR"}, {"15", "PA"}, {"16", "AP"},
      {"17", "TO"}, {"21", "MA"}, {"22", "PI"}, {"23", "CE"}, {"24", "RN"}, {"25", "PB"},
      {"26", "PE"}, {"27", "AL"}, {"28", "SE"}, {"29", "BA"}, {"31", "MG"}, {"32", "ES"},
      {"33", "RJ"}, {"35", "SP"}, {"41", "PR"}, {"42", "SC"}, {"43", "RS"}, {"50", "MS"},
      {"51", "MT"}, {"52", "GO"}, {"53", "DF"}};
  auto it = ufs.find(codigo.substr(0, 2));
  return it == ufs.end() ? std::string{} : it->second;
}

}  // namespace rivazaza::sandbox
