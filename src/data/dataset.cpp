/*
 * Holds query rows as vectors of Valor and finds columns by name without regard to case. Each
 * Valor is a variant whose as* methods convert between text, numbers, dates and booleans, falling
 * back to empty or zero. Dataset keeps porNome_, upper-cased names paired with column indexes and
 * sorted so that indice, adicionaColuna and the constructor can binary-search it. Each row's
 * length follows colunas_.
 */
#include "data/dataset.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace rivazaza::dados {

namespace {
std::string maiusculas(const std::string& s) {
    std::string r = s;
    for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string numeroComoTexto(double d) {
    // Whole numbers below 1e15 print without a decimal point, so 3.0 gives "3". Anything else uses
    // 15 significant digits, so 2.5 gives "2.5" and 1e15 gives "1e+15".
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
        char b[32];
        std::snprintf(b, sizeof b, "%.0f", d);
        return b;
    }
    char b[64];
    std::snprintf(b, sizeof b, "%.15g", d);
    return b;
}
}  // namespace

std::string Valor::asString() const {
    struct V {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(double d) const { return numeroComoTexto(d); }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(Data d) const {
            if (d.vazia()) return {};
            char b[16];
            // Printed as day/month/year, so 2024-03-05 gives "05/03/2024".
            std::snprintf(b, sizeof b, "%02d/%02d/%04d", d.dia, d.mes, d.ano);
            return b;
        }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
    };
    return std::visit(V{}, v_);
}

double Valor::asFloat() const {
    if (auto* d = std::get_if<double>(&v_)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
    if (auto* s = std::get_if<std::string>(&v_)) {
        std::size_t p = 0;
        while (p < s->size() && (*s)[p] == ' ') ++p;
        double r = 0;
        auto [ptr, ec] = std::from_chars(s->data() + p, s->data() + s->size(), r);
        (void)ptr;
        return ec == std::errc() ? r : 0.0;
    }
    return 0.0;
}

std::int64_t Valor::asInteger() const {
    if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    // llround rounds halves away from zero, so a text "2.5" gives 3 and -2.5 gives -3.
    return static_cast<std::int64_t>(std::llround(asFloat()));
}

Data Valor::asDate() const {
    if (auto* d = std::get_if<Data>(&v_)) return *d;
    return {};
}

bool Valor::asBoolean() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    return asFloat() != 0.0;
}

Dataset::Dataset(std::vector<std::string> colunas) {
    // Sorted once; a name given twice keeps its first column.
    porNome_.reserve(colunas.size());
    // Pairs sort by name, then by index, so equal names end up adjacent and the duplicate check
    // below can see them.
    for (std::size_t i = 0; i < colunas.size(); ++i) porNome_.emplace_back(maiusculas(colunas[i]), i);
    std::sort(porNome_.begin(), porNome_.end());
    const bool repetidos = std::adjacent_find(porNome_.begin(), porNome_.end(), [](const auto& a, const auto& b) {
                               return a.first == b.first;
                           }) != porNome_.end();
    if (!repetidos) {
        colunas_ = std::move(colunas);
        return;
    }
    // Rebuilds through adicionaColuna. colunas_ is still empty at this point, so a repeated name
    // returns the earlier index without adding a column. For ("Cod", "COD") only "Cod" remains.
    porNome_.clear();
    for (auto& c : colunas) adicionaColuna(c);
}

namespace {
bool antesSemCaixa(const std::pair<std::string, std::size_t>& e, const std::string& nome) { return e.first < nome; }
}  // namespace

std::optional<std::size_t> Dataset::indice(const std::string& coluna) const {
    const std::string u = maiusculas(coluna);
    auto it = std::lower_bound(porNome_.begin(), porNome_.end(), u, antesSemCaixa);
    if (it == porNome_.end() || it->first != u) return std::nullopt;
    return it->second;
}

std::size_t Dataset::adicionaColuna(const std::string& coluna) {
    std::string u = maiusculas(coluna);
    // Inserting at the lower bound keeps porNome_ sorted without sorting it again.
    auto it = std::lower_bound(porNome_.begin(), porNome_.end(), u, antesSemCaixa);
    if (it != porNome_.end() && it->first == u) return it->second;
    colunas_.push_back(coluna);
    porNome_.insert(it, {std::move(u), colunas_.size() - 1});
    // Existing rows get a null value, so each row stays as long as colunas_.
    for (auto& l : linhas_) l.emplace_back();
    return colunas_.size() - 1;
}

void Dataset::adicionaLinha(std::vector<Valor> linha) {
    // A short row is padded with nulls and a long one is cut to the column count.
    linha.resize(colunas_.size());
    linhas_.push_back(std::move(linha));
}

const Valor& Dataset::valor(std::size_t linha, const std::string& coluna) const {
    auto i = indice(coluna);
    if (!i) throw std::out_of_range("Field '" + coluna + "' not found");
    // at() throws std::out_of_range for a row past the end as well.
    return linhas_.at(linha).at(*i);
}

void Dataset::define(std::size_t linha, const std::string& coluna, Valor v) {
    auto i = indice(coluna);
    if (!i) throw std::out_of_range("Field '" + coluna + "' not found");
    linhas_.at(linha).at(*i) = std::move(v);
}

}  // namespace rivazaza::dados
