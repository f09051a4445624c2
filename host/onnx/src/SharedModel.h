#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "corvanta/onnx/ModelInstance.h"

namespace corvanta::extensions::onnx {

// One loaded model, run by every ModelInstance that loaded the same model.
// ONNX Runtime's Session::Run may be called from several threads at once, so
// the session with its weights, prepacked kernels and arena is shared, and an
// instance keeps only its own bindings and last outputs. The model is freed
// with its last user.
struct SharedModel {
    std::shared_ptr<Ort::Env> environment;  // first member: outlives the session
    Ort::Session session;
    std::vector<TensorInfo> inputs;
    std::vector<TensorInfo> outputs;
    std::size_t sizeBytes;

    SharedModel(std::shared_ptr<Ort::Env> env, Ort::Session loaded, std::size_t size);
};

ElementType elementTypeOf(ONNXTensorElementDataType type);

// The process's loaded models. A model image in memory is known by its size
// and a 128-bit hash of its bytes, so a buffer reused for other bytes is never
// taken for the model it held before. A file is known by its canonical path,
// device, inode, size and change times, so a replaced or rewritten file loads
// afresh; a file changed in the last two seconds is not shared, as its time
// stamps may not yet tell one version from the next. Failures raise
// ModelError; nothing of a failed load is kept.
std::shared_ptr<SharedModel> shareModelFromData(const char* data, std::size_t size);
std::shared_ptr<SharedModel> shareModelFromPath(const std::string& path);

}  // namespace corvanta::extensions::onnx
