#pragma once

#include <filesystem>
#include <string>

namespace veyra_test {

// A copy of a file under a temporary folder and file name full of letters
// that no ANSI code page holds all of; removed with its folder at scope end.
class NonAsciiCopy {
public:
    explicit NonAsciiCopy(const std::string& source)
        : directory(std::filesystem::temp_directory_path() / u8"veyra-modèles-模型-ёж") {
        std::filesystem::create_directories(directory);
        const std::filesystem::path file = directory / u8"model ü ✓.onnx";
        std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
        const std::u8string text = file.u8string();
        utf8Path.assign(text.begin(), text.end());
    }
    ~NonAsciiCopy() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    NonAsciiCopy(const NonAsciiCopy&) = delete;
    NonAsciiCopy& operator=(const NonAsciiCopy&) = delete;

    // The copy's path as UTF-8, the form model paths take.
    const std::string& path() const { return utf8Path; }

private:
    std::filesystem::path directory;
    std::string utf8Path;
};

}  // namespace veyra_test
