#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace yarra {

// The language a file named `<code>.yml` stands for (zh-TW.yml gives 13,
// dir/en.yml gives 0; en.yaml, EN.yml, .yml and en give none).
std::optional<std::uint32_t> yml_lang(std::string_view path);

}  // namespace yarra
