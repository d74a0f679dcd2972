#pragma once
// Text conversion between a table's code page and UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rivazaza::xbase {

class CodePage {
public:
    // A Windows/DOS code page number; unknown numbers behave as 1252.
    explicit CodePage(int cp = 1252);
    int number() const { return cp_; }
    std::string toUtf8(std::string_view bytes) const;
    // Characters the code page lacks become '?'.
    std::string fromUtf8(std::string_view utf8) const;

    // The code page that a DBF header mark stands for (0 → 1252).
    static int fromMark(std::uint8_t mark);

private:
    int cp_;
    const std::uint16_t* table_;
    // UTF-32 character -> byte, built once per code page for the process.
    const std::unordered_map<std::uint32_t, unsigned char>* reverse_;
};

}  // namespace rivazaza::xbase
