#pragma once
// What the fuzz targets exercise, one function per reader. The same functions
// run every saved input (corpus/<target>/) in the regression test, so that
// an input the fuzzer once crashed on stays a test case.

#include <cstddef>
#include <cstdint>
#include <string>

namespace rivazaza::fuzz {

// A whole table: DBF, FPT and CDX in one input (see juntaTabela). Opens it
// for writing, reads its header, fields and tags, dumps every row, checks
// the tags, seeks each tag and writes one row and appends another.
void exercitaTabela(const std::uint8_t* dados, std::size_t tamanho);
// Packs a table's files as exercitaTabela reads them: DBF length and FPT
// length (4 bytes each, little-endian), the DBF, the FPT, then the CDX.
std::string juntaTabela(const std::string& dbf, const std::string& fpt, const std::string& cdx);

// A web-service reply: parsed, walked element by element, serialized.
void exercitaRetorno(const std::uint8_t* dados, std::size_t tamanho);

// An INI file: read, looked up, changed and turned back into text.
void exercitaIni(const std::uint8_t* dados, std::size_t tamanho);

}  // namespace rivazaza::fuzz
