#pragma once
// In-memory result sets: the rows of a query (the RPS query, the forms'
// queries) read by column name, as the operations expect to read them.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace rivazaza::dados {

// A calendar date as the tables keep it; all zero is the empty date.
struct Data {
    int ano = 0;
    int mes = 0;
    int dia = 0;
    bool vazia() const { return ano == 0; }
    friend bool operator==(const Data&, const Data&) = default;
    friend auto operator<=>(const Data&, const Data&) = default;
};

// One column value. Text is UTF-8 in memory; the engine converts from and to
// the table's code page. Numbers of N/F/Y/B/I columns are doubles or integers.
class Valor {
public:
    using Variante = std::variant<std::monostate, std::string, double, std::int64_t, Data, bool>;

    Valor() = default;
    Valor(std::string s) : v_(std::move(s)) {}
    Valor(const char* s) : v_(std::string(s)) {}
    Valor(double d) : v_(d) {}
    Valor(std::int64_t i) : v_(i) {}
    Valor(int i) : v_(static_cast<std::int64_t>(i)) {}
    Valor(Data d) : v_(d) {}
    Valor(bool b) : v_(b) {}

    bool nulo() const { return std::holds_alternative<std::monostate>(v_); }
    const Variante& variante() const { return v_; }

    // Conversions in the manner of a dataset field: a null reads as "", 0,
    // the empty date or false; numbers read as text with no trailing zeros.
    std::string asString() const;
    double asFloat() const;
    std::int64_t asInteger() const;
    Data asDate() const;
    bool asBoolean() const;

    friend bool operator==(const Valor&, const Valor&) = default;

private:
    Variante v_;
};

// Rows with named columns. Column names compare without regard to case.
class Dataset {
public:
    Dataset() = default;
    explicit Dataset(std::vector<std::string> colunas);

    const std::vector<std::string>& colunas() const { return colunas_; }
    // Index of a column, or std::nullopt.
    std::optional<std::size_t> indice(const std::string& coluna) const;
    bool temColuna(const std::string& coluna) const { return indice(coluna).has_value(); }
    // Adds a column (all rows get a null value); returns its index.
    std::size_t adicionaColuna(const std::string& coluna);

    std::size_t tamanho() const { return linhas_.size(); }
    bool vazio() const { return linhas_.empty(); }
    void adicionaLinha(std::vector<Valor> linha);
    const std::vector<Valor>& linha(std::size_t i) const { return linhas_.at(i); }
    std::vector<std::vector<Valor>>& linhas() { return linhas_; }
    const std::vector<std::vector<Valor>>& linhas() const { return linhas_; }

    // The value of a column in a row; throws std::out_of_range naming the
    // column when it does not exist.
    const Valor& valor(std::size_t linha, const std::string& coluna) const;
    void define(std::size_t linha, const std::string& coluna, Valor v);

    // Cursor in the manner of a dataset: First/Next/Eof and FieldByName on
    // the current row. Past the last row (eof after next()) FieldByName still
    // reads the last row, as a dataset cursor stays on it.
    void first() { atual_ = 0; }
    void next() { if (atual_ < linhas_.size()) ++atual_; }
    bool eof() const { return atual_ >= linhas_.size(); }
    std::size_t recNo() const { return atual_; }
    void moveTo(std::size_t i) { atual_ = i; }
    const Valor& fieldByName(const std::string& coluna) const {
        return valor(eof() && !linhas_.empty() ? linhas_.size() - 1 : atual_, coluna);
    }

    void clear() { linhas_.clear(); atual_ = 0; }

private:
    std::vector<std::string> colunas_;
    // (upper-case name, index), sorted by name: found by binary search.
    std::vector<std::pair<std::string, std::size_t>> porNome_;
    std::vector<std::vector<Valor>> linhas_;
    std::size_t atual_ = 0;
};

}  // namespace rivazaza::dados
