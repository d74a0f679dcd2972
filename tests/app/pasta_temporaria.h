/*
 * Gives each test its own folder under the system temp directory, named from the process id and
 * the running test's suite and name, and removes it at destruction. Relative paths are written and
 * read through it. It must be constructed while a gtest test is running, because it reads
 * current_test_info.
 */
#pragma once
// A fresh folder per test, removed afterwards (read-only marks included).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace rivazaza::testes {

class PastaTemporaria {
public:
    PastaTemporaria() {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        raiz = std::filesystem::temp_directory_path() /
               ("rz_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        // Clears anything left by an earlier run with the same name before creating the folder.
        std::filesystem::remove_all(raiz);
        std::filesystem::create_directories(raiz);
    }
    ~PastaTemporaria() {
        std::error_code ec;
        // First grants the owner every permission on each entry, so remove_all can enter and
        // delete read-only folders. The error_code overloads keep the destructor from throwing.
        for (auto& e : std::filesystem::recursive_directory_iterator(raiz, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(raiz, ec);
    }
    void escreve(const std::filesystem::path& relativo, const std::string& conteudo) const {
        auto p = raiz / relativo;
        // Missing parent folders are created, and an existing file is overwritten.
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << conteudo;
    }
    std::string le(const std::filesystem::path& relativo) const {
        std::ifstream f(raiz / relativo, std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::filesystem::path raiz;
};

}  // namespace rivazaza::testes
