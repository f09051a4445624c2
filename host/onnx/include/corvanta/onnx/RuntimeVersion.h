#pragma once

#include <string>

#include "corvanta/onnx/Export.h"

namespace corvanta::extensions::onnx {

// The version of the ONNX Runtime library this process actually loaded,
// e.g. "1.29.0": with a library shipped beside the program, the one found at
// run time may differ from the one built against.
CORVANTA_ONNX_API std::string runtimeVersion();

}  // namespace corvanta::extensions::onnx
