#pragma once

#include <string>

namespace veyra::cli {

// What this installation is, one item a line: the project's version, the
// ONNX Runtime library loaded and the size and short hash of the model built
// into the module.
std::string versionText();

}  // namespace veyra::cli
