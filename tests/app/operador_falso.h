/*
 * Stands in for the operator port in tests. Each override either records what it was shown into a
 * public member or counts the call, so the test can inspect it afterwards. The three calls that
 * must answer (message box, text entry, other-information window) take their replies from members
 * the test fills in beforehand. Queued replies are used front first, and an empty queue gives a
 * default answer instead of failing.
 */
#pragma once
// An operator port that records what the program shows and answers from a
// script.

#include <deque>
#include <string>
#include <vector>

#include "app/operador.h"

namespace rivazaza::testes {

struct OperadorFalso : app::Operador {
    struct Caixa {
        std::string titulo, texto;
        app::Icone icone;
        app::Botoes botoes;
    };
    std::vector<Caixa> caixas;
    std::deque<app::Resposta> respostas;  // answers to questions, in order (then No)
    std::deque<std::optional<std::string>> entradas;
    std::vector<std::string> aguardes;    // every text the wait window showed
    int aguardeFechado = 0;
    std::vector<std::string> apresentados;  // notices the operator was meant to read
    int esperouOperador = 0;
    std::vector<std::string> abertos;
    int atualizacoes = 0;
    forms::SaidaOutrasInformacoes saidaOutras = forms::SaidaOutrasInformacoes::Confirmou;
    std::string digitado;

    // Every box is recorded. An Ok-only box answers Ok without touching respostas, so queued
    // answers stay for the next box that actually asks. With one answer queued, an Ok box and then
    // a question box return Ok and then that answer.
    app::Resposta caixa(std::string_view titulo, std::string_view texto, app::Icone icone,
                        app::Botoes botoes) override {
        caixas.push_back({std::string(titulo), std::string(texto), icone, botoes});
        if (botoes == app::Botoes::Ok) return app::Resposta::Ok;
        if (respostas.empty()) return app::Resposta::Nao;
        auto r = respostas.front();
        respostas.pop_front();
        return r;
    }
    // An empty queue stands for the operator cancelling (nullopt). The three texts shown are
    // ignored.
    std::optional<std::string> entrada(std::string_view, std::string_view, std::string_view) override {
        if (entradas.empty()) return std::nullopt;
        auto r = entradas.front();
        entradas.pop_front();
        return r;
    }
    void mostraAguarde(const forms::JanelaAguarde& j) override { aguardes.push_back(j.texto); }
    void fechaAguarde() override { ++aguardeFechado; }
    void atualizaAvisos(const app::Avisos&) override { ++atualizacoes; }
    void apresentaAvisos(const app::Avisos& a) override { apresentados.push_back(a.texto); }
    // Counts the wait and also records its text in apresentados, so presented and awaited notices
    // appear in one ordered list.
    void aguardaOperador(const app::Avisos& a) override {
        ++esperouOperador;
        apresentados.push_back(a.texto);
    }
    // The memo is changed only when digitado is non-empty, so the default empty string leaves the
    // window's text as it was. The exit is taken from saidaOutras.
    forms::SaidaOutrasInformacoes outrasInformacoes(forms::OutrasInformacoes& j) override {
        if (!digitado.empty()) j.alteraMemo(digitado);
        return saidaOutras;
    }
    void abreArquivo(std::string_view arquivo, std::string_view) override { abertos.emplace_back(arquivo); }
};

}  // namespace rivazaza::testes
