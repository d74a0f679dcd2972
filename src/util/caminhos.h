#pragma once
// Paths as the business application writes them ("\FIRMA\FIRMA001",
// "\RPSxml\LogCan\x.XML") read on this system: backslashes become "/", and
// existing files and folders are found without regard to case. New files
// take the spelling given.

#include <filesystem>
#include <string>
#include <string_view>

namespace rivazaza::util {

// Backslashes turned into "/"; nothing else changes.
std::string barrasNormais(std::string_view caminho);

// The path with backslashes read as "/" and every existing component found
// without regard to case (an exact match wins). Components that do not exist
// keep the spelling given, as do the ones after them.
std::filesystem::path resolveCaminho(std::string_view caminho);

// True when the file (or folder) exists, names compared without regard to case.
bool existeArquivo(std::string_view caminho);
bool existeDiretorio(std::string_view caminho);

// A file-name component built from outside data (a batch number, a protocol,
// an RPS or NFS-e number) is safe when it is not empty, not "." or "..", and
// holds no "/", "\", ":", NUL or other control character. Returns the name;
// throws std::invalid_argument naming the value otherwise.
std::string componenteSeguro(std::string_view nome);
bool componenteValido(std::string_view nome);

}  // namespace rivazaza::util
