#include "data/sql/xbase_sqlite.h"

#include <stdexcept>

namespace rivazaza::sql {
void registerXbase(sqlite3*) {}
void attachTable(sqlite3*, const std::string&, const std::filesystem::path&) {
    throw std::runtime_error("not built yet");
}
Resultado consulta(sqlite3*, const std::string&, const std::vector<dados::Valor>&) { return {}; }
}  // namespace rivazaza::sql
