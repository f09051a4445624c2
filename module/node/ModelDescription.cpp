// The read-only property "modelInfo": what the node's model is, so a host
// can tell which model a module loaded without reaching into the module.
#include <string>
#include <vector>

#include "VeyraNode.h"

namespace corvanta::extensions::veyra {

namespace {

using onnx::ElementType;
using onnx::TensorInfo;

// Element types not listed here all read "other".
const char* elementTypeName(ElementType type) {
    switch (type) {
        case ElementType::Float: return "float";
        case ElementType::Double: return "double";
        case ElementType::Int8: return "int8";
        case ElementType::UInt8: return "uint8";
        case ElementType::Int32: return "int32";
        case ElementType::Int64: return "int64";
        case ElementType::Bool: return "bool";
        case ElementType::Float16: return "float16";
        default: return "other";
    }
}

// "input_features float [batch, 80, 800]"; symbolic dimensions read "batch".
std::string tensorText(const TensorInfo& tensor) {
    // Dimensions are joined with ", ". Any negative one prints as "batch", whatever its position.
    // For example, {-1, 80, 800} gives "[batch, 80, 800]".
    std::string shape;
    for (std::size_t i = 0; i < tensor.shape.size(); ++i) {
        shape += (i ? ", " : "") + (tensor.shape[i] < 0 ? std::string("batch") : std::to_string(tensor.shape[i]));
    }
    return tensor.name + " " + elementTypeName(tensor.elementType) + " [" + shape + "]";
}

}  // namespace

// modelMutex is held for every read, so a load cannot swap the model between the summary and the
// tensor lists. With no loaded model the map is empty. Only the first input and first output are
// described, as empty strings when absent. "source" is "embedded" exactly when modelPath is empty.
CVAnyMap VeyraNode::describeModel() {
    std::lock_guard lock(modelMutex);
    if (!modelInstance || !modelInstance->isModelLoaded()) return {};
    const onnx::ModelSummary summary = modelInstance->getModelSummary();
    const std::vector<TensorInfo> inputs = modelInstance->getModelInputInfo();
    const std::vector<TensorInfo> outputs = modelInstance->getModelOutputInfo();
    return CVAnyMap{
        {"source", modelPath.empty() ? "embedded" : "file"},
        {"path", modelPath},
        {"sizeBytes", static_cast<int64_t>(summary.sizeBytes)},
        {"sharedBy", static_cast<int64_t>(summary.sharingInstances)},
        {"input", inputs.empty() ? std::string() : tensorText(inputs.front())},
        {"output", outputs.empty() ? std::string() : tensorText(outputs.front())},
    };
}

}  // namespace corvanta::extensions::veyra
