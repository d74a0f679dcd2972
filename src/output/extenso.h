#pragma once
// Amounts in Portuguese words ("valor por extenso"). Three writers, each
// with its own words, as the printed documents show them.

#include <string>
#include <string_view>

namespace rivazaza::output {

// TValorPorExtenso: the component behind the RPS field VR_EXTENSO.
// Upper case by default; no accents except MILHÃO/MILHÕES/BILHÃO/BILHÕES.
class TValorPorExtenso {
public:
    enum class TTipoTexto { ttMaiuscula, ttMinuscula };

    TValorPorExtenso();

    double Valor() const { return valor_; }
    // Throws std::invalid_argument "O valor deve ser sempre maior ou igual a
    // 0,00" for a negative value; the previous value and text stay.
    void setValor(double v);
    const std::string& MoedaNoSingular() const { return singular_; }
    void setMoedaNoSingular(std::string_view s);
    const std::string& MoedaNoPlural() const { return plural_; }
    void setMoedaNoPlural(std::string_view s);
    TTipoTexto TipoDoTexto() const { return tipo_; }
    void setTipoDoTexto(TTipoTexto t);
    // The label whose caption always shows Texto (nullptr: none).
    void setLabelAssociado(std::string* label);
    const std::string& Texto() const { return texto_; }

    // Builds Texto from the other properties.
    void montaExtenso();

private:
    double valor_ = 0;
    std::string singular_ = "REAL";
    std::string plural_ = "REAIS";
    TTipoTexto tipo_ = TTipoTexto::ttMaiuscula;
    std::string* label_ = nullptr;
    std::string texto_;
};

// The report function "function Extenso(Numero: Real): String": lower case
// with accents ("três", "quatorze", "cinqüenta"). Throws std::range_error
// "<v> Valor fora da faixa 0.01..4294967295.99" for a value below 0.01 or
// above 4294967295.99.
std::string Extenso(double numero);
// Declaration text, category and description under which reports find it.
inline constexpr const char* declaracaoExtenso = "function Extenso(Numero: Real): String";
inline constexpr const char* categoriaExtenso = "FastReportBrasil";
inline constexpr const char* descricaoExtenso = "Retorna o valor por extenso";

// The statement reports' own function: lower case with accents, "cinquenta".
std::string valorPorExtenso(double vlr);

}  // namespace rivazaza::output
