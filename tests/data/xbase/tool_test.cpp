// rivazaza-dbf end to end: info, dump, check (exit status and problem lines)
// and reindex on copies of the real tables.

#include <gtest/gtest.h>

#include <fstream>

#include "helpers.h"

using namespace xbt;

namespace {

// Runs the built tool with its error output merged into the result, so the checks below can also
// see its messages; `rc` gets the exit status.
std::string tool(const std::string& args, int* rc) {
    return run(std::string(RIVAZAZA_DBF_TOOL) + " " + args + " 2>&1", rc);
}

}  // namespace

TEST(XbaseTool, InfoAndDump) {
    int rc = -1;
    std::string info = tool("info " + quote((fixtures() / "foxprodb" / "CONTACTS").string()), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(info.find("version: 0x30"), std::string::npos) << info;
    EXPECT_NE(info.find("records: 5"), std::string::npos);
    EXPECT_NE(info.find("CONTACT_TY I 4 0 (CONTACT_TYPE_ID)"), std::string::npos) << info;
    EXPECT_NE(info.find("TYPE_ID [contacts.CDX] key: contact_type_id"), std::string::npos) << info;

    std::string dump = tool("dump " + quote((fixtures() / "foxprodb" / "types.dbf").string()), &rc);
    EXPECT_EQ(rc, 0);
    // `dump` writes CSV with CRLF line ends, starting with a header of field names; the three '\n'
    // counted below are one per CRLF.
    EXPECT_EQ(dump.substr(0, dump.find("\r\n")), "CONTACT_TY,CONTACT_T2");
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 3);

    std::string seek = tool("seek " + quote((fixtures() / "foxprodb" / "contacts.dbf").string()) + " type_id 2", &rc);
    EXPECT_EQ(rc, 0);
    // `seek` takes the tag name in any case and prints the header plus the matching rows, in the
    // same CSV form.
    EXPECT_EQ(std::count(seek.begin(), seek.end(), '\n'), 4);  // header and two rows, one address holds a line break
    EXPECT_NE(seek.find("\r\n1,Nancy,Davolio"), std::string::npos) << seek;
    EXPECT_NE(seek.find("\r\n3,Andrew,Fuller"), std::string::npos) << seek;

    // A path that does not exist must make the tool exit non-zero.
    tool("info /nonexistent/table", &rc);
    EXPECT_NE(rc, 0);
}

TEST(XbaseTool, CheckFindsAStaleTagAndReindexRepairsIt) {
    TempDir d;
    d.copyAll(fixtures() / "foxprodb");
    const std::string calls = quote((d.path / "calls.dbf").string());
    int rc = -1;
    // A sound table gives `check` no output and exit status 0.
    EXPECT_EQ(tool("check " + calls, &rc), "");
    EXPECT_EQ(rc, 0);

    // Another program changed CONTACT_ID of row 2 without its index.
    {
        // The engine is opened only to learn the field's offset; the bytes are written through a
        // separate stream, so the CDX keeps the old key.
        auto t = rivazaza::xbase::Table::open(d.path / "calls.dbf");
        const auto& f = t.fields()[*t.fieldIndex("CONTACT_ID")];
        std::fstream io(d.path / "calls.dbf", std::ios::in | std::ios::out | std::ios::binary);
        unsigned char hdr[12];
        io.read(reinterpret_cast<char*>(hdr), 12);
        // Header bytes 8–9 hold the header length and bytes 10–11 the record length, both
        // little-endian; record 2 begins one record length after the header.
        std::uint32_t headerLen = hdr[8] | hdr[9] << 8, recLen = hdr[10] | hdr[11] << 8;
        io.seekp(headerLen + recLen + f.offset);
        std::int32_t v = 777;
        io.write(reinterpret_cast<const char*>(&v), 4);
    }
    std::string out = tool("check " + calls, &rc);
    // `check` exits with 1 when it reports a problem.
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("calls.CDX tag CONTACT_ID: a chave do registro 2 está errada"), std::string::npos) << out;

    out = tool("reindex " + calls, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(tool("check " + calls, &rc), "");
    EXPECT_EQ(rc, 0);
    auto t = rivazaza::xbase::Table::open(d.path / "calls.dbf");
    // After `reindex`, every tag read by the Perl reader must equal a fresh index of the rows.
    for (const auto& tag : t.tags()) EXPECT_EQ(perlTag(tag.file, tag.name), expectedTag(t, tag.name)) << tag.name;
}
