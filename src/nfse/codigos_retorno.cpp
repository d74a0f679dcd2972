#include "nfse/codigos_retorno.h"

#include <algorithm>
#include <array>

namespace rivazaza::nfse {

namespace {

struct Linha {
    int codigo;
    const char* situacao;  // nullptr: no text in the status variant
    const char* consulta;  // nullptr: no text in the query variant
};

// Status variant and query variant, code by code. The texts are the ones the
// operator has always seen: do not "correct" them.
constexpr std::array<Linha, 42> kTabela{{
    {5001,
     "Falha na conexão: (Causa provável: o certificado cliente: 1.não é ICP-Brasil (o certificado da associação não serve para consumir os WS); 2.fora do prazo de validade; 3.revogado;4.certificado cliente não confiável para o Web Service acessado, contatar a SEFAZ).",
     " Falha na conexão (Causa provável: o certificado cliente: 1.não é ICP-Brasil; 2.fora do prazo de validade; 3.revogado; 4.certificado cliente não confiável para o Web Service acessado, contatar a SEFAZ)."},
    {5002,
     "Falha na conexão: (Causa provável: a cadeia de certificação do Web Service acessado ou do certificado cliente inexistente no repositório de certificados do usuário corrente do Windows).",
     " Falha na conexão (Causa provável: a cadeia de certificação do Web Service acessado ou do certificado cliente inexistente no repositório de certificados do usuário corrente do Windows)."},
    {5003,
     "Falha na conexão: (Causa provável: serviço inexistente, verifique se o nome do serviço da url acessada está correto no arquivo ws2.xml ou wsSCAN.xml se estiver utilizando a versão 1.x).",
     " Falha na conexão (Causa provável: serviço inexistente, verifique se o nome do serviço da url acessada está correto no arquivo ws2.xml)."},
    {5004, "Falha na conexão: (Causa provável: método não permitido).",
     " Falha na conexão (Causa provável: método não permitido)."},
    {5005,
     "Falha na conexão: (Causa provável: a url não encontrada, verifique se o nome do domínio da url acessada está correto no arquivo ws2.xml ou wsSCAN.xml se estiver utilizando a versão 1.x).",
     " Falha na conexão (Causa provável: a url não encontrada, verifique se o nome do domínio da url acessada está correto no arquivo ws2.xml)."},
    {5006,
     "Falha na conexão: (Causa provável: Time-Out, o WS não respondeu a solicitação no tempo estabelecido).",
     " Falha na conexão (Causa provável: Time-Out, o WS não respondeu a solicitação no tempo estabelecido: [{1:0}])."},
    {5007, "Falha na conexão: (Causa provável: mensagem maior que a permitida).",
     " Falha na conexão (Causa provável: mensagem maior que a permitida)."},
    {5008, "Falha na conexão: (Causa provável: Servidor com problemas).",
     " Falha na conexão (Causa provável: Servidor com problemas)."},
    {5009, "Falha na conexão: (Causa provável: Serviço não implementado).",
     " Falha na conexão (Causa provável: Serviço não implementado)."},
    {5010,
     "Falha na conexão: (Causa provável: Serviço temporariamente indisponível, servidor sem recursos para atender a solicitação).",
     " Falha na conexão (Causa provável: Serviço temporariamente indisponível, servidor sem recursos para atender a solicitação)."},
    {5011,
     "Falha na conexão: (Causa provável: Causa provável da falha na conexão: Rede indisponível).",
     " Falha na conexão (Causa provável: Causa provável da falha na conexão: Rede indisponível)."},
    {5012, "Falha na conexão: (Causa provável: Versão do SOAP não suportada).",
     " Falha na conexão (Causa provável: Versão do SOAP não suportada."},
    {5013,
     "Falha na conexão: (Causa provável: Web Service não consumido, não houve nenhum retorno ou resposta).",
     " Falha na conexão (Causa provável: Web Service não consumido, não houve nenhum retorno ou resposta)."},
    {5014, "Falha na conexão: (Causa provável: Web Service não consumido, falha desconhecida).",
     nullptr},
    {5015, "Falha na conexão: Tempo limite de time-out alcançado.",
     " Falha na conexão: Tempo limite de time-out alcançado."},
    {5016, "Falha na conexão: Falha da Biblioteca Criptografica.",
     " Falha na conexão: Falha da Biblioteca Criptografica."},
    {5017, "Falha ao tratar o XML de retorno do WebService.",
     " Falha ao tratar o XML de retorno do WS."},
    {5018, "Web Service não devolveu nehuma mensagem de resposta.",
     " Web Service não devolveu nehuma mensagem de resposta."},
    {5019, "O município não oferece o WebService.", " O município não oferece o WS."},
    {5020, nullptr, " A mensagem XML é inválida."},
    {5101, "A mensagem de retorno do WS não é um XML válido.",
     " A mensagem de retorno do WS não é um XML válido."},
    {5102, "Tag cStat inexistente na mensagem de retorno.",
     " Tag cStat inexistente na mensagem de retorno."},
    {5103, "Tag xMotivo inexistente na mensagem de retorno.",
     " Tag xMotivo inexistente na mensagem de retorno.\t"},
    {5104, "Tag inexistente na mensagem de retorno.", " Tag inexistente na mensagem de retorno."},
    {5105, "O WebService não devolveu nenhum resultado.",
     " O WS não devolveu nenhum resultado\tDLL"},
    {5201,
     "O código do tipo de ambiente informado diferente de 1 - produção e 2 - homologação.",
     " O código do tipo de ambiente informado diferente de 1 - produção e 2 - homologação"},
    {5202, "Ocorreu um erro de validação do XML do arquivo WSNFSE.xml.",
     " Ocorreu um erro de validação do XML do arquivo WSNFSE.xml: [{0:0}]\tDLL"},
    {5203,
     "Inexiste url para o município informada no ambiente desejado, verifique se existe atualização do arquivo WSNFSE.xml disponível.",
     " Inexiste url para o município informado no ambiente desejado, verifique se existe atualização do arquivo WSNFSE.xml disponível."},
    {5204,
     "Arquivo WSNFSE.XML com a URL do WebService não localizado em diretório informado.",
     " Arquivo WSNFSE.XML com a URL do WS não localizado. "},
    {5205, "Ocorreu um erro inesperado no processamento da URL do município.",
     " Ocorreu um erro inesperado no processamento da URL do município."},
    {5601, "O parâmetro cMuncipio não foi informado.",
     " O parâmetro cMuncipio não foi informado."},
    // The status text ends with the support channel of the component's
    // maker; our component is supported by the product's own support.
    {5602,
     "A DLL ainda não foi customizada para o município, contate o fornecedor do componente para verificar a possibilidade de customizar a DLL para o município desejado pelo canal de suporte do sistema.",
     " A DLL ainda não foi customizada para o município."},
    {5603, "O código da UF do parâmetro cMunicipio é inválido.",
     " O código do Município do parâmetro cMunicipio é inválido."},
    {5604, "O DV do parâmetro cMunicipio é inválido.", " O DV do parâmetro cMunicipio é inválido."},
    {5605, "O parâmetro CNPJPrestador não foi informado.",
     " O parâmetro CNPJPrestador não foi informado."},
    {5606, "O parâmetro CNPJPrestador não é um CNPJ válido.",
     " O parâmetro CNPJPrestador não é um CNPJ válido."},
    {5701, "O lote não é um XML válido.", nullptr},
    {5702, "A tag Cnpj do lote não localizado.", nullptr},
    {5703, "Falha ao acessar o conteúdo da tag Cnpj.", nullptr},
    {7001, "O CNPJ não foi informado.", nullptr},
    {7002, "O CNPJ informado tem tamanho diferente de 14 [tamanho do CNPJ informado].", nullptr},
    {7006, "O tipo de ambiente informado é inválido.", nullptr},
}};

// Codes only the queries by RPS add to the query variant.
constexpr std::array<Linha, 2> kSoConsultaPorRps{{
    {7002, nullptr, "O CNPJ informado tem tamanho diferente de 14 [tamanho do CNPJ informado]."},
    {7006, nullptr, "O tipo de ambiente informado é inválido."},
}};

template <std::size_t N>
const Linha* procura(const std::array<Linha, N>& t, int codigo) {
    auto it = std::find_if(t.begin(), t.end(), [&](const Linha& l) { return l.codigo == codigo; });
    return it == t.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> textoRetorno(VarianteRetorno variante, int codigo) {
    const Linha* l = procura(kTabela, codigo);
    switch (variante) {
        case VarianteRetorno::situacao:
            if (l && l->situacao) return std::string(l->situacao);
            return std::string(kErroNaoCustomizado);
        case VarianteRetorno::consulta:
            if (l && l->consulta) return std::string(l->consulta);
            return std::nullopt;
        case VarianteRetorno::consultaPorRps:
            if (l && l->consulta) return std::string(l->consulta);
            if (const Linha* r = procura(kSoConsultaPorRps, codigo)) return std::string(r->consulta);
            return std::string(kErroNaoCustomizado);
    }
    return std::nullopt;
}

std::string textoRetornoOu(VarianteRetorno variante, int codigo, std::string_view fallback) {
    auto t = textoRetorno(variante, codigo);
    return t ? *t : std::string(fallback);
}

}  // namespace rivazaza::nfse
