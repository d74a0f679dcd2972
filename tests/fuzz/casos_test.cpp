// Every saved fuzz input (corpus/<target>/: the seeds, and each input the
// fuzzer once crashed on) replayed through its target: none may crash, hang
// or, in the sanitizer build, touch memory it does not own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "alvos.h"

namespace fs = std::filesystem;

namespace {

void replay(const char* alvo, void (*f)(const std::uint8_t*, std::size_t)) {
    const fs::path dir = fs::path(RIVAZAZA_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / alvo;
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        std::string s(static_cast<std::size_t>(fs::file_size(e.path())), '\0');
        std::ifstream in(e.path(), std::ios::binary);
        in.read(s.data(), static_cast<std::streamsize>(s.size()));
        f(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        ++n;
    }
    EXPECT_GT(n, 0) << dir;
}

}  // namespace

#ifdef RZ_FUZZ_TABELA
TEST(FuzzCasos, Tabela) { replay("tabela", rivazaza::fuzz::exercitaTabela); }
#endif
#ifdef RZ_FUZZ_RETORNO
TEST(FuzzCasos, Retorno) { replay("retorno", rivazaza::fuzz::exercitaRetorno); }
#endif
#ifdef RZ_FUZZ_INI
TEST(FuzzCasos, Ini) { replay("ini", rivazaza::fuzz::exercitaIni); }
#endif
