/*
 * Builds three newline-ended lines from VEYRA_VERSION, the ONNX Runtime's version string, and the
 * embedded model's size and short hash.
 */
#include "Version.h"

#include "EmbeddedModel.h"
#include "corvanta/onnx/RuntimeVersion.h"

namespace veyra::cli {

std::string versionText() {
    namespace model = corvanta::extensions::veyra;
    return std::string("veyra ") + VEYRA_VERSION + "\n" +
           "ONNX Runtime " + corvanta::extensions::onnx::runtimeVersion() + "\n" +
           "embedded model " + std::to_string(model::kEmbeddedModelSize) + " bytes, sha256 " +
           model::kEmbeddedModelShortHash + "\n";
}

}  // namespace veyra::cli
