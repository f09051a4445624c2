/*
 * Gives node tests an access class that reads and drives a VeyraNode's private audio window and
 * model under the same mutexes the node uses. It also provides helpers in veyra_test: a path to
 * test models, a log capture that records every logger line while it lives, short constructors for
 * expected log lines and configs, and an infer wrapper that checks the answer's shape. Tests push
 * samples in through Access::append, read back the window or the analysis frame, and compare what
 * LogCapture saw with info() and error() values.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "VeyraNode.h"
#include "corvanta/Logger.h"

namespace corvanta::extensions::veyra {

// Reaches node state that no public operation exposes or can produce.
class VeyraNodeTestAccess {
public:
    // Copies the whole capacity right-aligned, then keeps only the last size() samples. This gives
    // the buffered samples oldest first without the leading zero padding; for example, a window of
    // 128000 holding 3 samples yields just those 3.
    static std::vector<float> window(VeyraNode& node) {
        std::lock_guard lock(node.audioMutex);
        std::vector<float> frame(node.audioBuffer.capacity());
        node.audioBuffer.copyRightAligned(frame.data());
        return std::vector<float>(frame.end() - static_cast<std::ptrdiff_t>(node.audioBuffer.size()), frame.end());
    }
    static std::size_t windowCapacity(VeyraNode& node) {
        std::lock_guard lock(node.audioMutex);
        return node.audioBuffer.capacity();
    }
    static std::vector<float> analysisFrame(VeyraNode& node) { return node.copyAnalysisFrame(); }
    static void append(VeyraNode& node, const std::vector<float>& samples) {
        // Copied because the view needs a non-const channel pointer. The view wraps the copy as
        // one channel of copy.size() frames.
        std::vector<float> copy = samples;
        float* channel = copy.data();
        // Goes straight to appendResampledAudio, skipping consume's format checks and resampling.
        node.appendResampledAudio(AudioBuffer<float>::view(&channel, 1, static_cast<uint32_t>(copy.size())));
    }
    static void appendBuffer(VeyraNode& node, const AudioBuffer<float>& buffer) { node.appendResampledAudio(buffer); }
    static const onnx::ModelInstance* model(VeyraNode& node) {
        std::lock_guard lock(node.modelMutex);
        return node.modelInstance.get();
    }
    static std::string outputName(VeyraNode& node) {
        std::lock_guard lock(node.modelMutex);
        return node.outputName;
    }
    // The states a runtime could leave behind: no instance, or one that never loaded.
    static void removeModel(VeyraNode& node) {
        std::lock_guard lock(node.modelMutex);
        node.modelInstance.reset();
    }
    // Installs a ModelInstance built with a CPU provider and never given a model.
    static void installUnloadedModel(VeyraNode& node) {
        std::lock_guard lock(node.modelMutex);
        node.modelInstance = std::make_unique<onnx::ModelInstance>(onnx::CpuProvider{});
    }
};

}  // namespace corvanta::extensions::veyra

namespace veyra_test {

using corvanta::AudioBuffer;
using corvanta::AudioBusFormat;
using corvanta::AudioBusFormatList;
using corvanta::AudioBusVector;
using corvanta::CVAny;
using corvanta::CVAnyMap;
using corvanta::LogLevel;
using corvanta::extensions::veyra::VeyraNode;
using Access = corvanta::extensions::veyra::VeyraNodeTestAccess;

inline std::string testModel(const std::string& name) { return std::string(VEYRA_TEST_MODELS_DIR) + "/" + name; }

struct LogLine {
    LogLevel level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// Captures every logger line for its lifetime.
class LogCapture {
public:
    // Logging may come from other threads, so each captured line is appended under the mutex.
    LogCapture()
        : sink([this](LogLevel level, const std::string& line) {
              std::lock_guard lock(mutex);
              captured.push_back({level, line});
          }) {}

    std::vector<LogLine> lines() {
        std::lock_guard lock(mutex);
        return captured;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> result;
        for (const auto& line : lines()) result.push_back(line.text);
        return result;
    }
    void clear() {
        std::lock_guard lock(mutex);
        captured.clear();
    }

private:
    std::mutex mutex;
    std::vector<LogLine> captured;
    corvanta::ScopedLogSink sink;  // last: restored before the lines it writes go away
};

inline LogLine info(std::string text) { return {LogLevel::Info, std::move(text)}; }
inline LogLine error(std::string text) { return {LogLevel::Error, std::move(text)}; }

// Lets tests write config({{"threshold", CVAny(0.25f)}}) in place of spelling out CVAnyMap.
inline CVAnyMap config(std::initializer_list<std::pair<std::string, CVAny>> entries) { return CVAnyMap(entries); }

struct Answer {
    float probability;
    bool isTurnComplete;
};

// Runs "infer" and checks that the answer has the two documented entries.
inline Answer infer(VeyraNode& node) {
    // The answer must have exactly two entries of the right types; anything else throws
    // logic_error and fails the calling test.
    const CVAnyMap answer = CVAny::convert<CVAnyMap>(node.callAction("infer", {}).value());
    if (answer.size() != 2 || answer.at("probability").type() != CVAny::Type::Float ||
        answer.at("isTurnComplete").type() != CVAny::Type::Bool) {
        throw std::logic_error("malformed infer answer");
    }
    return {CVAny::convert<float>(answer.at("probability")), CVAny::convert<bool>(answer.at("isTurnComplete"))};
}

}  // namespace veyra_test
