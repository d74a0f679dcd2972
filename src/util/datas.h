#pragma once
// Dates: the short date format of this system is day/month/year
// ("dd/mm/yyyy"), separator "/".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "data/dataset.h"

namespace rivazaza::util {

using dados::Data;

// "dd/mm/yyyy"; empty for the empty date.
std::string dataTexto(const Data& d);
// "hh:mm:ss".
std::string horaTexto(int hora, int minuto, int segundo);
// Characters 1-2, 4-5 and 7-10 of the date's short text.
std::string diaData(const Data& d);
std::string mesData(const Data& d);
std::string anoData(const Data& d);
// Day 1 of the date's month; last day of the date's month.
Data primeiroDiaMes(const Data& d);
Data ultimoDiaMes(const Data& d);
// True for a real calendar date (month 1-12, day within the month, year 1-9999).
bool dataValida(const Data& d);
// Days between two dates (b - a).
long diasEntre(const Data& a, const Data& b);
Data somaDias(const Data& d, long dias);

// Reads a short date text "d/m/y" (one or two digit day and month; a one or
// two digit year y is 2000 + y when y < 50, else 1900 + y; or four digits).
// Anything after the date, from the first blank on, is ignored ("31/12/2015
// 10:00:00" reads as 31/12/2015). std::nullopt when not a valid date.
std::optional<Data> leData(std::string_view texto);

// Accepts a date typed with or without separators: six digits are ddmmyy
// (year 19yy), eight digits ddmmyyyy, both checked against the calendar.
// Throws std::invalid_argument when the text as typed is not a date at all
// (neither a short date nor only digits and separators).
bool validaData(std::string_view texto);

// Calendar date and time of day in the local time zone.
struct DataHora {
    Data data;
    int hora = 0, minuto = 0, segundo = 0;
};
DataHora dataHoraLocal(std::chrono::system_clock::time_point t);

}  // namespace rivazaza::util
