// libFuzzer target over the node's public API, as a hostile host or graph
// would drive it. The input is a program: each operation takes an opcode
// byte and its operands from the bytes that follow (missing bytes read as 0):
//
//   first byte  the model the node is created with (kModels)
//   0  setBusFormats: channels (1 byte, 0-2), rate (kRates index or raw u32)
//   1  consume one block at the current rate: frame count (u16, at most
//      kMaxBlockFrames), a fill (kFills: a tone scaled by NaN, infinity,
//      denormals, huge values, ...) and up to 16 raw float samples over it
//   2  "infer"   3  "reset"   4  an unknown action (1-byte name)
//   5  setValue "threshold" (raw float)   6  setValue "modelPath" (kModels)
//   7  getValue of a property
//
// Fails on a crash, a sanitizer report, an exception other than a refused
// model load, a non-finite feature of the window, or an "infer" answer or
// "turnDetected" event whose probability lies outside [0, 1].
#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MelFeatureExtractor.h"
#include "NodeTestSupport.h"
#include "corvanta/Logger.h"

namespace veyra_test {
namespace {

using corvanta::extensions::veyra::kFeatureCount;
using corvanta::extensions::veyra::MelFeatureExtractor;

constexpr uint32_t kMaxBlockFrames = 4096;
constexpr int kMaxOperations = 48;
constexpr int kMaxInferences = 3;  // each one runs the model and the features twice

// Small models that load fast: contract-abiding ones, ones whose answers are
// no probability, and ones that must be refused. Plus paths that name no file.
const char* const kModels[] = {"contract.onnx",     "half.onnx",         "other_name.onnx",
                               "multi_value.onnx",  "seven.onnx",        "nan_output.onnx",
                               "no_outputs.onnx",   "empty_output.onnx", "int64_input.onnx",
                               "second_input.onnx", "int64_output.onnx", "sequence_output.onnx",
                               "wrong_input.onnx",  "not_a_model.onnx",  "absent.onnx"};
const char* const kSpecialPaths[] = {"", "/dev/null", VEYRA_TEST_MODELS_DIR};

const uint32_t kRates[] = {0, 1, 999, 1000, 8000, 11025, 16000, 22050, 44100, 48000, 96000, 768000, 768001,
                           4294967295u};

const float kFills[] = {0.0f,
                        0.5f,
                        std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::denorm_min(),
                        std::numeric_limits<float>::min() / 16.0f,
                        1e19f,
                        std::numeric_limits<float>::max(),
                        -std::numeric_limits<float>::max()};

const char* const kProperties[] = {"threshold", "modelPath", "windowDuration", "modelInfo", "unknown"};

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "node_fuzzer: %s\n", what);
        std::abort();
    }
}

bool isProbability(float value) { return value >= 0.0f && value <= 1.0f; }

class ByteReader {
public:
    ByteReader(const uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool empty() const { return position >= size; }
    uint8_t byte() { return position < size ? data[position++] : 0; }
    template <class T>
    T value() {
        T result{};
        const std::size_t count = std::min(sizeof(T), size - std::min(position, size));
        std::memcpy(&result, data + position, count);
        position += count;
        return result;
    }
    template <class T, std::size_t N>
    const T& pick(const T (&choices)[N]) {
        return choices[byte() % N];
    }

private:
    const uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

std::string modelPath(ByteReader& in) {
    const uint8_t choice = in.byte();
    constexpr std::size_t kModelCount = std::size(kModels);
    if (choice % (kModelCount + std::size(kSpecialPaths)) >= kModelCount) {
        return kSpecialPaths[(choice % (kModelCount + std::size(kSpecialPaths))) - kModelCount];
    }
    return std::string(VEYRA_TEST_MODELS_DIR) + "/" + kModels[choice % kModelCount];
}

class NodeDriver {
public:
    explicit NodeDriver(const std::string& model)
        : node(CVAnyMap{{"modelPath", CVAny(model)}}) {
        node.subscribe("turnDetected", [](const CVAny& data) {
            const auto payload = CVAny::convert<CVAnyMap>(data);
            require(isProbability(CVAny::convert<float>(payload.at("probability"))),
                    "turnDetected carries no probability");
        });
    }

    void run(ByteReader& in) {
        for (int operation = 0; operation < kMaxOperations && !in.empty(); ++operation) {
            switch (in.byte() % 8) {
                case 0: setFormat(in); break;
                case 1: consume(in); break;
                case 2: infer(); break;
                case 3: node.callAction("reset", {}); break;
                case 4: node.callAction(std::string(1, static_cast<char>(in.byte())), {}); break;
                case 5: node.setValue("threshold", CVAny(in.value<float>())); break;
                case 6: loadModel(in); break;
                default: node.getValue(in.pick(kProperties)); break;
            }
        }
    }

private:
    void setFormat(ByteReader& in) {
        const uint32_t channels = in.byte() % 3;
        const uint8_t rateChoice = in.byte();
        format = AudioBusFormat{channels, rateChoice < 200 ? kRates[rateChoice % std::size(kRates)]
                                                           : in.value<uint32_t>()};
        AudioBusFormatList formats{format};
        node.setBusFormats(formats);
    }

    void consume(ByteReader& in) {
        const uint32_t frames = in.value<uint16_t>() % (kMaxBlockFrames + 1);
        const float fill = in.pick(kFills);
        AudioBuffer<float> block(1, frames);
        float* samples = block.getWritePointer(0);
        for (uint32_t i = 0; i < frames; ++i) samples[i] = fill * std::sin(0.07f * static_cast<float>(i));
        const uint8_t rawCount = in.byte() % 17;
        for (uint32_t i = 0; i < rawCount && frames > 0; ++i) samples[in.byte() * 16u % frames] = in.value<float>();
        AudioBusVector buses(1);
        buses.getBus(0).setBuffer(&block);
        buses.getBus(0).setFormat(format);
        node.consume(buses);
    }

    void infer() {
        if (inferences++ >= kMaxInferences) return;
        const CVAnyMap answer = CVAny::convert<CVAnyMap>(node.callAction("infer", {}).value());
        require(isProbability(CVAny::convert<float>(answer.at("probability"))), "infer answered no probability");

        const std::vector<float> frame = Access::analysisFrame(node);
        std::vector<float> features(kFeatureCount);
        extractor().computeLogMel(frame.data(), features.data());
        for (const float feature : features) require(std::isfinite(feature), "a feature is not finite");
    }

    void loadModel(ByteReader& in) {
        try {
            node.setValue("modelPath", CVAny(modelPath(in)));
        } catch (const std::runtime_error&) {
            // A refused load: the node keeps its model, which the next "infer" checks.
        }
    }

    static const MelFeatureExtractor& extractor() {
        static const MelFeatureExtractor instance;
        return instance;
    }

    VeyraNode node;
    AudioBusFormat format{1, 16000};
    int inferences = 0;
};

}  // namespace
}  // namespace veyra_test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const corvanta::ScopedLogSink silent([](corvanta::LogLevel, const std::string&) {});
    veyra_test::ByteReader in(data, size);
    std::unique_ptr<veyra_test::NodeDriver> driver;
    try {
        driver = std::make_unique<veyra_test::NodeDriver>(veyra_test::modelPath(in));
    } catch (const std::runtime_error&) {
        return 0;  // a model the node refuses: no node, as documented
    }
    driver->run(in);
    return 0;
}
