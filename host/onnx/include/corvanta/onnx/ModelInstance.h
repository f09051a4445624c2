#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "corvanta/onnx/Export.h"

namespace corvanta::extensions::onnx {

// Execution providers a model can be placed on. Only the CPU is supported
// here; choosing another raises ModelError when the instance is created.
struct CpuProvider {};
struct CudaProvider { int deviceId = 0; };
struct OpenVinoProvider { std::string deviceType = "CPU"; };
struct DirectMLProvider { int deviceId = 0; };
struct CoreMLProvider {};

using ExecutionProvider =
    std::variant<CpuProvider, CudaProvider, OpenVinoProvider, DirectMLProvider, CoreMLProvider>;

enum class ElementType { Undefined, Float, Double, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Bool, String, Float16, Other };

// One model input or output; a negative dimension is symbolic (e.g. batch).
struct TensorInfo {
    std::string name;
    ElementType elementType = ElementType::Undefined;
    std::vector<int64_t> shape;
};

// What a loaded model is, for reports.
struct ModelSummary {
    std::size_t sizeBytes = 0;  // of the image or file it was loaded from
    long sharingInstances = 0;  // instances in this process running this one load, this one included
};

// Every failure of the runtime, carrying ONNX Runtime's own message.
class CORVANTA_ONNX_API ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads and runs one ONNX model. Not copyable. Calls on one instance must not
// overlap; distinct instances may run concurrently, also when they share a
// model.
//
// Instances that load the same model share one load of it: the same bytes in
// memory, or the same file while it is unchanged (a file changed in the last
// two seconds is loaded for each instance). Each instance keeps its own
// input dimensions, bindings and outputs, so sharing changes no result; the
// model is freed with the last instance that uses it. All instances of a
// process share one ONNX Runtime environment and one compute thread pool
// sized to the physical cores, whose idle threads sleep instead of spinning:
// many models in one process neither oversubscribe the cores nor burn CPU
// between predictions. Every failure raises ModelError.
class CORVANTA_ONNX_API ModelInstance {
public:
    explicit ModelInstance(const ExecutionProvider& provider);
    ~ModelInstance();
    ModelInstance(const ModelInstance&) = delete;
    ModelInstance& operator=(const ModelInstance&) = delete;

    // The runtime reads the image in place; it must stay valid during the call.
    void loadModelFromData(const char* data, unsigned int size) const;
    void loadModelFromPath(const std::string& path) const;
    bool isModelLoaded() const;
    ModelSummary getModelSummary() const;

    // Fixes the shape used for an input (symbolic dimensions made concrete).
    void setDims(const std::string& input, std::vector<int64_t> dims);

    std::vector<TensorInfo> getModelInputInfo() const;
    std::vector<TensorInfo> getModelOutputInfo() const;

    // Binds the caller's vector as the named input without copying it; the
    // vector must stay alive and unresized until runPrediction returns.
    template <class T>
    void setInputByRef(const std::string& input, std::vector<T>& values);

    void runPrediction() const;

    // Values of the named output of the last prediction (empty if none).
    template <class T>
    std::vector<T> getOutputValues(const std::string& output) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

extern template CORVANTA_ONNX_API void ModelInstance::setInputByRef<float>(const std::string&, std::vector<float>&);
extern template CORVANTA_ONNX_API std::vector<float> ModelInstance::getOutputValues<float>(const std::string&) const;

}  // namespace corvanta::extensions::onnx
