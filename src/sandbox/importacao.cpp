// Taking a company's NFS-e issued elsewhere into the sandbox (POST
// /_sandbox/importar): the JSON list is read, each invoice gets a stored RPS
// shaped like the one its model would have sent, and the store files it in
// a processed batch, so queries and cancellations answer for it.
#include <cctype>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "sandbox/json.h"
#include "sandbox/servicos.h"

namespace rivazaza::sandbox {

namespace {

// A field as text: strings as given, whole numbers without decimals.
std::string texto(const J& obj, const std::string& k, const std::string& padrao = {}) {
  // A missing key or a JSON null gives the default. Booleans, lists and objects throw.
  auto it = obj.o.find(k);
  if (it == obj.o.end() || it->second.tipo == J::Nulo) return padrao;
  const J& v = it->second;
  if (v.tipo == J::Texto) return v.s;
  if (v.tipo == J::Numero) {
    char b[64];
    // Whole numbers print without decimals; others are printed with two decimals. For example, 12
    // gives "12" and 1.5 gives "1.50".
    if (v.n == static_cast<double>(static_cast<long long>(v.n))) {
      std::snprintf(b, sizeof b, "%lld", static_cast<long long>(v.n));
    } else {
      std::snprintf(b, sizeof b, "%.2f", v.n);
    }
    return b;
  }
  throw std::invalid_argument(k + " deve ser texto ou número");
}

bool logico(const J& obj, const std::string& k) {
  auto it = obj.o.find(k);
  // A missing key or null means false. Any non-boolean value throws.
  if (it == obj.o.end() || it->second.tipo == J::Nulo) return false;
  if (it->second.tipo != J::Logico) throw std::invalid_argument(k + " deve ser true ou false");
  return it->second.b;
}

std::string semBrancos(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t p = s.find_first_not_of(" \t");
  return p == std::string::npos ? std::string{} : s.substr(p);
}

bool soDigitos(const std::string& s) {
  // An empty string is rejected, so required numeric fields cannot be left blank.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string decimal(const std::string& v, const std::string& campo) {
  // Empty means zero. The whole string must parse as a number that is not negative, and it is
  // rewritten with two decimals. For example, "10" gives "10.00", while "10x" and "-1" throw with
  // the field name.
  if (v.empty()) return "0.00";
  char* fim = nullptr;
  double d = std::strtod(v.c_str(), &fim);
  if (fim == v.c_str() || *fim != '\0' || d < 0) throw std::invalid_argument(campo + " inválido: " + v);
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", d);
  return b;
}

// ------------------------------------------------------------ stored RPS

struct Nota {
  // Text that importaJson has already normalised. valor and iss are output of decimal and go into
  // the XML unescaped. The other fields pass through e.
  std::string numero, serie, tipo, emitida, data, valor, iss, aliquota, item, discriminacao;
  std::string tomadorDoc, tomadorNome, municipio, im, cnpj, nfse;
};

std::string e(const std::string& s) { return escapaXml(s); }

// A Tomador element is always produced. The document is tagged Cpf when it has 11 digits and Cnpj
// otherwise, since importaJson admits only 11 or 14. An empty document or name is left out.
std::string tomadorAbrasf(const Nota& n) {
  std::string t = "<Tomador>";
  if (!n.tomadorDoc.empty()) {
    const char* tag = n.tomadorDoc.size() == 11 ? "Cpf" : "Cnpj";
    t += std::string("<IdentificacaoTomador><CpfCnpj><") + tag + ">" + e(n.tomadorDoc) + "</" + tag +
         "></CpfCnpj></IdentificacaoTomador>";
  }
  if (!n.tomadorNome.empty()) t += "<RazaoSocial>" + e(n.tomadorNome) + "</RazaoSocial>";
  return t + "</Tomador>";
}

std::string rpsWebiss(const Nota& n) {
  // The RPS uses Id "R" plus the number and the full emission date-time. The flag values are
  // fixed, with the tax not withheld.
  return "<Rps xmlns=\"http://www.abrasf.org.br/nfse\"><InfRps Id=\"R" + e(n.numero) +
         "\"><IdentificacaoRps><Numero>" + e(n.numero) + "</Numero><Serie>" + e(n.serie) + "</Serie><Tipo>" +
         e(n.tipo) + "</Tipo></IdentificacaoRps><DataEmissao>" + e(n.emitida) +
         "</DataEmissao><NaturezaOperacao>1</NaturezaOperacao><OptanteSimplesNacional>2"
         "</OptanteSimplesNacional><IncentivadorCultural>2</IncentivadorCultural><Status>1</Status>"
         "<Servico><Valores><ValorServicos>" + n.valor + "</ValorServicos><IssRetido>2</IssRetido><ValorIss>" +
         n.iss + "</ValorIss><Aliquota>" + e(n.aliquota) + "</Aliquota></Valores><ItemListaServico>" +
         e(n.item) + "</ItemListaServico><Discriminacao>" + e(n.discriminacao) +
         "</Discriminacao><CodigoMunicipio>" + e(n.municipio) + "</CodigoMunicipio></Servico><Prestador><Cnpj>" +
         e(n.cnpj) + "</Cnpj><InscricaoMunicipal>" + e(n.im) + "</InscricaoMunicipal></Prestador>" +
         tomadorAbrasf(n) + "</InfRps></Rps>";
}

std::string rpsIsse(const Nota& n) {
  // The RPS uses Id "D" plus the number, and the date alone fills both DataEmissao and
  // Competencia.
  return "<Rps xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><InfDeclaracaoPrestacaoServico Id=\"D" +
         e(n.numero) + "\"><Rps><IdentificacaoRps><Numero>" + e(n.numero) + "</Numero><Serie>" + e(n.serie) +
         "</Serie><Tipo>" + e(n.tipo) + "</Tipo></IdentificacaoRps><DataEmissao>" + e(n.data) +
         "</DataEmissao><Status>1</Status></Rps><Competencia>" + e(n.data) +
         "</Competencia><Servico><Valores><ValorServicos>" + n.valor + "</ValorServicos><ValorIss>" + n.iss +
         "</ValorIss><Aliquota>" + e(n.aliquota) + "</Aliquota></Valores><IssRetido>2</IssRetido>"
         "<ItemListaServico>" + e(n.item) + "</ItemListaServico><Discriminacao>" + e(n.discriminacao) +
         "</Discriminacao><CodigoMunicipio>" + e(n.municipio) + "</CodigoMunicipio><ExigibilidadeISS>1"
         "</ExigibilidadeISS></Servico><Prestador><CpfCnpj><Cnpj>" + e(n.cnpj) +
         "</Cnpj></CpfCnpj><InscricaoMunicipal>" + e(n.im) + "</InscricaoMunicipal></Prestador>" +
         tomadorAbrasf(n) +
         "<OptanteSimplesNacional>2</OptanteSimplesNacional><IncentivoFiscal>2</IncentivoFiscal>"
         "</InfDeclaracaoPrestacaoServico></Rps>";
}

std::string rpsDsf(const Nota& n) {
  // An empty taker document becomes eleven zeros. Assinatura is forty '0' characters rather than a
  // computed hash. A single Item carries the amount as both unit value and total, so valorTotal
  // reports the imported amount.
  const std::string doc = n.tomadorDoc.empty() ? "00000000000" : n.tomadorDoc;
  return "<RPS Id=\"rps" + e(n.numero) + "\"><Assinatura>" + std::string(40, '0') +
         "</Assinatura><InscricaoMunicipalPrestador>" + e(n.im) +
         "</InscricaoMunicipalPrestador><RazaoSocialPrestador>PRESTADOR DE SERVICOS " + e(n.cnpj) +
         "</RazaoSocialPrestador><TipoRPS>" + e(n.tipo) + "</TipoRPS><SerieRPS>" + e(n.serie) +
         "</SerieRPS><NumeroRPS>" + e(n.numero) + "</NumeroRPS><DataEmissaoRPS>" + e(n.emitida) +
         "</DataEmissaoRPS><SituacaoRPS>N</SituacaoRPS><SeriePrestacao>99</SeriePrestacao>"
         "<InscricaoMunicipalTomador>0000000</InscricaoMunicipalTomador><CPFCNPJTomador>" + e(doc) +
         "</CPFCNPJTomador><RazaoSocialTomador>" + e(n.tomadorNome.empty() ? "TOMADOR" : n.tomadorNome) +
         "</RazaoSocialTomador><TipoLogradouroTomador>Rua</TipoLogradouroTomador><LogradouroTomador>-"
         "</LogradouroTomador><NumeroEnderecoTomador>0</NumeroEnderecoTomador><TipoBairroTomador>Bairro"
         "</TipoBairroTomador><BairroTomador>-</BairroTomador><CidadeTomador>5403</CidadeTomador>"
         "<CidadeTomadorDescricao>Uberlandia</CidadeTomadorDescricao><CEPTomador>38400000</CEPTomador>"
         "<EmailTomador>-</EmailTomador><CodigoAtividade>" + e(n.item) +
         "</CodigoAtividade><AliquotaAtividade>" + e(n.aliquota) +
         "</AliquotaAtividade><TipoRecolhimento>A</TipoRecolhimento><MunicipioPrestacao>5403"
         "</MunicipioPrestacao><MunicipioPrestacaoDescricao>Uberlandia</MunicipioPrestacaoDescricao>"
         "<Operacao>A</Operacao><Tributacao>T</Tributacao><ValorPIS>0</ValorPIS><ValorCOFINS>0</ValorCOFINS>"
         "<ValorINSS>0</ValorINSS><ValorIR>0</ValorIR><ValorCSLL>0</ValorCSLL><AliquotaPIS>0</AliquotaPIS>"
         "<AliquotaCOFINS>0</AliquotaCOFINS><AliquotaINSS>0</AliquotaINSS><AliquotaIR>0</AliquotaIR>"
         "<AliquotaCSLL>0</AliquotaCSLL><DescricaoRPS>" + e(n.discriminacao) +
         "</DescricaoRPS><DDDPrestador>00</DDDPrestador><TelefonePrestador>00000000</TelefonePrestador>"
         "<DDDTomador>00</DDDTomador><TelefoneTomador>00000000</TelefoneTomador><Itens><Item>"
         "<DiscriminacaoServico>" + e(n.discriminacao) + "</DiscriminacaoServico><Quantidade>1</Quantidade>"
         "<ValorUnitario>" + n.valor + "</ValorUnitario><ValorTotal>" + n.valor +
         "</ValorTotal></Item></Itens></RPS>";
}

// The cancellation request a cancelled import is taken to have had.
std::string pedidoCancelamento(const std::string& servico, const Nota& n) {
  // "dsf" records only the note number. The other services get a Pedido, and "isse" uses the other
  // namespace with the CNPJ wrapped in CpfCnpj.
  if (servico == "dsf") return "<Nota><NumeroNota>" + e(n.nfse) + "</NumeroNota></Nota>";
  const bool v2 = servico == "isse";
  const std::string prestador = v2 ? "<CpfCnpj><Cnpj>" + e(n.cnpj) + "</Cnpj></CpfCnpj>"
                                   : "<Cnpj>" + e(n.cnpj) + "</Cnpj>";
  return std::string("<Pedido xmlns=\"") +
         (v2 ? "http://www.abrasf.org.br/nfse.xsd" : "http://www.abrasf.org.br/nfse") +
         "\"><InfPedidoCancelamento Id=\"C" + e(n.nfse) + "\"><IdentificacaoNfse><Numero>" + e(n.nfse) +
         "</Numero>" + prestador + "<InscricaoMunicipal>" + e(n.im) + "</InscricaoMunicipal><CodigoMunicipio>" +
         e(n.municipio) + "</CodigoMunicipio></IdentificacaoNfse><CodigoCancelamento>1</CodigoCancelamento>"
         "</InfPedidoCancelamento></Pedido>";
}

}  // namespace

std::string importaJson(Store& store, const std::string& corpo) {
  // Every invoice is validated before store.importa runs. One bad entry aborts the whole request
  // with its index, and nothing is stored.
  J raiz = Leitor(corpo).documento();
  if (raiz.tipo != J::Objeto) throw std::invalid_argument("o corpo deve ser um objeto JSON");
  // Unknown top-level keys are rejected rather than ignored.
  for (const auto& [k, v] : raiz.o) {
    if (k != "service" && k != "cnpj" && k != "municipal_registration" && k != "municipality" &&
        k != "invoices") {
      throw std::invalid_argument("chave desconhecida: " + k);
    }
  }
  std::string servico = texto(raiz, "service");
  // The service name is compared in lowercase, and "udigital" is accepted as an alias for "dsf".
  for (char& c : servico) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (servico == "udigital") servico = "dsf";
  if (servico != "webiss" && servico != "isse" && servico != "dsf") {
    throw std::invalid_argument("service deve ser webiss, isse ou dsf (ou WEBISS, ISSE, UDIGITAL)");
  }
  const std::string cnpj = semBrancos(texto(raiz, "cnpj"));
  if (!cnpjValido(cnpj)) throw std::invalid_argument("cnpj inválido: " + cnpj);
  const std::string im = semBrancos(texto(raiz, "municipal_registration"));
  if (im.empty()) throw std::invalid_argument("municipal_registration não informada");
  // Each service has its own default municipality when the key is absent or null.
  const std::string municipio = semBrancos(texto(
      raiz, "municipality", servico == "webiss" ? "3126109" : servico == "isse" ? "4115200" : "3170206"));
  auto lista = raiz.o.find("invoices");
  if (lista == raiz.o.end() || lista->second.tipo != J::Lista) {
    throw std::invalid_argument("invoices deve ser uma lista de notas");
  }

  // The only keys allowed in an invoice object.
  static const std::set<std::string> chaves = {
      "rps_number",  "rps_series", "rps_type",    "nfse_number",  "verification_code",
      "issued",      "amount",     "iss_amount",  "rate",         "service_item",
      "description", "taker_document", "taker_name", "protocol", "batch_number",
      "cancelled"};
  std::vector<Importada> notas;
  for (size_t i = 0; i < lista->second.a.size(); ++i) {
    const J& o = lista->second.a[i];
    const std::string onde = "invoices[" + std::to_string(i) + "]: ";
    try {
      if (o.tipo != J::Objeto) throw std::invalid_argument("deve ser um objeto");
      for (const auto& [k, v] : o.o) {
        if (chaves.count(k) == 0) throw std::invalid_argument("chave desconhecida: " + k);
      }
      Nota n;
      n.cnpj = cnpj;
      n.im = im;
      n.municipio = municipio;
      n.numero = semBrancos(texto(o, "rps_number"));
      if (!soDigitos(n.numero)) throw std::invalid_argument("rps_number deve ter só dígitos");
      // The stoll round trip drops leading zeros, so "0042" is stored as "42". The RPS keys and
      // the hash padding then use the normalised number.
      n.numero = std::to_string(std::stoll(n.numero));
      n.serie = semBrancos(texto(o, "rps_series", servico == "dsf" ? "NF" : "1"));
      n.tipo = semBrancos(texto(o, "rps_type", servico == "dsf" ? "RPS" : "1"));
      n.nfse = semBrancos(texto(o, "nfse_number"));
      // Zero is rejected, so an imported note always has an NFS-e number of at least 1.
      if (!soDigitos(n.nfse) || std::stoll(n.nfse) <= 0) {
        throw std::invalid_argument("nfse_number deve ser um número positivo");
      }
      n.nfse = std::to_string(std::stoll(n.nfse));
      const std::string codigo = semBrancos(texto(o, "verification_code"));
      if (codigo.empty()) throw std::invalid_argument("verification_code não informado");
      n.emitida = semBrancos(texto(o, "issued"));
      // A date alone gets T00:00:00 appended. After that, only the length of 19 and the positions
      // of the dashes and the T are checked.
      if (n.emitida.size() == 10) n.emitida += "T00:00:00";
      if (n.emitida.size() != 19 || n.emitida[4] != '-' || n.emitida[7] != '-' || n.emitida[10] != 'T') {
        throw std::invalid_argument("issued deve ser aaaa-mm-dd ou aaaa-mm-ddThh:mm:ss");
      }
      n.data = n.emitida.substr(0, 10);
      n.valor = decimal(texto(o, "amount"), "amount");
      n.iss = decimal(texto(o, "iss_amount"), "iss_amount");
      // The default rate is written in a different format per service.
      n.aliquota = semBrancos(texto(o, "rate", servico == "webiss" ? "0.05" : servico == "isse" ? "5.00" : "5.0000"));
      n.item = semBrancos(texto(o, "service_item", servico == "dsf" ? "412040000" : "1.01"));
      n.discriminacao = semBrancos(texto(o, "description", "Servicos prestados"));
      n.tomadorDoc = semBrancos(texto(o, "taker_document"));
      // A taker document is optional. When present, it must be 11 or 14 digits.
      if (!n.tomadorDoc.empty() && (!soDigitos(n.tomadorDoc) ||
                                    (n.tomadorDoc.size() != 11 && n.tomadorDoc.size() != 14))) {
        throw std::invalid_argument("taker_document deve ser um CPF (11) ou CNPJ (14 dígitos)");
      }
      n.tomadorNome = semBrancos(texto(o, "taker_name"));

      Importada x;
      // protocol and batch_number go to the store exactly as given, and may be empty.
      x.protocolo = semBrancos(texto(o, "protocol"));
      x.numeroLote = semBrancos(texto(o, "batch_number"));
      Rps& r = x.rps;
      r.servico = servico;
      r.cnpj = cnpj;
      r.inscricao = im;
      r.numero = n.numero;
      r.serie = n.serie;
      r.tipo = n.tipo;
      // For "isse" only the date is stored as the emission date. The other services keep the full
      // date-time.
      r.dataEmissao = servico == "isse" ? n.data : n.emitida;
      r.nfse = std::stoll(n.nfse);
      r.codigo = codigo;
      r.emitida = n.emitida;
      r.xml = servico == "webiss" ? rpsWebiss(n) : servico == "isse" ? rpsIsse(n) : rpsDsf(n);
      // A cancelled import is recorded as cancelled at its own issue time. Its cancellation code
      // is "Cancelada" for "dsf" and "1" for the others.
      if (logico(o, "cancelled")) {
        r.cancelamento = pedidoCancelamento(servico, n);
        r.canceladaEm = n.emitida;
        r.codigoCancelamento = servico == "dsf" ? "Cancelada" : "1";
      }
      notas.push_back(std::move(x));
    } catch (const std::invalid_argument& ex) {
      // The invoice's index is prefixed to the message, so the caller knows which entry failed.
      throw std::invalid_argument(onde + ex.what());
    }
  }
  // The store decides which notes are imported and which are skipped. The reply reports the count
  // imported and lists the skipped entries as JSON strings.
  ResultadoImportacao res = store.importa(notas);
  std::string r = "{\"imported\":" + std::to_string(res.importadas) + ",\"skipped\":[";
  for (size_t i = 0; i < res.ignoradas.size(); ++i) r += (i ? "," : "") + jsonStr(res.ignoradas[i]);
  return r + "]}";
}

}  // namespace rivazaza::sandbox
