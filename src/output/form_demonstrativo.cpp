#include "output/form_demonstrativo.h"

#include "output/documentos.h"
#include "util/texto.h"

namespace rivazaza::output {

namespace {

int ultimoDia(int ano, int mes) {
    static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mes == 2 && ((ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0)) return 29;
    return dias[(mes - 1) % 12];
}

std::optional<dados::Data> le(const std::string& t) {
    std::string s = util::trim(t);
    if (s.size() != 10 || s[2] != '/' || s[5] != '/') return std::nullopt;
    try {
        dados::Data d{std::stoi(s.substr(6, 4)), std::stoi(s.substr(3, 2)), std::stoi(s.substr(0, 2))};
        if (d.mes < 1 || d.mes > 12 || d.dia < 1 || d.dia > ultimoDia(d.ano, d.mes)) return std::nullopt;
        return d;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Digits typed without the slashes ("01022026") read as a date too.
std::optional<dados::Data> leDigitada(const std::string& t) {
    std::string s = util::trim(t);
    if (s.size() == 8 && s.find_first_not_of("0123456789") == std::string::npos)
        s = s.substr(0, 2) + "/" + s.substr(2, 2) + "/" + s.substr(4, 4);
    return le(s);
}

dados::Data fimDoMes(dados::Data d) { return {d.ano, d.mes, ultimoDia(d.ano, d.mes)}; }

}  // namespace

FormDemonstrativo::FormDemonstrativo(dados::Data hoje) : hoje_(hoje) {
    edtdataIni = dataBr({hoje.ano, hoje.mes, 1});
    edtdataFim = dataBr(fimDoMes(hoje));
}

void FormDemonstrativo::saiDataIni() {
    auto d = leDigitada(edtdataIni);
    if (!d) d = dados::Data{hoje_.ano, hoje_.mes, 1};
    edtdataIni = dataBr(*d);
    edtdataFim = dataBr(fimDoMes(*d));
}

std::optional<std::string> FormDemonstrativo::saiDataFim() {
    auto ini = le(edtdataIni);
    if (!ini) ini = dados::Data{hoje_.ano, hoje_.mes, 1};
    auto fim = leDigitada(edtdataFim);
    if (!fim) {
        edtdataFim = dataBr(fimDoMes(*ini));
        return std::nullopt;
    }
    edtdataFim = dataBr(*fim);
    if (*fim < *ini) {
        edtdataFim = dataBr(fimDoMes(*ini));
        return std::string("Data final menor que data inicial.");
    }
    return std::nullopt;
}

void FormDemonstrativo::saiDetIni() { edtDetFim = edtDetIni; }

std::optional<std::string> FormDemonstrativo::saiDetFim() {
    // The two fields compare as text, as the form always has: "10" is lower than "9".
    if (!util::trim(edtDetFim).empty() && edtDetFim < edtDetIni) {
        edtDetFim = edtDetIni;
        return std::string("NFSe final menor que NFSe inicial.");
    }
    return std::nullopt;
}

bool FormDemonstrativo::teclaAceita(char32_t c) {
    return (c >= U'0' && c <= U'9') || c == U'\r' || c == U'\n' || c == 27 || c == 8;
}

}  // namespace rivazaza::output
