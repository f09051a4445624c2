// Model loading: log lines, missing files, reloads, output names, and the
// guarantee that a failed load leaves the working model in place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "NodeTestSupport.h"
#include "NonAsciiCopy.h"

namespace veyra_test {
namespace {

class NodeModel : public ::testing::Test {
protected:
    LogCapture log;
    VeyraNode node{config({{"modelPath", testModel("half.onnx")}})};

    void SetUp() override { log.clear(); }

    // The node must still answer with half.onnx: 0.5 every time.
    void expectPreviousModelWorks() {
        EXPECT_EQ(node.getValue("modelPath").value(), CVAny(testModel("half.onnx")));
        EXPECT_EQ(Access::outputName(node), "logits");
        EXPECT_EQ(infer(node).probability, 0.5f);
    }
};

TEST_F(NodeModel, FileLoadLogsPathThenOutputName) {
    const std::string path = testModel("other_name.onnx");
    ASSERT_TRUE(node.setValue("modelPath", path));
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{info("[VeyraNode] Loading model from: " + path),
                                                 info("[VeyraNode] Model output name: score")}));
    EXPECT_EQ(node.getValue("modelPath").value(), CVAny(path));
    // The first output counts, whatever its name: contract formula on silence.
    const float expected = 1.0f / (1.0f + std::exp(-(-1.5f * 1.5f + 0.25f)));
    EXPECT_NEAR(infer(node).probability, expected, 1e-5f);
}

TEST_F(NodeModel, MissingAndEmptyPathsThrowAndKeepTheModel) {
    for (const std::string& path : {testModel("missing.onnx"), std::string(), testModel("no_dir/half.onnx")}) {
        log.clear();
        const std::string message = "[VeyraNode] Model file not found: " + path;
        try {
            node.setValue("modelPath", path);
            ADD_FAILURE() << "no exception for '" << path << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{error(message)}));
        expectPreviousModelWorks();
    }
}

TEST_F(NodeModel, ReloadingTheSamePathMakesANewInstance) {
    const auto* before = Access::model(node);
    ASSERT_TRUE(node.setValue("modelPath", testModel("half.onnx")));
    EXPECT_NE(Access::model(node), before);
    expectPreviousModelWorks();
}

TEST_F(NodeModel, ModelWithoutOutputsKeepsThePreviousOutputName) {
    const std::string path = testModel("no_outputs.onnx");
    ASSERT_TRUE(node.setValue("modelPath", path));
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{info("[VeyraNode] Loading model from: " + path)}));
    EXPECT_EQ(Access::outputName(node), "logits");
    EXPECT_EQ(node.getValue("modelPath").value(), CVAny(path));
}

TEST_F(NodeModel, FreshNodeWithoutOutputsHasNoOutputName) {
    VeyraNode fresh(config({{"modelPath", testModel("no_outputs.onnx")}}));
    EXPECT_EQ(Access::outputName(fresh), "");
}

// Loading it is allowed, but every "infer" would have thrown: it answers
// like a model whose output is empty.
TEST_F(NodeModel, ModelWithoutOutputsAnswersNeutral) {
    ASSERT_TRUE(node.setValue("modelPath", testModel("no_outputs.onnx")));
    VeyraNode fresh(config({{"modelPath", testModel("no_outputs.onnx")}}));
    for (VeyraNode* withoutOutputs : {&node, &fresh}) {
        log.clear();
        const Answer answer = infer(*withoutOutputs);
        EXPECT_EQ(answer.probability, 0.0f);
        EXPECT_FALSE(answer.isTurnComplete);
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{error("[VeyraNode] Model returned empty output.")}));
    }
}

// A file that exists but is no usable model: the runtime's error is logged and
// passed on, and the node goes on with the model it had.
TEST_F(NodeModel, FailedLoadKeepsThePreviousModel) {
    const std::string paths[] = {testModel("not_a_model.onnx"), testModel("wrong_input.onnx"),
                                 std::string(VEYRA_TEST_MODELS_DIR)};
    for (const std::string& path : paths) {
        log.clear();
        const auto* before = Access::model(node);
        try {
            node.setValue("modelPath", path);
            ADD_FAILURE() << "no exception for " << path;
        } catch (const corvanta::extensions::onnx::ModelError& e) {
            const std::vector<LogLine> expected{info("[VeyraNode] Loading model from: " + path),
                                                error(std::string("[VeyraNode] Failed to load model: ") + e.what())};
            EXPECT_EQ(log.lines(), expected);
        }
        EXPECT_EQ(Access::model(node), before) << path;
        expectPreviousModelWorks();
    }
}

// Models that load but could never run: refused at load time, like a
// missing file, so the working model, its output name and path stay.
const char* const kContractBreakers[] = {"int64_input.onnx", "second_input.onnx", "int64_output.onnx",
                                         "sequence_output.onnx"};

TEST_F(NodeModel, ModelBreakingTheContractIsRefused) {
    for (const char* name : kContractBreakers) {
        log.clear();
        const auto* before = Access::model(node);
        EXPECT_THROW(node.setValue("modelPath", testModel(name)), std::runtime_error) << name;
        EXPECT_EQ(Access::model(node), before) << name;
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back().level, LogLevel::Error) << name;
        expectPreviousModelWorks();
    }
}

#if !defined(_WIN32)
// A FIFO would block the load for ever, a device be read without end.
// (Windows has neither in its file system.)
TEST_F(NodeModel, SpecialFilesAreRefusedWithoutOpening) {
    const std::string fifo = testing::TempDir() + "veyra_model_fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        log.clear();
        try {
            node.setValue("modelPath", path);
            ADD_FAILURE() << "no exception for " << path;
        } catch (const std::runtime_error& e) {
            const std::string message = "[VeyraNode] Model path is not a regular file: " + path;
            EXPECT_EQ(e.what(), message);
            EXPECT_EQ(log.lines(), (std::vector<LogLine>{error(message)}));
        }
        expectPreviousModelWorks();
    }
    std::remove(fifo.c_str());
}
#endif

// Model paths are UTF-8; on Windows the node must not read them in the ANSI
// code page, which has no letters for most of these.
TEST_F(NodeModel, NonAsciiPathsAreUtf8) {
    const NonAsciiCopy copy(testModel("half.onnx"));
    ASSERT_TRUE(node.setValue("modelPath", copy.path()));
    EXPECT_EQ(node.getValue("modelPath").value(), CVAny(copy.path()));
    EXPECT_EQ(infer(node).probability, 0.5f);

    const std::string missing = copy.path() + "-ø";
    try {
        node.setValue("modelPath", missing);
        ADD_FAILURE() << "no exception for a missing file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "[VeyraNode] Model file not found: " + missing);
    }
    EXPECT_EQ(node.getValue("modelPath").value(), CVAny(copy.path()));
}

TEST(NodeModelConstruction, UnusableModelFileCreatesNoNode) {
    LogCapture log;
    EXPECT_THROW(VeyraNode(config({{"modelPath", testModel("wrong_input.onnx")}})),
                 corvanta::extensions::onnx::ModelError);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines().back().level, LogLevel::Error);
}

TEST(NodeModelConstruction, ModelBreakingTheContractCreatesNoNode) {
    LogCapture log;
    for (const char* name : kContractBreakers) {
        EXPECT_THROW(VeyraNode(config({{"modelPath", testModel(name)}})), std::runtime_error) << name;
    }
}

TEST(NodeModelConstruction, EmbeddedModelIsUsedThroughItsOutput) {
    LogCapture log;
    VeyraNode node(CVAnyMap{});
    const Answer answer = infer(node);
    EXPECT_GE(answer.probability, 0.0f);
    EXPECT_LE(answer.probability, 1.0f);
    EXPECT_EQ(answer.isTurnComplete, answer.probability > 0.5f);
}

}  // namespace
}  // namespace veyra_test
