// The actions "infer" and "reset": answers, the result line, the event and
// the failures that answer a neutral result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "NodeTestSupport.h"

namespace veyra_test {
namespace {

// contract.onnx answers sigmoid(mean(features) * 1.5 + 0.25); silence gives
// features of -1.5 everywhere.
const float kSilenceProbability = 1.0f / (1.0f + std::exp(2.0f));

// Deterministic white noise in [-0.25, 0.25).
std::vector<float> noise(std::size_t count) {
    std::vector<float> samples(count);
    // The fixed seed makes every call with the same count return the same samples, so the answers
    // on noise repeat from run to run.
    uint32_t state = 12345;
    for (float& sample : samples) {
        // The update is done in uint32_t, so it wraps modulo 2^32 instead of overflowing.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give a value in [0, 1), which is then scaled to [-0.25,
        // 0.25). For example, state >> 8 = 8388608 gives 0.5 * 0.5 - 0.25 = 0.
        sample = static_cast<float>(state >> 8) / 16777216.0f * 0.5f - 0.25f;
    }
    return samples;
}

// Skips the 8 characters of "inferMs=" and parses the number after them with std::stod, which
// throws if no digits follow. A missing field gives -1, so the positive-time check fails.
double inferMsOf(const std::string& line) {
    const auto at = line.find("inferMs=");
    return at == std::string::npos ? -1.0 : std::stod(line.substr(at + 8));
}

// The result line as the node must write it.
std::string resultLine(const Answer& answer, double inferMs) {
    // snprintf cuts off output longer than 159 characters, so a longer line could never equal the
    // logged one.
    char line[160];
    // %f prints six decimals. The caller passes back the time parsed from the logged line, so only
    // the format and the other two fields are compared.
    std::snprintf(line, sizeof line, "[VeyraNode] infer: probability=%f isTurnComplete=%d inferMs=%f",
                  static_cast<double>(answer.probability), answer.isTurnComplete ? 1 : 0, inferMs);
    return line;
}

// Members are destroyed in reverse order, so the private node goes before events and log, which
// its subscription writes into through this.
class NodeInference : public ::testing::Test {
protected:
    LogCapture log;
    std::vector<CVAny> events;
    std::vector<std::size_t> linesAtEvent;

    // The default threshold of 0.5 applies unless a test passes another one.
    VeyraNode& makeNode(const std::string& model, float threshold = 0.5f) {
        node = std::make_unique<VeyraNode>(config({{"modelPath", testModel(model)}, {"threshold", threshold}}));
        node->subscribe("turnDetected", [this](const CVAny& data) {
            events.push_back(data);
            // Records how many log lines exist when each event fires, so a test can tell whether
            // the result line came before the event.
            linesAtEvent.push_back(log.lines().size());
        });
        // Clearing after construction drops the lines logged while loading the model, so each test
        // sees only what its own actions log.
        log.clear();
        return *node;
    }

private:
    std::unique_ptr<VeyraNode> node;
};

TEST_F(NodeInference, InferLogsThenEmitsThenAnswers) {
    VeyraNode& node = makeNode("contract.onnx");
    const Answer answer = infer(node);
    EXPECT_NEAR(answer.probability, kSilenceProbability, 1e-6f);
    EXPECT_FALSE(answer.isTurnComplete);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Info);
    EXPECT_GT(inferMsOf(lines[0].text), 0.0);
    EXPECT_EQ(lines[0].text, resultLine(answer, inferMsOf(lines[0].text)));
    // 0.119203 is 1 / (1 + e^2), the silence answer printed with six decimals: the mean of -1.5
    // gives -1.5 * 1.5 + 0.25 = -2.
    EXPECT_TRUE(lines[0].text.starts_with("[VeyraNode] infer: probability=0.119203 isTurnComplete=0 inferMs="));

    ASSERT_EQ(events.size(), 1u);
    // A value of {1} means the single result line was already written when the event fired.
    EXPECT_EQ(linesAtEvent, std::vector<std::size_t>{1});
    EXPECT_EQ(events[0], CVAny(CVAnyMap{{"probability", answer.probability}, {"isTurnComplete", false}}));
}

TEST_F(NodeInference, TurnCompleteOnlyWhenStrictlyAboveThreshold) {
    // half.onnx answers 0.5. Equal to the threshold is not complete, while the float just below
    // 0.5 is, so the comparison is a strict greater-than.
    VeyraNode& node = makeNode("half.onnx", 0.5f);
    EXPECT_FALSE(infer(node).isTurnComplete);
    ASSERT_TRUE(node.setValue("threshold", std::nextafter(0.5f, 0.0f)));
    EXPECT_TRUE(infer(node).isTurnComplete);
    ASSERT_TRUE(node.setValue("threshold", 2.0f));
    EXPECT_FALSE(infer(node).isTurnComplete);
    ASSERT_TRUE(node.setValue("threshold", -1.0f));
    EXPECT_TRUE(infer(node).isTurnComplete);
    // A comparison with a value that is not a number never reports a turn end.
    ASSERT_TRUE(node.setValue("threshold", std::nanf("")));
    EXPECT_FALSE(infer(node).isTurnComplete);
    // Index 0 is the line of the first inference, made at threshold 0.5 before any change.
    EXPECT_EQ(log.texts()[0], resultLine({0.5f, false}, inferMsOf(log.texts()[0])));
}

TEST_F(NodeInference, OnlyTheFirstOutputValueCounts) {
    VeyraNode& node = makeNode("multi_value.onnx");
    const Answer answer = infer(node);
    // The first value, 0.75, is above the default 0.5, so the turn is complete.
    EXPECT_EQ(answer.probability, 0.75f);
    EXPECT_TRUE(answer.isTurnComplete);
}

TEST_F(NodeInference, InferAnalysesTheNewestAudioAndChangesNothing) {
    VeyraNode& node = makeNode("contract.onnx");
    Access::append(node, noise(64000));
    const Answer first = infer(node);
    EXPECT_GT(first.probability, kSilenceProbability);
    // Repeating the call gives the same value, so infer does not consume the buffered audio.
    EXPECT_EQ(infer(node).probability, first.probability);
    ASSERT_TRUE(node.setValue("threshold", 0.0f));
    EXPECT_EQ(infer(node).probability, first.probability);  // the buffered audio stays
}

TEST_F(NodeInference, ResetThenInferAnalysesSilence) {
    VeyraNode& node = makeNode("contract.onnx");
    Access::append(node, noise(64000));
    // The parameter map is not read. The action succeeds with an empty value and logs a single
    // info line.
    const auto reset = node.callAction("reset", CVAnyMap{{"ignored", 1}});
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset.value().isEmpty());
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{info("[VeyraNode] Audio buffer cleared.")}));
    // After the reset, the window reads as silence again.
    EXPECT_NEAR(infer(node).probability, kSilenceProbability, 1e-6f);
}

TEST_F(NodeInference, ResetOnAnEmptyWindowStillLogs) {
    VeyraNode& node = makeNode("half.onnx");
    ASSERT_TRUE(node.callAction("reset", {}));
    ASSERT_TRUE(node.callAction("reset", {}));
    EXPECT_EQ(log.texts(), (std::vector<std::string>(2, "[VeyraNode] Audio buffer cleared.")));
}

TEST_F(NodeInference, ParametersAreIgnored) {
    VeyraNode& node = makeNode("half.onnx");
    // A threshold of 0 would make 0.5 complete. False shows the node's own 0.5 threshold is used,
    // not the parameter.
    const auto answer = node.callAction("infer", CVAnyMap{{"threshold", 0.0f}});
    EXPECT_EQ(CVAny::convert<CVAnyMap>(answer.value()).at("isTurnComplete"), CVAny(false));
}

TEST_F(NodeInference, OtherActionNamesGoToTheBaseWhole) {
    VeyraNode& node = makeNode("half.onnx");
    // Matching is exact in case and whitespace, so each of these names falls through to
    // Node::callAction, with its error, no event and no log line.
    for (const std::string name : {"Infer", "infer ", "RESET", "reset\t", "run"}) {
        const auto answer = node.callAction(name, {});
        EXPECT_FALSE(answer.isSuccess()) << name;
        EXPECT_EQ(answer.errorMessage(), node.Node::callAction(name, {}).errorMessage());
    }
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(NodeInference, EmptyOutputAnswersNeutralWithoutEvent) {
    VeyraNode& node = makeNode("empty_output.onnx");
    const Answer answer = infer(node);
    EXPECT_EQ(answer.probability, 0.0f);
    EXPECT_FALSE(answer.isTurnComplete);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{error("[VeyraNode] Model returned empty output.")}));
    EXPECT_TRUE(events.empty());
}

TEST_F(NodeInference, NodeWithoutUsableModelAnswersNeutralWithoutEvent) {
    VeyraNode& node = makeNode("half.onnx");
    Access::append(node, std::vector<float>(1000, 0.1f));
    // Both ways of breaking the model give the same error line and neutral answer, even with audio
    // buffered.
    for (auto breakModel : {&Access::removeModel, &Access::installUnloadedModel}) {
        log.clear();
        breakModel(node);
        const Answer answer = infer(node);
        EXPECT_EQ(answer.probability, 0.0f);
        EXPECT_FALSE(answer.isTurnComplete);
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{error("[VeyraNode] Cannot infer: model is not loaded.")}));
        EXPECT_TRUE(events.empty());
    }
    // A successful load makes it usable again.
    ASSERT_TRUE(node.setValue("modelPath", testModel("half.onnx")));
    EXPECT_EQ(infer(node).probability, 0.5f);
}

// A value that is no probability decides nothing: the inference fails
// like one with an empty output, with an error line and no event.
TEST_F(NodeInference, OutputOutsideZeroToOneIsAFailedInference) {
    for (const char* model : {"seven.onnx", "nan_output.onnx"}) {
        events.clear();
        // seven.onnx and nan_output.onnx give 7 and NaN, values outside [0, 1].
        VeyraNode& node = makeNode(model, -1.0f);  // any probability would be "complete"
        const Answer answer = infer(node);
        EXPECT_EQ(answer.probability, 0.0f) << model;
        EXPECT_FALSE(answer.isTurnComplete) << model;
        ASSERT_EQ(log.lines().size(), 1u) << model;
        EXPECT_EQ(log.lines().front().level, LogLevel::Error) << model;
        EXPECT_TRUE(events.empty()) << model;
    }
}

}  // namespace
}  // namespace veyra_test
