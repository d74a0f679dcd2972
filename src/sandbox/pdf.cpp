#include "sandbox/pdf.h"

#include <cstdio>

namespace rivazaza::sandbox {

std::string pdfUmaPagina(const std::vector<std::string>& linhas) {
  std::string texto = "BT /F1 11 Tf 50 780 Td 14 TL";
  for (const auto& l : linhas) {
    std::string e;
    for (unsigned char c : l) {
      if (c < 0x20) continue;
      if (c == '(' || c == ')' || c == '\\') e += '\\';
      e += c < 0x7f ? static_cast<char>(c) : '?';
    }
    texto += " (" + e + ") Tj T*";
  }
  texto += " ET";
  const std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(texto.size()) + " >>\nstream\n" + texto + "\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> pos;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    pos.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t p : pos) {
    char b[24];
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", p);
    pdf += b;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace rivazaza::sandbox
