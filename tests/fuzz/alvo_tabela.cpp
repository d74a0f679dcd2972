#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "alvos.h"
#include "data/xbase/xbase.h"

namespace rivazaza::fuzz {

namespace fs = std::filesystem;

namespace {

// One scratch folder per process, in memory when the system has one.
const fs::path& pasta() {
    static const fs::path p = [] {
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string modelo = (base / "rz-fuzz-XXXXXX").string();
        if (!mkdtemp(modelo.data())) std::abort();
        fs::path d = modelo;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(pasta(), ec);
        });
        return d;
    }();
    return p;
}

void grava(const fs::path& p, const std::uint8_t* d, std::size_t n) {
    std::error_code ec;
    fs::remove(p, ec);
    if (n == 0) return;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(d), static_cast<std::streamsize>(n));
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Runs one step; an engine error is an expected answer to a bad table.
template <class F>
void passo(F&& f) {
    try {
        f();
    } catch (const xbase::Error&) {
    }
}

}  // namespace

std::string juntaTabela(const std::string& dbf, const std::string& fpt, const std::string& cdx) {
    std::string out(8, '\0');
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(dbf.size() >> (8 * i));
        out[static_cast<std::size_t>(4 + i)] = static_cast<char>(fpt.size() >> (8 * i));
    }
    return out + dbf + fpt + cdx;
}

void exercitaTabela(const std::uint8_t* dados, std::size_t tamanho) {
    if (tamanho < 8) return;
    std::size_t ndbf = std::min<std::size_t>(le32(dados), tamanho - 8);
    std::size_t nfpt = std::min<std::size_t>(le32(dados + 4), tamanho - 8 - ndbf);
    const std::uint8_t* p = dados + 8;
    grava(pasta() / "T.DBF", p, ndbf);
    grava(pasta() / "T.FPT", p + ndbf, nfpt);
    grava(pasta() / "T.DBT", p + ndbf, nfpt);  // the memo of dBase tables
    grava(pasta() / "T.CDX", p + ndbf + nfpt, tamanho - 8 - ndbf - nfpt);
    if (ndbf == 0) return;

    std::optional<xbase::Table> t;
    passo([&] { t.emplace(xbase::Table::open(pasta() / "T.DBF", xbase::OpenMode::ReadWrite)); });
    if (!t) return;
    xbase::WaitPolicy w;
    w.total = std::chrono::milliseconds(0);
    w.sleep = [](std::chrono::milliseconds) {};
    w.sync = false;
    t->setWaitPolicy(w);

    // info
    std::size_t soma = t->fields().size() + t->tags().size() + t->codePage();
    const std::uint32_t n = t->recordCount();
    // dump
    passo([&] {
        t->scan([&](std::uint32_t, const xbase::Row& r) {
            soma += r.size();
            return true;
        });
    });
    for (std::uint32_t r = 1; r <= n && r <= 64; ++r) passo([&] { soma += t->read(r).size() + t->deleted(r); });
    // check
    passo([&] { soma += t->check().size(); });
    // seeks through every tag
    for (const auto& tag : t->tags()) {
        passo([&] { soma += t->seekAll(tag.name, std::string("A"), xbase::SeekMode::Prefix).size(); });
        passo([&] { soma += t->seekAll(tag.name, std::int64_t{1}).size(); });
        passo([&] {
            int k = 0;
            t->scanTag(tag.name, [&](std::uint32_t) { return ++k < 64; });
        });
        if (n > 0) passo([&] { soma += t->keyOf(tag.name, 1).has_value(); });
    }
    // a write and an append, then the check again
    if (!t->fields().empty()) {
        const auto& f = t->fields().front();
        xbase::Valor v = f.type == 'L' ? xbase::Valor(true)
                         : std::string("NFIBYT").find(f.type) != std::string::npos ? xbase::Valor(std::int64_t{7})
                         : f.type == 'D' ? xbase::Valor(dados::Data{2024, 2, 29})
                                         : xbase::Valor(std::string("FUZZ"));
        if (n > 0) passo([&] { t->update(1, {{f.name, v}}); });
        passo([&] { t->append({{f.name, v}}); });
        passo([&] { t->remove(1); });
        passo([&] { soma += t->check().size(); });
    }
    (void)soma;
}

}  // namespace rivazaza::fuzz
