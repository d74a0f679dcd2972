#pragma once
// Whole-file reads and writes. A file is written to a temporary name in the
// same folder and renamed over the target, so it is never left half written.

#include <filesystem>
#include <string>
#include <string_view>

namespace rivazaza::util {

// Throws std::runtime_error naming the file when it cannot be read.
std::string leArquivo(const std::filesystem::path& arquivo);
// Writes `conteudo` to a temporary file beside `arquivo`, flushes it and
// renames it over `arquivo`. On failure the temporary is removed, the target
// is untouched and std::runtime_error names the file and the reason.
// A read-only target is refused (as the platform refuses to replace it).
void gravaArquivoAtomico(const std::filesystem::path& arquivo, std::string_view conteudo);
// Appends to the file (created when missing). Throws on failure.
void acrescentaArquivo(const std::filesystem::path& arquivo, std::string_view conteudo);
// Clears every write permission bit of the file (the read-only mark).
void marcaSomenteLeitura(const std::filesystem::path& arquivo);

// Keeps an older file before a new one takes its name: when `arquivo`
// exists (in any case of its name), it is renamed to "<stem>_<k><ext>" in the
// same folder with the first k >= 1 whose name is free (in any case), e.g.
// "17.XML" -> "17_1.XML", then "17_2.XML". A read-only file is renamed all
// the same and stays read-only. Returns the new name of the older file, or
// an empty path when there was none. Never replaces a file. Throws
// std::runtime_error naming the file when it cannot be renamed.
std::filesystem::path preservaAnterior(const std::filesystem::path& arquivo);

}  // namespace rivazaza::util
