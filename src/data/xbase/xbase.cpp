#include "data/xbase/xbase.h"

namespace rivazaza::xbase {
struct Table::Impl {};
Table::Table(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;
Table Table::open(const std::filesystem::path& path, OpenMode) {
    throw Error(path, "engine not built yet");
}
}  // namespace rivazaza::xbase
