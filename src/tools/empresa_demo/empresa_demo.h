#pragma once
// A demonstration company: every table the program reads, laid out as the
// business application keeps them (Visual FoxPro tables in cp1252 with
// structural CDX indexes), filled with realistic Brazilian data. The same
// generator makes a small company for tests and the demo and a large one for
// benchmarks.
//
// Layout: the company directory gets the company's tables (DADOSSIS,
// SINFES/SISNFES, SINFSERV/SISERNSV, SIPDETA/SIPDENSV, CLIENTES, ITEM,
// TIPOMOV, SIESTCPG, SIESTOBS, SIFATURA, SISERDED, COBRANCA); its parent
// directory gets the shared SICEP and TBCNAE (kept when already there, so
// several companies can share them).
//
// The data: invoice record numbers (NO_REG) run 1..notas in issue-date
// order, RPS number = NO_REG, series "A". The oldest invoices were sent in
// batches (LOTE 1, 2, ... in order: invoices 1 to 10 one per batch, later
// ones in batches of 1 to 8), NO_NFES = NO_REG, and are authorised ("AUTORIZADA", a few
// "AUT. E CANCELADA" for a few cancelled ones); the last `pendentes` are pending
// (no protocol, NO_NFES 0, LOTE 0). The first invoices show the cases the
// RPS query must handle (see the constants below).

#include <cstdint>
#include <filesystem>
#include <string>

namespace rivazaza::empresa_demo {

struct Opcoes {
    std::uint64_t notas = 40;       // invoices (each in SINFES and SINFSERV)
    std::uint64_t pendentes = 0;    // 0: min(max(notas / 10, 1), 50), never more than notas
    std::string modelo;             // "", "WEBISS", "ISSE" or "UDIGITAL": writes nfseConfig.ini
    std::string municipio = "3170206";  // IBGE code of the company: 3170206, 3126109, 3104205, 4115200
    std::string certificado;        // NomeCertificado written with the model
    std::uint64_t semente = 20261213;
    std::string cnpj;               // the company's CNPJ; empty: derived from semente
};

struct Resumo {
    std::uint64_t notas = 0;
    std::uint64_t itens = 0;        // rows of SISNFES (as many in SISERNSV)
    std::uint64_t parcelas = 0;     // service instalments (SIFATURA tipo_reg 16)
    std::uint64_t clientes = 0;
    std::uint64_t pendentes = 0;
    std::uint64_t ultimoLote = 0;   // highest LOTE in SINFES
    std::string cnpj;               // the company's CNPJ (digits)
};

// Invoices with known shapes (present when notas is at least 4):
// 1: three items, a taker with CPF living on a three-word street
//    ("RUA SANTOS DUMONT"), payment terms of seven instalments; SISNFES also
//    holds a deleted fourth item of this invoice.
// 2: three items, the second with unit value 0.
// 3: one item, with unit value 0.
// 4: a company taker without CPF (CNPJ only) that withholds the ISS, a
//    deduction, notes of two lines ("...|...").
inline constexpr int regTresItens = 1;
inline constexpr int regItemZerado = 2;
inline constexpr int regSoItemZerado = 3;
inline constexpr int regTomadorCnpj = 4;

// Writes the company. Throws std::runtime_error when the directory already
// holds tables or when a table cannot be written.
Resumo gera(const std::filesystem::path& dirEmpresa, const Opcoes& opcoes);

// Check digits (for tests and the generator).
std::string cpfComDigitos(const std::string& noveDigitos);
std::string cnpjComDigitos(const std::string& dozeDigitos);

// The company's CNPJ for a seed: distinct seeds (below 10^8 apart) give
// distinct CNPJ, head office "0001", valid check digits; the default seed
// gives 34567812000135.
std::string cnpjDaSemente(std::uint64_t semente);
// A CNPJ as given (digits, or formatted "12.345.678/0001-95"): its 14
// digits; throws std::invalid_argument with the reason when it is not a
// valid CNPJ.
std::string cnpjValidado(const std::string& cnpj);

}  // namespace rivazaza::empresa_demo
