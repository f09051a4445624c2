#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace corvanta::extensions::onnx {

// Time stamps advance in ticks of up to a few milliseconds (seconds on some
// file systems), so a file rewritten within one tick keeps its identity. A
// file is shared only once its last change is this long past.
inline constexpr std::time_t kSettledSeconds = 2;

// The identity of a file whose content has settled: where it lives, its size
// and change times, and its canonical path. Nothing for a file that changed
// just now or cannot be examined (loading it then reports why).
std::optional<std::string> settledFileKey(const std::filesystem::path& path);

}  // namespace corvanta::extensions::onnx
