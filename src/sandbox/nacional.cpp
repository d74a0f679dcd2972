#include "sandbox/nacional.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sandbox/json.h"
#include "sandbox/pdf.h"
#include "sandbox/store.h"
#include "util/empacota.h"

namespace fs = std::filesystem;

namespace rivazaza::sandbox {

using util::base64;
using util::deBase64;
using util::gunzip;
using util::gzip;

namespace {

constexpr const char* kNsNacional = "http://www.sped.fazenda.gov.br/nfse";

std::string le(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

void grava(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << s;
    if (!f) throw std::runtime_error("não foi possível gravar " + tmp.string());
  }
  fs::rename(tmp, p);
}

std::string agora() { return agoraIso() + "-03:00"; }

// The national error reply.
RespostaRest erro(int status, const std::string& codigo, const std::string& descricao,
                  const std::string& complemento = {}, const std::string& idDps = {}) {
  RespostaRest r;
  r.status = status;
  r.corpo = "{\"tipoAmbiente\":2,\"versaoAplicativo\":\"sandbox-1.0\",\"dataHoraProcessamento\":" +
            jsonStr(agora()) + (idDps.empty() ? std::string() : ",\"idDPS\":" + jsonStr(idDps)) +
            ",\"erros\":[{\"Codigo\":" + jsonStr(codigo) + ",\"Descricao\":" + jsonStr(descricao) +
            ",\"Complemento\":" + jsonStr(complemento) + "}]}";
  return r;
}

bool soDigitos(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string semBrancos(const std::string& s) {
  std::string r;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') r += c;
  return r;
}

// The document carried in a JSON field, unpacked and parsed; the refusal in
// `falha` when it cannot be.
Doc documentoDoCampo(const std::string& corpo, const char* campo, RespostaRest& falha) {
  std::string xml;
  try {
    J j = Leitor(corpo).documento();
    auto it = j.o.find(campo);
    if (j.tipo != J::Objeto || it == j.o.end() || it->second.tipo != J::Texto) {
      falha = erro(400, "E0001", std::string("Campo ") + campo + " ausente na requisição.");
      return nullptr;
    }
    xml = gunzip(deBase64(it->second.s), 4u * 1024u * 1024u);
  } catch (const std::invalid_argument& e) {
    falha = erro(400, "E0002", "Requisição mal formada.", e.what());
    return nullptr;
  }
  std::string msg;
  Doc d = parseSeguro(xml, msg);
  if (!d) falha = erro(400, "E0003", "XML mal formado.", msg);
  return d;
}

// The signature beside `alvoNome` under the root, checked; empty when sound.
std::string confereAssinatura(xmlDoc* doc, const char* alvoNome, const ClienteTls& cliente, bool exigeMesmoCertificado) {
  std::string msg;
  if (!registraIds(doc, msg)) return msg;
  xmlNode* raiz = xmlDocGetRootElement(doc);
  xmlNode* sig = filho(raiz, "Signature");
  if (sig == nullptr) return "documento sem assinatura";
  xmlNode* alvo = filho(raiz, alvoNome);
  xmlNode* ref = caminho(sig, "SignedInfo/Reference");
  if (alvo == nullptr || ref == nullptr || atributo(ref, "URI") != "#" + atributo(alvo, "Id"))
    return std::string("a assinatura não se refere a ") + alvoNome;
  if (std::string v = verificaAssinatura(doc, sig); !v.empty()) return v;
  if (exigeMesmoCertificado &&
      semBrancos(textoEm(sig, "KeyInfo/X509Data/X509Certificate")) != base64(cliente.certificadoDer))
    return "certificado";
  return {};
}

// A new document <raiz versao="1.01"><inf Id="id"/></raiz> in the national
// namespace.
Doc documentoNacional(const char* raiz, const char* inf, const std::string& id) {
  Doc d(xmlNewDoc(BAD_CAST "1.0"));
  xmlNode* r = xmlNewNode(nullptr, BAD_CAST raiz);
  xmlDocSetRootElement(d.get(), r);
  xmlNs* espaco = xmlNewNs(r, BAD_CAST kNsNacional, nullptr);
  xmlSetNs(r, espaco);
  xmlNewProp(r, BAD_CAST "versao", BAD_CAST "1.01");
  xmlNode* i = novoFilho(r, espaco, inf);
  xmlNewProp(i, BAD_CAST "Id", BAD_CAST id.c_str());
  return d;
}

std::string chaveDe(const std::string& path, std::size_t inicio) {
  const std::size_t fim = path.find('/', inicio);
  return path.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
}

}  // namespace

int digitoChaveNacional(const std::string& primeiros49) {
  int soma = 0, peso = 2;
  for (auto it = primeiros49.rbegin(); it != primeiros49.rend(); ++it) {
    soma += (*it - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int resto = soma % 11;
  return resto < 2 ? 0 : 11 - resto;
}

ServicoNacional::ServicoNacional(const fs::path& dir, Esquemas& esquemas, Assinador& assinador, Controle& controle)
    : dir_(dir / "nacional"), esquemas_(esquemas), assinador_(assinador), controle_(controle) {
  fs::create_directories(dir_);
}

RespostaRest ServicoNacional::atende(const std::string& metodo, const std::string& path, const std::string& corpo,
                                     const ClienteTls& cliente) {
  std::string op;
  if (metodo == "POST" && path == "/nfse") {
    op = "nfse";
  } else if (path.rfind("/nfse/", 0) == 0 && path.find('/', 6) == std::string::npos && metodo == "GET") {
    op = "consultar";
  } else if (path.rfind("/nfse/", 0) == 0 && path.size() > 6 && path.compare(path.size() - 8, 8, "/eventos") == 0) {
    op = "eventos";
  } else if (path.rfind("/danfse/", 0) == 0 && metodo == "GET") {
    op = "danfse";
  } else {
    RespostaRest r;
    r.status = 0;
    return r;
  }
  // Mutual TLS: no certificate, or one the test CA did not issue, gets nothing.
  if (cliente.certificadoDer.empty())
    return erro(403, "E0010", "Certificado digital do cliente não informado na conexão.");
  if (!cliente.verificado)
    return erro(403, "E0011", "Certificado digital do cliente não emitido por autoridade reconhecida.");
  int atraso = 0;
  const std::string falha = controle_.falhaPara(op, atraso);
  if (falha == "http429") {
    RespostaRest r = erro(429, "E0429", "Limite de requisições excedido. Tente novamente mais tarde.");
    return r;
  }
  if (falha == "http500" || falha == "http503") {
    RespostaRest r;
    r.status = falha == "http500" ? 500 : 503;
    r.tipo = "text/plain; charset=utf-8";
    r.corpo = falha == "http500" ? "Internal Server Error" : "Service Unavailable";
    return r;
  }
  if (falha == "empty") {
    RespostaRest r;
    r.corpo.clear();
    return r;
  }
  try {
    if (op == "nfse") return emite(corpo, cliente);
    if (op == "consultar") return consulta(path.substr(6));
    if (op == "danfse") return danfse(path.substr(8));
    const std::string chave = chaveDe(path, 6);
    return metodo == "POST" ? registraEvento(chave, corpo, cliente) : eventos(chave);
  } catch (const std::exception& e) {
    return erro(500, "E9999", "Erro interno do serviço.", e.what());
  }
}

RespostaRest ServicoNacional::emite(const std::string& corpo, const ClienteTls& cliente) {
  RespostaRest falha;
  Doc doc = documentoDoCampo(corpo, "dpsXmlGZipB64", falha);
  if (!doc) return falha;
  xmlNode* raiz = xmlDocGetRootElement(doc.get());
  if (nomeLocal(raiz) != "DPS" || ns(raiz) != kNsNacional)
    return erro(400, "E0004", "O documento enviado não é uma DPS.", "{" + ns(raiz) + "}" + nomeLocal(raiz));
  xmlNode* inf = filho(raiz, "infDPS");
  const std::string id = atributo(inf, "Id");
  if (std::string v = esquemas_.valida(doc.get()); !v.empty())
    return erro(400, "E1235", "Falha no esquema XML da DPS.", v, id);
  if (std::string a = confereAssinatura(doc.get(), "infDPS", cliente, true); !a.empty()) {
    if (a == "certificado")
      return erro(403, "E0012",
                  "Certificado digital da conexão não corresponde ao certificado que assinou a DPS do prestador.",
                  {}, id);
    return erro(400, "E0714", "Assinatura digital da DPS inválida.", a, id);
  }
  const std::string municipio = textoEm(inf, "cLocEmi");
  std::string doc1 = textoEm(inf, "prest/CNPJ");
  const bool cpf = doc1.empty();
  if (cpf) doc1 = textoEm(inf, "prest/CPF");
  const std::string emissao = textoEm(inf, "dhEmi");

  std::lock_guard<std::mutex> lk(mtx_);
  const fs::path marca = dir_ / "dps" / id;
  if (fs::exists(marca))
    return erro(400, "E0008", "DPS já utilizada para gerar uma NFS-e.", "chaveAcesso " + le(marca), id);
  long long numero = 1;
  {
    const std::string u = le(dir_ / "ultima-nfse");
    if (!u.empty()) numero = std::stoll(u) + 1;
  }
  char parte[64];
  std::snprintf(parte, sizeof parte, "%013lld", numero);
  std::string chave = municipio + "2" + (cpf ? "1" : "2") + std::string(14 - doc1.size(), '0') + doc1 + parte +
                      emissao.substr(2, 2) + emissao.substr(5, 2);
  std::snprintf(parte, sizeof parte, "%09lld", (numero * 7919 + 104729) % 1000000000);
  chave += parte;
  chave += static_cast<char>('0' + digitoChaveNacional(chave));

  // The NFS-e: the DPS as received inside infNFSe, signed by the sandbox.
  Doc nfse = documentoNacional("NFSe", "infNFSe", "NFS" + chave);
  xmlNode* n = xmlDocGetRootElement(nfse.get());
  xmlNs* espaco = n->ns;
  xmlNode* infN = filho(n, "infNFSe");
  novoTexto(infN, espaco, "xLocEmi", municipio);
  novoTexto(infN, espaco, "nNFSe", std::to_string(numero));
  novoTexto(infN, espaco, "cLocIncid", municipio);
  novoTexto(infN, espaco, "verAplic", "sandbox-1.0");
  novoTexto(infN, espaco, "ambGer", "2");
  novoTexto(infN, espaco, "tpEmis", "1");
  novoTexto(infN, espaco, "cStat", "100");
  novoTexto(infN, espaco, "dhProc", agora());
  novoTexto(infN, espaco, "nDFSe", std::to_string(numero));
  copiaPara(infN, raiz);
  std::string msg;
  registraIds(nfse.get(), msg);
  assinador_.assina(nfse.get(), infN, n);
  const std::string xml = serializa(nfse.get());
  grava(dir_ / "nfse" / (chave + ".xml"), xml);
  grava(dir_ / "ultima-nfse", std::to_string(numero));
  grava(marca, chave);

  RespostaRest r;
  r.status = 201;
  r.corpo = "{\"tipoAmbiente\":2,\"versaoAplicativo\":\"sandbox-1.0\",\"dataHoraProcessamento\":" + jsonStr(agora()) +
            ",\"idDps\":" + jsonStr(id) + ",\"chaveAcesso\":" + jsonStr(chave) +
            ",\"nfseXmlGZipB64\":" + jsonStr(base64(gzip(xml))) + ",\"alertas\":[]}";
  return r;
}

RespostaRest ServicoNacional::consulta(const std::string& chave) {
  if (chave.size() != 50 || !soDigitos(chave)) return erro(400, "E0020", "Chave de acesso inválida.", chave);
  std::lock_guard<std::mutex> lk(mtx_);
  const fs::path p = dir_ / "nfse" / (chave + ".xml");
  if (!fs::exists(p)) return erro(404, "E0021", "NFS-e não encontrada.", chave);
  RespostaRest r;
  r.corpo = "{\"tipoAmbiente\":2,\"versaoAplicativo\":\"sandbox-1.0\",\"dataHoraProcessamento\":" + jsonStr(agora()) +
            ",\"chaveAcesso\":" + jsonStr(chave) + ",\"nfseXmlGZipB64\":" + jsonStr(base64(gzip(le(p)))) + "}";
  return r;
}

RespostaRest ServicoNacional::registraEvento(const std::string& chave, const std::string& corpo,
                                             const ClienteTls& cliente) {
  if (chave.size() != 50 || !soDigitos(chave)) return erro(400, "E0020", "Chave de acesso inválida.", chave);
  RespostaRest falha;
  Doc doc = documentoDoCampo(corpo, "pedidoRegistroEventoXmlGZipB64", falha);
  if (!doc) return falha;
  xmlNode* raiz = xmlDocGetRootElement(doc.get());
  if (nomeLocal(raiz) != "pedRegEvento" || ns(raiz) != kNsNacional)
    return erro(400, "E0004", "O documento enviado não é um pedido de registro de evento.");
  if (std::string v = esquemas_.valida(doc.get()); !v.empty())
    return erro(400, "E1235", "Falha no esquema XML do pedido de registro de evento.", v);
  if (std::string a = confereAssinatura(doc.get(), "infPedReg", cliente, true); !a.empty())
    return erro(a == "certificado" ? 403 : 400, a == "certificado" ? "E0012" : "E0714",
                "Assinatura digital do pedido de registro de evento inválida.", a);
  xmlNode* inf = filho(raiz, "infPedReg");
  if (textoEm(inf, "chNFSe") != chave)
    return erro(400, "E0022", "A chave do pedido difere da chave do endereço.", textoEm(inf, "chNFSe"));
  if (filho(inf, "e101101") == nullptr)
    return erro(400, "E0023", "Evento não aceito por este ambiente (somente cancelamento, e101101).");
  std::lock_guard<std::mutex> lk(mtx_);
  if (!fs::exists(dir_ / "nfse" / (chave + ".xml"))) return erro(404, "E0021", "NFS-e não encontrada.", chave);
  const fs::path p = dir_ / "eventos" / (chave + ".xml");
  if (fs::exists(p)) return erro(400, "E0840", "NFS-e já cancelada.", chave);

  Doc ev = documentoNacional("evento", "infEvento", "EVT" + chave + "101101001");
  xmlNode* e = xmlDocGetRootElement(ev.get());
  xmlNs* espaco = e->ns;
  xmlNode* infE = filho(e, "infEvento");
  novoTexto(infE, espaco, "verAplic", "sandbox-1.0");
  novoTexto(infE, espaco, "ambGer", "2");
  novoTexto(infE, espaco, "nSeqEvento", "1");
  novoTexto(infE, espaco, "dhProc", agora());
  copiaPara(infE, raiz);
  std::string msg;
  registraIds(ev.get(), msg);
  assinador_.assina(ev.get(), infE, e);
  const std::string xml = serializa(ev.get());
  grava(p, xml);
  RespostaRest r;
  r.status = 201;
  r.corpo = "{\"tipoAmbiente\":2,\"versaoAplicativo\":\"sandbox-1.0\",\"dataHoraProcessamento\":" + jsonStr(agora()) +
            ",\"chaveAcesso\":" + jsonStr(chave) + ",\"eventoXmlGZipB64\":" + jsonStr(base64(gzip(xml))) + "}";
  return r;
}

RespostaRest ServicoNacional::eventos(const std::string& chave) {
  std::lock_guard<std::mutex> lk(mtx_);
  if (!fs::exists(dir_ / "nfse" / (chave + ".xml"))) return erro(404, "E0021", "NFS-e não encontrada.", chave);
  const fs::path p = dir_ / "eventos" / (chave + ".xml");
  RespostaRest r;
  r.corpo = "{\"chaveAcesso\":" + jsonStr(chave) + ",\"eventos\":[";
  if (fs::exists(p))
    r.corpo += "{\"tipoEvento\":\"101101\",\"eventoXmlGZipB64\":" + jsonStr(base64(gzip(le(p)))) + "}";
  r.corpo += "]}";
  return r;
}

RespostaRest ServicoNacional::danfse(const std::string& chave) {
  std::lock_guard<std::mutex> lk(mtx_);
  const fs::path p = dir_ / "nfse" / (chave + ".xml");
  if (chave.size() != 50 || !soDigitos(chave) || !fs::exists(p))
    return erro(404, "E0021", "NFS-e não encontrada.", chave);
  std::string erroXml;
  Doc d = parseSeguro(le(p), erroXml);
  xmlNode* inf = d ? filho(xmlDocGetRootElement(d.get()), "infNFSe") : nullptr;
  std::vector<std::string> linhas = {"DANFSe - Documento Auxiliar da NFS-e (ambiente de testes)",
                                     "Chave de acesso: " + chave, "Numero da NFS-e: " + textoEm(inf, "nNFSe"),
                                     "Prestador: " + textoEm(inf, "DPS/infDPS/prest/CNPJ"),
                                     "Valor do servico: " + textoEm(inf, "DPS/infDPS/valores/vServPrest/vServ")};
  if (fs::exists(dir_ / "eventos" / (chave + ".xml"))) linhas.push_back("NFS-e CANCELADA");
  RespostaRest r;
  r.tipo = "application/pdf";
  r.corpo = pdfUmaPagina(linhas);
  return r;
}

}  // namespace rivazaza::sandbox
