#pragma once

namespace corvanta::extensions::onnx {

// Physical cores among the logical CPUs this process may run on (its affinity
// mask): hyper-threads of one core count once. 0 when the platform does not
// tell.
unsigned physicalCoresInAffinity();

}  // namespace corvanta::extensions::onnx
