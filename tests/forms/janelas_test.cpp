#include <gtest/gtest.h>

#include "app/abort.h"
#include "app/contexto.h"
#include "forms/aguarde.h"
#include "forms/outras_informacoes.h"
#include "operador_falso.h"

using namespace rivazaza;
using forms::SaidaOutrasInformacoes;

namespace {
struct Janelas : ::testing::Test {
    Janelas() : ctx(op, relogio) {}
    testes::OperadorFalso op;
    app::RelogioManual relogio;
    app::Contexto ctx;
};
}  // namespace

TEST_F(Janelas, Aguarde) {
    forms::aguarde(ctx, "");  // nothing shown: nothing happens
    EXPECT_FALSE(ctx.janelaAguarde);
    EXPECT_EQ(op.aguardeFechado, 0);

    forms::aguarde(ctx, "Analisando Lote \rProdução");
    ASSERT_TRUE(ctx.janelaAguarde);
    EXPECT_EQ(ctx.janelaAguarde->versao, "Versão.:1.0.0.0");
    EXPECT_EQ(ctx.janelaAguarde->textoProgresso, "rivazaza AGUARDE...");
    EXPECT_TRUE(ctx.janelaAguarde->timerAtivo);
    EXPECT_FALSE(ctx.janelaAguarde->cancelarVisivel);
    forms::cancelaAguarde(ctx);
    ctx.janelaAguarde->progresso = 90;
    ctx.janelaAguarde->tick();
    EXPECT_EQ(ctx.janelaAguarde->progresso, 100);
    ctx.janelaAguarde->tick();
    EXPECT_EQ(ctx.janelaAguarde->progresso, 0);

    // The same window, new text, its state kept.
    forms::mostraAguarde(ctx, "Enviando", false, true);
    EXPECT_TRUE(forms::processoCancelado(ctx));
    EXPECT_FALSE(ctx.janelaAguarde->timerAtivo);
    EXPECT_TRUE(ctx.janelaAguarde->cancelarVisivel);
    EXPECT_EQ(op.aguardes, (std::vector<std::string>{"Analisando Lote \rProdução", "Enviando"}));

    ctx.aguarde("");
    EXPECT_FALSE(ctx.janelaAguarde);
    EXPECT_EQ(op.aguardeFechado, 1);
    forms::aguarde(ctx, "De novo");
    EXPECT_FALSE(forms::processoCancelado(ctx));  // a new window starts uncancelled
}

TEST_F(Janelas, ContadorELimiteDasInformacoes) {
    auto& j = ctx.outrasInformacoes;
    j.ativa();
    EXPECT_EQ(j.lblRestantes, "Restam 1500 caracteres");
    EXPECT_FALSE(j.alteraMemo("obs: ação"));
    EXPECT_EQ(j.memo, "OBS: AÇÃO");
    EXPECT_EQ(j.lblRestantes, "Restam 1491 caracteres");
    EXPECT_TRUE(j.alteraMemo(std::string(1499, 'a') + "éé"));
    EXPECT_EQ(j.memo, std::string(1499, 'A') + "É");
    EXPECT_EQ(j.lblRestantes, "Restam 0 caracteres");
}

TEST_F(Janelas, SaidasDasInformacoes) {
    ctx.acao = "7";
    ctx.aguarde("Analisando");
    op.digitado = "serviço prestado em obra";
    EXPECT_EQ(forms::executaOutrasInformacoes(ctx), SaidaOutrasInformacoes::Confirmou);
    EXPECT_FALSE(ctx.janelaAguarde);  // activation closes the wait window
    EXPECT_EQ(ctx.outrasInformacoes.outrasInf, "SERVIÇO PRESTADO EM OBRA");
    EXPECT_FALSE(ctx.outrasInformacoes.cancelouInformacoes);

    op.saidaOutras = SaidaOutrasInformacoes::Esc;
    ctx.outrasInformacoes.cancelouInformacoes = true;
    EXPECT_EQ(forms::executaOutrasInformacoes(ctx), SaidaOutrasInformacoes::Esc);
    EXPECT_TRUE(ctx.outrasInformacoes.cancelouInformacoes);  // unchanged

    op.saidaOutras = SaidaOutrasInformacoes::Fechou;
    for (const char* semEncerrar : {"11", "14", " 10 "}) {
        ctx.acao = semEncerrar;
        ctx.outrasInformacoes.cancelouInformacoes = false;
        EXPECT_EQ(forms::executaOutrasInformacoes(ctx), SaidaOutrasInformacoes::Fechou);
        EXPECT_FALSE(ctx.encerrar);
        EXPECT_FALSE(ctx.outrasInformacoes.cancelouInformacoes);
    }
    ctx.acao = "3";
    EXPECT_THROW(forms::executaOutrasInformacoes(ctx), app::FimDoPrograma);
    EXPECT_TRUE(ctx.outrasInformacoes.cancelouInformacoes);
    EXPECT_TRUE(ctx.encerrar);
}
