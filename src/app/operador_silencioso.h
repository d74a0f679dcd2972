#pragma once
// An operator port nobody answers: message boxes take their first answer
// (OK, else No), input boxes are cancelled, windows are not drawn. For runs
// without an operator (the report renderer, benchmarks); what happened is
// read back from the notices model.

#include "app/operador.h"

namespace rivazaza::app {

class OperadorSilencioso : public Operador {
public:
    // How the complementary-information window is left.
    explicit OperadorSilencioso(forms::SaidaOutrasInformacoes saida = forms::SaidaOutrasInformacoes::Fechou)
        : saida_(saida) {}
    Resposta caixa(std::string_view, std::string_view, Icone, Botoes b) override {
        return b == Botoes::Ok ? Resposta::Ok : Resposta::Nao;
    }
    std::optional<std::string> entrada(std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    void mostraAguarde(const forms::JanelaAguarde&) override {}
    void fechaAguarde() override {}
    void atualizaAvisos(const Avisos&) override {}
    void apresentaAvisos(const Avisos&) override {}
    void aguardaOperador(const Avisos&) override {}
    forms::SaidaOutrasInformacoes outrasInformacoes(forms::OutrasInformacoes&) override { return saida_; }
    void abreArquivo(std::string_view, std::string_view) override {}

private:
    forms::SaidaOutrasInformacoes saida_;
};

}  // namespace rivazaza::app
