// rivazaza-empresa-demo DIR [--notas N] [--pendentes P] [--modelo WEBISS|ISSE|UDIGITAL]
//                           [--municipio IBGE] [--certificado NOME] [--semente S]
//                           [--cnpj CNPJ]
// Writes a demonstration company into DIR (the shared SICEP and TBCNAE into
// its parent directory).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "nfse/municipios.h"
#include "tools/empresa_demo/empresa_demo.h"

namespace {

int uso() {
    std::fprintf(stderr,
                 "uso: rivazaza-empresa-demo DIR [--notas N] [--pendentes P]\n"
                 "                           [--modelo WEBISS|ISSE|UDIGITAL|NACIONAL] [--municipio IBGE]\n"
                 "                           [--certificado NOME] [--semente S] [--cnpj CNPJ]\n"
                 "  DIR        diretório da empresa (ex.: /dados/FIRMA1); SICEP e TBCNAE vão para o\n"
                 "             diretório acima dele\n"
                 "  --notas    quantidade de notas de serviço (padrão 40)\n"
                 "  --pendentes notas ainda não enviadas (padrão: 10%% das notas, de 1 a 50)\n"
                 "  --modelo   grava nfseConfig.ini com esse modelo\n"
                 "  --municipio 3170206 (padrão), 3126109, 3104205 ou 4115200; com NACIONAL também\n"
                 "             3170107, 3106200, 3550308, 3543402, 5208707 ou 3304557\n"
                 "  --semente  semente dos dados gerados (padrão 20261213); também dá o CNPJ da\n"
                 "             empresa, diferente para cada semente\n"
                 "  --cnpj     CNPJ da empresa (14 dígitos, com ou sem . / -) em vez do da semente\n");
    return 2;
}

bool numero(const std::string& s, unsigned long long& v) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
    v = std::strtoull(s.c_str(), nullptr, 10);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace rivazaza::empresa_demo;
    Opcoes op;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto valor = [&](std::string& destino) {
            if (i + 1 >= argc) return false;
            destino = argv[++i];
            return true;
        };
        std::string v;
        unsigned long long n = 0;
        if (a == "--notas" || a == "--pendentes" || a == "--semente") {
            if (!valor(v) || !numero(v, n)) return uso();
            (a == "--notas" ? op.notas : a == "--pendentes" ? op.pendentes : op.semente) = n;
        } else if (a == "--modelo") {
            if (!valor(v)) return uso();
            for (auto& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (std::none_of(rivazaza::nfse::kModelosConfiguraveis.begin(), rivazaza::nfse::kModelosConfiguraveis.end(),
                             [&](const auto& m) { return m.nome == v; }))
                return uso();
            op.modelo = v;
        } else if (a == "--municipio") {
            if (!valor(op.municipio)) return uso();
        } else if (a == "--cnpj") {
            if (!valor(v)) return uso();
            try {
                op.cnpj = cnpjValidado(v);
            } catch (const std::invalid_argument& e) {
                std::fprintf(stderr, "rivazaza-empresa-demo: %s\n", e.what());
                return 2;
            }
        } else if (a == "--certificado") {
            if (!valor(op.certificado)) return uso();
        } else if (!a.empty() && a[0] == '-') {
            return uso();
        } else if (dir.empty()) {
            dir = a;
        } else {
            return uso();
        }
    }
    if (dir.empty()) return uso();
    // The national model takes any municipality of the generator's list.
    if (op.modelo != "NACIONAL" &&
        std::none_of(rivazaza::nfse::kMunicipiosAtendidos.begin(), rivazaza::nfse::kMunicipiosAtendidos.end(),
                     [&](const auto& m) { return m.codigo == op.municipio; }))
        return uso();
    try {
        auto t0 = std::chrono::steady_clock::now();
        Resumo r = gera(dir, op);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("empresa em %s (CNPJ %s): %llu notas, %llu itens, %llu parcelas, %llu clientes, "
                    "%llu pendentes, último lote %llu (%.1f s)\n",
                    dir.c_str(), r.cnpj.c_str(), static_cast<unsigned long long>(r.notas),
                    static_cast<unsigned long long>(r.itens), static_cast<unsigned long long>(r.parcelas),
                    static_cast<unsigned long long>(r.clientes), static_cast<unsigned long long>(r.pendentes),
                    static_cast<unsigned long long>(r.ultimoLote), s);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rivazaza-empresa-demo: %s\n", e.what());
        return 1;
    }
}
