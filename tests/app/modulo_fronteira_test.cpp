// The boundary between the program and a module opened at run time, with the
// program linked as `rivazaza` is: when it carries its own copy of the C++
// library, the module (like the component) still uses the shared one, and
// exceptions, strings and maps must cross between the two.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/modulo.h"
#include "nfse/NFSe_Util_Interface.h"

namespace {

using rivazaza::nfse::ErroComponente;

template <typename F>
F* entrada(const char* nome) {
    return reinterpret_cast<F*>(rivazaza::app::simboloDoModulo("librz_modulo_fronteira.so", nome));
}

bool bibliotecaCompartilhadaCarregada() {
    std::ifstream maps("/proc/self/maps");
    for (std::string linha; std::getline(maps, linha);)
        if (linha.find("libstdc++.so") != std::string::npos) return true;
    return false;
}

TEST(FronteiraDoModulo, ProgramaComSuaCopiaEModuloComACompartilhada) {
#if RIVAZAZA_CXX_ESTATICO
    EXPECT_FALSE(bibliotecaCompartilhadaCarregada()) << "o programa deveria ter a sua cópia da biblioteca C++";
#endif
    entrada<void(const std::string&)>("rz_fronteira_lanca");
    EXPECT_TRUE(bibliotecaCompartilhadaCarregada()) << "o módulo traz a biblioteca C++ compartilhada";
}

TEST(FronteiraDoModulo, ExcecoesDoModuloSaoApanhadasPeloTipo) {
    auto lanca = entrada<void(const std::string&)>("rz_fronteira_lanca");
    try {
        lanca("falha no módulo");
        ADD_FAILURE() << "nada foi lançado";
    } catch (const ErroComponente& e) {
        EXPECT_STREQ(e.what(), "falha no módulo");
    }
    EXPECT_THROW(lanca("x"), std::runtime_error);
    EXPECT_THROW(lanca("x"), std::exception);
    EXPECT_THROW(entrada<char(const std::string&)>("rz_fronteira_fora_do_limite")("abc"), std::out_of_range);

    // Thrown again from the program's handler, and kept past it.
    try {
        try {
            lanca("de novo");
        } catch (...) {
            throw;
        }
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "de novo");
    }
    std::exception_ptr guardada;
    try {
        lanca("guardada");
    } catch (...) {
        guardada = std::current_exception();
    }
    EXPECT_THROW(std::rethrow_exception(guardada), ErroComponente);
}

TEST(FronteiraDoModulo, MemoriaCruzaNosDoisSentidos) {
    std::string texto(100, 'p');
    std::map<std::string, std::string> mapa{{"programa", std::string(300, 'p')}};
    entrada<void(std::string&, std::map<std::string, std::string>&)>("rz_fronteira_preenche")(texto, mapa);
    EXPECT_EQ(texto, std::string(100, 'p') + std::string(4096, 'm'));
    ASSERT_EQ(mapa.size(), 1u);
    EXPECT_EQ(mapa.at("modulo"), std::string(300, 'm'));
    mapa["programa"] = "de volta";
    mapa.clear();
    texto.assign(10000, 'q');

    std::unique_ptr<std::exception> objeto(entrada<std::exception*()>("rz_fronteira_objeto")());
    EXPECT_STREQ(objeto->what(), "criado no módulo");
}

}  // namespace
