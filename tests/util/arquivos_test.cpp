/*
 * Exercises the file and configuration helpers against real files in a temporary folder:
 * case-blind path lookup, path component checks, atomic writes, keeping earlier versions under
 * numbered names, INI reading and rewriting, and the byte scrambling with its key from the
 * installation settings. The Pasta fixture gives each test a fresh folder in SetUp and deletes it
 * in TearDown, so disk tests do not see each other's files. Tests that mark files read-only depend
 * on TearDown giving write rights back before it deletes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "util/arquivos.h"
#include "util/caminhos.h"
#include "util/cp1252.h"
#include "util/ini.h"
#include "util/sistema.h"

namespace fs = std::filesystem;
namespace u = rivazaza::util;

namespace {
class Pasta : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep runs and tests apart, e.g.
        // rz_util_4321_GravacaoAtomica under the system temp folder.
        raiz = fs::temp_directory_path() /
               ("rz_util_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers from an earlier run with the same pid are cleared before the folder is made
        // again.
        fs::remove_all(raiz);
        fs::create_directories(raiz);
    }
    void TearDown() override {
        std::error_code ec;
        // Rights are added back before deleting, because the tests leave read-only files behind.
        // The error_code overloads keep TearDown from throwing.
        fs::permissions(raiz, fs::perms::all, fs::perm_options::add, ec);
        for (auto& e : fs::recursive_directory_iterator(raiz, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(raiz, ec);
    }
    void escreve(const fs::path& p, const std::string& conteudo) {
        fs::create_directories(p.parent_path());
        // Binary mode writes "\r\n" byte for byte, which the INI tests compare exactly.
        std::ofstream(p, std::ios::binary) << conteudo;
    }
    int arquivosEm(const fs::path& dir) {
        int n = 0;
        // Counts only the top level, not subfolders. Tests use it to show that no temporary or
        // extra copy was left.
        for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
        return n;
    }
    fs::path raiz;
};
}  // namespace

TEST_F(Pasta, CaminhosSemDiferencaDeCaixa) {
    escreve(raiz / "FIRMA" / "Firma001" / "SINFES.DBF", "x");
    std::string base = raiz.string();
    // Backslash separators and any letter case resolve to the spelling stored on disk.
    EXPECT_EQ(u::resolveCaminho(base + "\\firma\\FIRMA001\\sinfes.dbf"), raiz / "FIRMA" / "Firma001" / "SINFES.DBF");
    // A missing part keeps the spelling given, as do the parts after it.
    EXPECT_EQ(u::resolveCaminho(base + "\\firma\\FIRMA001\\RPSxml\\LogCan"),
              raiz / "FIRMA" / "Firma001" / "RPSxml" / "LogCan");
    EXPECT_TRUE(u::existeArquivo(base + "/firma/firma001/Sinfes.Dbf"));
    // A folder does not count as a file.
    EXPECT_FALSE(u::existeArquivo(base + "/firma/firma001"));
    EXPECT_TRUE(u::existeDiretorio(base + "\\FIRMA\\firma001"));
}

TEST(Caminhos, ComponenteSeguro) {
    for (const char* ok : {"123", "lote-7.XML", "NFSeArq2026.log"}) EXPECT_TRUE(u::componenteValido(ok)) << ok;
    // Empty and dot names, either separator, a drive colon and a control byte all throw
    // invalid_argument.
    for (const char* ruim : {"", ".", "..", "../x", "a/b", "a\\b", "c:x", "a\nb"})
        EXPECT_THROW(u::componenteSeguro(ruim), std::invalid_argument) << ruim;
}

TEST_F(Pasta, GravacaoAtomica) {
    fs::path f = raiz / "a.txt";
    u::gravaArquivoAtomico(f, "um");
    u::gravaArquivoAtomico(f, "dois");
    EXPECT_EQ(u::leArquivo(f), "dois");
    EXPECT_EQ(arquivosEm(raiz), 1);  // no temporary left behind
    u::marcaSomenteLeitura(f);
    // A read-only target makes the write fail and leaves the old content in place.
    EXPECT_THROW(u::gravaArquivoAtomico(f, "tres"), std::runtime_error);
    EXPECT_EQ(u::leArquivo(f), "dois");
    // A missing parent folder is not created.
    EXPECT_THROW(u::gravaArquivoAtomico(raiz / "nao" / "existe.txt", "x"), std::runtime_error);
    EXPECT_THROW(u::leArquivo(raiz / "nenhum.txt"), std::runtime_error);
}

TEST_F(Pasta, PreservaAnteriorSobNomeNumerado) {
    fs::path f = raiz / "7.XML";
    EXPECT_EQ(u::preservaAnterior(f), fs::path());  // nothing to keep
    EXPECT_EQ(arquivosEm(raiz), 0);

    // Three writes of the same name: every older content survives under the
    // first free number, the name itself is free for the newest.
    for (const char* conteudo : {"um", "dois", "tres"}) {
        u::preservaAnterior(f);
        u::gravaArquivoAtomico(f, conteudo);
        u::marcaSomenteLeitura(f);  // replies are kept read-only
    }
    EXPECT_EQ(u::leArquivo(f), "tres");
    EXPECT_EQ(u::leArquivo(raiz / "7_1.XML"), "um");
    EXPECT_EQ(u::leArquivo(raiz / "7_2.XML"), "dois");
    // The kept copy still has its read-only mark, with owner_write cleared.
    EXPECT_EQ(fs::status(raiz / "7_2.XML").permissions() & fs::perms::owner_write, fs::perms::none);

    // A number taken in another case, and a gap: the first free name is used,
    // no file is replaced; the file is found in any case of its name.
    escreve(raiz / "7_3.xml", "alheio");
    fs::remove(raiz / "7_1.XML");
    // 7_1 was removed, so it is free again. The lowercase name still finds 7.XML, and its content
    // "tres" moves to 7_1.XML.
    EXPECT_EQ(u::preservaAnterior(raiz / "7.xml"), raiz / "7_1.XML");
    EXPECT_EQ(u::leArquivo(raiz / "7_1.XML"), "tres");
    EXPECT_FALSE(fs::exists(f));
    escreve(f, "quatro");
    // 7_1 and 7_2 are taken, and 7_3 is taken as 7_3.xml in another case, so the next free name is
    // 7_4.
    EXPECT_EQ(u::preservaAnterior(f), raiz / "7_4.XML");
    EXPECT_EQ(u::leArquivo(raiz / "7_3.xml"), "alheio");
    // The four files are 7_1, 7_2, 7_3.xml and 7_4. The name 7.XML itself was moved away.
    EXPECT_EQ(arquivosEm(raiz), 4);
}

TEST_F(Pasta, IniMantemOResto) {
    fs::path f = raiz / "x.ini";
    escreve(f,
            "; comentario\r\n[nfse]\r\nmodelo = udigital \r\n\r\nOutra=1\r\n\r\n[Impressao]\r\nVIS_RPS=\"S\"\r\n"
            "NOME=Servi\xe7o\r\n");
    u::ArquivoIni ini(f);
    // Sections and keys match in any case, and blanks around the value are trimmed.
    EXPECT_EQ(ini.le("NFSE", "MODELO"), "udigital");
    EXPECT_EQ(ini.le("impressao", "vis_rps"), "S");        // quotes removed
    EXPECT_EQ(ini.le("IMPRESSAO", "NOME"), "Serviço");      // Windows-1252 on disk
    EXPECT_EQ(ini.le("NFSE", "FALTA", "padrao"), "padrao");
    // Reading alone does not mark the file as changed.
    EXPECT_FALSE(ini.alterado());
    ini.escreve("Nfse", "Modelo", "WEBISS");
    ini.escreve("NFSE", "NOVA", "ação");
    ini.escreve("PROXY", "ID", "");
    ini.grava();
    // Only the changed key line is rewritten, without spaces and with its original key spelling.
    // The new key goes after the last key of its section, before the blank line. A new section
    // goes at the end. Line ends and quotes stay as they were, and text is written as
    // Windows-1252.
    EXPECT_EQ(u::leArquivo(f),
              "; comentario\r\n[nfse]\r\nmodelo=WEBISS\r\n\r\nOutra=1\r\nNOVA=a\xe7\xe3o\r\n\r\n[Impressao]\r\n"
              "VIS_RPS=\"S\"\r\nNOME=Servi\xe7o\r\n[PROXY]\r\nID=\r\n");
    EXPECT_EQ(u::ArquivoIni(f).le("NFSE", "nova"), "ação");
}

TEST_F(Pasta, IniLinhaInvalida) {
    fs::path f = raiz / "x.ini";
    escreve(f, "[NFSE]\r\nMODELO=WEBISS\r\nisto nao e chave\r\n");
    try {
        u::ArquivoIni ini(f);
        FAIL() << "accepted a line that is not key=value";
    } catch (const std::runtime_error& e) {
        // The error message names the 1-based line number of the bad line.
        EXPECT_NE(std::string(e.what()).find("linha 3"), std::string::npos) << e.what();
    }
    escreve(f, "[NFSE\r\n");
    // A section header with no closing bracket is rejected as well.
    EXPECT_THROW(u::ArquivoIni{f}, std::runtime_error);

    // A line of 16 MiB of junk is quoted by its start, not whole.
    for (const char* inicio : {"lixo", "[lixo"}) {
        SCOPED_TRACE(inicio);
        // 16u << 20 is 16,777,216 bytes of 'x'. The escape byte checks that control bytes are not
        // copied into the message.
        std::string lixo = std::string(inicio) + "\x1B[2J" + std::string(16u << 20, 'x');
        escreve(f, "[NFSE]\r\n" + lixo + "\r\n");
        try {
            u::ArquivoIni ini(f);
            FAIL() << "accepted junk";
        } catch (const std::runtime_error& e) {
            std::string m = e.what();
            // The message stays under 400 bytes. It quotes the start of the line with the escape
            // byte shown as '?', and it gives the full length followed by "bytes, cortada".
            EXPECT_LT(m.size(), 400u) << m.substr(0, 400);
            EXPECT_NE(m.find("linha 2"), std::string::npos) << m.substr(0, 400);
            EXPECT_NE(m.find(std::string(inicio) + "?[2Jxxx"), std::string::npos) << m.substr(0, 400);
            EXPECT_NE(m.find(std::to_string(lixo.size()) + " bytes, cortada"), std::string::npos) << m.substr(0, 400);
        }
    }
}

TEST(Sistema, Embaralhamento) {
    const std::string chave = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    ASSERT_EQ(chave.size(), 50u);
    // Byte by byte: input minus key byte, +256 when negative.
    EXPECT_EQ(u::desembaralha(std::string("\x61\x61", 2), chave), std::string("1") + "0");  // 0x61-'0', 0x61-'1'
    std::string longa(120, 'z');
    longa += "ção!";
    // The 120 'z' plus accented text is longer than the 50-byte key, so the round trip also covers
    // the wrap.
    EXPECT_EQ(u::desembaralha(u::embaralha(longa, chave), chave), longa);
    // After position 50 the walk goes on at position 2.
    std::string emb = u::utf8ParaCp1252(u::embaralha(std::string(51, 'A'), chave));
    EXPECT_EQ(static_cast<unsigned char>(emb[50]), static_cast<unsigned char>('A' + chave[1]));
    EXPECT_EQ(u::chaveEmbaralhamento().size(), 50u);
}

TEST_F(Pasta, ConfiguracaoDeInstalacao) {
    escreve(raiz / "rivazaza" / "instalacao.ini", "[SEGURANCA]\nCHAVE_SENHA=outra\n");
    ::setenv("XDG_CONFIG_HOME", raiz.c_str(), 1);
    EXPECT_EQ(u::chaveEmbaralhamento(), "outra");
    // A key absent from the file gives the default.
    EXPECT_EQ(u::configuracaoInstalacao("SEGURANCA", "NADA", "p"), "p");
    ::unsetenv("XDG_CONFIG_HOME");
}
