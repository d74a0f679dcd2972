// A one-page PDF of plain text lines, as the services' print views hand out.
#pragma once

#include <string>
#include <vector>

namespace rivazaza::sandbox {

// A4, Helvetica, one line after the other; characters outside printable
// ASCII become '?', control characters are left out.
std::string pdfUmaPagina(const std::vector<std::string>& linhas);

}  // namespace rivazaza::sandbox
