// The models and the municipalities: the data agree with the shipped
// endpoints file and the configuration the tools write.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "nfse/modelos.h"

using namespace rivazaza::nfse;

namespace {

// padrao of each section of data/endpoints.ini.
std::map<std::string, std::string> padroesDoArquivo() {
    std::ifstream f(std::filesystem::path(RIVAZAZA_SOURCE_DIR) / "data" / "endpoints.ini");
    std::map<std::string, std::string> out;
    std::string linha, secao;
    while (std::getline(f, linha)) {
        if (linha.rfind('[', 0) == 0) secao = linha.substr(1, linha.find(']') - 1);
        if (linha.rfind("padrao", 0) == 0) out[secao] = linha.substr(linha.find('=') + 2);
    }
    return out;
}

TEST(Modelos, CadaMunicipioTemEnderecoNoPadraoDoSeuModelo) {
    const auto padroes = padroesDoArquivo();
    for (const MunicipioAtendido& m : municipios()) {
        const Modelo* modelo = procuraModelo(m.modelo);
        ASSERT_NE(modelo, nullptr) << m.codigo;
        ASSERT_TRUE(padroes.count(std::string(m.codigo))) << m.codigo << " falta em endpoints.ini";
        EXPECT_EQ(padroes.at(std::string(m.codigo)), modelo->padraoEndpoints()) << m.codigo;
    }
}

TEST(Modelos, ConfiguracaoDasFerramentasServeAoModelo) {
    for (const ModeloConfiguravel& c : kModelosConfiguraveis) {
        const Modelo* m = procuraModelo(c.nome);
        ASSERT_NE(m, nullptr) << c.nome;
        EXPECT_TRUE(m->versaoExigida().empty() || m->versaoExigida() == c.versaoWS) << c.nome;
    }
    EXPECT_EQ(modelos().size(), kModelosConfiguraveis.size());
}

TEST(Modelos, NomeSemDistinguirCaixaNemBrancos) {
    ASSERT_NE(procuraModelo(" isse "), nullptr);
    EXPECT_EQ(procuraModelo(" isse ")->nome(), "ISSE");
    EXPECT_EQ(procuraModelo("WEBIS"), nullptr);
    EXPECT_EQ(procuraModelo(""), nullptr);
    EXPECT_FALSE(modeloDesconhecido().montaLote());
    EXPECT_EQ(listaModelos(", ", " e ", true), "WEBISS, ISSE, UDIGITAL e NACIONAL");
}

}  // namespace
