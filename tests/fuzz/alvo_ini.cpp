#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "alvos.h"
#include "util/ini.h"

namespace rivazaza::fuzz {

namespace fs = std::filesystem;

void exercitaIni(const std::uint8_t* dados, std::size_t tamanho) {
    static const fs::path arquivo = [] {
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path p = base / ("rz-fuzz-" + std::to_string(getpid()) + ".ini");
        std::atexit([] {
            std::error_code ec;
            fs::remove(arquivo, ec);
        });
        return p;
    }();
    {
        std::ofstream out(arquivo, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(dados), static_cast<std::streamsize>(tamanho));
    }
    std::size_t soma = 0;
    try {
        util::ArquivoIni ini(arquivo);
        soma += ini.le("NFSE", "MODELO").size() + ini.le("nfse", "modelo", "WEBISS").size() + ini.existeSecao("CONFIGMAIL");
        ini.escreve("NFSE", "VERSAOEXE", "1.0.0.0");
        ini.escreve("NOVA", "CHAVE", "valor");
        if (auto v = ini.procura("IMPRESSAO", "VIS_NFSE")) ini.escreve("IMPRESSAO", "VIS_NFSE", *v + "S");
        soma += ini.texto().size() + ini.alterado();
    } catch (const std::runtime_error&) {
    }
    (void)soma;
}

}  // namespace rivazaza::fuzz
