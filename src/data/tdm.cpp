/*
 * Gives a company's xBase tables record-at-a-time navigation, locate and edit (Tabela), and runs
 * SQL over them on one in-memory SQLite connection (TDM). abreDadosEmpresa must run first: it sets
 * the company and shared directories that every table path is resolved from. TDM::tabela opens a
 * table read-write, or read-only if that fails, and caches it by upper-cased name. con1 opens the
 * connection on first use and registers lazy virtual tables; prepara caches statements by their
 * text, and executa binds parameters and turns rows into a Dataset. Each Tabela holds a cursor
 * (recno, bof, eof, the row read) and a buffer of pending changes that post writes; posts on
 * SINFES append NO_REG to a list the TDM keeps across disconnects.
 */
#include "data/tdm.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "data/sql/xbase_sqlite.h"
#include "data/xbase/xbase.h"
#include "util/texto.h"

namespace fs = std::filesystem;

namespace rivazaza::dados {

namespace {

using util::maiusculas;

// Trims spaces only, not tabs; an all-blank or empty text gives "", and "  ab " gives "ab".
std::string apara(const std::string& s) {
    auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// Splits on `sep` and trims each piece. It always returns at least one element: "" gives {""} and
// "A; B;" gives {"A", "B", ""}. Callers rely on this when they read element 0.
std::vector<std::string> separa(const std::string& s, char sep) {
    std::vector<std::string> r;
    std::string atual;
    for (char c : s) {
        if (c == sep) {
            r.push_back(apara(atual));
            atual.clear();
        } else {
            atual += c;
        }
    }
    r.push_back(apara(atual));
    return r;
}

// Field types read as numbers; D, L and character types are excluded.
bool numerico(char tipo) {
    return tipo == 'N' || tipo == 'F' || tipo == 'I' || tipo == 'B' || tipo == 'Y';
}

// A number written as text ("15", " 15 ", "15.5", "15,5").
std::optional<double> textoComoNumero(std::string s) {
    s = apara(s);
    if (s.empty()) return std::nullopt;
    // A decimal comma becomes a point, so "15,5" parses as 15.5.
    std::replace(s.begin(), s.end(), ',', '.');
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // from_chars must consume the whole text, so "15a", "1,5,0" and "+5" give nullopt; infinities
    // and NaN are refused too.
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace

// "YYYY-MM-DD", "YYYYMMDD" or "DD/MM/YYYY".
std::optional<Data> textoComoData(const std::string& t) {
    // num returns -1 on a non-digit or past the end, and the range check below turns that into
    // nullopt. "2024-03-15", "20240315" and "15/03/2024" all give year 2024, month 3, day 15.
    std::string s = apara(t);
    auto num = [&](std::size_t pos, std::size_t n) -> int {
        int v = 0;
        for (std::size_t i = pos; i < pos + n; ++i) {
            if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    Data d;
    if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
        d = {num(0, 4), num(5, 2), num(8, 2)};
    } else if (s.size() == 8) {
        d = {num(0, 4), num(4, 2), num(6, 2)};
    } else if (s.size() == 10 && s[2] == '/' && s[5] == '/') {
        d = {num(6, 4), num(3, 2), num(0, 2)};
    } else {
        return std::nullopt;
    }
    // Only month 1–12 and day 1–31 are checked here.
    if (d.ano < 0 || d.mes < 1 || d.mes > 12 || d.dia < 1 || d.dia > 31) return std::nullopt;
    return d;
}

namespace {

// Characters of a UTF-8 text (the width it takes in a one-byte code page).
std::size_t largura(const std::string& s) {
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx): "AÇÃO" is 6 bytes but 4
    // characters.
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// STR(valor, largura, decimais) as xBase writes it: right-aligned, rounded,
// asterisks when it does not fit.
std::string strXbase(double v, int tam, int dec) {
    // Pads to `tam` with `dec` decimals and rounds: strXbase(123.456, 6, 1) gives " 123.5". A
    // value too wide for `tam` becomes `tam` asterisks, so strXbase(12345, 3, 0) gives "***".
    char b[64];
    std::snprintf(b, sizeof b, "%*.*f", tam, dec, v);
    std::string r = b;
    if (static_cast<int>(r.size()) > tam) r.assign(static_cast<std::size_t>(tam), '*');
    return r;
}

// The key of a tag built from the values a locate looks for, when the tag's
// expression is a concatenation of those fields (bare, STR(), DTOS(),
// UPPER()). nullopt when the tag does not fit.
std::optional<std::string> chaveComposta(const xbase::Table& t, const std::string& expr,
                                         const std::map<std::string, Valor>& valores) {
    // Splits on '+' only at parenthesis depth zero, so "STR(NO_RPS,10)+SERIE_RPS" yields
    // "STR(NO_RPS,10)" and "SERIE_RPS".
    std::vector<std::string> partes;
    int nivel = 0;
    std::string atual;
    for (char c : expr) {
        if (c == '(') ++nivel;
        if (c == ')') --nivel;
        if (c == '+' && nivel == 0) {
            partes.push_back(apara(atual));
            atual.clear();
        } else {
            atual += c;
        }
    }
    partes.push_back(apara(atual));
    std::set<std::string> usados;
    std::string chave;
    for (std::size_t k = 0; k < partes.size(); ++k) {
        // Upper-cases each part and removes its spaces. A part ending in ')' splits into a
        // function and its arguments: "STR(NO_RPS,10)" gives "STR" and "NO_RPS,10".
        std::string p = maiusculas(partes[k]);
        p.erase(std::remove(p.begin(), p.end(), ' '), p.end());
        std::string funcao, dentro = p;
        if (auto a = p.find('('); a != std::string::npos && p.back() == ')') {
            funcao = p.substr(0, a);
            dentro = p.substr(a + 1, p.size() - a - 2);
        }
        auto args = separa(dentro, ',');
        // The first argument names the field, and it must be one of the located fields; the caller
        // upper-cases the keys of `valores` to match.
        auto it = valores.find(args[0]);
        if (it == valores.end()) return std::nullopt;
        auto fi = t.fieldIndex(args[0]);
        if (!fi) return std::nullopt;
        const auto& f = t.fields()[*fi];
        const Valor& v = it->second;
        usados.insert(args[0]);
        // Bare and UPPER parts need a C field. Trailing blanks are removed, and every part except
        // the last is padded with blanks to the field length, so the next part starts at the
        // field's offset. A C(5) value "A" followed by another part becomes "A    ".
        if (funcao.empty() || funcao == "UPPER") {
            if (f.type != 'C' || args.size() != 1) return std::nullopt;
            std::string x = v.asString();
            while (!x.empty() && x.back() == ' ') x.pop_back();
            if (funcao == "UPPER") {
                // Any byte of 0x80 or above makes the tag unusable, so accented text is left to
                // another tag or to the scan.
                for (unsigned char c : x)
                    if (c >= 0x80) return std::nullopt;
                x = maiusculas(x);
            }
            // A value wider than the field, counted in characters, cannot match any key, so the
            // tag is refused.
            if (largura(x) > static_cast<std::size_t>(f.length)) return std::nullopt;
            if (k + 1 < partes.size()) x.append(static_cast<std::size_t>(f.length) - largura(x), ' ');
            chave += x;
        } else if (funcao == "STR") {
            // STR needs a numeric field and a width with optional decimals. With STR(NO_RPS,10)
            // and 123, the key gains "       123".
            if (!numerico(f.type) || args.size() < 2 || args.size() > 3) return std::nullopt;
            int tam = std::atoi(args[1].c_str());
            int dec = args.size() == 3 ? std::atoi(args[2].c_str()) : 0;
            if (tam <= 0 || dec < 0) return std::nullopt;
            chave += strXbase(v.asFloat(), tam, dec);
        } else if (funcao == "DTOS") {
            // An empty date contributes eight blanks; 2024-03-15 contributes "20240315".
            if (f.type != 'D' || args.size() != 1) return std::nullopt;
            Data d = v.asDate();
            if (d.vazia()) {
                chave += "        ";
            } else {
                char b[16];
                std::snprintf(b, sizeof b, "%04d%02d%02d", d.ano, d.mes, d.dia);
                chave += b;
            }
        } else {
            return std::nullopt;
        }
    }
    // Every located field must appear in the key. A tag on NO_RPS alone is therefore refused for a
    // locate on NO_RPS and SERIE_RPS.
    if (usados.size() != valores.size()) return std::nullopt;
    return chave;
}

}  // namespace

// ---------------------------------------------------------------- Tabela

struct Tabela::Impl {
    // Upper-cased table name, used in error messages and as the TDM's cache key.
    std::string nome;
    std::string caminho;
    xbase::Table tabela;
    std::uint32_t recno = 0;  // 0: no current row
    // Both flags start true: there is no row until a move or locate succeeds.
    bool bof = true;
    bool eof = true;
    // Field values of record `recno`, read at positioning, after a post and on refresh.
    xbase::Row linha;
    // While true, `mudancas` holds (field name, converted value) pairs that post writes in a
    // single update.
    bool editando = false;
    xbase::Changes mudancas;
    std::vector<std::string>* gravadas = nullptr;  // the data module's record of written SINFES rows

    Impl(std::string n, std::string c, xbase::Table t)
        : nome(std::move(n)), caminho(std::move(c)), tabela(std::move(t)) {}

    // Throws ErroDados naming the field, table and path when the DBF has no such field.
    const xbase::Field& campo(const std::string& nomeCampo) const {
        auto i = tabela.fieldIndex(nomeCampo);
        if (!i)
            throw ErroDados("O campo " + maiusculas(nomeCampo) + " não existe na tabela " + nome +
                            " (" + caminho +
                            "). Verifique a versão da tabela com o suporte do sistema de gestão.");
        return tabela.fields()[*i];
    }

    // Does not check the deleted flag itself; callers pass only records found live.
    void posiciona(std::uint32_t r) {
        recno = r;
        linha = tabela.read(r);
        bof = eof = false;
    }

    // Next live record after `de` (0: from the start), or 0.
    std::uint32_t proximoVivo(std::uint32_t de) const {
        std::uint32_t n = tabela.recordCount();
        for (std::uint32_t r = de + 1; r <= n; ++r)
            if (!tabela.deleted(r)) return r;
        return 0;
    }
    // Searches strictly before `de`, so passing recordCount()+1 includes the last record; `de` of
    // 1 or less gives 0.
    std::uint32_t anteriorVivo(std::uint32_t de) const {
        for (std::uint32_t r = de; r > 1;) {
            --r;
            if (!tabela.deleted(r)) return r;
        }
        return 0;
    }

    // The value to compare or write for a field, converted from what the
    // caller gave (a record number given as text, a date as text).
    Valor converte(const xbase::Field& f, const Valor& v) const {
        // Nulls pass through unchanged.
        if (v.nulo()) return v;
        if (numerico(f.type)) {
            if (auto* s = std::get_if<std::string>(&v.variante())) {
                auto d = textoComoNumero(*s);
                if (!d) {
                    // Blank text for a numeric field counts as 0; other unparsable text throws.
                    if (apara(*s).empty()) return Valor(std::int64_t{0});
                    throw ErroDados("O valor \"" + *s + "\" não é um número e o campo " + f.name +
                                    " da tabela " + nome + " é numérico. Informe um número.");
                }
                // Whole values under 9e15 in magnitude, where a double is still exact, become
                // int64: "15" gives int64 15 and "15,5" gives double 15.5.
                if (*d == std::floor(*d) && std::fabs(*d) < 9e15)
                    return Valor(static_cast<std::int64_t>(*d));
                return Valor(*d);
            }
            return v;
        }
        if (f.type == 'D') {
            if (auto* s = std::get_if<std::string>(&v.variante())) {
                // Blank text for a date field becomes null.
                if (apara(*s).empty()) return Valor();
                auto d = textoComoData(*s);
                if (!d)
                    throw ErroDados("O valor \"" + *s + "\" não é uma data e o campo " + f.name +
                                    " da tabela " + nome + " é uma data. Informe dd/mm/aaaa.");
                return Valor(*d);
            }
            return v;
        }
        // Non-text values for character fields become their text form; L, T and other types pass
        // through as given.
        if (f.type == 'C' || f.type == 'V' || f.type == 'M') {
            if (std::holds_alternative<std::string>(v.variante())) return v;
            return Valor(v.asString());
        }
        return v;
    }
};

// Takes ownership of the Impl; TDM::tabela builds each one.
Tabela::Tabela(std::unique_ptr<Impl> p) : p_(std::move(p)) {}
Tabela::~Tabela() = default;

const std::string& Tabela::nome() const { return p_->nome; }
const std::string& Tabela::caminho() const { return p_->caminho; }
bool Tabela::temCampo(const std::string& campo) const {
    return p_->tabela.fieldIndex(campo).has_value();
}
std::vector<std::string> Tabela::campos() const {
    std::vector<std::string> r;
    for (const auto& f : p_->tabela.fields()) r.push_back(f.name);
    return r;
}
std::size_t Tabela::recordCount() const { return p_->tabela.recordCount(); }

void Tabela::first() {
    // Every move discards pending edits first, as a dataset does.
    cancel();
    auto r = p_->proximoVivo(0);
    if (r) {
        p_->posiciona(r);
    } else {
        // No live record: recno 0 and both flags set.
        p_->recno = 0;
        p_->bof = p_->eof = true;
    }
}

void Tabela::last() {
    cancel();
    auto r = p_->anteriorVivo(p_->tabela.recordCount() + 1);
    if (r) {
        p_->posiciona(r);
    } else {
        p_->recno = 0;
        p_->bof = p_->eof = true;
    }
}

void Tabela::next() {
    cancel();
    // At eof nothing moves; recno stays on the last live row.
    if (p_->eof) return;
    auto r = p_->proximoVivo(p_->recno);
    if (r) {
        p_->posiciona(r);
    } else {
        p_->eof = true;  // stays on the last row, as a dataset does
    }
    p_->bof = false;
}

void Tabela::prior() {
    cancel();
    // recno 0 means no row (empty table or never positioned), so flags stay as they are.
    if (p_->recno == 0) return;
    auto r = p_->anteriorVivo(p_->recno);
    if (r) {
        p_->posiciona(r);
    } else {
        p_->bof = true;  // stays on the first row
    }
    p_->eof = false;
}

bool Tabela::eof() const { return p_->eof; }
bool Tabela::bof() const { return p_->bof; }
std::uint32_t Tabela::recNo() const { return p_->recno; }

// A locate on several fields answered from a tag whose key concatenates
// them (e.g. STR(NO_RPS,10)+SERIE_RPS): nullopt when no tag fits, 0 when
// the tag has no such row, else the first such row.
std::optional<std::uint32_t> Tabela::localizaPorTag(const std::vector<std::pair<std::string, Valor>>& chave) {
    if (chave.size() < 2) return std::nullopt;  // one field: the engine's own locate uses its tag
    std::map<std::string, Valor> valores;
    // Upper-cased to match the field names chaveComposta builds from the tag expression.
    for (const auto& [c, v] : chave) valores[maiusculas(c)] = v;
    auto& t = p_->tabela;
    for (const auto& tag : t.tags()) {
        // Only tags with no FOR clause and a character key are tried. The first tag that fits
        // decides: the scan is not tried if that tag has no matching row.
        if (!tag.forExpr.empty() || tag.keyType != 'C') continue;
        auto k = chaveComposta(t, tag.key, valores);
        if (!k) continue;
        auto recs = t.seekAll(tag.name, Valor(*k), xbase::SeekMode::Exact);
        // Sorted so the lowest record number wins, as in a scan from the first record.
        std::sort(recs.begin(), recs.end());
        for (auto r : recs) {
            bool igual = true;
            // Each candidate is checked field by field, because STR rounding or blank padding can
            // give equal keys for different values. Numbers must agree within 1e-9, text is
            // compared with spaces trimmed, and empty stored text matches a null value.
            for (const auto& [c, v] : chave) {
                Valor lido = t.value(r, c);
                if (numerico(t.fields()[*t.fieldIndex(c)].type)) {
                    if (std::fabs(lido.asFloat() - v.asFloat()) > 1e-9) igual = false;
                } else if (apara(lido.asString()) != apara(v.asString()) &&
                           !(lido.asString().empty() && v.nulo())) {
                    igual = false;
                }
            }
            if (igual) return r;
        }
        return 0u;
    }
    return std::nullopt;
}

// `campos` lists fields separated by ';' ("NO_RPS;SERIE_RPS") with one value each. The values are
// converted to the field types before searching. On a miss the cursor and the edit buffer are left
// as they were.
bool Tabela::locate(const std::string& campos, const std::vector<Valor>& valores) {
    auto nomes = separa(campos, ';');
    if (nomes.size() != valores.size())
        throw ErroDados("Locate em " + p_->nome + ": " + std::to_string(nomes.size()) +
                        " campos e " + std::to_string(valores.size()) + " valores.");
    xbase::Changes chave;
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        const auto& f = p_->campo(nomes[i]);
        chave.emplace_back(f.name, p_->converte(f, valores[i]));
    }
    std::optional<std::uint32_t> r;
    try {
        r = localizaPorTag(chave);
        if (!r) r = p_->tabela.locate(chave);
        else if (*r == 0) r.reset();
    } catch (const xbase::Error& e) {
        throw ErroDados(e.what());
    }
    if (!r) return false;
    cancel();
    p_->posiciona(*r);
    return true;
}

Valor Tabela::fieldByName(const std::string& campo) const {
    const auto& f = p_->campo(campo);
    // During an edit the latest pending change to the field wins, matched case-insensitively;
    // otherwise the value comes from the row read.
    if (p_->editando) {
        for (auto it = p_->mudancas.rbegin(); it != p_->mudancas.rend(); ++it)
            if (maiusculas(it->first) == maiusculas(f.name)) return it->second;
    }
    if (p_->recno == 0 || p_->linha.empty()) return Valor();
    auto i = *p_->tabela.fieldIndex(campo);
    return p_->linha.at(i);
}

// Requires a current row and always starts from an empty change buffer.
void Tabela::edit() {
    if (p_->recno == 0)
        throw ErroDados("A tabela " + p_->nome + " não tem registro posicionado para alterar.");
    p_->editando = true;
    p_->mudancas.clear();
}

// Changes are only buffered; conversion errors throw before anything is appended.
void Tabela::setField(const std::string& campo, Valor v) {
    if (!p_->editando)
        throw ErroDados("A tabela " + p_->nome + " não está em edição (campo " +
                        maiusculas(campo) + ").");
    const auto& f = p_->campo(campo);
    p_->mudancas.emplace_back(f.name, p_->converte(f, v));
}

void Tabela::post() {
    // Outside an edit it does nothing.
    if (!p_->editando) return;
    // If the update throws, the edit state and buffer remain, so the caller can cancel or try
    // again.
    try {
        if (!p_->mudancas.empty()) p_->tabela.update(p_->recno, p_->mudancas);
    } catch (const xbase::Error& e) {
        throw ErroDados(e.what());
    }
    p_->editando = false;
    p_->mudancas.clear();
    // The row is read again so fieldByName shows what was stored, with the engine's padding and
    // rounding.
    p_->linha = p_->tabela.read(p_->recno);
    // `gravadas` is set only for SINFES. Each trimmed NO_REG is recorded once, even when the post
    // had no changes.
    if (p_->gravadas && p_->tabela.fieldIndex("NO_REG")) {
        const std::string reg = apara(fieldByName("NO_REG").asString());
        auto& g = *p_->gravadas;
        if (std::find(g.begin(), g.end(), reg) == g.end()) g.push_back(reg);
    }
}

void Tabela::cancel() {
    p_->editando = false;
    p_->mudancas.clear();
}

bool Tabela::editando() const { return p_->editando; }

// Reads the current record again to see writes made elsewhere; pending edits are kept.
void Tabela::refresh() {
    if (p_->recno) p_->linha = p_->tabela.read(p_->recno);
}

// Gives access to the engine table, for example to set its wait policy.
xbase::Table& Tabela::motor() { return p_->tabela; }

// ---------------------------------------------------------------- TDM

struct TDM::Impl {
    std::string dirEmpresa;
    std::string dirCompartilhado;
    bool conectado = false;
    sqlite3* db = nullptr;
    // The tables the connection knows by name (opened when a statement
    // first names them).
    std::map<std::string, std::shared_ptr<sql::LazyTable>> anexadas;
    // Tables opened for reading without SQL (tabelaLeitura).
    std::map<std::string, std::unique_ptr<xbase::Table>> leitura;
    // Statements prepared once and kept for the connection's life.
    std::map<std::string, sqlite3_stmt*> preparadas;
    // Keyed by upper-cased trimmed name. A reference handed out stays valid until fechaTabela or
    // desconecta erases it.
    std::map<std::string, std::unique_ptr<Tabela>> tabelas;
    // Kept so that tables opened after defineEspera also get the policy.
    std::optional<xbase::WaitPolicy> espera;
    // NO_REG values of posted SINFES rows; desconecta does not clear them.
    std::vector<std::string> notasGravadas;

    void fechaSql() {
        // Statements are finalized before the close, since sqlite3_close refuses to close a
        // connection that still has unfinalized statements.
        for (auto& [texto, st] : preparadas) sqlite3_finalize(st);
        preparadas.clear();
        if (db) sqlite3_close(db);
        db = nullptr;
        // Cleared so that the next con1 registers the tables again on the new connection.
        anexadas.clear();
    }
};

TDM::TDM() : p_(std::make_unique<Impl>()) {}
TDM::~TDM() { desconecta(); }

// Any previous connection is closed first, even if the new directory then turns out not to exist.
void TDM::abreDadosEmpresa(const std::string& dirEmpresa, const std::string& dirCompartilhado) {
    desconecta();
    std::error_code ec;
    if (!fs::is_directory(dirEmpresa, ec))
        throw ErroDados("O diretório da empresa " + dirEmpresa +
                        " não existe. Verifique o diretório informado na chamada.");
    p_->dirEmpresa = dirEmpresa;
    if (dirCompartilhado.empty()) {
        // The shared directory defaults to the parent of the company directory: "/dados/emp01/"
        // and "/dados/emp01" both give "/dados".
        fs::path pai = fs::path(dirEmpresa).lexically_normal();
        if (!pai.has_filename()) pai = pai.parent_path();
        p_->dirCompartilhado = pai.parent_path().string();
    } else {
        p_->dirCompartilhado = dirCompartilhado;
    }
    p_->conectado = true;
}

void TDM::desconecta() {
    // Tabela objects go first, then statements and the connection, then the read-only tables.
    p_->tabelas.clear();
    p_->fechaSql();
    p_->leitura.clear();
    p_->conectado = false;
}

bool TDM::conectado() const { return p_->conectado; }
const std::string& TDM::dirEmpresa() const { return p_->dirEmpresa; }
const std::string& TDM::dirCompartilhado() const { return p_->dirCompartilhado; }

std::string TDM::caminhoTabela(const std::string& nome) const {
    std::string n = maiusculas(apara(nome));
    // SICEP and TBCNAE are looked up in the shared directory, all other tables in the company
    // directory; the result is "" when the directory or name is empty or no DBF is found.
    const std::string& dir = (n == "SICEP" || n == "TBCNAE") ? p_->dirCompartilhado : p_->dirEmpresa;
    if (dir.empty() || n.empty()) return {};
    auto f = xbase::findFile(dir, n, ".dbf");
    return f ? f->string() : std::string{};
}

namespace {
std::string mensagemTabelaAusente(const std::string& nome, const std::string& dir) {
    return "A tabela " + nome + " não foi encontrada no diretório " + dir +
           ". Verifique se o diretório da empresa está correto ou restaure a tabela pelo sistema "
           "de gestão.";
}
}  // namespace

// Returns the cached Tabela when there is one, even after the connection flag was cleared by
// another path.
Tabela& TDM::tabela(const std::string& nome) {
    std::string n = maiusculas(apara(nome));
    auto it = p_->tabelas.find(n);
    if (it != p_->tabelas.end()) return *it->second;
    if (!p_->conectado)
        throw ErroDados("Os dados da empresa não foram abertos (tabela " + n + ").");
    std::string caminho = caminhoTabela(n);
    if (caminho.empty())
        throw ErroDados(mensagemTabelaAusente(
            n, (n == "SICEP" || n == "TBCNAE") ? p_->dirCompartilhado : p_->dirEmpresa));
    try {
        std::optional<xbase::Table> t;
        try {
            t.emplace(xbase::Table::open(caminho, xbase::OpenMode::ReadWrite));
        } catch (const xbase::Error&) {
            // A table we may only read still serves locates and reads; a
            // post then reports the engine's message.
            t.emplace(xbase::Table::open(caminho, xbase::OpenMode::ReadOnly));
        }
        // Extra index files the business application keeps beside the table.
        if (n == "SINFES") {
            if (auto x = xbase::findFile(fs::path(caminho).parent_path(), "SICODNFS", ".cdx"))
                t->openIndex(*x);
        } else if (n == "SINFSERV") {
            if (auto x = xbase::findFile(fs::path(caminho).parent_path(), "SICODNSV", ".cdx"))
                t->openIndex(*x);
        }
        // Applies a wait policy set before this table was opened.
        if (p_->espera) t->setWaitPolicy(*p_->espera);
        auto impl = std::make_unique<Tabela::Impl>(n, caminho, std::move(*t));
        // The pointer targets a member of TDM::Impl, which outlives every Tabela it holds.
        if (n == "SINFES") impl->gravadas = &p_->notasGravadas;
        auto tab = std::unique_ptr<Tabela>(new Tabela(std::move(impl)));
        // The reference is taken before the move; the Tabela object itself stays where it is.
        auto& ref = *tab;
        p_->tabelas.emplace(n, std::move(tab));
        return ref;
    } catch (const xbase::Error& e) {
        throw ErroDados(e.what());
    }
}

const std::vector<std::string>& TDM::notasGravadas() const { return p_->notasGravadas; }

// Destroys the Tabela, which invalidates references to it and drops pending edits.
void TDM::fechaTabela(const std::string& nome) { p_->tabelas.erase(maiusculas(apara(nome))); }

void TDM::defineEspera(std::function<void(std::chrono::milliseconds)> dorme, std::chrono::milliseconds total) {
    xbase::WaitPolicy w;
    w.total = total;
    w.sleep = std::move(dorme);
    p_->espera = w;
    // Only tables in `tabelas` get the new policy here; `leitura` tables are not updated.
    for (auto& [nome, t] : p_->tabelas) t->motor().setWaitPolicy(w);
}

sqlite3* TDM::con1() {
    if (!p_->conectado) throw ErroDados("A conexão com os dados da empresa não está aberta.");
    if (p_->db) return p_->db;
    // Before SQLite's first use in the process: no allocation statistics
    // (nothing reads them, and they take a lock at every allocation).
    // Refused, harmlessly, once SQLite runs.
    static const bool configurado = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configurado;
    // Even when the open fails, SQLite usually returns a handle that carries the message; fechaSql
    // closes it.
    if (sqlite3_open_v2(":memory:", &p_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A null handle means SQLite could not allocate one.
        std::string m = p_->db ? sqlite3_errmsg(p_->db) : "sem memória";
        p_->fechaSql();
        throw ErroDados("Não foi possível abrir a conexão SQL: " + m);
    }
    sql::registerXbase(p_->db);
    // The catalogue's tables are known by name from the start; a statement
    // opens the ones it names. Other tables become known at their first use.
    for (const char* n : {"DADOSSIS", "SINFES", "SISNFES", "SINFSERV", "SISERNSV", "SIPDETA", "SIPDENSV",
                          "CLIENTES", "SICEP", "TBCNAE", "ITEM", "TIPOMOV", "SIESTCPG", "SIESTOBS",
                          "SIFATURA", "SISERDED", "COBRANCA"})
        anexa(n);
    return p_->db;
}

// Registers each name once per connection. The DBF is not looked for until a statement names the
// table. A failure to find it becomes that statement's error.
void TDM::anexa(const std::string& nome) {
    std::string n = maiusculas(apara(nome));
    if (p_->anexadas.count(n)) return;
    auto* db = con1();
    auto tabela = std::make_shared<sql::LazyTable>();
    // Captures `this`; the connection is closed in desconecta before the TDM goes away.
    tabela->resolve = [this, n]() -> fs::path {
        std::string caminho = caminhoTabela(n);
        if (caminho.empty())
            throw ErroDados(mensagemTabelaAusente(
                n, (n == "SICEP" || n == "TBCNAE") ? p_->dirCompartilhado : p_->dirEmpresa));
        return caminho;
    };
    try {
        sql::registerLazyTable(db, n, tabela);
    } catch (const std::exception& e) {
        throw ErroDados("Não foi possível registrar a tabela " + n + ": " + e.what());
    }
    p_->anexadas.emplace(n, std::move(tabela));
}

// A separate cache of read-only engine tables: no extra CDX, no wait policy, and no shared cursor
// with the Tabela of the same name.
xbase::Table& TDM::tabelaLeitura(const std::string& nome) {
    std::string n = maiusculas(apara(nome));
    if (auto it = p_->leitura.find(n); it != p_->leitura.end()) return *it->second;
    if (!p_->conectado) throw ErroDados("Os dados da empresa não foram abertos (tabela " + n + ").");
    std::string caminho = caminhoTabela(n);
    if (caminho.empty())
        throw ErroDados(mensagemTabelaAusente(
            n, (n == "SICEP" || n == "TBCNAE") ? p_->dirCompartilhado : p_->dirEmpresa));
    try {
        auto t = std::make_unique<xbase::Table>(xbase::Table::open(caminho, xbase::OpenMode::ReadOnly));
        return *p_->leitura.emplace(n, std::move(t)).first->second;
    } catch (const xbase::Error& e) {
        throw ErroDados(e.what());
    }
}

namespace {

// Each Valor alternative maps to one binding. An empty date binds NULL, other dates bind as
// 'YYYY-MM-DD' text, the form DATE columns hold, and bool binds 0/1 like L columns.
void liga(sqlite3_stmt* st, int i, const Valor& v) {
    struct V {
        sqlite3_stmt* st;
        int i;
        void operator()(std::monostate) const { sqlite3_bind_null(st, i); }
        void operator()(const std::string& s) const {
            // SQLITE_TRANSIENT makes SQLite copy the bytes; the buffer in the date case is local.
            sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        void operator()(double d) const { sqlite3_bind_double(st, i, d); }
        void operator()(std::int64_t n) const { sqlite3_bind_int64(st, i, n); }
        void operator()(Data d) const {
            if (d.vazia()) {
                sqlite3_bind_null(st, i);
                return;
            }
            char b[16];
            std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.ano, d.mes, d.dia);
            sqlite3_bind_text(st, i, b, -1, SQLITE_TRANSIENT);
        }
        void operator()(bool b) const { sqlite3_bind_int(st, i, b ? 1 : 0); }
    };
    std::visit(V{st, i}, v.variante());
}

}  // namespace

// Statements are cached by exact text; the cache owns them and fechaSql finalizes them, so callers
// must not.
sqlite3_stmt* TDM::prepara(const std::string& sqlText) {
    auto* db = con1();
    if (auto it = p_->preparadas.find(sqlText); it != p_->preparadas.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    // A table the connection does not know yet becomes known and the
    // statement is prepared again.
    for (int tentativa = 0;; ++tentativa) {
        int rc = sqlite3_prepare_v2(db, sqlText.c_str(), static_cast<int>(sqlText.size()), &st,
                                    nullptr);
        if (rc == SQLITE_OK) break;
        std::string msg = sqlite3_errmsg(db);
        const std::string prefixo = "no such table: ";
        // On "no such table: X" the schema prefix is stripped ("temp.FOO" becomes "FOO"), the name
        // is registered and the statement prepared again. The 64 tries bound a statement that
        // names many unknown tables.
        if (msg.rfind(prefixo, 0) == 0 && tentativa < 64) {
            std::string nome = msg.substr(prefixo.size());
            if (auto p = nome.find('.'); p != std::string::npos) nome = nome.substr(p + 1);
            auto it = p_->anexadas.find(maiusculas(nome));
            if (it == p_->anexadas.end()) {
                anexa(nome);
                continue;
            }
            // Known but not opened: the table's own message says why.
            if (!it->second->error.empty()) throw ErroDados(it->second->error);
        }
        throw ErroDados("Erro na consulta SQL: " + msg);
    }
    // `st` stays null when the text holds only blanks or comments.
    if (!st) throw ErroDados("Erro na consulta SQL: o comando está vazio.");
    p_->preparadas.emplace(sqlText, st);
    return st;
}

Dataset TDM::consulta(const std::string& sqlText, const std::vector<Valor>& parametros) {
    return executa(prepara(sqlText), parametros);
}

// Runs a statement from prepara; parameter i binds to ?(i+1).
Dataset TDM::executa(sqlite3_stmt* st, const std::vector<Valor>& parametros) {
    auto* db = con1();
    // Every run starts from fresh bindings and leaves the statement reset
    // (its cursors closed), whatever happens.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    // Resets on every exit, thrown errors included, so the cached statement holds no open cursor.
    struct Reinicia {
        sqlite3_stmt* s;
        ~Reinicia() { sqlite3_reset(s); }
    } reinicia{st};
    for (std::size_t i = 0; i < parametros.size(); ++i) liga(st, static_cast<int>(i + 1), parametros[i]);

    int n = sqlite3_column_count(st);
    std::vector<std::string> cols;
    std::vector<bool> ehData;
    for (int c = 0; c < n; ++c) {
        cols.emplace_back(sqlite3_column_name(st, c));
        const char* dt = sqlite3_column_decltype(st, c);
        // Columns declared DATE are converted to Data when the text parses; otherwise the text is
        // kept.
        ehData.push_back(dt && maiusculas(dt) == "DATE");
    }
    Dataset ds(cols);
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw ErroDados("Erro na consulta SQL: " + std::string(sqlite3_errmsg(db)));
        std::vector<Valor> linha;
        linha.reserve(static_cast<std::size_t>(n));
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER: linha.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st, c))); break;
                case SQLITE_FLOAT: linha.emplace_back(sqlite3_column_double(st, c)); break;
                case SQLITE_TEXT: {
                    std::string s(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
                    if (ehData[static_cast<std::size_t>(c)]) {
                        if (auto d = textoComoData(s)) {
                            linha.emplace_back(*d);
                            break;
                        }
                    }
                    linha.emplace_back(std::move(s));
                    break;
                }
                case SQLITE_BLOB:
                    linha.emplace_back(std::string(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                                   static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
                    break;
                // NULL and any other type become the empty Valor.
                default: linha.emplace_back(); break;
            }
        }
        ds.adicionaLinha(std::move(linha));
    }
    return ds;
}

}  // namespace rivazaza::dados
