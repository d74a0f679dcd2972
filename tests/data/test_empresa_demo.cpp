// The demonstration company: valid documents, every table with sound
// indexes, the tags the business application keeps, the configuration.

#include <fstream>
#include <set>
#include <sstream>

#include "data/xbase/xbase.h"
#include "tests/data/ambiente_dados.h"

namespace rivazaza::testes {
namespace {

using dados::Valor;

// Check digits by the usual rule, written apart from the generator's.
bool documentoValido(const std::string& d) {
    if (d.size() != 11 && d.size() != 14) return false;
    auto dv = [&](std::size_t n, bool cnpj) {
        int soma = 0;
        for (std::size_t i = 0; i < n; ++i) {
            int peso = cnpj ? static_cast<int>((n - i - 1) % 8) + 2 : static_cast<int>(n - i) + 1;
            soma += (d[i] - '0') * peso;
        }
        int r = (soma * 10) % 11;
        if (!cnpj) return r == 10 ? 0 : r;
        r = soma % 11;
        return r < 2 ? 0 : 11 - r;
    };
    bool cnpj = d.size() == 14;
    std::size_t n = d.size() - 2;
    return dv(n, cnpj) == d[n] - '0' && dv(n + 1, cnpj) == d[n + 1] - '0';
}

TEST(DigitosVerificadores, ConhecidosEGerados) {
    EXPECT_EQ(empresa_demo::cpfComDigitos("529982247"), "52998224725");
    EXPECT_EQ(empresa_demo::cnpjComDigitos("112223330001"), "11222333000181");
    EXPECT_TRUE(documentoValido("52998224725"));
    EXPECT_TRUE(documentoValido("11222333000181"));
    EXPECT_FALSE(documentoValido("52998224724"));
    EXPECT_FALSE(documentoValido("11222333000180"));
}

// Each seed gives its own valid CNPJ (companies of different seeds never
// share one); the default seed keeps the CNPJ it always had.
TEST(CnpjDaEmpresa, DerivadoDaSementeOuInformado) {
    EXPECT_EQ(empresa_demo::cnpjDaSemente(empresa_demo::Opcoes{}.semente), "34567812000135");
    std::set<std::string> vistos;
    for (std::uint64_t semente : {0ull, 1ull, 2ull, 20261212ull, 20261214ull, 99999999ull, 100000000ull + 5,
                                  18446744073709551615ull}) {
        std::string c = empresa_demo::cnpjDaSemente(semente);
        EXPECT_TRUE(documentoValido(c)) << semente << ": " << c;
        EXPECT_EQ(c.substr(8, 4), "0001") << c;
        EXPECT_TRUE(vistos.insert(c).second) << semente << ": " << c;
    }
    EXPECT_EQ(vistos.count("34567812000135"), 0u);

    EXPECT_EQ(empresa_demo::cnpjValidado("11.222.333/0001-81"), "11222333000181");
    EXPECT_EQ(empresa_demo::cnpjValidado("11222333000181"), "11222333000181");
    for (const char* ruim : {"11222333000180", "1122233300018", "112223330001811", "00000000000000",
                             "11222333000l81", ""}) {
        EXPECT_THROW(empresa_demo::cnpjValidado(ruim), std::invalid_argument) << ruim;
    }
}

class EmpresaDemo : public AmbienteDados {};

TEST_F(EmpresaDemo, CnpjInformadoVaiParaDadossis) {
    empresa_demo::Opcoes opcoes;
    opcoes.notas = 3;
    opcoes.cnpj = "11.444.777/0001-61";
    auto r = empresa_demo::gera(raiz_ / "FIRMA3", opcoes);
    EXPECT_EQ(r.cnpj, "11444777000161");
    auto t = xbase::Table::open(raiz_ / "FIRMA3" / "DADOSSIS");
    EXPECT_EQ(t.value(1, "CGC").asString(), "11444777000161");
    opcoes.cnpj = "11444777000160";
    EXPECT_THROW(empresa_demo::gera(raiz_ / "FIRMA4", opcoes), std::runtime_error);
}

TEST_F(EmpresaDemo, DocumentosEMunicipio) {
    EXPECT_TRUE(documentoValido(resumo_.cnpj)) << resumo_.cnpj;
    auto c = dm_.consulta("SELECT CPF_CLI, CGC_CLI FROM CLIENTES");
    ASSERT_GT(c.tamanho(), 10u);
    int semCpf = 0;
    for (std::size_t i = 0; i < c.tamanho(); ++i) {
        std::string cpf = c.valor(i, "CPF_CLI").asString(), cnpj = c.valor(i, "CGC_CLI").asString();
        EXPECT_TRUE(documentoValido(cpf.empty() ? cnpj : cpf)) << cpf << cnpj;
        semCpf += cpf.empty();
    }
    EXPECT_GT(semCpf, 0);
    auto m = dm_.consulta("SELECT si.COMUNICIPI AS m FROM DADOSSIS d JOIN SICEP si ON si.COCEP = substr(d.CEP, 1, 5)");
    ASSERT_EQ(m.tamanho(), 1u);
    EXPECT_EQ(m.valor(0, "m").asString(), "3170206");
}

TEST_F(EmpresaDemo, TabelasComIndicesSaos) {
    for (const char* nome : {"DADOSSIS", "SINFES", "SISNFES", "SINFSERV", "SISERNSV", "SIPDETA", "SIPDENSV",
                             "CLIENTES", "ITEM", "TIPOMOV", "SIESTCPG", "SIESTOBS", "SIFATURA", "SISERDED",
                             "COBRANCA", "SICEP", "TBCNAE"}) {
        auto& t = dm_.tabela(nome).motor();
        EXPECT_EQ(static_cast<int>(t.version()), 0x30) << nome;
        EXPECT_EQ(t.codePageMark(), 0x03) << nome;
        EXPECT_TRUE(t.check().empty()) << nome;
    }
    auto tags = [&](const char* tabela) {
        std::map<std::string, std::string> r;
        for (const auto& t : dm_.tabela(tabela).motor().tags()) r[t.name] = t.key;
        return r;
    };
    auto s = tags("SINFES");
    EXPECT_EQ(s["SICODNFS"], "NO_REG");
    for (const char* t : {"RPS", "LOTE", "NO_NFES", "PROTOCOLO", "MENSAGEM"}) EXPECT_TRUE(s.count(t)) << t;
    EXPECT_EQ(tags("SISNFES")["SICDSNFS"], "NO_REG");
    EXPECT_EQ(tags("SINFSERV")["SICODNSV"], "NO_REG");
}

TEST_F(EmpresaDemo, ConfiguracaoEDiretorioOcupado) {
    fs::path outra = raiz_ / "FIRMA2";
    empresa_demo::Opcoes opcoes;
    opcoes.notas = 5;
    opcoes.modelo = "UDIGITAL";
    auto r = empresa_demo::gera(outra, opcoes);
    EXPECT_EQ(r.notas, 5u);
    std::ifstream f(outra / "nfseConfig.ini");
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_NE(ss.str().find("MODELO=UDIGITAL\r\n"), std::string::npos) << ss.str();
    EXPECT_THROW(empresa_demo::gera(outra, opcoes), std::runtime_error);
}

}  // namespace
}  // namespace rivazaza::testes
