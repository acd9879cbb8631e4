#pragma once
// The fuzz targets that the replay binary holds, by name.
#include <cstddef>
#include <cstdint>
#include <span>

namespace yarra::fuzz {

struct Target {
  const char* name;
  int (*run)(const std::uint8_t* data, std::size_t size);
};

extern const std::span<const Target> k_targets;

}  // namespace yarra::fuzz
