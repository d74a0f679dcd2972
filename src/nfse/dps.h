#pragma once
// The national service declaration (DPS, layout 1.01, namespace
// http://www.sped.fazenda.gov.br/nfse) of one invoice, built from the rows of
// the RPS query the municipal batches are built from. The DPS comes out
// unsigned; the component signs it and checks it against DPS_v1.01.xsd.

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "data/dataset.h"

namespace rivazaza::nfse {

inline constexpr const char* kNamespaceNacional = "http://www.sped.fazenda.gov.br/nfse";
inline constexpr const char* kVersaoDps = "1.01";

// Data that keeps the invoice from becoming a DPS; the text names the
// invoice's field and what to correct.
class ErroDps : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The national taxation code (cTribNac, six digits) of each LC 116 item, read
// from a semicolon-separated file: "item;cTribNac;description", '#' starts a
// comment. The item is written as the ERP keeps it ("0101", "01.01", "1.01").
class TabelaTributacaoNacional {
public:
    // Throws ErroDps naming the file and line of a malformed entry, or the
    // file that cannot be read.
    static TabelaTributacaoNacional carrega(const std::filesystem::path& arquivo);
    void adiciona(const std::string& item, const std::string& codigo);
    // "" when the item is not in the table.
    std::string codigo(const std::string& item) const;

private:
    std::map<std::string, std::string> codigos_;
};

// The LC 116 item as four digits ("0101"); "" when it is not one.
std::string itemLc116(const std::string& item);

struct OpcoesDps {
    int ambiente = 2;            // 1 production, 2 production-restricted
    std::string verAplic;        // application version, up to 20 characters
    bool calcTributos = true;    // CALC_TRIB: federal withholdings are written
    std::string fusoHorario = "-03:00";
};

// The DPS of the invoice whose rows are [inicio, fim) of q (one row per
// service item; the invoice's own columns repeat on every row). Throws
// ErroDps for data the national layout cannot carry.
std::string montaDps(const dados::Dataset& q, std::size_t inicio, std::size_t fim,
                     const TabelaTributacaoNacional& tabela, const OpcoesDps& op);

// "DPS" + municipality (7) + kind of federal registration (1 CPF, 2 CNPJ) +
// the registration (14) + series (5) + number (15).
std::string idDps(const std::string& codMunicipio, const std::string& cpfCnpj, const std::string& serie,
                  const std::string& numero);

}  // namespace rivazaza::nfse
