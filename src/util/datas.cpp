#include "util/datas.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "util/texto.h"

namespace rivazaza::util {

namespace {
bool bissexto(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }

int diasNoMes(int a, int m) {
    static constexpr int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && bissexto(a) ? 29 : d[m - 1];
}

// Days since 1970-01-01 (proleptic Gregorian).
long diasDesdeEpoca(const Data& d) {
    long y = d.ano;
    long m = d.mes;
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d.dia - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Data dataDeDias(long z) {
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long d = doy - (153 * mp + 2) / 5 + 1;
    long m = mp + (mp < 10 ? 3 : -9);
    return Data{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

bool soDigitos(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}
}  // namespace

bool dataValida(const Data& d) {
    return d.ano >= 1 && d.ano <= 9999 && d.mes >= 1 && d.mes <= 12 && d.dia >= 1 &&
           d.dia <= diasNoMes(d.ano, d.mes);
}

std::string dataTexto(const Data& d) {
    if (d.vazia()) return {};
    char b[32];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d", d.dia, d.mes, d.ano);
    return b;
}

std::string horaTexto(int hora, int minuto, int segundo) {
    char b[32];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", hora, minuto, segundo);
    return b;
}

std::string diaData(const Data& d) { return dataTexto(d).substr(0, 2); }
std::string mesData(const Data& d) {
    auto t = dataTexto(d);
    return t.size() >= 5 ? t.substr(3, 2) : std::string();
}
std::string anoData(const Data& d) {
    auto t = dataTexto(d);
    return t.size() >= 10 ? t.substr(6, 4) : std::string();
}

Data primeiroDiaMes(const Data& d) { return Data{d.ano, d.mes, 1}; }

Data ultimoDiaMes(const Data& d) {
    Data proximo = d.mes == 12 ? Data{d.ano + 1, 1, 1} : Data{d.ano, d.mes + 1, 1};
    return somaDias(proximo, -1);
}

long diasEntre(const Data& a, const Data& b) { return diasDesdeEpoca(b) - diasDesdeEpoca(a); }

Data somaDias(const Data& d, long dias) { return dataDeDias(diasDesdeEpoca(d) + dias); }

std::optional<Data> leData(std::string_view texto) {
    std::string t = trim(texto);
    auto espaco = t.find(' ');
    if (espaco != std::string::npos) t.resize(espaco);
    auto p1 = t.find('/');
    if (p1 == std::string::npos) return std::nullopt;
    auto p2 = t.find('/', p1 + 1);
    if (p2 == std::string::npos) return std::nullopt;
    std::string sd = t.substr(0, p1), sm = t.substr(p1 + 1, p2 - p1 - 1), sa = t.substr(p2 + 1);
    if (!soDigitos(sd) || !soDigitos(sm) || !soDigitos(sa)) return std::nullopt;
    if (sd.size() > 2 || sm.size() > 2 || (sa.size() != 1 && sa.size() != 2 && sa.size() != 4))
        return std::nullopt;
    Data d{std::stoi(sa), std::stoi(sm), std::stoi(sd)};
    if (sa.size() <= 2) d.ano += d.ano < 50 ? 2000 : 1900;
    if (!dataValida(d)) return std::nullopt;
    return d;
}

bool validaData(std::string_view texto) {
    std::string t = trim(texto);
    std::string digitos;
    for (char c : t) {
        if (c >= '0' && c <= '9')
            digitos.push_back(c);
        else if (c != '/' && c != '-' && c != '.')
            throw std::invalid_argument("'" + std::string(texto) + "' não é uma data válida");
    }
    std::string refeito;
    if (digitos.size() == 6)
        refeito = digitos.substr(0, 2) + "/" + digitos.substr(2, 2) + "/19" + digitos.substr(4, 2);
    else if (digitos.size() == 8)
        refeito = digitos.substr(0, 2) + "/" + digitos.substr(2, 2) + "/" + digitos.substr(4, 4);
    else
        return false;
    auto d = leData(refeito);
    return d && dataTexto(*d) == refeito;
}

DataHora dataHoraLocal(std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    DataHora r;
    r.data = Data{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    r.hora = tm.tm_hour;
    r.minuto = tm.tm_min;
    r.segundo = tm.tm_sec;
    return r;
}

}  // namespace rivazaza::util
