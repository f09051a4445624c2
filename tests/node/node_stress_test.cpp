// Nodes used as a real host uses them: audio arrives on its own thread while
// control threads run "infer" and "reset" and change the threshold and the
// model; several nodes share one model while one of them reloads and others
// come and go. Built with ThreadSanitizer, a data race fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "NodeTestSupport.h"

namespace veyra_test {
namespace {

using Clock = std::chrono::steady_clock;

// Every stress test lasts three seconds of wall time.
constexpr auto kDuration = std::chrono::seconds(3);
// changeSettings alternates between the two thresholds, and inferRepeatedly accepts an answer that
// matches either one.
constexpr float kLowThreshold = 0.3f;
constexpr float kHighThreshold = 0.7f;

// The threads of one test, each running until the test's time is up.
struct StressThreads {
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;

    // Call this only after all threads are started. It stops and joins them, then requires no
    // failures and at least one answer.
    void runForTheTestsTime() {
        std::this_thread::sleep_for(kDuration);
        stop = true;
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_GT(answers.load(), 0);
        ::testing::Test::RecordProperty("answers", answers.load());
    }
};

void feedAudio(VeyraNode& node, const std::atomic<bool>& stop, std::atomic<int>& failures) {
    // Mono at 48000 Hz, and the node must accept the format before audio is consumed.
    corvanta::AudioBusFormatList formats{corvanta::AudioBusFormat{1, 48000}};
    if (!node.setBusFormats(formats)) ++failures;
    // 480 frames at 48 kHz is 10 ms of audio per block.
    corvanta::AudioBuffer<float> block(1, 480);
    corvanta::AudioBusVector buses(1);
    buses.getBus(0).setBuffer(&block);
    buses.getBus(0).setFormat(formats.front());
    uint64_t t = 0;
    while (!stop) {
        for (uint32_t i = 0; i < 480; ++i, ++t) {
            // t wraps at 100000, which keeps the argument of sin below 5000.
            block.getWritePointer(0)[i] = 0.3f * std::sin(0.05f * static_cast<float>(t % 100000));
        }
        if (!node.consume(buses)) ++failures;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void inferRepeatedly(VeyraNode& node, const std::atomic<bool>& stop, std::atomic<int>& answers,
                     std::atomic<int>& failures) {
    while (!stop) {
        const Answer answer = infer(node);
        // The threshold may change during an inference, so the flag only has to agree with one of
        // the two thresholds.
        const bool wellFormed = answer.probability >= 0.0f && answer.probability <= 1.0f &&
                                (answer.isTurnComplete == (answer.probability > kLowThreshold) ||
                                 answer.isTurnComplete == (answer.probability > kHighThreshold));
        if (!wellFormed) ++failures;
        ++answers;
    }
}

void changeSettings(VeyraNode& node, const std::atomic<bool>& stop, std::atomic<int>& failures) {
    const std::string models[] = {testModel("half.onnx"), testModel("contract.onnx")};
    for (int round = 0; !stop; ++round) {
        // The threshold flips every round. Every fourth round swaps the model (round 0 half.onnx,
        // 4 contract.onnx, 8 half.onnx), and every third round resets. Both getters must succeed
        // throughout.
        if (!node.setValue("threshold", round % 2 == 0 ? kLowThreshold : kHighThreshold)) ++failures;
        if (round % 4 == 0 && !node.setValue("modelPath", models[round / 4 % 2])) ++failures;
        if (round % 3 == 0 && !node.callAction("reset", {})) ++failures;
        if (!node.getValue("modelPath") || !node.getValue("threshold")) ++failures;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST(NodeStress, AudioActionsAndSettingsFromSeveralThreads) {
    const corvanta::ScopedLogSink quiet([](LogLevel, const std::string&) {});
    VeyraNode node(config({{"modelPath", testModel("contract.onnx")}, {"threshold", kLowThreshold}}));
    std::atomic<int> events{0};
    node.subscribe("turnDetected", [&events](const CVAny& data) {
        // Counts an event only if its payload has exactly two entries.
        if (CVAny::convert<CVAnyMap>(data).size() == 2) ++events;
    });

    StressThreads run;
    // The bindings are references into run, so the threads and runForTheTestsTime share one set of
    // counters.
    auto& [stop, answers, failures, threads] = run;
    threads.emplace_back(feedAudio, std::ref(node), std::cref(stop), std::ref(failures));
    threads.emplace_back(inferRepeatedly, std::ref(node), std::cref(stop), std::ref(answers), std::ref(failures));
    threads.emplace_back(inferRepeatedly, std::ref(node), std::cref(stop), std::ref(answers), std::ref(failures));
    threads.emplace_back(changeSettings, std::ref(node), std::cref(stop), std::ref(failures));
    run.runForTheTestsTime();

    // Equal counts mean every inference succeeded and emitted an event with a well-formed payload.
    EXPECT_EQ(events.load(), answers.load());  // every inference succeeded and was announced
    // After three seconds of audio, the window still holds at most 128000 samples.
    EXPECT_LE(Access::window(node).size(), 128000u);
}

// Each node gets its own fixed audio, so each has one right answer.
std::unique_ptr<VeyraNode> nodeWithOwnAudio(const std::string& model, int index) {
    auto node = std::make_unique<VeyraNode>(config({{"modelPath", model}}));
    // Node i gets 16000 * (i + 1) samples of the constant 0.1 * (i + 1). For example, node 2 gets
    // 48000 samples of 0.3, so each node has its own answer.
    Access::append(*node, std::vector<float>(16000 * (index + 1), 0.1f * static_cast<float>(index + 1)));
    return node;
}

void expectAnswer(VeyraNode& node, float expected, const std::atomic<bool>& stop, std::atomic<int>& answers,
                  std::atomic<int>& failures) {
    while (!stop) {
        if (infer(node).probability != expected) ++failures;
        ++answers;
    }
}

// Swaps its model between half.onnx (always 0.5) and the shared model.
void reloadAndInfer(VeyraNode& node, float sharedAnswer, const std::atomic<bool>& stop, std::atomic<int>& failures) {
    const std::string models[] = {testModel("half.onnx"), testModel("contract.onnx")};
    for (int round = 0; !stop; ++round) {
        if (!node.setValue("modelPath", models[round % 2])) ++failures;
        // Even rounds load half.onnx (0.5). Odd rounds reload the shared model, whose answer on
        // this node's unchanged audio is the reference.
        const float expected = round % 2 == 0 ? 0.5f : sharedAnswer;
        if (infer(node).probability != expected) ++failures;
    }
}

// Nodes created and dropped while others run the same model.
void createAndDropNodes(const std::atomic<bool>& stop, std::atomic<int>& failures) {
    while (!stop) {
        // A node is created and destroyed on each pass, so the sharing count rises and falls while
        // the others infer.
        VeyraNode passing(config({{"modelPath", testModel("contract.onnx")}}));
        // contract.onnx on silence answers about 0.119. A zero would be the neutral answer of a
        // failed inference.
        if (infer(passing).probability <= 0.0f) ++failures;
    }
}

TEST(NodeStress, SeveralNodesShareOneModelWhileOneReloads) {
    const corvanta::ScopedLogSink quiet([](LogLevel, const std::string&) {});
    constexpr int kNodes = 4;
    std::vector<std::unique_ptr<VeyraNode>> nodes;
    std::vector<float> expected;
    for (int i = 0; i < kNodes; ++i) {
        nodes.push_back(nodeWithOwnAudio(testModel("contract.onnx"), i));
        // Each reference answer is taken before any thread starts, so no concurrent work can
        // affect it.
        expected.push_back(infer(*nodes.back()).probability);
    }
    ASSERT_EQ(Access::model(*nodes[0])->getModelSummary().sharingInstances, kNodes);

    StressThreads run;
    auto& [stop, answers, failures, threads] = run;
    // The first three nodes are checked continuously. The last node is handed to reloadAndInfer
    // instead.
    for (int i = 0; i + 1 < kNodes; ++i) {
        threads.emplace_back(expectAnswer, std::ref(*nodes[i]), expected[i], std::cref(stop), std::ref(answers),
                             std::ref(failures));
    }
    threads.emplace_back(reloadAndInfer, std::ref(*nodes.back()), expected.back(), std::cref(stop), std::ref(failures));
    threads.emplace_back(createAndDropNodes, std::cref(stop), std::ref(failures));
    run.runForTheTestsTime();
}

}  // namespace
}  // namespace veyra_test
