// The embedded model image is the model file, byte for byte, in memory that
// nothing can write to.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "EmbeddedModel.h"

namespace {

using corvanta::extensions::veyra::kEmbeddedModelData;
using corvanta::extensions::veyra::kEmbeddedModelSize;

TEST(EmbeddedModel, ImageMatchesTheModelFile) {
    std::ifstream file(VEYRA_EMBEDDED_MODEL_FILE, std::ios::binary);
    ASSERT_TRUE(file) << VEYRA_EMBEDDED_MODEL_FILE;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_EQ(kEmbeddedModelSize, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), kEmbeddedModelData));
}

// Whether the page holding `address` is mapped writable in this process.
bool isWritable(const void* address) {
#if defined(_WIN32)
    MEMORY_BASIC_INFORMATION page{};
    if (VirtualQuery(address, &page, sizeof page) == 0) return true;
    constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (page.Protect & kWritable) != 0;
#else
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // "start-end perms offset device inode path", addresses in hex
        std::istringstream fields(line);
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::string permissions;
        fields >> std::hex >> start >> dash >> end >> permissions;
        if (where >= start && where < end) return permissions.size() > 1 && permissions[1] == 'w';
    }
    return true;
#endif
}

TEST(EmbeddedModel, ImageLiesInReadOnlyMemory) {
    EXPECT_FALSE(isWritable(kEmbeddedModelData));
    EXPECT_FALSE(isWritable(kEmbeddedModelData + kEmbeddedModelSize - 1));
}

}  // namespace
