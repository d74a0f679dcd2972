#include <gtest/gtest.h>

#include <sstream>

#include "frontend/terminal.h"

using namespace rivazaza;

namespace {
struct Terminal : ::testing::Test {
    std::istringstream in;
    std::ostringstream out, err;
    frontend::OperadorTerminal t{in, out, err};
};
}  // namespace

TEST_F(Terminal, CaixaDeMensagemVaiParaASaida) {
    EXPECT_EQ(t.caixa("RivaZAZa Informa !", "linha 1\r\nlinha 2\rlinha 3 ", app::Icone::Aviso, app::Botoes::Ok),
              app::Resposta::Ok);
    EXPECT_EQ(out.str(), "RivaZAZa Informa !\nlinha 1\nlinha 2\nlinha 3 \n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(Terminal, PerguntasLeemUmaLinha) {
    in.str("s\nnao\n\n");
    EXPECT_TRUE(t.pergunta("T", "Visualizar a NFSe?"));
    EXPECT_FALSE(t.pergunta("T", "De novo?"));
    EXPECT_FALSE(t.pergunta("T", "Linha vazia?"));
    EXPECT_FALSE(t.pergunta("T", "Fim da entrada?"));  // end of input: No
    EXPECT_EQ(t.caixa("T", "ok?", app::Icone::Pergunta, app::Botoes::OkCancelar), app::Resposta::Cancelar);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("Visualizar a NFSe? [S/N]"), std::string::npos);
}

TEST_F(Terminal, CaixaDeEntrada) {
    in.str("123\r\n");
    EXPECT_EQ(t.entrada("Lote", "Número do lote", "7"), std::optional<std::string>("123"));
    EXPECT_EQ(t.entrada("Lote", "Número do lote", ""), std::nullopt);
    EXPECT_EQ(err.str().substr(0, 26), "Lote\nNúmero do lote [7]: ");
}

TEST_F(Terminal, AvisosUmaVezEAguardeNoErro) {
    app::Avisos a;
    a.substituiErro("Falha\r segunda");
    t.apresentaAvisos(a);
    t.aguardaOperador(a);  // the same text is not printed twice
    a.adicionaLinha("mais");
    t.aguardaOperador(a);
    std::string esperado = app::bannerErro(38) + "\nFalha\n segunda";
    EXPECT_EQ(out.str(), esperado + "\n" + esperado + "\nmais\n");

    forms::JanelaAguarde j;
    j.texto = "Lote 7 em análise.\rProdução";
    t.mostraAguarde(j);
    t.mostraAguarde(j);
    EXPECT_EQ(err.str(), "Lote 7 em análise.\nProdução\n");
}

TEST_F(Terminal, InformacoesComplementares) {
    forms::OutrasInformacoes j;
    in.str("obra na rua x\n");
    EXPECT_EQ(t.outrasInformacoes(j), forms::SaidaOutrasInformacoes::Confirmou);
    EXPECT_EQ(j.memo, "OBRA NA RUA X");
    EXPECT_EQ(t.outrasInformacoes(j), forms::SaidaOutrasInformacoes::Fechou);  // end of input
    j.memoSomenteLeitura = true;
    j.btn1Visivel = false;
    EXPECT_EQ(t.outrasInformacoes(j), forms::SaidaOutrasInformacoes::Esc);
}

TEST(EscolhaDaInterface, PorVariavelETela) {
    const struct {
        const char *interface, *display, *wayland, *esperada;
    } casos[] = {
        {nullptr, nullptr, nullptr, "terminal"}, {nullptr, ":0", nullptr, "qt"},
        {nullptr, "", "wayland-0", "qt"},        {nullptr, "", "", "terminal"},
        {"terminal", ":0", "wayland-0", "terminal"}, {"qt", nullptr, nullptr, "qt"},
    };
    auto poe = [](const char* nome, const char* valor) {
        if (valor)
            ::setenv(nome, valor, 1);
        else
            ::unsetenv(nome);
    };
    for (const auto& c : casos) {
        poe("RIVAZAZA_INTERFACE", c.interface);
        poe("DISPLAY", c.display);
        poe("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(frontend::escolheInterface(), c.esperada)
            << (c.interface ? c.interface : "-") << " " << (c.display ? c.display : "-") << " "
            << (c.wayland ? c.wayland : "-");
    }
    ::unsetenv("RIVAZAZA_INTERFACE");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
}
