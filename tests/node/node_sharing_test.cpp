// Nodes on the same model share one load of it. What a node answers must not
// depend on that, also while another node changes its model.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "EmbeddedModel.h"
#include "NodeTestSupport.h"

namespace veyra_test {
namespace {

// This file holds the same bytes as the embedded model but is loaded as a separate model.
const std::string kEmbeddedModelFile = VEYRA_EMBEDDED_MODEL_FILE;

// sharingInstances counts the nodes that hold this one load.
long sharing(VeyraNode& node) { return Access::model(node)->getModelSummary().sharingInstances; }

// Two seconds of a tone whose pitch tells the nodes' audio apart.
std::vector<float> tone(float step) {
    std::vector<float> samples(32000);
    // step is the phase advance per sample in radians, and the amplitude is 0.3. The 32000 samples
    // make up the two seconds.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(step * static_cast<float>(i));
    return samples;
}

class NodeModelSharing : public ::testing::Test {
protected:
    // Drops every log line for the fixture's lifetime.
    const corvanta::ScopedLogSink quiet{[](LogLevel, const std::string&) {}};

    std::unique_ptr<VeyraNode> embeddedNode(float pitch) {
        // An empty configuration selects the embedded model.
        auto node = std::make_unique<VeyraNode>(CVAnyMap{});
        Access::append(*node, tone(pitch));
        return node;
    }
    // The embedded model's own file: the same bytes, loaded apart from the image.
    float ownModelAnswer(float pitch) {
        VeyraNode own(config({{"modelPath", kEmbeddedModelFile}}));
        // A sharing count of 1 shows the file load stays separate from the embedded nodes, so its
        // answer is an independent reference.
        EXPECT_EQ(sharing(own), 1);
        Access::append(own, tone(pitch));
        return infer(own).probability;
    }
};

TEST_F(NodeModelSharing, NodesOnTheEmbeddedModelShareOneLoad) {
    auto first = embeddedNode(0.05f);
    auto second = embeddedNode(0.1f);
    auto third = embeddedNode(0.2f);
    EXPECT_EQ(sharing(*first), 3);

    // Switching one node to another model leaves 2 sharers, and destroying a second node leaves 1.
    ASSERT_TRUE(third->setValue("modelPath", testModel("contract.onnx")));
    EXPECT_EQ(sharing(*first), 2);
    second.reset();
    EXPECT_EQ(sharing(*first), 1);
}

TEST_F(NodeModelSharing, AnswersHoldWhileAnotherNodeReloadsItsModel) {
    const float pitches[] = {0.05f, 0.1f};
    std::vector<std::unique_ptr<VeyraNode>> nodes;
    std::vector<float> expected;
    for (float pitch : pitches) {
        nodes.push_back(embeddedNode(pitch));
        expected.push_back(ownModelAnswer(pitch));
    }
    auto reloading = embeddedNode(0.2f);

    std::atomic<bool> stop{false};
    std::atomic<int> reloads{0};
    std::thread reloader([&] {
        const std::string models[] = {testModel("contract.onnx"), kEmbeddedModelFile};
        for (int round = 0; !stop; ++round) {
            // The reloader alternates between contract.onnx and the embedded model's file. Neither
            // load is the embedded one, so the two watched nodes stay at 2 sharers whichever model
            // it ends on.
            reloading->setValue("modelPath", models[round % 2]);
            infer(*reloading);
            ++reloads;
        }
    });
    std::vector<int> wrong(nodes.size(), 0);
    std::vector<std::thread> inferers;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        inferers.emplace_back([&, i] {
            for (int run = 0; run < 8; ++run) {
                // Each thread writes only its own wrong[i] and compares exactly, because a shared
                // load must give the same value as a separate one.
                if (infer(*nodes[i]).probability != expected[i]) ++wrong[i];
            }
        });
    }
    for (auto& thread : inferers) thread.join();
    // The reloader runs until both inferers have finished their eight runs.
    stop = true;
    reloader.join();

    EXPECT_EQ(wrong, std::vector<int>(nodes.size(), 0));
    EXPECT_GT(reloads.load(), 0);
    EXPECT_EQ(sharing(*nodes[0]), 2);
}

TEST_F(NodeModelSharing, ModelInfoNamesTheModelAndItsSharing) {
    auto first = embeddedNode(0.05f);
    auto second = embeddedNode(0.1f);
    const CVAnyMap embedded{
        {"source", "embedded"},
        {"path", ""},
        {"sizeBytes", static_cast<int64_t>(corvanta::extensions::veyra::kEmbeddedModelSize)},
        {"sharedBy", int64_t{2}},
        {"input", "input_features float [batch, 80, 800]"},
        {"output", "logits float [batch, 1]"},
    };
    EXPECT_EQ(first->getValue("modelInfo").value(), CVAny(embedded));

    const std::string path = testModel("other_name.onnx");
    ASSERT_TRUE(second->setValue("modelPath", path));
    const CVAnyMap fromFile{
        {"source", "file"},
        {"path", path},
        {"sizeBytes", static_cast<int64_t>(std::filesystem::file_size(path))},
        {"sharedBy", int64_t{1}},
        {"input", "input_features float [batch, 80, 800]"},
        {"output", "score float [batch, 1]"},
    };
    EXPECT_EQ(second->getValue("modelInfo").value(), CVAny(fromFile));

    // modelInfo is read-only, so writing it fails.
    EXPECT_FALSE(second->setValue("modelInfo", CVAny(CVAnyMap{})));  // read-only
    Access::removeModel(*second);
    // With no model the info is an empty map, not an error.
    EXPECT_EQ(second->getValue("modelInfo").value(), CVAny(CVAnyMap{}));
}

}  // namespace
}  // namespace veyra_test
