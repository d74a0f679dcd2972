#pragma once
// The municipalities this program sends to and the model each one uses, and
// the models a company can choose with the VERSAO_WS a new configuration of
// that model takes. Plain data with no dependencies, so that the tools (the
// demonstration company) read the same list as the program. The web-service
// addresses are in the endpoints file (data/endpoints.ini).

#include <array>
#include <string_view>

namespace rivazaza::nfse {

struct MunicipioAtendido {
    std::string_view codigo;  // IBGE
    std::string_view modelo;  // MODELO in nfseConfig.ini
};

inline constexpr std::array<MunicipioAtendido, 4> kMunicipiosAtendidos{{
    {"3170206", "UDIGITAL"},
    {"3126109", "WEBISS"},
    {"3104205", "WEBISS"},
    {"4115200", "ISSE"},
}};

struct ModeloConfiguravel {
    std::string_view nome;
    std::string_view versaoWS;  // VERSAO_WS written with it
};

inline constexpr std::array<ModeloConfiguravel, 4> kModelosConfiguraveis{{
    {"WEBISS", "1.0"},
    {"ISSE", "2.0"},
    {"UDIGITAL", "1.0"},
    {"NACIONAL", "1.01"},  // the national layout; any municipality
}};

}  // namespace rivazaza::nfse
