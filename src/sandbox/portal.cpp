// Municipal portal pages: the WebISS verification form, the ISS.e print view
// and the UDigital/DSF authenticity check, each showing a stored NFS-e.
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <regex>

#include "sandbox/pdf.h"
#include "sandbox/servicos.h"

namespace rivazaza::sandbox {

namespace {

std::string param(const std::multimap<std::string, std::string>& p, const std::string& k) {
  auto it = p.find(k);
  return it == p.end() ? std::string{} : it->second;
}

std::string apara(std::string s) {
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string{} : s.substr(a, b - a + 1);
}

std::string digitos(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c >= '0' && c <= '9') r += c;
  }
  return r;
}

std::string pagina(const std::string& titulo, const std::string& corpo, const std::string& cabeca = {}) {
  return "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">" + cabeca + "<title>" +
         escapaXml(titulo) +
         "</title><style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
         "td,th{border:1px solid #999;padding:4px 8px;text-align:left}"
         ".cancelada{color:#b00;font-weight:bold}</style></head><body><h1>" +
         escapaXml(titulo) + "</h1>\n" + corpo + "\n</body></html>\n";
}

// The printable view of one NFS-e.
std::string vistaNfse(const Rps& r) {
  std::string erro;
  Doc d = parseSeguro(r.xml, erro);
  xmlNode* raiz = d ? xmlDocGetRootElement(d.get()) : nullptr;
  std::string tomador = texto(procura(raiz, "RazaoSocialTomador"));
  if (tomador.empty()) {
    xmlNode* t = procura(raiz, "Tomador");
    tomador = texto(procura(t, "RazaoSocial"));
  }
  std::string discriminacao = texto(procura(raiz, "Discriminacao"));
  if (discriminacao.empty()) discriminacao = texto(procura(raiz, "DiscriminacaoServico"));
  std::string valor = texto(procura(raiz, "ValorServicos"));
  if (valor.empty()) valor = texto(procura(raiz, "ValorTotal"));
  auto linha = [](const char* k, const std::string& v) {
    return std::string("<tr><th>") + k + "</th><td id=\"" + k + "\">" + escapaXml(v) + "</td></tr>";
  };
  std::string t = "<table>";
  t += linha("Numero", std::to_string(r.nfse));
  t += linha("CodigoVerificacao", r.codigo);
  t += linha("DataEmissao", r.emitida);
  t += linha("Prestador", r.cnpj);
  t += linha("InscricaoMunicipal", r.inscricao);
  t += linha("Rps", r.numero + " / " + r.serie);
  t += linha("Tomador", tomador);
  t += linha("Discriminacao", discriminacao);
  t += linha("Valor", valor);
  t += "</table>";
  if (!r.canceladaEm.empty()) {
    t += "<p class=\"cancelada\" id=\"situacao\">NFS-e CANCELADA em " + escapaXml(r.canceladaEm) + "</p>";
  } else {
    t += "<p id=\"situacao\">NFS-e válida</p>";
  }
  return t;
}

std::optional<Rps> acha(Ctx& c, const std::string& cnpj, const std::string& numero,
                        const std::string& codigo) {
  std::string n = digitos(numero);
  if (n.empty() || n.size() > 15) return std::nullopt;
  return c.store.nfsePortal(digitos(cnpj), std::atoll(n.c_str()), apara(codigo));
}

Pagina naoEncontrada() {
  return {200, pagina("NFS-e não encontrada",
                      "<p id=\"situacao\">Nenhuma NFS-e confere com os dados informados.</p>")};
}

// A one-page PDF of the NFS-e, as the WebISS print view downloads it.
std::string pdfNfse(const Rps& r) {
  return pdfUmaPagina({"Nota Fiscal de Servicos Eletronica - NFS-e", "Numero: " + std::to_string(r.nfse),
                       "Codigo de verificacao: " + r.codigo, "Prestador: " + r.cnpj,
                       "Inscricao municipal: " + r.inscricao, "RPS: " + r.numero + " / " + r.serie,
                       "Emissao: " + r.emitida, r.canceladaEm.empty() ? "NFS-e valida" : "NFS-e CANCELADA"});
}

// The address of that PDF for one NFS-e.
std::string enderecoPdf(const std::string& tenant, const Rps& r) {
  return "/" + tenant + "/ImprimirNFSe.aspx?cnpj=" + digitos(r.cnpj) + "&amp;nota=" + std::to_string(r.nfse) +
         "&amp;codigo=" + escapaXml(r.codigo);
}

Pagina webissForm(Ctx& c, const std::string& tenant,
                  const std::multimap<std::string, std::string>& p) {
  const std::string cnpj = param(p, "edNumDocReceitaPrestador");
  const std::string nota = param(p, "edNumeroNota");
  const std::string cod = param(p, "edCodigoVerificacao");
  const bool imprimir = p.count("btnImprimir") != 0;
  const bool verificar = p.count("btnVerificar") != 0;
  if (imprimir) {
    // The print view: the NFS-e, and its PDF downloaded at once.
    auto r = acha(c, cnpj, nota, cod);
    if (!r) return naoEncontrada();
    const std::string pdf = enderecoPdf(tenant, *r);
    return {200, pagina("Nota Fiscal de Serviços Eletrônica - NFS-e",
                        vistaNfse(*r) + "<p><a id=\"lnkPdf\" href=\"" + pdf + "\">PDF da NFS-e</a></p>",
                        "<meta http-equiv=\"refresh\" content=\"0;url=" + pdf + "\">")};
  }
  std::string corpo =
      "<form method=\"post\" action=\"/" + tenant +
      "/FormVerificarNFE.aspx?Login=ANONIMO&amp;idRec=verificarnfse&amp;tipo=\" id=\"form1\">"
      "<label>CPF/CNPJ do prestador <input type=\"text\" name=\"edNumDocReceitaPrestador\" "
      "id=\"edNumDocReceitaPrestador\" value=\"" + escapaXml(cnpj) + "\"></label><br>"
      "<label>Número da nota <input type=\"text\" name=\"edNumeroNota\" id=\"edNumeroNota\" value=\"" +
      escapaXml(nota) + "\"></label><br>"
      "<label>Código de verificação <input type=\"text\" name=\"edCodigoVerificacao\" "
      "id=\"edCodigoVerificacao\" value=\"" + escapaXml(cod) + "\"></label><br>"
      "<input type=\"submit\" name=\"btnVerificar\" id=\"btnVerificar\" value=\"Verificar\">"
      "<input type=\"submit\" name=\"btnImprimir\" id=\"btnImprimir\" value=\"Imprimir\" "
      "formtarget=\"_blank\">"
      "</form>";
  if (verificar) {
    auto r = acha(c, cnpj, nota, cod);
    corpo += r ? vistaNfse(*r)
               : std::string("<p id=\"situacao\">Nenhuma NFS-e confere com os dados informados.</p>");
  }
  return {200, pagina("Verificar autenticidade da NFS-e", corpo)};
}

Pagina udigitalVerifica(Ctx& c, const std::string& base,
                        const std::multimap<std::string, std::string>& p) {
  const std::string cnpj = param(p, "rPrest");
  const std::string nota = param(p, "rNumNota");
  const std::string im = param(p, "rInsMun");
  const std::string cod = param(p, "rCodigoVerificacao");
  std::string corpo =
      "<form method=\"post\" action=\"/" + base +
      "/verificarAutenticidade.php?temPrestador=Tg==\" id=\"formVerifica\">"
      "<label>CNPJ/CPF do prestador <input type=\"text\" name=\"rPrest\" id=\"rPrest\" value=\"" +
      escapaXml(cnpj) + "\"></label><br>"
      "<label>Número da nota <input type=\"text\" name=\"rNumNota\" id=\"rNumNota\" value=\"" +
      escapaXml(nota) + "\"></label><br>"
      "<label>Inscrição municipal <input type=\"text\" name=\"rInsMun\" id=\"rInsMun\" value=\"" +
      escapaXml(im) + "\"></label><br>"
      "<label>Código de verificação <input type=\"text\" name=\"rCodigoVerificacao\" "
      "id=\"rCodigoVerificacao\" value=\"" + escapaXml(cod) + "\"></label><br>"
      "<input type=\"submit\" name=\"btnVerificar\" id=\"btnVerificar\" value=\"Verificar\">"
      "</form>";
  if (!nota.empty()) {
    auto r = acha(c, cnpj, nota, cod);
    if (r && !im.empty() && digitos(im) != digitos(r->inscricao)) r.reset();
    corpo += r ? vistaNfse(*r)
               : std::string("<p id=\"situacao\">Nenhuma NFS-e confere com os dados informados.</p>");
  }
  return {200, pagina("Verificar autenticidade da NFS-e", corpo)};
}

}  // namespace

std::optional<Pagina> portal(Ctx& c, const std::string& path,
                             const std::multimap<std::string, std::string>& params) {
  static const std::regex isse(R"(^/+print/nfse/?$)");
  static const std::regex udigital(R"(^/(nfse|NotaFiscal)/(index\.php|verificarAutenticidade\.php)$)");
  static const std::regex webiss(R"(^/([a-z0-9]+)/(FormVerificarNFE\.aspx|ImprimirNFSe\.aspx)?$)");
  std::smatch m;
  if (std::regex_match(path, isse)) {
    auto r = acha(c, param(params, "cnpj"), param(params, "numnfe"), param(params, "codval"));
    if (!r) return naoEncontrada();
    return Pagina{200, pagina("NFS-e " + std::to_string(r->nfse), vistaNfse(*r))};
  }
  if (std::regex_match(path, m, udigital)) {
    if (m[2] == "index.php") {
      return Pagina{200, pagina("Nota Fiscal Eletrônica de Serviços",
                                "<p>Município " + escapaXml(param(params, "codCidIni")) +
                                    "</p><p><a href=\"/" + m[1].str() +
                                    "/verificarAutenticidade.php?temPrestador=Tg==\">"
                                    "Verificar autenticidade</a></p>")};
    }
    return udigitalVerifica(c, m[1].str(), params);
  }
  if (std::regex_match(path, m, webiss)) {
    const std::string tenant = m[1].str();
    if (m[2] == "ImprimirNFSe.aspx") {
      auto r = acha(c, param(params, "cnpj"), param(params, "nota"), param(params, "codigo"));
      if (!r) return naoEncontrada();
      Pagina pdf{200, pdfNfse(*r), "application/pdf", {}};
      pdf.anexo = "NFSE-" + digitos(r->inscricao) + std::to_string(r->nfse) + "-" + digitos(r->emitida).substr(0, 8) + ".pdf";
      return pdf;
    }
    if (m[2].matched) return webissForm(c, tenant, params);
    return Pagina{200, pagina("ISS " + tenant,
                              "<p><a href=\"/" + tenant +
                                  "/FormVerificarNFE.aspx?Login=ANONIMO&amp;idRec=verificarnfse&amp;"
                                  "tipo=\" id=\"lnkVerificar\">Verificar autenticidade da NFS-e</a></p>")};
  }
  return std::nullopt;
}

}  // namespace rivazaza::sandbox
