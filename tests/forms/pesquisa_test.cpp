// The lookup dialog's model: the key it hands back, the filter typed by the
// operator and the focus.

#include <gtest/gtest.h>

#include "forms/pesquisa.h"

using namespace rivazaza;
using forms::TfrmPesquisaGeral;

namespace {

TfrmPesquisaGeral dialogo(const std::string& chave) {
    dados::Dataset d({"NO_REG", "SERIE", "NOME_CLI", "VRTOTAL_NF"});
    d.adicionaLinha({dados::Valor("10"), dados::Valor("A"), dados::Valor("João Ávila"), dados::Valor(150.5)});
    d.adicionaLinha({dados::Valor("11"), dados::Valor("B"), dados::Valor("Maria"), dados::Valor(1234.0)});
    d.adicionaLinha({dados::Valor("12"), dados::Valor("A"), dados::Valor("JOAO AVILA ME"), dados::Valor(7.0)});
    TfrmPesquisaGeral p;
    p.preparaPesquisaGeral(std::move(d), "Pesquisa de teste", chave);
    p.adicionaCampo("Código", "NO_REG", 120);
    p.adicionaCampo("Nome", "NOME_CLI", 170);
    p.adicionaCampo("Total", "VRTOTAL_NF", 70);
    return p;
}

}  // namespace

// The key of the focused row: empty unless confirmed; composite keys
// joined with "-" in the order of the names.
TEST(Pesquisa, ChaveDaLinhaFocada) {
    struct Caso {
        std::string chave;
        bool confirma;
        std::string esperada;
    };
    for (const Caso& c : std::vector<Caso>{{"NO_REG", true, "11"},
                                           {"NO_REG;SERIE", true, "11-B"},
                                           {"SERIE;NO_REG", true, "B-11"},
                                           {"NO_REG", false, ""},
                                           {"", true, ""}}) {
        SCOPED_TRACE(c.chave);
        auto p = dialogo(c.chave);
        p.foca(1);
        if (c.confirma) p.confirma();
        EXPECT_EQ(p.RetornaChavePesquisa(), c.esperada);
        p.fecha();  // Esc / "Fechar" after confirming nothing: no key
        EXPECT_EQ(p.RetornaChavePesquisa(), "");
    }
}

// The filter row: case and accents ignored, every filtered column must
// match; the focus moves over the rows that pass.
TEST(Pesquisa, FiltroDigitado) {
    auto p = dialogo("NO_REG");
    EXPECT_EQ(p.texto(1, 2), "1.234,00");
    p.defineFiltro(1, "joão");
    EXPECT_EQ(p.linhasVisiveis(), (std::vector<std::size_t>{0, 2}));
    p.proxima();
    p.proxima();
    p.confirma();
    EXPECT_EQ(p.RetornaChavePesquisa(), "12");
    p.anterior();
    EXPECT_EQ(p.RetornaChavePesquisa(), "10");
    p.defineFiltro(0, "12");
    EXPECT_EQ(p.linhasVisiveis(), std::vector<std::size_t>{2});
    p.defineFiltro(1, "");
    p.defineFiltro(0, "99");
    EXPECT_TRUE(p.linhasVisiveis().empty());
    EXPECT_EQ(p.RetornaChavePesquisa(), "");
}
