/*
 * Answers a fixed set of invoice queries by reading the xBase tables directly and giving the rows
 * that SQLite would give for the matching SQL. The helpers at the top copy SQLite's value rules:
 * the order of kinds, casts, text functions, `+` and SUM. Leitura holds one table as a snapshot
 * and decodes only the requested fields. It caches rows and search results and finds records
 * through an index tag or a scan. ConsultaRPSDireta keeps one Leitura per table through Leituras,
 * opened on first use and kept for its lifetime. linhas() joins, groups, sums, filters and sorts
 * into a Dataset, and preparaNotas() fills the search caches for a batch beforehand.
 */
#include "data/rps_direto.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/tdm.h"
#include "data/xbase/table_impl.h"
#include "data/xbase/xbase.h"

namespace rivazaza::dados {

namespace {

// ------------------------------------------------------------ SQL values
// Values as the SQL module gives them: text, integer, real or null (dates
// as 'YYYY-MM-DD', logicals as 0/1).

bool ehNumero(const Valor& v) {
    // Only the integer and real alternatives count as numbers; text and any other alternative do
    // not.
    const auto& x = v.variante();
    return std::holds_alternative<std::int64_t>(x) || std::holds_alternative<double>(x);
}

// SQLite's order of kinds: NULL, numbers, text.
int classe(const Valor& v) { return v.nulo() ? 0 : ehNumero(v) ? 1 : 2; }

// Precondition: both values are numbers, since std::get throws otherwise. Two integers compare
// exactly; a mixed pair is widened to long double, so for example 3 against 2.5 gives 1.
int comparaNumeros(const Valor& a, const Valor& b) {
    const auto* ia = std::get_if<std::int64_t>(&a.variante());
    const auto* ib = std::get_if<std::int64_t>(&b.variante());
    if (ia && ib) return *ia < *ib ? -1 : (*ia > *ib ? 1 : 0);
    const long double x = ia ? static_cast<long double>(*ia) : std::get<double>(a.variante());
    const long double y = ib ? static_cast<long double>(*ib) : std::get<double>(b.variante());
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The comparison of GROUP BY and ORDER BY (BINARY collation).
int comparaSql(const Valor& a, const Valor& b) {
    // The kind decides first, so any number sorts before any text: 99 against 'a' gives -1 without
    // looking at the contents.
    const int ca = classe(a), cb = classe(b);
    if (ca != cb) return ca < cb ? -1 : 1;
    // Two nulls compare equal, which is how every null lands in one GROUP BY group.
    if (ca == 0) return 0;
    if (ca == 1) return comparaNumeros(a, b);
    const auto& x = std::get<std::string>(a.variante());
    const auto& y = std::get<std::string>(b.variante());
    // std::string::compare is byte-wise, as BINARY collation is; the result is brought down to -1,
    // 0 or 1.
    const int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// `a = b` of the query's conditions: false when either is null; a number
// never equals a text.
bool igualSql(const Valor& a, const Valor& b) {
    // Through the kind check, 1 = '1' is false, while 1 = 1.0 is true because comparaNumeros
    // compares them as numbers.
    if (a.nulo() || b.nulo() || classe(a) != classe(b)) return false;
    return comparaSql(a, b) == 0;
}

// A real as SQLite writes it as text ("%!.15g": "1.0", "1.0e+20").
std::string realComoTexto(double d) {
    char b[40];
    // %.15g writes 1.0 as "1" and 1e20 as "1e+20"; the steps below add the ".0".
    std::snprintf(b, sizeof b, "%.15g", d);
    std::string s = b;
    // "inf", "-inf" and "nan" contain an 'n' or an 'i' and are returned without a ".0".
    if (s.find_first_of("ni") != std::string::npos) return s;  // inf, nan
    const auto e = s.find('e');
    const std::string mantissa = s.substr(0, e);
    // The ".0" goes at the end, or before the exponent when there is one: "3" becomes "3.0" and
    // "1e+20" becomes "1.0e+20", while "2.5" is left alone.
    if (mantissa.find('.') == std::string::npos) s.insert(e == std::string::npos ? s.size() : e, ".0");
    return s;
}

// CAST(v AS TEXT); the operand of || and of the text functions.
Valor texto(const Valor& v) {
    const auto& x = v.variante();
    // Integers become their decimal digits and reals the text from realComoTexto; text and null
    // come back as they are.
    if (const auto* i = std::get_if<std::int64_t>(&x)) return Valor(std::to_string(*i));
    if (const auto* d = std::get_if<double>(&x)) return Valor(realComoTexto(*d));
    return v;
}

// Precondition: v holds text; std::get throws bad_variant_access otherwise, so callers pass
// texto(v) or a value known to be text.
const std::string& str(const Valor& v) { return std::get<std::string>(v.variante()); }

// CAST(v AS INTEGER).
Valor inteiroSql(const Valor& v) {
    // Null and integers are returned as they are. Reals are truncated toward zero. Text yields its
    // leading integer prefix.
    const auto& x = v.variante();
    if (v.nulo() || std::holds_alternative<std::int64_t>(x)) return v;
    if (const auto* d = std::get_if<double>(&x)) {
        // Reals at or beyond the 64-bit range are clamped to the limit of their sign instead of
        // being converted.
        if (*d >= 9.2233720368547758e18) return Valor(INT64_MAX);
        if (*d <= -9.2233720368547758e18) return Valor(INT64_MIN);
        return Valor(static_cast<std::int64_t>(*d));
    }
    // Text: leading blanks, an optional sign and then digits up to the first non-digit. " -42abc"
    // gives -42, and a text with no leading digits gives 0.
    const std::string& s = str(v);
    std::size_t k = 0;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r')) ++k;
    bool neg = false;
    if (k < s.size() && (s[k] == '-' || s[k] == '+')) neg = s[k++] == '-';
    std::uint64_t n = 0;
    for (; k < s.size() && s[k] >= '0' && s[k] <= '9'; ++k) {
        // The check runs before each digit is added: once n could pass INT64_MAX after n*10+9, the
        // limit of the sign is returned.
        if (n > (static_cast<std::uint64_t>(INT64_MAX) - 9) / 10) return Valor(neg ? INT64_MIN : INT64_MAX);
        n = n * 10 + static_cast<std::uint64_t>(s[k] - '0');
    }
    // n is at most INT64_MAX here, so both the cast and the negation stay in range.
    const auto i = static_cast<std::int64_t>(n);
    return Valor(neg ? -i : i);
}

Valor coalesce(const Valor& a, const Valor& b) { return a.nulo() ? b : a; }

// SQL `||` over several parts: any null part makes the whole result null. Numbers are joined in
// their text form, so {"ab", 1, 2.0} gives "ab12.0".
Valor concat(std::initializer_list<Valor> partes) {
    std::string r;
    for (const auto& p : partes) {
        if (p.nulo()) return {};
        r += str(texto(p));
    }
    return Valor(std::move(r));
}

// Byte offset of character `n` (0-based) of a UTF-8 text, or its size.
std::size_t posicaoDoCaractere(const std::string& s, std::int64_t n) {
    // Continuation bytes (10xxxxxx) are skipped, so only lead bytes count as characters. For
    // "ação" with n = 2: 'a' is at 0, 'ç' at 1 (two bytes), and 'ã' at 3 is returned. An n past
    // the end gives s.size().
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (n-- == 0) return i;
    }
    return s.size();
}

// Counts lead bytes, which is the number of characters of well-formed UTF-8.
std::int64_t caracteres(const std::string& s) {
    std::int64_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// substr(x, inicio[, n]) for inicio >= 1 and n >= 0, counting characters.
Valor substr(const Valor& x, const Valor& inicio, const std::optional<Valor>& n = std::nullopt) {
    // Any null argument gives null.
    if (x.nulo() || inicio.nulo() || (n && n->nulo())) return {};
    const std::string s = str(texto(x));
    // A start below 1 is clamped to 1 and then made 0-based.
    const std::int64_t p = std::max<std::int64_t>(inicio.asInteger(), 1) - 1;
    const std::size_t de = posicaoDoCaractere(s, p);
    if (!n) return Valor(s.substr(de));
    const std::int64_t quantos = std::max<std::int64_t>(n->asInteger(), 0);
    // The end is found in the rest of the text, so n counts from the start. substr('abcdef', 2, 3)
    // has de = 1 and ate = 4, giving "bcd"; a count past the end gives the rest of the text.
    const std::size_t ate = de + posicaoDoCaractere(s.substr(de), quantos);
    return Valor(s.substr(de, ate - de));
}

// Returns the 1-based character position of the first match, or 0 when there is none. instr('Rua
// X', ' ') counts the 3 characters before the space and gives 4; a null text gives null.
Valor instr(const Valor& x, const std::string& agulha) {
    if (x.nulo()) return {};
    const std::string s = str(texto(x));
    const auto p = s.find(agulha);
    return Valor(static_cast<std::int64_t>(p == std::string::npos ? 0 : caracteres(s.substr(0, p)) + 1));
}

// Removes only spaces, not tabs or line breaks; a text of nothing but spaces gives the empty text,
// not null.
Valor trim(const Valor& x) {
    if (x.nulo()) return {};
    const std::string s = str(texto(x));
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return Valor(std::string());
    return Valor(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

// length() in characters, not bytes; null stays null.
Valor comprimento(const Valor& x) { return x.nulo() ? Valor() : Valor(caracteres(str(texto(x)))); }

// lower() of SQLite folds ASCII letters only.
Valor minusculas(const Valor& x) {
    if (x.nulo()) return {};
    std::string s = str(texto(x));
    // Bytes outside A–Z, including every byte of a multi-byte UTF-8 character, are left as they
    // are.
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return Valor(std::move(s));
}

// a + b.
Valor soma(const Valor& a, const Valor& b) {
    // Null if either side is null. Two integers are added exactly unless the sum overflows; in
    // that case, and for any other mix, both go through asFloat and a real is returned.
    if (a.nulo() || b.nulo()) return {};
    const auto* ia = std::get_if<std::int64_t>(&a.variante());
    const auto* ib = std::get_if<std::int64_t>(&b.variante());
    std::int64_t r = 0;
    if (ia && ib && !__builtin_add_overflow(*ia, *ib, &r)) return Valor(r);
    return Valor(a.asFloat() + b.asFloat());
}

// `v > 0`: a text is greater than any number.
bool maiorQueZero(const Valor& v) { return !v.nulo() && (!ehNumero(v) || comparaNumeros(v, Valor(0)) > 0); }

// SUM() as SQLite computes it: an integer while every term is one.
struct Soma {
    // algum records that a non-null term was seen; aproximada records that the result has to be
    // the real total.
    bool algum = false, aproximada = false;
    std::int64_t inteira = 0;
    // The real total is kept next to the integer one from the first term, so switching to it after
    // an overflow loses no earlier term.
    double real = 0;
    void adiciona(const Valor& v) {
        if (v.nulo()) return;
        algum = true;
        if (const auto* i = std::get_if<std::int64_t>(&v.variante())) {
            real += static_cast<double>(*i);
            // Once the integer sum overflows it is no longer used. INT64_MAX plus 1 gives the real
            // total, about 9.22e18.
            if (!aproximada && __builtin_add_overflow(inteira, *i, &inteira)) aproximada = true;
        } else {
            real += v.asFloat();
            aproximada = true;
        }
    }
    Valor resultado() const {
        // A group with no non-null term gives null, as SUM does.
        if (!algum) return {};
        return aproximada ? Valor(real) : Valor(inteira);
    }
};

// The value SQL gives for a field's decoded value.
Valor comoSql(Valor v) {
    // Dates become zero-padded 'YYYY-MM-DD' text and logicals become 0 or 1, which are the forms
    // comparaSql and the text functions work on; other values pass through unchanged.
    const auto& x = v.variante();
    if (const auto* d = std::get_if<Data>(&x)) {
        char b[16];
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", d->ano, d->mes, d->dia);
        return Valor(std::string(b));
    }
    if (const auto* b = std::get_if<bool>(&x)) return Valor(static_cast<std::int64_t>(*b ? 1 : 0));
    return v;
}

// ------------------------------------------------------------ reading

// One table read for a query: a snapshot of it for the query's duration
// (record count and index pages checked once, as an SQL statement does),
// with the fields the query reads decoded once per record.
class Leitura {
public:
    // Resolves every requested field name to its index and throws ErroDados naming the table and
    // the field when one is missing.
    Leitura(TDM& dm, const char* nome, const std::vector<const char*>& campos)
        : t_(dm.tabelaLeitura(nome)), im_(t_.internals()) {
        for (const char* c : campos) {
            auto i = t_.fieldIndex(c);
            if (!i)
                throw ErroDados("A tabela " + std::string(nome) + " não tem o campo " + c +
                                ", usado na consulta das notas de serviço.");
            nomes_.emplace_back(c);
            indices_.push_back(*i);
        }
        // The statement begins only after every field has been checked. If the constructor throws
        // earlier, the destructor does not run and no endStatement is owed.
        im_.beginStatement();
    }
    ~Leitura() { im_.endStatement(); }
    // Copying is deleted so that endStatement runs once for each beginStatement.
    Leitura(const Leitura&) = delete;
    Leitura& operator=(const Leitura&) = delete;

    // Position of a field in the row linha() gives.
    int campo(const char* nome) const {
        // A linear search by name. The position is the field's place in camposLidos' list for the
        // table, and names not in that list throw logic_error.
        for (std::size_t k = 0; k < nomes_.size(); ++k)
            if (nomes_[k] == nome) return static_cast<int>(k);
        throw std::logic_error(std::string("Leitura: field not requested: ") + nome);
    }
    // True for fields whose visible type is 'D'. Their row values are the text made by comoSql,
    // which saida turns back into dates for output.
    bool data(int campo) const { return im_.visible[indices_[static_cast<std::size_t>(campo)]].type == 'D'; }

    // The requested fields of a live record; null for a deleted one.
    const std::vector<Valor>* linha(std::uint32_t r) {
        // Each record is decoded at most once. A deleted or out-of-range record is cached as an
        // empty optional and gives null. Pointers stay valid for the life of the Leitura because
        // unordered_map elements do not move on rehash.
        if (auto it = linhas_.find(r); it != linhas_.end()) return it->second ? &*it->second : nullptr;
        std::optional<std::vector<Valor>> v;
        // registro gives null outside 1..recCount, and a '*' in the first byte marks a deleted
        // record.
        if (const unsigned char* rec = registro(r); rec && rec[0] != '*') {
            v.emplace();
            v->reserve(indices_.size());
            for (auto i : indices_) v->push_back(comoSql(im_.decode(i, rec)));
        }
        auto& e = linhas_[r] = std::move(v);
        return e ? &*e : nullptr;
    }

    // Live records, ascending, whose field equals `v` (SQL equality):
    // candidates from a tag on the field when there is one, checked again
    // on the row; the whole table otherwise.
    const std::vector<std::uint32_t>& onde(int campo, const Valor& v) {
        static const std::vector<std::uint32_t> nenhum;
        // Null equals nothing in SQL, so a shared empty list is returned.
        if (v.nulo()) return nenhum;
        std::string chave = chaveDeBusca(campo, v);
        // A cached answer is returned by reference; it stays valid because map elements do not
        // move.
        if (auto it = busca_.find(chave); it != busca_.end()) return it->second;
        std::vector<std::uint32_t> candidatos, r;
        // Candidates from the tag are checked again on the decoded row with igualSql, which also
        // drops deleted records because linha gives null for them. If no tag is usable, varre
        // reads the table instead.
        if (pelaTag(campo, v, candidatos)) {
            for (auto rec : candidatos) {
                const auto* l = linha(rec);
                if (l && igualSql((*l)[static_cast<std::size_t>(campo)], v)) r.push_back(rec);
            }
        } else {
            r = varre(campo, v);
        }
        return busca_.emplace(std::move(chave), std::move(r)).first->second;
    }

    // The rows onde() finds for a field named as requested; with
    // `esquerda` (the right side of a LEFT JOIN) one null row when there are
    // none.
    std::vector<const std::vector<Valor>*> linhasOnde(const char* nome, const Valor& v, bool esquerda) {
        // A null entry stands for an unmatched LEFT JOIN row; the column expressions turn it into
        // nulls. Without `esquerda`, no match gives an empty list, so the caller's loops add
        // nothing.
        std::vector<const std::vector<Valor>*> r;
        for (auto rec : onde(campo(nome), v)) r.push_back(linha(rec));
        if (r.empty() && esquerda) r.push_back(nullptr);
        return r;
    }

    // Looks the rows of many values of a numeric field up at once: when the
    // values are dense (the pending invoices, a batch), one walk of the
    // field's tag over their range instead of a search per value. onde()
    // then answers each of them from what was read.
    void preCarrega(int campo, const std::vector<Valor>& valores) {
        // Any value that is not an integer ends the call with nothing loaded, and onde() then
        // searches each value on its own.
        std::vector<std::int64_t> inteiros;
        for (const auto& v : valores) {
            const auto* i = std::get_if<std::int64_t>(&v.variante());
            if (!i) return;
            inteiros.push_back(*i);
        }
        std::sort(inteiros.begin(), inteiros.end());
        inteiros.erase(std::unique(inteiros.begin(), inteiros.end()), inteiros.end());
        // Duplicates are removed first. Fewer than two distinct values, or a range wider than
        // twice their count plus 16, is not worth one walk: 10 values qualify when they span at
        // most 36.
        if (inteiros.size() < 2 || inteiros.back() - inteiros.front() > 2 * static_cast<std::int64_t>(inteiros.size()) + 16)
            return;
        const auto field = static_cast<int>(indices_[static_cast<std::size_t>(campo)]);
        const xbase::TagState* tag = nullptr;
        // Only a Bare tag on the field is used; without one, nothing is loaded.
        for (const auto& t : im_.tags)
            if (t.form == xbase::TagState::Form::Bare && t.field == field) {
                tag = &t;
                break;
            }
        if (!tag) return;
        auto de = im_.searchKey(*tag, Valor(inteiros.front()), true);
        auto ate = im_.searchKey(*tag, Valor(inteiros.back()), true);
        if (!de || !ate) return;
        // The walk starts at the key of the smallest value and stops at the first key past the key
        // of the largest one. Record numbers are then sorted and de-duplicated, as in pelaTag.
        auto recs = im_.collect(*tag, de, false, [&](const std::string& key) { return key.compare(*ate) > 0 ? 1 : 0; });
        std::sort(recs.begin(), recs.end());
        recs.erase(std::unique(recs.begin(), recs.end()), recs.end());
        std::map<std::int64_t, std::vector<std::uint32_t>> porValor;
        // Every requested value gets an entry, even one with no records. Later onde() calls for it
        // then return an empty list without searching.
        for (auto i : inteiros) porValor[i];
        for (auto r : recs) {
            const auto* l = linha(r);
            if (!l) continue;
            // The value equal to the field's, if it is one of them.
            const Valor& x = (*l)[static_cast<std::size_t>(campo)];
            std::optional<std::int64_t> i;
            // A real field value with an integral value, below 9e15 in magnitude, is matched too,
            // in line with igualSql, where 1 = 1.0.
            if (const auto* n = std::get_if<std::int64_t>(&x.variante())) i = *n;
            else if (const auto* d = std::get_if<double>(&x.variante()); d && *d == std::floor(*d) && std::fabs(*d) < 9e15)
                i = static_cast<std::int64_t>(*d);
            if (auto it = i ? porValor.find(*i) : porValor.end(); it != porValor.end()) it->second.push_back(r);
        }
        // Keys are built with chaveDeBusca, as onde() builds them, so onde(campo, Valor(i)) finds
        // these lists.
        for (auto& [i, lista] : porValor) busca_[chaveDeBusca(campo, Valor(i))] = std::move(lista);
    }

    // Every live record in physical order.
    const std::vector<std::uint32_t>& todos() {
        // Built once by a sequential read with the large block size; deleted records are left out.
        if (!todos_) {
            todos_.emplace();
            for (std::uint32_t r = 1; r <= im_.recCount; ++r)
                if (const unsigned char* rec = registro(r, kBlocoVarredura); rec[0] != '*') todos_->push_back(r);
        }
        return *todos_;
    }

private:
    static std::string chaveDeBusca(int campo, const Valor& v) {
        // The kind goes into the key: field 3 with the number 7 gives "3#7", and with the text '7'
        // gives "3'7", so the two are cached apart.
        return std::to_string(campo) + (ehNumero(v) ? "#" + str(texto(v)) : "'" + str(v));
    }

    // Byte sizes of a read: kBloco for ordinary reads and kBlocoVarredura for whole-table scans.
    static constexpr std::size_t kBloco = 4096, kBlocoVarredura = 256 * 1024;
    // Tables up to this size have the values of a field they are searched
    // on without a tag kept in memory after one reading; larger ones are
    // read again for each value.
    static constexpr std::uint32_t kValoresEmMemoria = 100000;

    // Live records whose field equals v, without a tag: from the field's
    // values read once (small tables, looked up again and again in a join),
    // or by reading the table (large ones). Only the field is decoded.
    std::vector<std::uint32_t> varre(int campo, const Valor& v) {
        const std::size_t field = indices_[static_cast<std::size_t>(campo)];
        std::vector<std::uint32_t> r;
        // Small tables keep the field's decoded values with their record numbers, so repeated join
        // lookups do not read the file again.
        if (im_.recCount <= kValoresEmMemoria) {
            auto& valores = valoresDoCampo_[campo];
            // The list is filled on the first search of the field; deleted records are left out.
            if (valores.empty())
                for (std::uint32_t rec = 1; rec <= im_.recCount; ++rec)
                    if (const unsigned char* b = registro(rec, kBlocoVarredura); b[0] != '*')
                        valores.emplace_back(comoSql(im_.decode(field, b)), rec);
            for (const auto& [x, rec] : valores)
                if (igualSql(x, v)) r.push_back(rec);
            return r;
        }
        // Larger tables decode only this field, record by record, on every call.
        for (std::uint32_t rec = 1; rec <= im_.recCount; ++rec)
            if (const unsigned char* b = registro(rec, kBlocoVarredura); b[0] != '*' && igualSql(comoSql(im_.decode(field, b)), v))
                r.push_back(rec);
        return r;
    }

    // The bytes of record r. A record read right after the ones before it
    // brings a block of the next ones (the rows a query wants are mostly
    // written one after another); a record on its own is read alone.
    const unsigned char* registro(std::uint32_t r, std::size_t bloco = kBloco) {
        if (r < 1 || r > im_.recCount) return nullptr;
        const std::size_t tam = im_.recLen;
        // A record inside the block already held is served from memory.
        if (r < blocoDe_ || r >= blocoDe_ + blocoQuantos_) {
            const bool seguinte = blocoQuantos_ > 0 && r == blocoDe_ + blocoQuantos_;
            // A read that does not follow the held block, at the default size, fetches one record.
            // Scans pass their larger size and keep it.
            if (!seguinte && bloco == kBloco) bloco = tam;
            const auto quantos = static_cast<std::uint32_t>(
                std::min<std::size_t>(std::max<std::size_t>(1, bloco / tam), im_.recCount - r + 1));
            bloco_.resize(quantos * tam);
            // readAt returns bytes; dividing by the record length counts only whole records.
            const std::size_t lidos = im_.dbf.readAt(im_.recordOffset(r), bloco_.data(), bloco_.size()) / tam;
            if (lidos == 0) {
                im_.readRaw(r, bloco_);  // says the table is truncated
                blocoDe_ = r;
                blocoQuantos_ = 1;
            } else {
                blocoDe_ = r;
                blocoQuantos_ = static_cast<std::uint32_t>(lidos);
            }
        }
        // The pointer is valid until the next call loads another block, so callers decode the
        // record before reading again.
        return reinterpret_cast<const unsigned char*>(bloco_.data()) + (r - blocoDe_) * tam;
    }

    // Uses the first tag on the field whose form is not None. If sqlSearchValue cannot turn the
    // value into a key for that tag, or searchKey finds none, the result is false and onde() scans
    // with varre().
    bool pelaTag(int campo, const Valor& v, std::vector<std::uint32_t>& recs) const {
        const auto field = static_cast<int>(indices_[static_cast<std::size_t>(campo)]);
        for (const auto& tag : im_.tags) {
            if (tag.form == xbase::TagState::Form::None || tag.field != field) continue;
            auto busca = xbase::sqlSearchValue(tag, im_.visible[static_cast<std::size_t>(field)].type, v);
            auto k = busca ? im_.searchKey(tag, *busca, true) : std::nullopt;
            if (!k) return false;
            const std::string& ate = *k;
            // Collects entries from the found key while the key does not compare past it, that is,
            // the equal keys. The record numbers are sorted and de-duplicated into ascending
            // order.
            recs = im_.collect(tag, k, false, [&](const std::string& key) { return key.compare(ate) > 0 ? 1 : 0; });
            std::sort(recs.begin(), recs.end());
            recs.erase(std::unique(recs.begin(), recs.end()), recs.end());
            return true;
        }
        return false;
    }

    // Refer to the table held by the TDM, which has to outlive this Leitura.
    xbase::Table& t_;
    xbase::Table::Impl& im_;
    std::vector<std::string> nomes_;
    std::vector<std::size_t> indices_;
    std::string bloco_;
    std::uint32_t blocoDe_ = 0, blocoQuantos_ = 0;
    // Row cache by record number; an empty optional marks a deleted or missing record.
    std::unordered_map<std::uint32_t, std::optional<std::vector<Valor>>> linhas_;
    // Results of onde() and of preCarrega(), by chaveDeBusca key.
    std::unordered_map<std::string, std::vector<std::uint32_t>> busca_;
    std::optional<std::vector<std::uint32_t>> todos_;
    // Decoded values of small tables, by field position, filled by varre().
    std::map<int, std::vector<std::pair<Valor, std::uint32_t>>> valoresDoCampo_;
};


// The fields each table is read for, in one list per table.
const std::vector<const char*>& camposLidos(const std::string& tabela) {
    // Row positions in a Leitura follow the order of these lists. at() throws std::out_of_range
    // for a table not listed here.
    static const std::map<std::string, std::vector<const char*>> campos = {
        {"SINFES",
         {"NO_REG", "TIPORPS", "DATA_NF", "HORA", "NF_CAN", "SERIE_RPS", "NO_RPS", "NO_NFES", "CHAVE_NFES",
          "PROTOCOLO", "LOTE", "COD_DEM", "COD_MUN", "MOT_CAN", "OBS", "DAD_COMPL", "CEI_OBRA", "ART_OBRA",
          "VR_SERVICO", "VRTOTAL_NF", "BASECAL_NF", "ALIQ_ISS", "VRISS_NF", "VR_LIQUIDO", "RET_OUTRAS",
          "VRDEDU_NF", "VR_DESC", "VR_DESC_I", "PIS_RET", "COFINS_RET", "TRIB_NFS", "OPER_NFS", "CODCLI_NF",
          "COD_CPG", "NATOPER_NF"}},
        {"SISNFES",
         {"NO_REG", "POS_DOC", "VL_INSS", "VL_IRRF", "VL_CSLL", "ALIQ_INSS", "ALIQ_IRRF", "ALIQ_CSLL",
          "VRDESCONTO", "VRDES_PRO", "VR_TOTAL", "QTDE", "VALOR", "TRIBUTACAO", "OPERACAO", "COMPL",
          "CODIGO_NFP"}},
        {"CLIENTES",
         {"CODIGO_CLI", "RET_ISS", "NOME_CLI", "CPF_CLI", "CGC_CLI", "INS_MUN", "INSEST_CLI", "END_CLI",
          "NRO_CLI", "COMPL_CLI", "TP_BAI_CLI", "BAIRRO_CLI", "CIDADE_CLI", "ESTADO_CLI", "CEP_CLI", "EMAIL",
          "FONE_CLI"}},
        {"SICEP", {"COCEP", "COMUNICIPI", "CODSIAFI"}},
        {"SIESTCPG", {"CODIGO_CPG", "NOME_CPG"}},
        {"ITEM", {"CODITEM", "DESCRICAO", "UNIDADE", "TRIB_LST", "CNAE_LST", "COD_LST"}},
        {"TIPOMOV", {"CODIGO_TM", "DESC_TM", "SOMA_FAT"}},
        {"DADOSSIS",
         {"EMPRESA", "INS_MUN", "TP_EMPRESA", "TELEFONE", "INSEST", "CGC", "END", "NUMERO", "COMPL", "BAIRRO",
          "CIDADE", "CEP", "UF", "EMAIL", "COD_CNAE", "ALQ_PIS", "ALQ_COFINS"}},
        {"TBCNAE", {"COCNAE", "NOCNAE"}},
        {"SIFATURA", {"NO_REG", "TIPO_REG", "NUMFAT", "VENCTO", "VALOR"}},
        {"SINFSERV", {"NO_REG"}},
        {"SISERNSV", {"NO_REG"}},
    };
    return campos.at(tabela);
}

}  // namespace

// The tables of one run, each read as one snapshot for the whole run.
struct ConsultaRPSDireta::Leituras {
    // Each table is opened on its first request and kept, so every query of one ConsultaRPSDireta
    // shares its snapshot and caches.
    TDM& dm;
    std::map<std::string, std::unique_ptr<Leitura>> abertas;
    Leitura& operator()(const char* nome) {
        auto& l = abertas[nome];
        if (!l) l = std::make_unique<Leitura>(dm, nome, camposLidos(nome));
        return *l;
    }
};

// No table is read until a query asks for it.
ConsultaRPSDireta::ConsultaRPSDireta(TDM& dm) : l_(new Leituras{dm, {}}) {}
ConsultaRPSDireta::~ConsultaRPSDireta() = default;

namespace {

// A joined row: the record of each alias (null for an unmatched LEFT JOIN).
enum Alias { NFS, NFSI, CLI, CODM, CP, ITEM, TM, kAliases };
struct Juncao {
    // Indexed by Alias; every entry starts null.
    const std::vector<Valor>* reg[kAliases] = {};
};

using Expressao = std::function<Valor(const Juncao&)>;

struct Coluna {
    const char* alias;
    // Agrupa columns form the GROUP BY key, Soma columns are summed over each group, and Constante
    // columns, the same in every row, are in neither.
    enum Papel { Agrupa, Soma, Constante } papel;
    Expressao valor;
    bool data = false;  // a date field read as it is: the dataset holds a date
};

// A value of the output: a date field's text back to a date, as the
// dataset of an SQL query holds it.
Valor saida(const Valor& v, bool data) {
    // A date field's text is turned back into a date when textoComoData accepts it; any other
    // value is returned as it is.
    if (data && !v.nulo())
        if (auto d = textoComoData(str(texto(v)))) return Valor(*d);
    return v;
}


}  // namespace

Dataset ConsultaRPSDireta::linhas(FiltroRPS filtro, const Valor& valor, bool filtraUnitario, bool ordemRegistro,
                                  std::size_t reserva) {
    // Each alias has one Leitura; leituras[] lets the column builders reach a table by its Alias.
    Leitura& nfs = (*l_)("SINFES");
    Leitura& nfsi = (*l_)("SISNFES");
    Leitura& cli = (*l_)("CLIENTES");
    Leitura& codM = (*l_)("SICEP");
    Leitura& cp = (*l_)("SIESTCPG");
    Leitura& item = (*l_)("ITEM");
    Leitura& tm = (*l_)("TIPOMOV");
    Leitura* leituras[kAliases] = {&nfs, &nfsi, &cli, &codM, &cp, &item, &tm};

    // Column builders.
    auto campo = [&](Alias a, const char* nome) -> Expressao {
        const auto k = static_cast<std::size_t>(leituras[a]->campo(nome));
        return [a, k](const Juncao& j) { return j.reg[a] ? (*j.reg[a])[k] : Valor(); };
    };
    auto ref = [&](const char* alias, Alias a, const char* nome) {
        // ref also records whether the field is a date, so the output turns its text back into a
        // date.
        return Coluna{alias, Coluna::Agrupa, campo(a, nome), leituras[a]->data(leituras[a]->campo(nome))};
    };
    auto calc = [](const char* alias, Expressao e) { return Coluna{alias, Coluna::Agrupa, std::move(e)}; };
    auto constante = [](const char* alias, const char* v) {
        return Coluna{alias, Coluna::Constante, [v](const Juncao&) { return Valor(v); }};
    };
    auto somaDe = [](const char* alias, Expressao e) { return Coluna{alias, Coluna::Soma, std::move(e)}; };
    // CASE WHEN trim(coalesce(x,'')) = '' THEN padrao ELSE x END
    auto ouPadrao = [&](const char* alias, Alias a, const char* nome, const char* padrao) {
        auto x = campo(a, nome);
        return calc(alias, [x, padrao](const Juncao& j) {
            Valor v = x(j);
            return igualSql(trim(coalesce(v, Valor(""))), Valor("")) ? Valor(padrao) : v;
        });
    };

    const auto dataNf = campo(NFS, "DATA_NF"), hora = campo(NFS, "HORA"), nfCan = campo(NFS, "NF_CAN");
    const auto retIss = campo(CLI, "RET_ISS"), cpf = campo(CLI, "CPF_CLI"), cgc = campo(CLI, "CGC_CLI");
    const auto endCli = campo(CLI, "END_CLI"), cep = campo(CLI, "CEP_CLI"), email = campo(CLI, "EMAIL");
    const auto noReg = campo(NFS, "NO_REG"), noNfes = campo(NFS, "NO_NFES");
    const auto desconto = campo(NFSI, "VRDESCONTO"), descontoPro = campo(NFSI, "VRDES_PRO");

    // The order of these columns is the order of the output. Position 0, no_reg, is the first
    // ORDER BY key.
    const std::vector<Coluna> colunas = {
        calc("no_reg", [noReg](const Juncao& j) { return texto(noReg(j)); }),
        ref("tipo", NFS, "TIPORPS"),
        calc("DATA",
             [dataNf, hora](const Juncao& j) {
                 const Valor d = dataNf(j);
                 const Valor h = trim(coalesce(hora(j), Valor("")));
                 // A trimmed hour shorter than 5 characters gets a "0" appended, so "12:3" becomes
                 // "12:30". A null hour becomes "0", and DATA then ends in "T0:00".
                 const Valor horas = comparaSql(comprimento(h), Valor(5)) < 0 ? concat({h, Valor("0")}) : trim(hora(j));
                 // Characters 1–4, 6–7 and 9–10 of the date text are the year, month and day of
                 // 'YYYY-MM-DD'; a null date makes DATA null.
                 return concat({substr(d, Valor(1), Valor(4)), Valor("-"), substr(d, Valor(6), Valor(2)), Valor("-"),
                                substr(d, Valor(9), Valor(2)), Valor("T"), horas, Valor(":00")});
             }),
        calc("nf_CAN", [nfCan](const Juncao& j) { return Valor(igualSql(nfCan(j), Valor("S")) ? "C" : "N"); }),
        constante("serieRPSsubt", " "),
        constante("numRPSsubt", " "),
        constante("numNFsubt", ""),
        ref("SERIE_RPS", NFS, "SERIE_RPS"),
        ref("NO_RPS", NFS, "NO_RPS"),
        calc("NO_NFES", [noNfes](const Juncao& j) { return texto(noNfes(j)); }),
        ref("chave_nfes", NFS, "CHAVE_NFES"),
        ref("protocolo", NFS, "PROTOCOLO"),
        ref("loteConsulta", NFS, "LOTE"),
        ref("COD_DEM", NFS, "COD_DEM"),
        ref("codMprest", NFS, "COD_MUN"),
        ref("mot_can", NFS, "MOT_CAN"),
        ref("obs", NFS, "OBS"),
        constante("observ", ""),
        ref("DAD_COMPL", NFS, "DAD_COMPL"),
        ref("pos_doc", NFSI, "POS_DOC"),
        ref("CEI_OBRA", NFS, "CEI_OBRA"),
        ref("ART_OBRA", NFS, "ART_OBRA"),
        ref("vr_servico", NFS, "VR_SERVICO"),
        ref("vrtotal_nf", NFS, "VRTOTAL_NF"),
        ref("BASECAL_NF", NFS, "BASECAL_NF"),
        ref("aliq_iss", NFS, "ALIQ_ISS"),
        ref("vriss_nf", NFS, "VRISS_NF"),
        ref("vrLiqNota", NFS, "VR_LIQUIDO"),
        ref("ret_outras", NFS, "RET_OUTRAS"),
        ref("vrdedu_nf", NFS, "VRDEDU_NF"),
        ref("desCond", NFS, "VR_DESC"),
        ref("desIncond", NFS, "VR_DESC_I"),
        somaDe("vr_pis", campo(NFS, "PIS_RET")),
        somaDe("vr_cofins", campo(NFS, "COFINS_RET")),
        ref("vr_inss", NFSI, "VL_INSS"),
        ref("vr_irrf", NFSI, "VL_IRRF"),
        ref("vr_csll", NFSI, "VL_CSLL"),
        ref("alq_inss", NFSI, "ALIQ_INSS"),
        ref("alq_irrf", NFSI, "ALIQ_IRRF"),
        ref("alq_csll", NFSI, "ALIQ_CSLL"),
        ouPadrao("tribnota", NFS, "TRIB_NFS", "T"),
        ouPadrao("opernota", NFS, "OPER_NFS", "A"),
        calc("tipo_rec",
             [retIss](const Juncao& j) {
                 return Valor(igualSql(trim(coalesce(retIss(j), Valor(""))), Valor("S")) ? "R" : "A");
             }),
        somaDe("descontos",
               [desconto, descontoPro](const Juncao& j) {
                   // A null discount counts as 0, so one null does not make the other null.
                   return soma(coalesce(desconto(j), Valor(0)), coalesce(descontoPro(j), Valor(0)));
               }),
        somaDe("vrliqNFSe", campo(NFSI, "VR_TOTAL")),
        somaDe("descInc", desconto),
        somaDe("descCond", descontoPro),
        ref("coditem", ITEM, "CODITEM"),
        ref("servico", ITEM, "DESCRICAO"),
        ref("unidade", ITEM, "UNIDADE"),
        ref("qtde", NFSI, "QTDE"),
        ref("vrUnitario", NFSI, "VALOR"),
        ref("VALOR", NFSI, "VR_TOTAL"),
        ouPadrao("prodtrib", NFSI, "TRIBUTACAO", "S"),
        ref("operacao", NFSI, "OPERACAO"),
        ref("itemCompl", NFSI, "COMPL"),
        ref("natOperServ", ITEM, "TRIB_LST"),
        ref("codAtiv", ITEM, "CNAE_LST"),
        ref("LST", ITEM, "COD_LST"),
        ref("razaoSocTomador", CLI, "NOME_CLI"),
        calc("cpfCnpjTom",
             [cpf, cgc](const Juncao& j) {
                 const Valor c = cpf(j);
                 const Valor t = trim(coalesce(c, Valor("")));
                 // The CPF is used when it is not blank, otherwise the CGC is used. t is never
                 // null because of coalesce.
                 return !t.nulo() && comparaSql(t, Valor("")) != 0 ? c : cgc(j);
             }),
        ref("insMunTom", CLI, "INS_MUN"),
        ref("insEstCli", CLI, "INSEST_CLI"),
        calc("TipoLogr", [endCli](const Juncao& j) { const Valor e = endCli(j); return substr(e, Valor(1), instr(e, " ")); }),
        calc("endcli",
             [endCli](const Juncao& j) {
                 const Valor e = endCli(j);
                 const Valor p = instr(e, " ");
                 // After the first space: "Rua X" gives "X". With no space, p is 0 and the whole
                 // text is returned. A null address gives null.
                 return p.nulo() ? Valor() : substr(e, Valor(p.asInteger() + 1));
             }),
        ref("nro_cli", CLI, "NRO_CLI"),
        ref("compl_cli", CLI, "COMPL_CLI"),
        ref("tp_bai_cli", CLI, "TP_BAI_CLI"),
        ref("bairro_cli", CLI, "BAIRRO_CLI"),
        ref("cidade_cli", CLI, "CIDADE_CLI"),
        ref("estado_cli", CLI, "ESTADO_CLI"),
        ref("uf_cli", CLI, "ESTADO_CLI"),
        calc("cep_cli",
             [cep](const Juncao& j) {
                 const Valor c = cep(j);
                 // Characters 1–5 and 7–9: "12345-678" gives "12345678". A null postal code gives
                 // null, because concat does.
                 return concat({substr(c, Valor(1), Valor(5)), substr(c, Valor(7), Valor(3))});
             }),
        ref("codMunic", CODM, "COMUNICIPI"),
        ref("codsiaficli", CODM, "CODSIAFI"),
        calc("email", [email](const Juncao& j) { return minusculas(coalesce(email(j), Valor(""))); }),
        ref("fone_cli", CLI, "FONE_CLI"),
        ref("foneTomador", CLI, "FONE_CLI"),
        ref("codigo_tm", TM, "CODIGO_TM"),
        ref("desc_tm", TM, "DESC_TM"),
        ref("soma_fat", TM, "SOMA_FAT"),
        ref("codigo_cpg", CP, "CODIGO_CPG"),
        ref("nome_cpg", CP, "NOME_CPG"),
    };

    // The invoices the filter selects.
    const int kNoReg = nfs.campo("NO_REG");
    // Registro and Lote take the records whose field equals valor. Pendentes takes the records
    // with an empty PROTOCOLO whose NO_NFES is null or a number not above 0; a text NO_NFES leaves
    // the record out.
    std::vector<std::uint32_t> notas;
    switch (filtro) {
        case FiltroRPS::Registro: notas = nfs.onde(kNoReg, valor); break;
        case FiltroRPS::Lote: notas = nfs.onde(nfs.campo("LOTE"), valor); break;
        case FiltroRPS::Pendentes: {
            const int kNfes = nfs.campo("NO_NFES");
            for (auto r : nfs.onde(nfs.campo("PROTOCOLO"), Valor(""))) {
                // linha() is not null here, because onde() gives only live records.
                const Valor& n = (*nfs.linha(r))[static_cast<std::size_t>(kNfes)];
                if (n.nulo() || (ehNumero(n) && comparaNumeros(n, Valor(0)) <= 0)) notas.push_back(r);
            }
            break;
        }
    }

    // The items of every invoice, in one walk when their numbers are dense.
    std::vector<Valor> numeros;
    for (auto rn : notas) numeros.push_back((*nfs.linha(rn))[static_cast<std::size_t>(kNoReg)]);
    // Fills nfsi's search cache, so the item lookups inside the join loop below are answered from
    // memory when the numbers are dense.
    nfsi.preCarrega(nfsi.campo("NO_REG"), numeros);

    // Joined rows, then their groups (in the order of GROUP BY).
    std::vector<std::vector<Valor>> juntas;
    const int kCodCli = nfs.campo("CODCLI_NF"), kCpg = nfs.campo("COD_CPG"), kNatOper = nfs.campo("NATOPER_NF");
    const int kItemReg = nfsi.campo("NO_REG"), kCodigoNfp = nfsi.campo("CODIGO_NFP");
    const int kCepCli = cli.campo("CEP_CLI");
    // Evaluates every column on the joined row; the row reserves at least `reserva` slots.
    auto adiciona = [&](const Juncao& j) {
        auto& valores = juntas.emplace_back();
        valores.reserve(std::max(reserva, colunas.size()));
        for (const auto& c : colunas) valores.push_back(c.valor(j));
    };
    // Items, payment form, movement type and product are inner joins: when any of them has no
    // match, the invoice gives no rows. The taker and its municipality are LEFT JOINs and give one
    // null row when unmatched.
    for (auto rn : notas) {
        Juncao j;
        j.reg[NFS] = nfs.linha(rn);
        const auto& n = *j.reg[NFS];
        const auto formas = cp.linhasOnde("CODIGO_CPG", n[static_cast<std::size_t>(kCpg)], false);
        const auto tipos = tm.linhasOnde("CODIGO_TM", n[static_cast<std::size_t>(kNatOper)], false);
        // The taker with the municipality of its postal code: the same for
        // every item of the invoice.
        std::vector<std::pair<const std::vector<Valor>*, const std::vector<Valor>*>> tomadores;
        for (const auto* c : cli.linhasOnde("CODIGO_CLI", n[static_cast<std::size_t>(kCodCli)], true)) {
            // The first 5 characters of the taker's postal code join SICEP. An unmatched taker
            // gives a null code, which matches nothing, so its municipality is one null row.
            const Valor cepCli = c ? substr((*c)[static_cast<std::size_t>(kCepCli)], Valor(1), Valor(5)) : Valor();
            for (const auto* m : codM.linhasOnde("COCEP", cepCli, true)) tomadores.emplace_back(c, m);
        }
        for (auto ri : nfsi.onde(kItemReg, n[static_cast<std::size_t>(kNoReg)])) {
            j.reg[NFSI] = nfsi.linha(ri);
            const auto& it = *j.reg[NFSI];
            const auto itens = item.linhasOnde("CODITEM", it[static_cast<std::size_t>(kCodigoNfp)], false);
            for (const auto& [c, m] : tomadores)
                for (const auto* f : formas)
                    for (const auto* i : itens)
                        for (const auto* t : tipos) {
                            j.reg[CLI] = c;
                            j.reg[CODM] = m;
                            j.reg[CP] = f;
                            j.reg[ITEM] = i;
                            j.reg[TM] = t;
                            adiciona(j);
                        }
        }
    }
    // Every Agrupa column is part of the group key; Soma and Constante columns are not.
    std::vector<std::size_t> agrupadas;
    for (std::size_t k = 0; k < colunas.size(); ++k)
        if (colunas[k].papel == Coluna::Agrupa) agrupadas.push_back(k);
    auto comparaGrupo = [&](const std::vector<Valor>& a, const std::vector<Valor>& b) {
        for (auto k : agrupadas)
            if (int c = comparaSql(a[k], b[k])) return c;
        return 0;
    };
    std::vector<std::size_t> ordem(juntas.size());
    for (std::size_t k = 0; k < ordem.size(); ++k) ordem[k] = k;
    // Indices are sorted, not rows. Stability keeps the rows of one group in join order, so its
    // first row is the one whose non-summed values are kept.
    std::stable_sort(ordem.begin(), ordem.end(),
                     [&](std::size_t a, std::size_t b) { return comparaGrupo(juntas[a], juntas[b]) < 0; });

    // One row per group (its first), the sums over the group, HAVING.
    auto posicao = [&](std::string_view alias) {
        return static_cast<std::size_t>(
            std::find_if(colunas.begin(), colunas.end(), [&](const Coluna& c) { return alias == c.alias; }) -
            colunas.begin());
    };
    const std::size_t kPos = posicao("pos_doc"), kUnitario = posicao("vrUnitario");
    std::vector<std::vector<Valor>> linhas;
    // [i, fim) covers one run of equal keys, that is, one group.
    for (std::size_t i = 0; i < ordem.size();) {
        std::size_t fim = i + 1;
        while (fim < ordem.size() && comparaGrupo(juntas[ordem[i]], juntas[ordem[fim]]) == 0) ++fim;
        auto& g = juntas[ordem[i]];
        for (std::size_t k = 0; k < colunas.size(); ++k) {
            if (colunas[k].papel != Coluna::Soma) continue;
            Soma total;
            for (std::size_t m = i; m < fim; ++m) total.adiciona(juntas[ordem[m]][k]);
            // Each summed column of the first row is replaced by the group's SUM.
            g[k] = total.resultado();
        }
        // HAVING vrUnitario > 0 applies only when filtraUnitario is set; a text value counts as
        // greater than 0.
        if (!filtraUnitario || maiorQueZero(g[kUnitario])) linhas.push_back(std::move(g));
        i = fim;
    }
    juntas.clear();
    // ORDER BY; ties keep the order of the groups.
    std::stable_sort(linhas.begin(), linhas.end(), [&](const std::vector<Valor>& a, const std::vector<Valor>& b) {
        if (ordemRegistro)
            if (int c = comparaSql(inteiroSql(a[0]), inteiroSql(b[0]))) return c < 0;
        return comparaSql(a[kPos], b[kPos]) < 0;
    });

    std::vector<std::string> nomes;
    for (const auto& c : colunas) nomes.emplace_back(c.alias);
    Dataset ds(std::move(nomes));
    for (auto& l : linhas) {
        for (std::size_t k = 0; k < colunas.size(); ++k)
            if (colunas[k].data) l[k] = saida(l[k], true);
        ds.adicionaLinha(std::move(l));
    }
    return ds;
}

// Each DADOSSIS record is LEFT JOINed with SICEP by the first 5 characters of its CEP and with
// TBCNAE by COD_CNAE. Each row gives the listed columns and then alq_pis and alq_cofins.
Dataset ConsultaRPSDireta::empresa() {
    Leitura& d = (*l_)("DADOSSIS");
    Leitura& si = (*l_)("SICEP");
    Leitura& ca = (*l_)("TBCNAE");
    struct Saida {
        const char* alias;
        Leitura* tabela;
        const char* campo;
    };
    const Saida diretas[] = {
        {"empresa", &d, "EMPRESA"},   {"ins_mun", &d, "INS_MUN"},     {"tp_empresa", &d, "TP_EMPRESA"},
        {"telefone", &d, "TELEFONE"}, {"InscEstEmp", &d, "INSEST"},   {"CNPJ", &d, "CGC"},
        {"endEmp", &d, "END"},        {"numEndCli", &d, "NUMERO"},    {"numero", &d, "NUMERO"},
        {"compl", &d, "COMPL"},       {"bairro", &d, "BAIRRO"},       {"cidade", &d, "CIDADE"},
        {"cep", &d, "CEP"},           {"ufEmp", &d, "UF"},            {"emailEmp", &d, "EMAIL"},
        {"codMuncEmp", &si, "COMUNICIPI"}, {"codsiafiEmp", &si, "CODSIAFI"}, {"nocnae", &ca, "NOCNAE"},
    };
    std::vector<std::string> nomes;
    for (const auto& s : diretas) nomes.emplace_back(s.alias);
    nomes.emplace_back("alq_pis");
    nomes.emplace_back("alq_cofins");
    Dataset ds(std::move(nomes));

    const auto cep = static_cast<std::size_t>(d.campo("CEP")), cnae = static_cast<std::size_t>(d.campo("COD_CNAE"));
    const auto pis = static_cast<std::size_t>(d.campo("ALQ_PIS")), cofins = static_cast<std::size_t>(d.campo("ALQ_COFINS"));
    for (auto rd : d.todos()) {
        const auto* linhaD = d.linha(rd);
        const auto& dv = *linhaD;
        for (const auto* linhaSi : si.linhasOnde("COCEP", substr(dv[cep], Valor(1), Valor(5)), true)) {
            for (const auto* linhaCa : ca.linhasOnde("COCNAE", dv[cnae], true)) {
                std::vector<Valor> l;
                for (const auto& s : diretas) {
                    // The source row is chosen by its table. An unmatched join gives a null row,
                    // and its columns become null.
                    const auto* reg = s.tabela == &d ? linhaD : s.tabela == &si ? linhaSi : linhaCa;
                    const int k = s.tabela->campo(s.campo);
                    l.push_back(reg ? saida((*reg)[static_cast<std::size_t>(k)], s.tabela->data(k)) : Valor());
                }
                // A null or non-positive rate is replaced by the fixed defaults; a text rate
                // counts as positive and is kept.
                l.push_back(maiorQueZero(dv[pis]) ? dv[pis] : Valor(0.65));
                l.push_back(maiorQueZero(dv[cofins]) ? dv[cofins] : Valor(3));
                ds.adicionaLinha(std::move(l));
            }
        }
    }
    return ds;
}

// Each SIFATURA record with NO_REG = noReg whose TIPO_REG casts to 16 gives one row for every
// SINFES record with the same NO_REG, and none when there is no such invoice.
Dataset ConsultaRPSDireta::parcelas(std::int64_t noReg) {
    Leitura& ser = (*l_)("SINFES");
    Leitura& f = (*l_)("SIFATURA");
    Dataset ds({"NO_REG", "numero_doc", "dt_venc", "valor"});
    const Valor v(noReg);
    const auto& notas = ser.onde(ser.campo("NO_REG"), v);
    const auto tipo = static_cast<std::size_t>(f.campo("TIPO_REG"));
    const int numfat = f.campo("NUMFAT"), vencto = f.campo("VENCTO"), valor = f.campo("VALOR");
    for (auto rf : f.onde(f.campo("NO_REG"), v)) {
        const auto& l = *f.linha(rf);
        // The integer cast lets a TIPO_REG stored as 16.0 or as the text '16' match as well.
        if (!igualSql(inteiroSql(l[tipo]), Valor(16))) continue;
        for (auto rs : notas)
            ds.adicionaLinha({(*ser.linha(rs))[static_cast<std::size_t>(ser.campo("NO_REG"))], saida(l[static_cast<std::size_t>(numfat)], f.data(numfat)),
                              saida(l[static_cast<std::size_t>(vencto)], f.data(vencto)),
                              saida(l[static_cast<std::size_t>(valor)], f.data(valor))});
    }
    return ds;
}

// Fills the NO_REG search caches of the tables that parcelas() and itensServico() read, so
// per-invoice calls afterwards read nothing more for dense batches.
void ConsultaRPSDireta::preparaNotas(const std::vector<std::int64_t>& registros, bool itensServico) {
    std::vector<Valor> v(registros.begin(), registros.end());
    std::vector<const char*> tabelas = {"SINFES", "SIFATURA"};
    if (itensServico) tabelas.insert(tabelas.end(), {"SINFSERV", "SISERNSV"});
    for (const char* t : tabelas) {
        Leitura& l = (*l_)(t);
        l.preCarrega(l.campo("NO_REG"), v);
    }
}

// The product of the two match counts, which is what COUNT(*) over an inner join of both tables on
// NO_REG gives: 2 and 3 matches give 6.
long long ConsultaRPSDireta::itensServico(std::int64_t noReg) {
    Leitura& s = (*l_)("SINFSERV");
    Leitura& i = (*l_)("SISERNSV");
    const Valor v(noReg);
    return static_cast<long long>(s.onde(s.campo("NO_REG"), v).size() * i.onde(i.campo("NO_REG"), v).size());
}

}  // namespace rivazaza::dados
