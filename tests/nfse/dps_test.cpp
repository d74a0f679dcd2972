// The national DPS built from RPS query rows: valid against DPS_v1.01.xsd
// for the usual kinds of invoice, signed so that xmlsec1 verifies it, and
// refused with a notice naming the field for data the layout cannot carry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "component/apoio.h"
#include "component/nacional.h"
#include "nfse/chave_nacional.h"
#include "nfse/dps.h"
#include "support/rps_linhas.h"

namespace fs = std::filesystem;
using namespace rivazaza;
using testes::Sobrescritas;

namespace {

const fs::path kSchemas = fs::path(RIVAZAZA_SOURCE_DIR) / "data" / "schemas";
const fs::path kTabela = fs::path(RIVAZAZA_SOURCE_DIR) / "data" / "codigos_tributacao_nacional.csv";

struct Pasta {
    fs::path p;
    Pasta() {
        char modelo[] = "/tmp/rz-dps-XXXXXX";
        p = ::mkdtemp(modelo);
    }
    ~Pasta() {
        std::error_code ec;
        fs::remove_all(p, ec);
    }
};

nfse::OpcoesDps opcoes() {
    nfse::OpcoesDps op;
    op.ambiente = 2;
    op.verAplic = "RivaZAZa 1.0";
    return op;
}

// The rows with a numeric series unless the case gives one.
std::string monta(std::vector<Sobrescritas> linhas) {
    for (auto& l : linhas) l.emplace("SERIE_RPS", "1");
    const auto q = testes::rpsLinhas(linhas);
    static const auto tabela = nfse::TabelaTributacaoNacional::carrega(kTabela);
    return nfse::montaDps(q, 0, q.tamanho(), tabela, opcoes());
}

std::string xmllint(const fs::path& arquivo) {
    std::string out;
    const int r = component::teste::roda("xmllint --noout --nonet --schema '" + (kSchemas / component::kSchemaDps).string() +
                                             "' '" + arquivo.string() + "'",
                                         &out);
    return r == 0 ? "" : out;
}

struct Caso {
    const char* nome;
    std::vector<Sobrescritas> linhas;
    std::vector<std::string> contem;  // fragments the DPS carries
};

class DpsValida : public ::testing::TestWithParam<Caso> {};

TEST_P(DpsValida, ValidaNoSchemaEAssinaturaVerifica) {
    const Caso& c = GetParam();
    const std::string dps = monta(c.linhas);
    for (const auto& f : c.contem) EXPECT_NE(dps.find(f), std::string::npos) << f << "\n" << dps;

    Pasta tmp;
    component::teste::geraCertificado(tmp.p, "empresa", "senha");
    const std::string pfx = component::teste::leArquivo(tmp.p / "empresa.pfx");
    component::ChaveAssinatura chave(pfx, "senha");
    const std::string assinada = component::assinaDps(dps, chave, kSchemas);

    const fs::path arq = tmp.p / "dps.xml";
    component::teste::gravaArquivo(arq, assinada);
    EXPECT_EQ(xmllint(arq), "");
    std::string out;
    EXPECT_EQ(component::teste::roda("xmlsec1 --verify --insecure --id-attr:Id infDPS '" + arq.string() + "'", &out), 0)
        << out;
}

INSTANTIATE_TEST_SUITE_P(
    Notas, DpsValida,
    ::testing::Values(
        Caso{"tomador_cnpj", {{}}, {"<toma><CNPJ>12345678000195</CNPJ>", "<cTribNac>140101</cTribNac>",
                                    "<tpRetISSQN>1</tpRetISSQN>", "<pAliq>5.00</pAliq>",
                                    "Id=\"DPS317020621122233300018100001000000000000015\""}},
        Caso{"tomador_cpf_sem_endereco",
             {{{"cpfCnpjTom", "123.456.789-09"}, {"cep_cli", ""}, {"email", ""}}},
             {"<toma><CPF>12345678909</CPF>"}},
        Caso{"iss_retido", {{{"tipo_rec", "R"}}}, {"<tpRetISSQN>2</tpRetISSQN>"}},
        Caso{"simples_nacional", {{{"tp_empresa", "5"}}}, {"<opSimpNac>3</opSimpNac><regApTribSN>1</regApTribSN>"}},
        Caso{"deducoes_e_descontos",
             {{{"vrdedu_nf", 300.0}, {"desIncond", 10.0}, {"desCond", 5.5}}},
             {"<vDR>300.00</vDR>", "<vDescIncond>10.00</vDescIncond><vDescCond>5.50</vDescCond>"}},
        Caso{"varios_itens",
             {{{"servico", "REVISAO"}}, {{"servico", "TROCA DE PECAS & AJUSTE"}, {"itemCompl", ""}}},
             {"REVISAO Contrato 12/2026\nTROCA DE PECAS &amp; AJUSTE</xDescServ>"}},
        Caso{"serie_numerica_e_texto_longo",
             {{{"SERIE_RPS", "007"}, {"razaoSocTomador", std::string(400, 'X')}}},
             {"<serie>7</serie>"}}),
    [](const auto& i) { return std::string(i.param.nome); });

TEST(Dps, RecusaDadosQueOLayoutNaoLeva) {
    struct Recusa {
        Sobrescritas linha;
        std::string trecho;
    };
    const std::vector<Recusa> casos = {
        {{{"LST", "0702"}}, "o item 0702 da LC 116 não tem código de tributação nacional"},
        {{{"LST", "99999"}}, "\"99999\""},
        {{{"SERIE_RPS", "A"}}, "a série \"A\" não serve para a DPS"},
        {{{"cpfCnpjTom", "1234"}}, "CPF/CNPJ do tomador \"1234\""},
        {{{"vr_servico", 0.0}}, "valor dos serviços é zero"},
        {{{"DATA", "05/03/2026"}}, "não é uma data válida"},
    };
    for (const auto& c : casos) {
        try {
            monta({c.linha});
            ADD_FAILURE() << c.trecho;
        } catch (const nfse::ErroDps& e) {
            EXPECT_NE(std::string(e.what()).find(c.trecho), std::string::npos) << e.what();
        }
    }
}

TEST(Dps, ItensDeCodigosDiferentesNaoCabemNumaDps) {
    try {
        monta({{}, {{"LST", "1701"}}});
        FAIL();
    } catch (const nfse::ErroDps& e) {
        EXPECT_NE(std::string(e.what()).find("itens diferentes da LC 116 (1401 e 1701)"), std::string::npos);
    }
}

TEST(Dps, AssinaturaRecusaDpsForaDoSchema) {
    Pasta tmp;
    component::teste::geraCertificado(tmp.p, "empresa", "senha");
    component::ChaveAssinatura chave(component::teste::leArquivo(tmp.p / "empresa.pfx"), "senha");
    std::string dps = monta({{}});
    const auto p = dps.find("<tpAmb>2</tpAmb>");
    dps.replace(p, 16, "<tpAmb>7</tpAmb>");
    try {
        component::assinaDps(dps, chave, kSchemas);
        FAIL();
    } catch (const component::ErroDpsInvalida& e) {
        ASSERT_FALSE(e.erros().empty());
        EXPECT_NE(e.erros().front().find("tpAmb"), std::string::npos) << e.what();
    }
}

TEST(Dps, ItemLc116EmQualquerGrafia) {
    for (const char* i : {"0101", "01.01", "1.01", "101", "00101"}) EXPECT_EQ(nfse::itemLc116(i), "0101") << i;
    for (const char* i : {"", "99999", "1.1", "ABC", "0000"}) EXPECT_EQ(nfse::itemLc116(i), "") << i;
}

TEST(Dps, TabelaMalFormadaDizALinha) {
    Pasta tmp;
    component::teste::gravaArquivo(tmp.p / "t.csv", "# comentário\n0101;010101;ok\n0102;019901;código de outro item\n");
    try {
        nfse::TabelaTributacaoNacional::carrega(tmp.p / "t.csv");
        FAIL();
    } catch (const nfse::ErroDps& e) {
        EXPECT_NE(std::string(e.what()).find("linha 3"), std::string::npos) << e.what();
    }
}

}  // namespace

namespace {

TEST(ChaveNacional, MontaComDigitoEGuardaNosDoisCamposDoSinfes) {
    nfse::PartesChave p;
    p.municipio = "3170206";
    p.cpfCnpj = "11222333000181";
    p.numeroNfse = 42;
    p.ano = 2026;
    p.mes = 3;
    p.codigo = 123456789;
    const std::string chave = nfse::montaChave(p);
    ASSERT_EQ(chave.size(), 50u);
    EXPECT_EQ(chave.substr(0, 49), "3170206" "2" "2" "11222333000181" "0000000000042" "2603" "123456789");
    EXPECT_TRUE(nfse::chaveValida(chave));

    const auto campos = nfse::guardaChave(chave);
    EXPECT_EQ(campos.protocolo.size(), 30u);  // PROTOCOLO C(30)
    EXPECT_EQ(campos.chaveNfes.size(), 20u);  // CHAVE_NFES C(20)
    EXPECT_EQ(nfse::leChave(campos.protocolo + "   ", " " + campos.chaveNfes), chave);

    // Any digit changed, a municipal protocol and verification code: no key.
    for (std::size_t i : {0u, 20u, 48u, 49u}) {
        std::string errada = chave;
        errada[i] = errada[i] == '9' ? '0' : static_cast<char>(errada[i] + 1);
        EXPECT_FALSE(nfse::chaveValida(errada)) << i;
    }
    EXPECT_EQ(nfse::leChave("PROT20260305", "ABCD1234"), std::nullopt);

    p.cpfCnpj = "12345678909";
    EXPECT_EQ(nfse::montaChave(p).substr(8, 15), "1" "00012345678909");
    p.mes = 13;
    EXPECT_THROW(nfse::montaChave(p), std::invalid_argument);
}

}  // namespace
