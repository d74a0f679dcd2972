#pragma once
// The printed documents as plain data: the RPS (WebISS and UDigital
// layouts), the service statement of one invoice or a range of invoices
// and the notices print. Every text is already formatted as the paper shows
// it (R$ 1.234,56, dd/mm/yyyy, CPF 000.000.000-00, CNPJ 00.000.000/0000-00),
// so the painters in output/reports only place strings.
//
//   auto rps = output::documentosRps(ctx.ibqNFS_e, "WEBISS", "");
//   auto dem = output::consultaDemonstrativos(*ctx.dm, filtro);

#include <optional>
#include <string>
#include <vector>

#include "data/dataset.h"

namespace rivazaza::dados {
class TDM;
}

namespace rivazaza::output {

// ---- formatting ----
// "#,##0.00" with Brazilian separators: 1.234,56 (negative: -1.234,56).
std::string moeda(double v);
// A CPF (11 characters: 999.999.999-99) or, any other length, a CNPJ
// (99.999.999/9999-99), punctuated from the characters as stored.
std::string cpfCnpj(const std::string& valor);
// dd/mm/yyyy; empty for the empty date.
std::string dataBr(const dados::Data& d);
// "yyyy-mm-dd..." (the RPS field DATA) as dd/mm/yyyy.
std::string dataIsoBr(const std::string& iso);
// The municipal registration as the UDigital layout writes it: characters
// 1-3 "." 4-6 "-" 7-8.
std::string inscricaoMobiliaria(const std::string& im);
// The LC 116/2003 service-list text for a code ("0107", "107", "9999"); an
// unknown code gives "".
std::string descricaoLST(const std::string& codigo);
// Number of entries of the service list.
std::size_t tamanhoListaServicos();
// natOperServ 1..6 as the RPS prints it; other values give "".
std::string naturezaOperacao(const std::string& natOperServ);

// ---- RPS ----
enum class LayoutRps { Nenhum, WebISS, UDigital };
LayoutRps layoutDoModelo(const std::string& modelo);

struct ItemRps {
    std::string descricao;   // "<coditem> - <servico> -<itemCompl>"
    std::string qtde, vrUnitario, desconto, total;
};

struct Rps {
    std::string noReg;
    bool cancelado = false;
    std::string cidade, serie, numeroRps, numeroNfse, chave, dataEmissao;
    // provider
    std::string empresa, cnpjPrestador, insMun, insMunFormatada, enderecoEmpresa, ufEmpresa, telefoneEmpresa;
    // taker
    std::string tomador, cpfCnpjTomador, insMunTomador, foneTomador, enderecoTomador, cidadeTomador, ufTomador,
        emailTomador;
    bool tomadorCpf = false;
    // service
    std::string natOper, art, lst, descLst, descricaoServico;
    std::string pis, cofins, inss, ir, csll, outras;  // "R$ 1,00"
    std::string vrServico, deducoes, descIncond, baseCalculo, aliquota, iss, issRetido, descCond, vrLiquido,
        vrTotal, vrIss;
    std::string condicaoPagamento;
    std::vector<std::string> duplicatas;  // DUPL1..DUPL5 (non-empty ones)
    std::vector<ItemRps> itens;
    std::string valorTotalRps;            // sum of VALOR - descontos over the items
    std::string refNfse;                  // "Nº 12  em 01/02/2026" or " ainda não autorizada"
};

// One document per invoice (NO_RPS for WebISS, no_reg for UDigital) from
// the rows of the RPS query. vnfse, vrps: the report values Vnfse and Vrps
// of action 10 (quoted or not); empty takes NO_NFES / NO_RPS of the row.
std::vector<Rps> documentosRps(const dados::Dataset& ibqNFS_e, const std::string& modelo,
                               const std::string& vnfse = {}, const std::string& vrps = {});

// ---- service statement ----
struct FiltroDemonstrativo {
    std::string detIni, detFim;    // record numbers (both filled: they filter)
    std::string dataIni, dataFim;  // dd/mm/yyyy (used when the record range is not complete)
    bool naoCanceladas = false;
    bool detalhamento = false;     // action 18: SINFSERV/SISERNSV; otherwise SIPDETA/SIPDENSV
};

struct EmpresaDemonstrativo {
    std::string empresa, endereco, bairro, cep, uf, cidade, fone, cnpj, insEst, insMun, cnpjCpf;
};

struct ItemDemonstrativo {
    std::string codigo, descricao, complemento, unidade, qtde, vrUnit, desconto, total;
};

struct Demonstrativo {
    std::string noReg, noNfes, noRps, data;
    bool cancelado = false;
    std::string tomador, cpfCnpjTomador, enderecoTomador, bairroTomador, cidadeTomador, ufTomador, cepTomador,
        insEstTomador, insMunTomador, foneTomador, emailTomador, codigoTomador;
    std::string operacao, condicaoPagamento, obs;
    std::vector<ItemDemonstrativo> itens;
    std::vector<std::string> parcelas;     // "numero  dd/mm/yyyy  R$ 1,00"
    std::vector<std::string> duplicatas;   // as the RPS writes them: " R$ 1,00 -  dd/mm/yyyy"
    std::string vrServico, descontos, vrTotal, deducoes, baseCalculo, aliquota, vrIss;
    double total = 0;                      // vrtotal_nf
    std::string qtdePneus;                 // sum of qtde of items coded 1, 3, 4, 5
    bool bonificacao = false;              // soma_fat "B"
    // The amount-in-words box: words in upper case (or the banner), then
    // "#" to the end; linhasExtenso(...) cuts it into the box's lines.
    std::string extenso;
};

// Runs the statement queries (bound parameters only) and builds one
// document per invoice, ordered by record number. Throws
// std::runtime_error naming the table when one is missing.
std::vector<Demonstrativo> consultaDemonstrativos(dados::TDM& dm, const FiltroDemonstrativo& filtro);
EmpresaDemonstrativo empresaDemonstrativo(dados::TDM& dm);

// The amount-in-words text of the statement box for a total: the words
// upper-cased with every "," as " E "; "B O N I F I C A Ç Ã O" for a bonus;
// " ZERO REAL " for a negative total.
std::string textoExtensoDemonstrativo(double total, bool bonificacao);
// That text cut into `linhas` lines of `largura` characters, the last part
// filled with "#".
std::vector<std::string> linhasExtenso(const std::string& texto, std::size_t largura, std::size_t linhas);

// Page of the statement report: 1 fields for pre-printed forms, 2 the full
// pre-statement, 3 the RPS-style page (UDigital pre-statement and the quote
// of action 18 for other models), 4 the statement of issued invoices; 0 the
// dot-matrix pre-statement (any other model).
int paginaDemonstrativo(const std::string& modelo, const std::string& preImpresso, bool detalhamento);

// The dot-matrix pre-statement: ESC "0" ESC DC2, then fixed columns of
// text, CR LF line ends, one form feed after each invoice.
std::string textoMatricial(const EmpresaDemonstrativo& empresa, const std::vector<Demonstrativo>& docs);

}  // namespace rivazaza::output
