#pragma once
// INI files with the semantics of the platform this configuration comes
// from: "[section]" and "key=value" lines; sections and keys found without
// regard to case; values are the text after the first "=", trimmed; a value
// written into an existing key replaces it in place, a new key goes to the end
// of its section, a new section to the end of the file; every other line
// (comments, blank lines, unknown keys) is kept in its order. The file is
// Windows-1252 on disk and UTF-8 in memory, lines end with CR LF.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rivazaza::util {

class ArquivoIni {
public:
    // Reads the file when it exists (a missing file is an empty INI).
    // Throws std::runtime_error when it exists but cannot be read, and
    // std::runtime_error naming the file and line number when a line inside a
    // section is neither blank, a comment (";" or "#"), a "[section]" nor
    // "key=value".
    explicit ArquivoIni(std::filesystem::path arquivo);

    const std::filesystem::path& arquivo() const { return arquivo_; }

    // The value, or `padrao` when the section or key is missing.
    std::string le(std::string_view secao, std::string_view chave, std::string_view padrao = {}) const;
    std::optional<std::string> procura(std::string_view secao, std::string_view chave) const;
    bool existeSecao(std::string_view secao) const;
    // Sets a value in memory (adding the key or section when missing).
    void escreve(std::string_view secao, std::string_view chave, std::string_view valor);
    // True when something changed since reading or the last grava().
    bool alterado() const { return alterado_; }
    // Writes the whole file (temporary name, then rename). Throws
    // std::runtime_error naming the file when it cannot be written.
    void grava();
    // The text that grava() writes, UTF-8, CR LF line ends.
    std::string texto() const;

private:
    struct Linha {
        std::string texto;   // the line as read (UTF-8) or as written
        std::string secao;   // upper-case name of the section it belongs to
        std::string chave;   // upper-case key name, empty if not a key line
        bool cabecalho = false;
    };
    std::optional<std::size_t> achaChave(std::string_view secao, std::string_view chave) const;

    std::filesystem::path arquivo_;
    std::vector<Linha> linhas_;
    bool alterado_ = false;
};

}  // namespace rivazaza::util
