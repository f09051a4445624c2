// Model loading: the embedded model or a model file, each loaded completely
// into a fresh instance before it replaces the node's model, so a failed load
// leaves the working model in place.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "EmbeddedModel.h"
#include "VeyraNode.h"
#include "corvanta/Logger.h"

namespace corvanta::extensions::veyra {

namespace {

using onnx::ElementType;
using onnx::ModelInstance;
using onnx::TensorInfo;

struct LoadedModel {
    std::unique_ptr<ModelInstance> instance;
    std::vector<TensorInfo> outputs;
};

// The model contract inference relies on: one input, "input_features", of
// 32-bit floats shaped [batch, 80, 800] (any dimension may be symbolic), and
// a first output that is a tensor of 32-bit floats. A model breaking it would
// fail on every "infer". A model without outputs still loads and keeps the
// previous output name.
void checkModelContract(const ModelInstance& instance) {
    const std::vector<TensorInfo> inputs = instance.getModelInputInfo();
    if (inputs.size() != 1 || inputs.front().name != "input_features") {
        throw std::runtime_error("the model must have exactly one input, \"input_features\"; it has " +
                                 std::to_string(inputs.size()) + ", the first named \"" +
                                 (inputs.empty() ? std::string() : inputs.front().name) + "\"");
    }
    const TensorInfo& input = inputs.front();
    const int64_t expectedShape[] = {1, kNumMelBands, kNumFrames};
    bool shapeFits = input.shape.size() == std::size(expectedShape);
    for (std::size_t i = 0; shapeFits && i < input.shape.size(); ++i) {
        shapeFits = input.shape[i] < 0 || input.shape[i] == expectedShape[i];
    }
    if (input.elementType != ElementType::Float || !shapeFits) {
        throw std::runtime_error(
            "the model input \"input_features\" must hold 32-bit floats shaped [batch, 80, 800]");
    }
    const std::vector<TensorInfo> outputs = instance.getModelOutputInfo();
    if (!outputs.empty() && outputs.front().elementType != ElementType::Float) {
        throw std::runtime_error("the first model output, \"" + outputs.front().name +
                                 "\", must be a tensor of 32-bit floats");
    }
}

// Constructs an instance on the CPU, lets `load` read the model into it, fixes
// the input to one 80 x 800 spectrogram, checks the model contract and learns
// the outputs. A failure is logged and passed on unchanged.
template <class LoadInto>
LoadedModel loadCompletely(LoadInto&& load) {
    try {
        auto instance = std::make_unique<ModelInstance>(onnx::ExecutionProvider{onnx::CpuProvider{}});
        load(*instance);
        instance->setDims("input_features", {1, kNumMelBands, kNumFrames});
        checkModelContract(*instance);
        std::vector<TensorInfo> outputs = instance->getModelOutputInfo();
        return LoadedModel{std::move(instance), std::move(outputs)};
    } catch (const std::exception& error) {
        Logger::error(std::string("[VeyraNode] Failed to load model: ") + error.what());
        throw;
    }
}

// Model paths are UTF-8 on every platform: on Windows the narrow path
// encoding is the ANSI code page, which cannot name every file.
std::filesystem::path filesystemPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// A path refused before anything is loaded: the node is unchanged.
[[noreturn]] void refusePath(const std::string& message) {
    Logger::error(message);
    throw std::runtime_error(message);
}

}  // namespace

void VeyraNode::loadEmbeddedModel() {
    Logger::info("[VeyraNode] Loading embedded CPU (int8) model.");
    // The runtime reads the image in place from read-only data: never copied.
    LoadedModel loaded = loadCompletely([](const ModelInstance& instance) {
        instance.loadModelFromData(kEmbeddedModelData, kEmbeddedModelSize);
    });
    installModel(std::move(loaded.instance), loaded.outputs, nullptr);
}

void VeyraNode::loadModelFromFile(const std::string& path) {
    // Throws std::filesystem::filesystem_error when the test itself fails.
    const std::filesystem::path file = filesystemPath(path);
    if (!std::filesystem::exists(file)) {
        refusePath("[VeyraNode] Model file not found: " + path);
    }
    // A FIFO would block the load forever and a device could be read without
    // end; a directory goes on to the runtime, which refuses it.
    if (!std::filesystem::is_regular_file(file) && !std::filesystem::is_directory(file)) {
        refusePath("[VeyraNode] Model path is not a regular file: " + path);
    }
    Logger::info("[VeyraNode] Loading model from: " + path);
    LoadedModel loaded = loadCompletely([&path](const ModelInstance& instance) {
        instance.loadModelFromPath(path);
    });
    installModel(std::move(loaded.instance), loaded.outputs, &path);
}

void VeyraNode::installModel(std::unique_ptr<ModelInstance> instance,
                             const std::vector<TensorInfo>& outputs, const std::string* path) {
    std::unique_ptr<ModelInstance> replaced;
    {
        // Waits for a running inference: the model never changes under it.
        std::lock_guard lock(modelMutex);
        replaced = std::exchange(modelInstance, std::move(instance));
        if (!outputs.empty()) {
            outputName = outputs.front().name;
        }
        if (path != nullptr && path != &modelPath) {
            modelPath = *path;
        }
    }
    // A model without outputs keeps the previous output name.
    if (!outputs.empty()) {
        Logger::info("[VeyraNode] Model output name: " + outputs.front().name);
    }
    // `replaced` is destroyed here, outside the lock, after the new model is in place.
}

}  // namespace corvanta::extensions::veyra
