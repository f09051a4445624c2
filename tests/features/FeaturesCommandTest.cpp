// `veyra features IN OUT`, run as a user would run it.

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "MelFeatureExtractor.h"
#include "TestSignals.h"

namespace {

namespace fs = std::filesystem;
using corvanta::extensions::veyra::kFeatureCount;
using corvanta::extensions::veyra::kWindowSamples;
using corvanta::extensions::veyra::MelFeatureExtractor;

// The exit code and the captured stderr text of one run of the tool.
struct RunResult {
    int exitCode;
    std::string errors;
};

#if defined(_WIN32)
int processId() { return _getpid(); }
// cmd.exe runs the command: double quotes, and one more pair around the whole
// line, which cmd strips.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }
std::string commandLine(const std::string& command) { return "\"" + command + "\""; }
int exitCodeOf(int status) { return status; }
#else
// system returns a wait status here: a normal exit yields its code, and death by a signal reads as
// -1.
int processId() { return ::getpid(); }
std::string quoted(const std::string& text) { return "'" + text + "'"; }
std::string commandLine(const std::string& command) { return command; }
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
#endif

class FeaturesCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep concurrent test processes and separate tests out
        // of each other's folders.
        directory = fs::temp_directory_path() /
                    ("veyra_features_" + std::to_string(processId()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(directory);
    }
    // Windows refuses to delete a file that the command, just exited, may
    // still hold open for a moment: a leftover temporary folder is no failure.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    fs::path path(const char* name) const { return directory / name; }

    // This machine is little-endian, as the file format is.
    static void writeSamples(const fs::path& file, const std::vector<float>& samples) {
        // Raw float32 bytes, 4 per sample, with no header.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }

    static std::vector<float> readFeatures(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Trailing bytes beyond a multiple of 4 are dropped, so a truncated output shows up as a
        // wrong size.
        std::vector<float> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
        return values;
    }

    // Each run writes its own stderr file: under Wine the previous run's
    // redirection may still hold its file for a moment after it returned.
    RunResult run(const std::string& arguments) {
        // runCount gives each call its own file, stderr-1.txt, stderr-2.txt and so on.
        const fs::path errors = directory / ("stderr-" + std::to_string(++runCount) + ".txt");
        const std::string tool = fs::absolute(VEYRA_TOOL_PATH).string();
        // Only stderr is redirected and read back; stdout goes to the test's own output.
        const std::string command = quoted(tool) + " features " + arguments + " 2>" + quoted(errors.string());
        const int status = std::system(commandLine(command).c_str());
        std::ifstream in(errors);
        return {exitCodeOf(status), std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
    }

    RunResult run(const fs::path& in, const fs::path& out) {
        return run(quoted(in.string()) + " " + quoted(out.string()));
    }

    // The expected features come from the same extractor in this process. The memcmp checks
    // therefore demand bit-identical output from the tool, not just close values.
    static std::vector<float> expectedFor(const std::vector<float>& window) {
        std::vector<float> features(kFeatureCount);
        MelFeatureExtractor().computeLogMel(window.data(), features.data());
        return features;
    }

    fs::path directory;
    int runCount = 0;
};

TEST_F(FeaturesCommandTest, ShortRecordingIsRightAlignedBehindZeros) {
    // Only the last 20000 samples are written. The tool must put 108000 zeros in front of them
    // (128000 - 20000) to match the features of the whole window.
    const std::vector<float> window = veyra_test::rightAlignedNoise(20000, 0.2f, 3u);
    writeSamples(path("in.f32"), std::vector<float>(window.end() - 20000, window.end()));

    const RunResult result = run(path("in.f32"), path("out.f32"));
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const std::vector<float> features = readFeatures(path("out.f32"));
    ASSERT_EQ(features.size(), static_cast<std::size_t>(kFeatureCount));
    EXPECT_EQ(std::memcmp(features.data(), expectedFor(window).data(), kFeatureCount * 4), 0);
}

TEST_F(FeaturesCommandTest, LongRecordingUsesTheNewestEightSeconds) {
    const std::vector<float> window = veyra_test::whiteNoise(0.2f, 4u);
    // 3000 loud samples come before exactly 128000 newer ones. Any of them leaking into the
    // analysis would change the features.
    std::vector<float> recording(3000, 1000.0f);  // older audio that must not count
    recording.insert(recording.end(), window.begin(), window.end());
    writeSamples(path("in.f32"), recording);

    ASSERT_EQ(run(path("in.f32"), path("out.f32")).exitCode, 0);
    EXPECT_EQ(std::memcmp(readFeatures(path("out.f32")).data(), expectedFor(window).data(), kFeatureCount * 4), 0);
}

TEST_F(FeaturesCommandTest, NonFiniteSamplesAreReadAsZeroWithAWarning) {
    std::vector<float> window = veyra_test::whiteNoise(0.2f, 5u);
    // The expected window holds 0 where the recording holds NaN and -infinity, so equal features
    // show the tool read both as 0. The warning must count exactly 2.
    window[1000] = 0.0f;
    window[90000] = 0.0f;
    std::vector<float> recording = window;
    recording[1000] = std::numeric_limits<float>::quiet_NaN();
    recording[90000] = -std::numeric_limits<float>::infinity();
    writeSamples(path("in.f32"), recording);

    const RunResult result = run(path("in.f32"), path("out.f32"));
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_NE(result.errors.find("2 non-finite samples"), std::string::npos) << result.errors;
    EXPECT_EQ(std::memcmp(readFeatures(path("out.f32")).data(), expectedFor(window).data(), kFeatureCount * 4), 0);
}

TEST_F(FeaturesCommandTest, UnusableInputIsRefusedWithoutWritingOutput) {
    // An empty file, 7 bytes (not a multiple of 4), a directory and a missing path each give a
    // distinct refusal.
    std::ofstream(path("empty.f32"), std::ios::binary);
    std::ofstream(path("odd.f32"), std::ios::binary).write("1234567", 7);
    fs::create_directory(path("folder.f32"));
    const struct {
        const char* input;
        const char* expectedMessage;
    } cases[] = {
        {"missing.f32", "cannot read"},
        {"empty.f32", "is empty"},
        {"odd.f32", "not a whole number of float32 samples"},
        {"folder.f32", "not a regular file"},
    };
    for (const auto& c : cases) {
        const RunResult result = run(path(c.input), path("out.f32"));
        EXPECT_NE(result.exitCode, 0) << c.input;
        EXPECT_NE(result.errors.find(c.expectedMessage), std::string::npos) << c.input << ": " << result.errors;
        // Every refusal message must also name the input path it refused.
        EXPECT_NE(result.errors.find(path(c.input).string()), std::string::npos) << c.input << ": " << result.errors;
        // All cases share out.f32, so a file left by any earlier case would also fail every later
        // one.
        EXPECT_FALSE(fs::exists(path("out.f32"))) << c.input;
    }
}

TEST_F(FeaturesCommandTest, UnwritableOutputFails) {
    // 1600 samples, 0.1 s at 16 kHz: the input is valid, so only the missing output folder can
    // cause the failure.
    writeSamples(path("in.f32"), std::vector<float>(1600, 0.1f));
    const RunResult result = run(path("in.f32"), path("no-such-folder") / "out.f32");
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.errors.find("cannot write"), std::string::npos) << result.errors;
}

TEST_F(FeaturesCommandTest, WrongArgumentCountPrintsUsage) {
    const RunResult result = run("only-one.f32");
    // A wrong argument count must exit with 2, not 1 like the input and output failures, and print
    // the usage line.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.errors.find("usage: veyra features"), std::string::npos) << result.errors;
}

}  // namespace
