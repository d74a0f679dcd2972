/*
 * Supports the sandbox tests by driving shell tools (openssl, xmlsec1, xmllint) through roda and
 * building request messages for three services as plain strings. Each message carries
 * <!--SIG:Id--> marks where signatures belong. A test signs the marks either by running xmlsec1 on
 * a file (assinaXmlsec) or in-process through an Assinador (assinaInterno), or strips them
 * (semAssinatura). It then calls Sandbox::chama, which wraps the text in a SOAP envelope, posts it
 * to a locally started Server and unpacks the escaped reply into a Resposta. Scratch files live in
 * DirTemp directories that are deleted on destruction.
 */
#include "apoio.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace rivazaza::sandbox::teste {

// mkdtemp overwrites the trailing XXXXXX in place, so the writable buffer of modelo becomes the
// name of the directory it created; on failure the constructor throws and p stays empty.
DirTemp::DirTemp() {
  std::string modelo = (fs::temp_directory_path() / "rz-sandbox-XXXXXX").string();
  if (mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp");
  p = modelo;
}

// The error_code overload keeps a failed removal from throwing out of a destructor.
DirTemp::~DirTemp() {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Appending 2>&1 puts stderr in the same pipe, so tool diagnostics end up in saida. The output is
// read in 4096-byte chunks until EOF before pclose, so the child never blocks on a full pipe.
int roda(const std::string& cmd, std::string* saida) {
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (f == nullptr) return -1;
  std::string out;
  std::array<char, 4096> b{};
  size_t n;
  while ((n = fread(b.data(), 1, b.size(), f)) > 0) out.append(b.data(), n);
  int st = pclose(f);
  if (saida != nullptr) *saida = out;
  // -1 covers both a failed popen and a child that did not exit normally, for example one killed
  // by a signal; otherwise the real exit code is returned.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

// Reads the whole file as raw bytes in one stream copy.
std::string le(const fs::path& p) {
  std::ifstream i(p, std::ios::binary);
  std::stringstream s;
  s << i.rdbuf();
  return s.str();
}

// trunc replaces any earlier contents, so rewriting the same path leaves no stale tail.
void grava(const fs::path& p, const std::string& s) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o << s;
}

// Builds an XML-DSig template with enveloped-signature and C14N transforms and RSA-SHA1 over a
// SHA-1 digest. Its Reference points at #id. DigestValue, SignatureValue and X509Certificate are
// left empty for xmlsec1 to fill in.
std::string modeloAssinatura(const std::string& id) {
  return "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
         "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
         "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
         "<Reference URI=\"#" + id + "\"><Transforms>"
         "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
         "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
         "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/>"
         "</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/>"
         "</X509Data></KeyInfo></Signature>";
}

// Ids are limited to letters, digits and underscore, so assinaXmlsec can splice an id into a new
// regex without escaping it.
const std::regex kMarca(R"(<!--SIG:([A-Za-z0-9_]+)-->)");

// Returns the ids in document order, duplicates included; this order decides which signature is
// made first.
std::vector<std::string> marcas(const std::string& s) {
  std::vector<std::string> r;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), kMarca); it != std::sregex_iterator(); ++it) {
    r.push_back((*it)[1]);
  }
  return r;
}

std::string cabecalho() { return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"; }

}  // namespace

// Makes an unencrypted 2048-bit RSA key (-nodes) and a self-signed certificate inside dir. The
// paths are wrapped in single quotes for the shell. A nonzero openssl exit throws with the tool's
// output.
Certificado::Certificado(const fs::path& dir) {
  chave = (dir / "chave.pem").string();
  cert = (dir / "cert.pem").string();
  std::string out;
  if (roda("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj '/CN=Prestador de teste' "
           "-keyout '" + chave + "' -out '" + cert + "'",
           &out) != 0) {
    throw std::runtime_error("openssl: " + out);
  }
}

// Drops every mark, so the message goes out with no Signature element at all.
std::string semAssinatura(const std::string& s) { return std::regex_replace(s, kMarca, ""); }

// Each mark is replaced by an empty template, the file is written once, and xmlsec1 then runs once
// per mark with the output overwriting the input. Pass k fills the k-th Signature in document
// order, so inner signatures are complete before an outer one digests them. For example,
// loteIsse("5", {rpsIsse("31"), rpsIsse("32")}) has marks D31, D32 and L5, which gives passes on
// Signature[1], [2] and [3].
std::string assinaXmlsec(const std::string& comMarcas, const Certificado& c, const fs::path& dir) {
  std::vector<std::string> ids = marcas(comMarcas);
  std::string xml = comMarcas;
  for (const auto& id : ids) {
    xml = std::regex_replace(xml, std::regex("<!--SIG:" + id + "-->"), modeloAssinatura(id));
  }
  // Every call uses the same name, assinar.xml, inside dir.
  fs::path arq = dir / "assinar.xml";
  grava(arq, xml);
  for (size_t k = 1; k <= ids.size(); ++k) {
    std::string out;
    // Each --id-attr names an element type whose Id attribute xmlsec1 should treat as an XML ID,
    // so the Reference URI="#id" can be resolved. The node-xpath index is 1-based, matching k.
    std::string cmd = "xmlsec1 --sign --privkey-pem '" + c.chave + "," + c.cert +
                      "' --id-attr:Id InfRps --id-attr:Id LoteRps --id-attr:Id "
                      "InfDeclaracaoPrestacaoServico --id-attr:Id InfPedidoCancelamento "
                      "--id-attr:Id Lote --node-xpath \"(//*[local-name()='Signature'])[" +
                      std::to_string(k) + "]\" --output '" + arq.string() + "' '" + arq.string() + "'";
    // Any failed pass aborts signing, and the exception carries the tool's output.
    if (roda(cmd, &out) != 0) throw std::runtime_error("xmlsec1: " + out);
  }
  return le(arq);
}

// Parses the message with the marks removed. Then, for each marked id in document order, it finds
// the element whose Id equals it and hands that element and its parent to a.assina. Inner elements
// are therefore signed before outer ones. A parse failure or an id with no element throws.
std::string assinaInterno(const std::string& comMarcas, Assinador& a) {
  std::vector<std::string> ids = marcas(comMarcas);
  std::string erro;
  Doc d = parseSeguro(semAssinatura(comMarcas), erro);
  if (!d) throw std::runtime_error(erro);
  for (const auto& id : ids) {
    xmlNode* alvo = nullptr;
    // Recursive generic lambda (self is passed explicitly) doing a pre-order depth-first search.
    // The alvo == nullptr test in the loop stops every level once a match is found, so the first
    // match in document order wins.
    auto busca = [&](auto&& self, xmlNode* n) -> void {
      for (; n != nullptr && alvo == nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (atributo(n, "Id") == id) alvo = n;
        self(self, n->children);
      }
    };
    busca(busca, xmlDocGetRootElement(d.get()));
    if (alvo == nullptr) throw std::runtime_error("Id não encontrado: " + id);
    a.assina(d.get(), alvo, alvo->parent);
  }
  return serializa(d.get());
}

// The function-wide counter gives each call its own file, xmllint-1.xml, xmllint-2.xml and so on.
// Earlier inputs are not overwritten and stay in dir for inspection.
std::string xmllint(const std::string& xml, const fs::path& esquema, const fs::path& dir) {
  static int n = 0;
  fs::path arq = dir / ("xmllint-" + std::to_string(++n) + ".xml");
  grava(arq, xml);
  std::string out;
  // --nonet stops xmllint from fetching anything over the network while it loads the schema.
  int rc = roda("xmllint --noout --nonet --schema '" + esquema.string() + "' '" + arq.string() + "'", &out);
  return rc == 0 ? std::string{} : out;
}

// ------------------------------------------------------------ WebISS

std::string rpsWebiss(const std::string& numero, const std::string& cnpj, const std::string& im) {
  // InfRps gets Id "R"+numero, and the mark sits after it inside Rps, so its signature becomes a
  // sibling of InfRps. ValorIss 4.50 is ValorServicos 150.00 × Aliquota 0.03.
  return "<Rps><InfRps Id=\"R" + numero + "\"><IdentificacaoRps><Numero>" + numero +
         "</Numero><Serie>1</Serie><Tipo>1</Tipo></IdentificacaoRps>"
         "<DataEmissao>2026-12-13T10:00:00</DataEmissao><NaturezaOperacao>1</NaturezaOperacao>"
         "<OptanteSimplesNacional>2</OptanteSimplesNacional><IncentivadorCultural>2</IncentivadorCultural>"
         "<Status>1</Status><Servico><Valores><ValorServicos>150.00</ValorServicos><IssRetido>2</IssRetido>"
         "<ValorIss>4.50</ValorIss><Aliquota>0.03</Aliquota></Valores><ItemListaServico>1.01</ItemListaServico>"
         "<Discriminacao>Manutencao de sistemas</Discriminacao><CodigoMunicipio>3126109</CodigoMunicipio>"
         "</Servico><Prestador><Cnpj>" + cnpj + "</Cnpj><InscricaoMunicipal>" + im +
         "</InscricaoMunicipal></Prestador><Tomador><IdentificacaoTomador><CpfCnpj><Cnpj>" + kCnpj2 +
         "</Cnpj></CpfCnpj></IdentificacaoTomador><RazaoSocial>Tomador de Teste Ltda</RazaoSocial>"
         "</Tomador></InfRps><!--SIG:R" + numero + "--></Rps>";
}

// The RPS strings are concatenated verbatim, so their marks come before the batch mark at the end
// and are signed first. A negative qtd writes the real count (two RPS give "2"). Any other value
// is written as given (qtd 5 gives "5" even with two RPS), so a test can declare a wrong count.
std::string loteWebiss(const std::string& numeroLote, const std::vector<std::string>& rps,
                       const std::string& cnpj, const std::string& im, int qtd) {
  std::string lista;
  for (const auto& r : rps) lista += r;
  return cabecalho() + "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse\"><LoteRps Id=\"L" +
         numeroLote + "\"><NumeroLote>" + numeroLote + "</NumeroLote><Cnpj>" + cnpj +
         "</Cnpj><InscricaoMunicipal>" + im + "</InscricaoMunicipal><QuantidadeRps>" +
         std::to_string(qtd < 0 ? static_cast<int>(rps.size()) : qtd) + "</QuantidadeRps><ListaRps>" +
         lista + "</ListaRps></LoteRps><!--SIG:L" + numeroLote + "--></EnviarLoteRpsEnvio>";
}

// The root name is a parameter, so one builder serves several protocol queries. It has no mark,
// and the municipal registration is always kIm.
std::string consultaWebiss(const std::string& raiz, const std::string& protocolo, const std::string& cnpj) {
  return cabecalho() + "<" + raiz + " xmlns=\"http://www.abrasf.org.br/nfse\"><Prestador><Cnpj>" + cnpj +
         "</Cnpj><InscricaoMunicipal>" + kIm + "</InscricaoMunicipal></Prestador><Protocolo>" + protocolo +
         "</Protocolo></" + raiz + ">";
}

// Serie 1 and Tipo 1 match what rpsWebiss writes, so a query with the same numero finds that RPS.
std::string porRpsWebiss(const std::string& numero, const std::string& cnpj) {
  return cabecalho() +
         "<ConsultarNfseRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse\"><IdentificacaoRps><Numero>" +
         numero + "</Numero><Serie>1</Serie><Tipo>1</Tipo></IdentificacaoRps><Prestador><Cnpj>" + cnpj +
         "</Cnpj><InscricaoMunicipal>" + kIm + "</InscricaoMunicipal></Prestador></ConsultarNfseRpsEnvio>";
}

// The mark sits inside Pedido after InfPedidoCancelamento, whose Id is "C"+nfse.
std::string cancelaWebiss(const std::string& nfse, const std::string& cnpj) {
  return cabecalho() +
         "<CancelarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse\"><Pedido><InfPedidoCancelamento "
         "Id=\"C" + nfse + "\"><IdentificacaoNfse><Numero>" + nfse + "</Numero><Cnpj>" + cnpj +
         "</Cnpj><InscricaoMunicipal>" + kIm + "</InscricaoMunicipal><CodigoMunicipio>3126109"
         "</CodigoMunicipio></IdentificacaoNfse><CodigoCancelamento>1</CodigoCancelamento>"
         "</InfPedidoCancelamento><!--SIG:C" + nfse + "--></Pedido></CancelarNfseEnvio>";
}

// ------------------------------------------------------------ ISS.e

std::string rpsIsse(const std::string& numero, const std::string& cnpj) {
  // InfDeclaracaoPrestacaoServico gets Id "D"+numero. Here Aliquota is a percentage: 200.00 ×
  // 5.00% = 10.00 ValorIss. Serie "A" is what porRpsIsse asks for.
  return "<Rps><InfDeclaracaoPrestacaoServico Id=\"D" + numero + "\"><Rps><IdentificacaoRps><Numero>" +
         numero + "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
         "<DataEmissao>2026-12-13</DataEmissao><Status>1</Status></Rps><Competencia>2026-12-13"
         "</Competencia><Servico><Valores><ValorServicos>200.00</ValorServicos><ValorIss>10.00</ValorIss>"
         "<Aliquota>5.00</Aliquota></Valores><IssRetido>2</IssRetido><ItemListaServico>1.01"
         "</ItemListaServico><Discriminacao>Consultoria</Discriminacao><CodigoMunicipio>4115200"
         "</CodigoMunicipio><ExigibilidadeISS>1</ExigibilidadeISS></Servico><Prestador><CpfCnpj><Cnpj>" +
         cnpj + "</Cnpj></CpfCnpj><InscricaoMunicipal>" + kIm + "</InscricaoMunicipal></Prestador>"
         "<Tomador><IdentificacaoTomador><CpfCnpj><Cnpj>" + kCnpj2 + "</Cnpj></CpfCnpj>"
         "</IdentificacaoTomador><RazaoSocial>Tomador PR</RazaoSocial></Tomador>"
         "<OptanteSimplesNacional>2</OptanteSimplesNacional><IncentivoFiscal>2</IncentivoFiscal>"
         "</InfDeclaracaoPrestacaoServico><!--SIG:D" + numero + "--></Rps>";
}

// Unlike loteWebiss, QuantidadeRps is always the real count; the namespace ends in nfse.xsd and
// the batch carries versao 2.01.
std::string loteIsse(const std::string& numeroLote, const std::vector<std::string>& rps,
                     const std::string& cnpj) {
  std::string lista;
  for (const auto& r : rps) lista += r;
  return cabecalho() + "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><LoteRps Id=\"L" +
         numeroLote + "\" versao=\"2.01\"><NumeroLote>" + numeroLote + "</NumeroLote><CpfCnpj><Cnpj>" +
         cnpj + "</Cnpj></CpfCnpj><InscricaoMunicipal>" + kIm + "</InscricaoMunicipal><QuantidadeRps>" +
         std::to_string(rps.size()) + "</QuantidadeRps><ListaRps>" + lista +
         "</ListaRps></LoteRps><!--SIG:L" + numeroLote + "--></EnviarLoteRpsEnvio>";
}

// Unsigned protocol query; Prestador nests the CNPJ inside CpfCnpj, as the other ISS.e builders
// do.
std::string consultaLoteIsse(const std::string& protocolo, const std::string& cnpj) {
  return cabecalho() + "<ConsultarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Prestador>"
         "<CpfCnpj><Cnpj>" + cnpj + "</Cnpj></CpfCnpj><InscricaoMunicipal>" + kIm +
         "</InscricaoMunicipal></Prestador><Protocolo>" + protocolo + "</Protocolo></ConsultarLoteRpsEnvio>";
}

// Serie "A" matches rpsIsse.
std::string porRpsIsse(const std::string& numero, const std::string& cnpj) {
  return cabecalho() + "<ConsultarNfseRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">"
         "<IdentificacaoRps><Numero>" + numero + "</Numero><Serie>A</Serie><Tipo>1</Tipo>"
         "</IdentificacaoRps><Prestador><CpfCnpj><Cnpj>" + cnpj + "</Cnpj></CpfCnpj>"
         "<InscricaoMunicipal>" + kIm + "</InscricaoMunicipal></Prestador></ConsultarNfseRpsEnvio>";
}

// Same shape as cancelaWebiss, with CNPJ nested in CpfCnpj, CodigoCancelamento 2 and the mark
// inside Pedido.
std::string cancelaIsse(const std::string& nfse, const std::string& cnpj) {
  return cabecalho() + "<CancelarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Pedido>"
         "<InfPedidoCancelamento Id=\"C" + nfse + "\"><IdentificacaoNfse><Numero>" + nfse +
         "</Numero><CpfCnpj><Cnpj>" + cnpj + "</Cnpj></CpfCnpj><InscricaoMunicipal>" + kIm +
         "</InscricaoMunicipal><CodigoMunicipio>4115200</CodigoMunicipio></IdentificacaoNfse>"
         "<CodigoCancelamento>2</CodigoCancelamento></InfPedidoCancelamento><!--SIG:C" + nfse +
         "--></Pedido></CancelarNfseEnvio>";
}

// ------------------------------------------------------------ DSF

const std::string kImDsf = "00012345678";

namespace {
// Lowercase hex of the SHA-1 digest, always 40 characters. Each byte is printed into a 3-byte
// buffer: two digits plus the terminator.
std::string sha1hex(const std::string& s) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  char b[3];
  std::string h;
  for (unsigned char x : md) {
    std::snprintf(b, sizeof b, "%02x", x);
    h += b;
  }
  return h;
}
// Left-pads v with '0' up to n characters; callers keep v no longer than n, since the size_t
// subtraction must not wrap. For example, zeros("77", 12) gives "000000000077".
std::string zeros(const std::string& v, size_t n) { return std::string(n - v.size(), '0') + v; }
// Namespace declarations shared by every DSF request; the root element uses the ns1 prefix.
const char* kNsDsf = "xmlns:ns1=\"http://localhost:8080/WsNFe2/lote\" xmlns:tipos=\"http://localhost:8080/WsNFe2/tp\"";
}  // namespace

// These RPS carry no signature mark of their own; instead Assinatura holds a SHA-1 of fixed-width
// fields.
std::string rpsDsf(const std::string& numero, const std::string& hash) {
  // 2 items of 60.00 and 40.00; no deductions; ISS not withheld (A)
  std::string h = hash;
  // An empty hash computes the expected value from the same constants written into the element.
  // The fields are: the prestador registration padded to 11, series "NF" padded with spaces to 5,
  // the RPS number padded to 12, the emission date digits, two flag fields, and the total 100.00
  // in cents ("10000") padded to 15. Then come zero deductions padded to 15, CodigoAtividade
  // padded to 10 and the tomador CNPJ padded to 14. Changing any of these in the XML below needs
  // the same change here.
  if (h.empty()) {
    h = sha1hex(zeros(kImDsf, 11) + "NF   " + zeros(numero, 12) + "20261213" + "T " + "N" + "N" +
                zeros("10000", 15) + zeros("0", 15) + zeros("412040000", 10) + zeros(kCnpj2, 14));
  }
  // Id "rps"+numero is what the duplicate-RPS test in isse_dsf_test edits. The two items, 60.00
  // and 40.00, add up to the 100.00 used in the hash.
  return "<RPS Id=\"rps" + numero + "\"><Assinatura>" + h + "</Assinatura><InscricaoMunicipalPrestador>" +
         kImDsf + "</InscricaoMunicipalPrestador><RazaoSocialPrestador>Prestador Uberlandia"
         "</RazaoSocialPrestador><TipoRPS>RPS</TipoRPS><SerieRPS>NF</SerieRPS><NumeroRPS>" + numero +
         "</NumeroRPS><DataEmissaoRPS>2026-12-13T09:30:00</DataEmissaoRPS><SituacaoRPS>N</SituacaoRPS>"
         "<SeriePrestacao>99</SeriePrestacao><InscricaoMunicipalTomador>0000000</InscricaoMunicipalTomador>"
         "<CPFCNPJTomador>" + kCnpj2 + "</CPFCNPJTomador><RazaoSocialTomador>Tomador MG</RazaoSocialTomador>"
         "<TipoLogradouroTomador>Rua</TipoLogradouroTomador><LogradouroTomador>das Flores"
         "</LogradouroTomador><NumeroEnderecoTomador>10</NumeroEnderecoTomador><TipoBairroTomador>Bairro"
         "</TipoBairroTomador><BairroTomador>Centro</BairroTomador><CidadeTomador>5403</CidadeTomador>"
         "<CidadeTomadorDescricao>Uberlandia</CidadeTomadorDescricao><CEPTomador>38400000</CEPTomador>"
         "<EmailTomador>tomador@example.com</EmailTomador><CodigoAtividade>412040000</CodigoAtividade>"
         "<AliquotaAtividade>5.0000</AliquotaAtividade><TipoRecolhimento>A</TipoRecolhimento>"
         "<MunicipioPrestacao>5403</MunicipioPrestacao><MunicipioPrestacaoDescricao>Uberlandia"
         "</MunicipioPrestacaoDescricao><Operacao>A</Operacao><Tributacao>T</Tributacao>"
         "<ValorPIS>0</ValorPIS><ValorCOFINS>0</ValorCOFINS><ValorINSS>0</ValorINSS><ValorIR>0</ValorIR>"
         "<ValorCSLL>0</ValorCSLL><AliquotaPIS>0</AliquotaPIS><AliquotaCOFINS>0</AliquotaCOFINS>"
         "<AliquotaINSS>0</AliquotaINSS><AliquotaIR>0</AliquotaIR><AliquotaCSLL>0</AliquotaCSLL>"
         "<DescricaoRPS>Servicos prestados</DescricaoRPS><DDDPrestador>34</DDDPrestador>"
         "<TelefonePrestador>32100000</TelefonePrestador><DDDTomador>34</DDDTomador>"
         "<TelefoneTomador>32200000</TelefoneTomador><Itens><Item><DiscriminacaoServico>Instalacao"
         "</DiscriminacaoServico><Quantidade>1</Quantidade><ValorUnitario>60.00</ValorUnitario>"
         "<ValorTotal>60.00</ValorTotal></Item><Item><DiscriminacaoServico>Suporte</DiscriminacaoServico>"
         "<Quantidade>1</Quantidade><ValorUnitario>40.00</ValorUnitario><ValorTotal>40.00</ValorTotal>"
         "<Tributavel>S</Tributavel></Item></Itens></RPS>";
}

// Each rpsDsf item list totals 100.00, so ValorTotalServicos is 100 × count; two RPS give
// "200.00". The Lote Id and its mark are always "lote1", so a DSF batch has exactly one signature.
std::string loteDsf(const std::vector<std::string>& rps, const std::string& cnpj) {
  std::string lista;
  for (const auto& r : rps) lista += r;
  return cabecalho() + "<ns1:ReqEnvioLoteRPS " + kNsDsf + "><Cabecalho><CodCidade>5403</CodCidade>"
         "<CPFCNPJRemetente>" + cnpj + "</CPFCNPJRemetente><RazaoSocialRemetente>Prestador Uberlandia"
         "</RazaoSocialRemetente><transacao>true</transacao><dtInicio>2026-12-13</dtInicio><dtFim>"
         "2026-12-13</dtFim><QtdRPS>" + std::to_string(rps.size()) + "</QtdRPS><ValorTotalServicos>" +
         std::to_string(100 * rps.size()) + ".00</ValorTotalServicos><ValorTotalDeducoes>0"
         "</ValorTotalDeducoes><Versao>1</Versao><MetodoEnvio>WS</MetodoEnvio></Cabecalho>"
         "<Lote Id=\"lote1\">" + lista + "</Lote><!--SIG:lote1--></ns1:ReqEnvioLoteRPS>";
}

// Unsigned batch query; lote is the NumeroLote returned by enviar.
std::string consultaLoteDsf(const std::string& lote, const std::string& cnpj) {
  return cabecalho() + "<ns1:ReqConsultaLote " + kNsDsf + "><Cabecalho><CodCidade>5403</CodCidade>"
         "<CPFCNPJRemetente>" + cnpj + "</CPFCNPJRemetente><Versao>1</Versao><NumeroLote>" + lote +
         "</NumeroLote></Cabecalho></ns1:ReqConsultaLote>";
}

// SeriePrestacao 99 and kImDsf match what rpsDsf writes, so the query finds RPS built there.
std::string porRpsDsf(const std::string& numero, const std::string& cnpj) {
  return cabecalho() + "<ns1:ReqConsultaNFSeRPS " + kNsDsf + "><Cabecalho><CodCidade>5403</CodCidade>"
         "<CPFCNPJRemetente>" + cnpj + "</CPFCNPJRemetente><transacao>true</transacao><Versao>1</Versao>"
         "</Cabecalho><Lote Id=\"c1\"><RPSConsulta><RPS><InscricaoMunicipalPrestador>" + kImDsf +
         "</InscricaoMunicipalPrestador><NumeroRPS>" + numero + "</NumeroRPS><SeriePrestacao>99"
         "</SeriePrestacao></RPS></RPSConsulta></Lote></ns1:ReqConsultaNFSeRPS>";
}

// The Cabecalho carries Id "n1" but no mark, so this query is sent unsigned.
std::string notasDsf(const std::string& de, const std::string& ate, const std::string& cnpj) {
  return cabecalho() + "<ns1:ReqConsultaNotas " + kNsDsf + "><Cabecalho Id=\"n1\"><CodCidade>5403"
         "</CodCidade><CPFCNPJRemetente>" + cnpj + "</CPFCNPJRemetente><InscricaoMunicipalPrestador>" +
         kImDsf + "</InscricaoMunicipalPrestador><dtInicio>" + de + "</dtInicio><dtFim>" + ate +
         "</dtFim><Versao>1</Versao></Cabecalho></ns1:ReqConsultaNotas>";
}

// Only the Lote ("canc"+nota) is marked for signing; the inner Nota Id "nota"+nota gets no
// signature of its own.
std::string cancelaDsf(const std::string& nota, const std::string& codigo, const std::string& cnpj) {
  return cabecalho() + "<ns1:ReqCancelamentoNFSe " + kNsDsf + "><Cabecalho><CodCidade>5403</CodCidade>"
         "<CPFCNPJRemetente>" + cnpj + "</CPFCNPJRemetente><transacao>true</transacao><Versao>1</Versao>"
         "</Cabecalho><Lote Id=\"canc" + nota + "\"><Nota Id=\"nota" + nota +
         "\"><InscricaoMunicipalPrestador>" + kImDsf + "</InscricaoMunicipalPrestador><NumeroNota>" + nota +
         "</NumeroNota><CodigoVerificacao>" + codigo + "</CodigoVerificacao><MotivoCancelamento>"
         "Erro na emissao</MotivoCancelamento></Nota></Lote><!--SIG:canc" + nota +
         "--></ns1:ReqCancelamentoNFSe>";
}

// ------------------------------------------------------------ SOAP

std::string caminhoServico(const std::string& servico) {
  // Any service other than "webiss" or "isse" falls through to the DSF path.
  if (servico == "webiss") return "/webiss/NfseServices.svc";
  if (servico == "isse") return "/isse/v2.01";
  return "/dsf/WsNFe2/LoteRps.jws";
}

// The action value is sent with its surrounding quotes; DSF gets an empty quoted string.
std::string soapAction(const std::string& servico, const std::string& op) {
  if (servico == "webiss") return "\"http://tempuri.org/INfseServices/" + op + "\"";
  if (servico == "isse") return "\"http://127.0.0.1/isse/v2.01#" + op + "\"";
  return "\"\"";
}

// The request travels as escaped text inside a string element rather than as child nodes. "webiss"
// also sends an escaped cabecalho in cabec. The other two use an rpc/encoded body under the op:
// prefix, with the parameter named xml for "isse" and mensagemXml otherwise.
std::string envelope(const std::string& servico, const std::string& op, const std::string& msg) {
  const std::string m = escapaXml(msg);
  if (servico == "webiss") {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" + op +
           " xmlns=\"http://tempuri.org/\"><cabec>" +
           escapaXml("<cabecalho xmlns=\"http://www.abrasf.org.br/nfse\" versao=\"1\"><versaoDados>1"
                     "</versaoDados></cabecalho>") +
           "</cabec><msg>" + m + "</msg></" + op + "></soap:Body></soap:Envelope>";
  }
  const std::string ns = servico == "isse" ? "http://127.0.0.1/isse/v2.01" : "http://dsf.sandbox/LoteRps";
  const std::string p = servico == "isse" ? "xml" : "mensagemXml";
  return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:op=\"" + ns +
         "\"><soapenv:Body><op:" + op +
         " soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><" + p +
         " xsi:type=\"xsd:string\">" + m + "</" + p + "></op:" + op + "></soapenv:Body></soapenv:Envelope>";
}

// All MensagemRetorno nodes are collected before all Erro nodes, so the codes come in that order
// and not interleaved by position in the document.
std::vector<std::string> Resposta::codigos() const {
  std::vector<xmlNode*> ms;
  procuraTodos(raiz(), "MensagemRetorno", ms);
  procuraTodos(raiz(), "Erro", ms);
  std::vector<std::string> r;
  for (xmlNode* m : ms) r.push_back(textoEm(m, "Codigo"));
  return r;
}

// Fills the Resposta as far as each step succeeds. No HTTP answer leaves status 0. An unparseable
// body keeps only status and corpo. With no element under the operation response, xml stays empty.
// An unparseable inner message leaves doc null.
Resposta chama(httplib::Client& cli, const std::string& servico, const std::string& op,
               const std::string& msg) {
  Resposta r;
  httplib::Headers h = {{"SOAPAction", soapAction(servico, op)}};
  auto res = cli.Post(caminhoServico(servico).c_str(), h, envelope(servico, op, msg),
                      "text/xml; charset=utf-8");
  if (!res) return r;
  r.status = res->status;
  r.corpo = res->body;
  std::string erro;
  Doc env = parseSeguro(r.corpo, erro);
  if (!env) return r;
  // Envelope → Body → operation response → return element. The return element's text is the
  // escaped reply message; texto gives it unescaped.
  xmlNode* opResp = primeiroFilho(filho(xmlDocGetRootElement(env.get()), "Body"));
  xmlNode* ret = primeiroFilho(opResp);
  if (ret == nullptr) return r;
  r.xml = texto(ret);
  r.doc = parseSeguro(r.xml, erro);
  return r;
}

// ------------------------------------------------------------ server

Sandbox::Sandbox() : tmp_(std::make_unique<DirTemp>()), dir_(tmp_->p / "estado") { reinicia(); }

// The state lives in the caller's dir, and tmp_ stays null. The default constructor depends on
// tmp_ being declared before dir_, so tmp_->p exists when dir_ is initialised.
Sandbox::Sandbox(const fs::path& dir) : dir_(dir) { reinicia(); }

// Members are destroyed in reverse order, so srv_ goes before tmp_ removes the directory the
// server used.
Sandbox::~Sandbox() {
  if (srv_) srv_->stop();
}

// The old server is stopped and released before the new one starts on the same dir_. The new
// server may listen on another port, so clients must be made after a restart.
void Sandbox::reinicia() {
  if (srv_) srv_->stop();
  srv_.reset();
  Options o;
  o.dir = dir_;
  o.schemas = kEsquemas;
  srv_ = std::make_unique<Server>(o);
  srv_->start();
}

// A new client per call reads the current port. The same timeout applies to connecting, reading
// and writing.
std::unique_ptr<httplib::Client> Sandbox::cliente(int timeoutSeg) const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", srv_->port());
  c->set_connection_timeout(timeoutSeg, 0);
  c->set_read_timeout(timeoutSeg, 0);
  c->set_write_timeout(timeoutSeg, 0);
  return c;
}

// Each call opens its own client, so calls keep working after reinicia.
Resposta Sandbox::chama(const std::string& servico, const std::string& op, const std::string& msg) const {
  auto c = cliente();
  return teste::chama(*c, servico, op, msg);
}

// 0 means no HTTP answer at all, unlike any real status.
int Sandbox::controle(const std::string& json) const {
  auto c = cliente();
  auto r = c->Post("/_sandbox", json, "application/json");
  return r ? r->status : 0;
}

}  // namespace rivazaza::sandbox::teste
