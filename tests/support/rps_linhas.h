#pragma once
// RPS query rows built in memory, for tests and benchmarks of the text
// layouts and of the batch building: one typical invoice item per row, any
// column overridden by name.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"

namespace rivazaza::testes {

using Sobrescritas = std::map<std::string, dados::Valor>;

// Column values of a typical row: RPS 15 series "A" issued 2026-03-05 10:30,
// a taker with a CNPJ in the provider's city, ISS 5 %, one service item of
// quantity 2 and total 1,500.00.
inline std::vector<std::pair<std::string, dados::Valor>> linhaRpsPadrao() {
    return {
        {"no_reg", "101"},          {"NO_RPS", 15.0},
        {"SERIE_RPS", "A"},         {"DATA", "2026-03-05T10:30:00"},
        {"nf_CAN", "N"},            {"serieRPSsubt", " "},
        {"numRPSsubt", " "},        {"numNFsubt", ""},
        {"NO_NFES", "0"},           {"chave_nfes", ""},
        {"protocolo", ""},          {"loteConsulta", 0.0},
        {"numeroLote", 7.0},        {"codMprest", ""},
        {"mot_can", ""},            {"obs", "Pagamento em 30 dias"},
        {"DAD_COMPL", ""},          {"pos_doc", 1.0},
        {"vr_servico", 1500.0},     {"BASECAL_NF", 1500.0},
        {"aliq_iss", 5.0},          {"vriss_nf", 75.0},
        {"vrLiqNota", 1425.0},      {"ret_outras", 0.0},
        {"vrdedu_nf", 0.0},         {"desCond", 0.0},
        {"desIncond", 0.0},         {"vr_pis", 9.75},
        {"vr_cofins", 45.0},        {"vr_inss", 0.0},
        {"vr_irrf", 22.5},          {"vr_csll", 15.0},
        {"alq_pis", 0.65},          {"alq_cofins", 3.0},
        {"alq_inss", 0.0},          {"alq_irrf", 1.5},
        {"alq_csll", 1.0},          {"tribnota", "T"},
        {"opernota", "A"},          {"tipo_rec", "A"},
        {"servico", "MANUTENCAO DE EQUIPAMENTOS"},
        {"qtde", 2.0},              {"vrUnitario", 750.0},
        {"VALOR", 1500.0},          {"prodtrib", "S"},
        {"itemCompl", "Contrato 12/2026"},
        {"natOperServ", "1"},       {"codAtiv", "3314710"},
        {"LST", "1401"},            {"razaoSocTomador", "Comercial Boa Vista Ltda"},
        {"cpfCnpjTom", "12345678000195"}, {"insMunTom", "998877"},
        {"TipoLogr", "RUA "},       {"endcli", "das Flores"},
        {"nro_cli", "120"},         {"compl_cli", "Sala 3"},
        {"tp_bai_cli", "JARDIM"},   {"bairro_cli", "Jardim America"},
        {"cidade_cli", "UBERLANDIA"}, {"estado_cli", "MG"},
        {"cep_cli", "38400100"},    {"codMunic", "3170206"},
        {"codsiaficli", "5403"},    {"email", "compras@boavista.com.br"},
        {"foneTomador", "(34) 3222-1100"},
        {"empresa", "Recapadora Modelo Ltda"}, {"ins_mun", "123456"},
        {"tp_empresa", "1"},        {"telefone", "(34) 3211-0000"},
        {"CNPJ", "11222333000181"}, {"cidade", "UBERLANDIA"},
        {"codMuncEmp", "3170206"},  {"codsiafiEmp", "5403"},
        {"CEI_OBRA", ""},           {"ART_OBRA", ""},
    };
}

// A dataset with one row per element of `linhas`, each the typical row with
// the element's values put over it (new columns are added).
inline dados::Dataset rpsLinhas(const std::vector<Sobrescritas>& linhas) {
    auto padrao = linhaRpsPadrao();
    std::vector<std::string> colunas;
    for (auto& [c, v] : padrao) colunas.push_back(c);
    dados::Dataset d(colunas);
    for (auto& l : linhas)
        for (auto& [c, v] : l)
            if (!d.temColuna(c)) d.adicionaColuna(c);
    for (auto& l : linhas) {
        std::vector<dados::Valor> valores(d.colunas().size());
        for (auto& [c, v] : padrao) valores[*d.indice(c)] = v;
        for (auto& [c, v] : l) valores[*d.indice(c)] = v;
        d.adicionaLinha(std::move(valores));
    }
    d.first();
    return d;
}

inline dados::Dataset rpsDataset(const Sobrescritas& s = {}) { return rpsLinhas(std::vector<Sobrescritas>{s}); }

}  // namespace rivazaza::testes
