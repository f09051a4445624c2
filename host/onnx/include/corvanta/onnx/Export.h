#pragma once

// Symbols of the ML runtime library; see corvanta/Export.h.
#include "corvanta/Export.h"

#if defined(CorvantaOnnx_EXPORTS)
#define CORVANTA_ONNX_API CORVANTA_DLL_EXPORT
#else
#define CORVANTA_ONNX_API CORVANTA_DLL_IMPORT
#endif
