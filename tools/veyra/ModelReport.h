#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvanta/Node.h"

namespace veyra::cli {

// What a node says about the model it loaded (its property "modelInfo"), so
// the command reports the model of the module it actually loaded.
struct ModelReport {
    std::string source;  // "embedded" or "file"
    std::string path;    // the file, for a file model
    int64_t sizeBytes = 0;
    std::string input;   // "input_features float [batch, 80, 800]"
    std::string output;  // the output the node reads, described alike
};

// Nothing when the node does not report its model (an older module).
std::optional<ModelReport> askModel(corvanta::Node& node);

// "embedded model: 8679182 bytes" or "model file PATH: N bytes".
std::string modelHeadline(const ModelReport& report);

}  // namespace veyra::cli
