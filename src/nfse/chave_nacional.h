#pragma once
// The 50-digit access key of a national NFS-e and where SINFES keeps it.
//
//   municipality (7) + generating environment (1: municipal system, 2: the
//   national issuer) + kind of federal registration (1 CPF, 2 CNPJ) + the
//   registration (14, CPF with zeros in front) + NFS-e number (13) + year and
//   month of issue (YYMM) + numeric code (9) + check digit (1)
//
// The check digit is the modulo-11 digit of the first 49 digits (weights 2 to
// 9 from the right, repeating; a remainder of 0 or 1 gives 0).
//
// SINFES keeps the key without widening a field: its first 30 digits in
// PROTOCOLO (30 characters) and its last 20 in CHAVE_NFES (20 characters).
// NO_NFES keeps the NFS-e number as for the municipal models.

#include <optional>
#include <string>

namespace rivazaza::nfse {

struct PartesChave {
    std::string municipio;     // 7 digits
    int ambienteGerador = 2;   // 1 or 2
    std::string cpfCnpj;       // 11 or 14 digits
    long long numeroNfse = 0;  // up to 13 digits
    int ano = 0, mes = 0;      // of issue
    long long codigo = 0;      // up to 9 digits
};

int digitoChave(const std::string& primeiros49);
// Throws std::invalid_argument for parts that do not fit.
std::string montaChave(const PartesChave& p);
// 50 digits with a matching check digit.
bool chaveValida(const std::string& chave);

struct ChaveNoSinfes {
    std::string protocolo;  // first 30 digits
    std::string chaveNfes;  // last 20 digits
};
ChaveNoSinfes guardaChave(const std::string& chave);
// The key back from the two fields (trimmed); nullopt when they do not form
// a valid key (a municipal invoice, or fields edited by hand).
std::optional<std::string> leChave(const std::string& protocolo, const std::string& chaveNfes);

}  // namespace rivazaza::nfse
