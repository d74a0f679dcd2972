#pragma once
// Reading the municipal batch texts that the program writes: the WebISS line
// (3053 characters), the ISSe 2.0 line (3143) and the DSF "R"/"I" records
// (2459/122). Positions below are 1-based, as the layouts are documented.
//
// Every field is checked where the XML needs a number; the errors of all
// lines are gathered so that one conversion shows every fault at once.

#include <stdexcept>
#include <string>
#include <vector>

namespace rivazaza::component {

// One or more faults of the batch text; each entry names the line, the
// position and the field ("linha 2, posição 67 (ValorServicos): ...").
class ErroLayout : public std::runtime_error {
public:
    explicit ErroLayout(std::vector<std::string> erros);
    const std::vector<std::string>& erros() const { return erros_; }

private:
    std::vector<std::string> erros_;
};

// An RPS of the ABRASF layouts (WebISS 1.00 and ISSe 2.0x). Amounts are
// decimal texts ("123.45"), codes and numbers are texts without padding;
// an empty text means the field was blank.
struct RpsAbrasf {
    int linha = 0;
    std::string numero, serie, tipo;
    std::string dataEmissao;  // "yyyy-mm-ddThh:mm:ss"
    std::string natureza, optanteSimples, incentivador, status;
    std::string subNumero, subSerie, subTipo;
    std::string competencia;  // ISSe: "yyyy-mm-dd"
    std::string valorServicos, valorDeducoes, valorPis, valorCofins, valorInss, valorIr,
        valorCsll, outrasRetencoes, valorIss, valorIssRetido, baseCalculo, aliquota,
        valorLiquido, descontoIncondicionado, descontoCondicionado;
    std::string issRetido, responsavelRetencao, exigibilidade;
    std::string itemListaServico, codigoCnae, codigoTributacao, discriminacao;
    std::string municipioServico, codigoPais, municipioIncidencia, numeroProcesso;
    std::string prestadorCnpj, prestadorIm;
    std::string tomadorCpf, tomadorCnpj, tomadorIm, tomadorRazao, tomadorEndereco,
        tomadorNumero, tomadorComplemento, tomadorBairro, tomadorMunicipio, tomadorUf,
        tomadorPais, tomadorCep, tomadorTelefone, tomadorEmail;
    std::string intermediarioRazao, intermediarioCpf, intermediarioCnpj, intermediarioIm;
    std::string codigoObra, art;
    std::string regimeEspecial, incentivoFiscal;  // ISSe
};

struct ItemDsf {
    std::string discriminacao, quantidade, valorUnitario, valorTotal, tributavel;
    long long centavos = 0;
};

struct RpsDsf {
    int linha = 0;
    std::string inscricaoPrestador, razaoPrestador, tipoRps, serie, numero;
    std::string dataEmissao;  // "yyyy-mm-ddThh:mm:ss"
    std::string situacao, serieSubstituido, numeroSubstituido, nfseSubstituida,
        dataNfseSubstituida, seriePrestacao;
    std::string inscricaoTomador, cpfCnpjTomador, razaoTomador, docEstrangeiro;
    std::string tipoLogradouro, logradouro, numeroEndereco, complemento, tipoBairro, bairro;
    std::string cidadeTomador, cidadeTomadorDescricao, cep, email;
    std::string codigoAtividade, aliquotaAtividade, tipoRecolhimento;
    std::string municipioPrestacao, municipioPrestacaoDescricao, operacao, tributacao;
    std::string valorPis, valorCofins, valorInss, valorIr, valorCsll;
    std::string aliquotaPis, aliquotaCofins, aliquotaInss, aliquotaIr, aliquotaCsll;
    std::string descricao;
    std::string dddPrestador, telefonePrestador, dddTomador, telefoneTomador;
    std::string motivoCancelamento, cpfCnpjIntermediario;
    std::vector<ItemDsf> itens;
    long long centavosServicos = 0;   // sum of the items
    long long centavosDeducoes = 0;
};

// textoLayout: as the component receives it (see textoLayoutParaUnicode).
// Throw ErroLayout when a line cannot be converted or there is no RPS.
std::vector<RpsAbrasf> leTextoWebIss(const std::string& textoLayout);
std::vector<RpsAbrasf> leTextoIsse(const std::string& textoLayout);
std::vector<RpsDsf> leTextoDsf(const std::string& textoLayout);

// DSF "Assinatura" of an RPS: lowercase hex SHA-1 of the fixed-width text
// registration(11) series(5) number(12) date yyyyMMdd taxation(1)+blank
// status(1) ISS withheld S/N (services - deductions)(15) deductions(15)
// activity(10) taker CPF/CNPJ(14).
std::string textoAssinaturaDsf(const RpsDsf& rps);
std::string assinaturaDsf(const RpsDsf& rps);

}  // namespace rivazaza::component
