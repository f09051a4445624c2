// Instances that load the same model share one load of it; what they share
// must never show in their results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "corvanta/onnx/ModelInstance.h"

namespace {

using corvanta::extensions::onnx::CpuProvider;
using corvanta::extensions::onnx::ModelError;
using corvanta::extensions::onnx::ModelInstance;

// 80 bands by 800 frames, matching the dims every helper sets.
constexpr std::size_t kFeatureCount = 80 * 800;

std::string testModel(const std::string& name) { return std::string(VEYRA_TEST_MODELS_DIR) + "/" + name; }

std::vector<char> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::vector<char>& bytes) {
    // Truncation matters when a file is rewritten in place, so no bytes of the previous content
    // are left behind.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// contract.onnx computes Sigmoid(mean(x) * 1.5 + bias) with bias 0.25.
double contractProbability(float level, double bias = 0.25) {
    // For a constant vector the mean is the level itself. Example: level 0 gives 0.5622 with bias
    // 0.25 and 0.6225 with bias 0.5.
    return 1.0 / (1.0 + std::exp(-(level * 1.5 + bias)));
}

std::unique_ptr<ModelInstance> fromData(const std::vector<char>& image) {
    auto instance = std::make_unique<ModelInstance>(CpuProvider{});
    instance->loadModelFromData(image.data(), static_cast<unsigned int>(image.size()));
    instance->setDims("input_features", {1, 80, 800});
    return instance;
}

std::unique_ptr<ModelInstance> fromPath(const std::string& path) {
    auto instance = std::make_unique<ModelInstance>(CpuProvider{});
    instance->loadModelFromPath(path);
    instance->setDims("input_features", {1, 80, 800});
    return instance;
}

// The local vector is bound by reference and the run finishes before the function returns, so the
// binding never outlives it.
float predict(ModelInstance& instance, float level) {
    std::vector<float> features(kFeatureCount, level);
    instance.setInputByRef("input_features", features);
    instance.runPrediction();
    return instance.getOutputValues<float>("logits").at(0);
}

// Counts the instances the tests expect to be using the same load, this one included.
long sharing(const ModelInstance& instance) { return instance.getModelSummary().sharingInstances; }

// A copy of contract.onnx of the same size whose bias is 0.5 instead of 0.25.
std::vector<char> contractWithOtherBias() {
    std::vector<char> image = readFile(testModel("contract.onnx"));
    const float quarter = 0.25f;
    const float half = 0.5f;
    // Looks for the four bytes of 0.25f in host byte order and overwrites the first match with
    // 0.5f, so the image keeps its size; a missing match throws.
    auto found = std::search(image.begin(), image.end(), reinterpret_cast<const char*>(&quarter),
                             reinterpret_cast<const char*>(&quarter) + sizeof quarter);
    if (found == image.end()) throw std::logic_error("contract.onnx has no bias 0.25 to change");
    std::memcpy(&*found, &half, sizeof half);
    return image;
}

// A private directory, removed with everything in it.
struct ScratchDirectory {
    // The random seed and test name keep each test's directory apart, and remove_all deletes it
    // with its contents.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("model_sharing_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                  "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ScratchDirectory() { std::filesystem::create_directories(path); }
    ~ScratchDirectory() { std::filesystem::remove_all(path); }
};

TEST(ModelSharing, EqualImagesShareOneLoadAndKeepTheirOwnBindings) {
    const std::vector<char> image = readFile(testModel("contract.onnx"));
    const std::vector<char> copy = image;  // other memory, same bytes
    auto first = fromData(image);
    auto second = fromData(copy);
    // The copy lives at another address, so a count of 2 shows matching by content, not by
    // pointer.
    EXPECT_EQ(sharing(*first), 2);
    EXPECT_EQ(first->getModelSummary().sizeBytes, image.size());

    // Bind both before running either: a shared binding would show here.
    std::vector<float> low(kFeatureCount, -1.0f);
    std::vector<float> high(kFeatureCount, 2.0f);
    first->setInputByRef("input_features", low);
    second->setInputByRef("input_features", high);
    second->runPrediction();
    first->runPrediction();
    EXPECT_NEAR(first->getOutputValues<float>("logits").at(0), contractProbability(-1.0f), 1e-6);
    EXPECT_NEAR(second->getOutputValues<float>("logits").at(0), contractProbability(2.0f), 1e-6);
}

TEST(ModelSharing, ImagesDifferingInOneWeightLoadApart) {
    const std::vector<char> image = readFile(testModel("contract.onnx"));
    std::vector<char> buffer = image;
    auto original = fromData(buffer);
    // Same buffer and same size with different bytes: a match by address or size alone would
    // wrongly share.
    buffer = contractWithOtherBias();  // the same buffer and size, other bytes
    auto changed = fromData(buffer);
    EXPECT_EQ(sharing(*original), 1);
    EXPECT_EQ(sharing(*changed), 1);
    EXPECT_NEAR(predict(*original, 0.0f), contractProbability(0.0f), 1e-6);
    EXPECT_NEAR(predict(*changed, 0.0f), contractProbability(0.0f, 0.5), 1e-6);
}

TEST(ModelSharing, OneFileByAnyPathIsOneLoad) {
    auto direct = fromPath(testModel("contract.onnx"));
    // Reaches the same file only because the test model directory is itself named models.
    auto roundabout = fromPath(testModel("../models/contract.onnx"));
    long paths = 2;
#if !defined(_WIN32)
    // Windows lets only privileged users make symbolic links.
    ScratchDirectory scratch;
    // A symbolic link is a third path to the same file and is expected to join the same load.
    std::filesystem::create_symlink(testModel("contract.onnx"), scratch.path / "link.onnx");
    auto linked = fromPath((scratch.path / "link.onnx").string());
    ++paths;
#endif
    EXPECT_EQ(sharing(*direct), paths);

    // Equal bytes in memory are another load than the file.
    auto image = fromData(readFile(testModel("contract.onnx")));
    // Bytes in memory count as a separate load even when equal to the file, and the file's count
    // stays unchanged.
    EXPECT_EQ(sharing(*image), 1);
    EXPECT_EQ(sharing(*direct), paths);
}

TEST(ModelSharing, AFileChangedJustNowIsLoadedForEachInstance) {
    ScratchDirectory scratch;
    const std::filesystem::path path = scratch.path / "model.onnx";
    writeFile(path, readFile(testModel("contract.onnx")));
    auto before = fromPath(path.string());
    auto again = fromPath(path.string());
    // A file written just now is not shared, so two loads of the same path each count 1.
    EXPECT_EQ(sharing(*before), 1);

    // Rewritten in place with other weights of the same size, within the
    // tick of a time stamp: only the content tells the versions apart.
    writeFile(path, contractWithOtherBias());
    auto after = fromPath(path.string());
    EXPECT_NEAR(predict(*before, 0.0f), contractProbability(0.0f), 1e-6);
    EXPECT_NEAR(predict(*after, 0.0f), contractProbability(0.0f, 0.5), 1e-6);

    // A file put in its place.
    const std::filesystem::path replacement = scratch.path / "replacement.onnx";
    writeFile(replacement, readFile(testModel("half.onnx")));
    // rename replaces the file at path, so the next load must read half.onnx.
    std::filesystem::rename(replacement, path);
    auto replaced = fromPath(path.string());
    EXPECT_EQ(predict(*replaced, 0.0f), 0.5f);
}

TEST(ModelSharing, TheLoadGoesWithItsLastUserAndAFailedLoadChangesNothing) {
    auto first = fromPath(testModel("contract.onnx"));
    auto second = fromPath(testModel("contract.onnx"));
    EXPECT_EQ(sharing(*second), 2);

    // A failed load leaves second on contract.onnx, so the count stays 2 and predictions are
    // unchanged.
    EXPECT_THROW(second->loadModelFromPath(testModel("not_a_model.onnx")), ModelError);
    EXPECT_EQ(sharing(*second), 2);
    EXPECT_NEAR(predict(*second, 1.0f), contractProbability(1.0f), 1e-6);

    // Moving second to another model drops first's count to 1; resetting first then ends the load,
    // so third starts a new one.
    second->loadModelFromPath(testModel("half.onnx"));
    EXPECT_EQ(sharing(*first), 1);
    first.reset();
    auto third = fromPath(testModel("contract.onnx"));
    EXPECT_EQ(sharing(*third), 1);
}

TEST(ModelSharing, InstancesLoadingAndRunningOneModelAtOnceAgree) {
    constexpr int kThreads = 4;
    constexpr int kRuns = 40;
    std::vector<std::unique_ptr<ModelInstance>> instances(kThreads);
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value; each thread writes only its own instances[t] and wrong[t], read
        // after every join.
        threads.emplace_back([&, t] {
            instances[t] = fromPath(testModel("contract.onnx"));
            // The levels are -1, -0.5, 0 and 0.5, so a result mixed up between threads would miss
            // its expected value.
            const float level = -1.0f + 0.5f * static_cast<float>(t);
            for (int run = 0; run < kRuns; ++run) {
                if (std::abs(predict(*instances[t], level) - contractProbability(level)) > 1e-6) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::accumulate(wrong.begin(), wrong.end(), 0), 0);
    EXPECT_EQ(sharing(*instances[0]), kThreads);  // loaded once, however many asked at the same time
}

}  // namespace
