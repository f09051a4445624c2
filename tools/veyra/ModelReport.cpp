/*
 * Turns the map a node returns for its "modelInfo" property into a ModelReport, and formats a
 * one-line summary of that report.
 */
#include "ModelReport.h"

namespace veyra::cli {

std::optional<ModelReport> askModel(corvanta::Node& node) {
    const corvanta::Result<corvanta::CVAny> answer = node.getValue("modelInfo");
    if (!answer || answer.value().type() != corvanta::CVAny::Type::Map) return std::nullopt;
    const auto info = corvanta::CVAny::convert<corvanta::CVAnyMap>(answer.value());
    // A missing key yields an empty string and a missing size yields 0, so a partial map still
    // gives a report.
    auto text = [&info](const std::string& key) {
        return info.contains(key) ? corvanta::CVAny::convert<std::string>(info.at(key)) : std::string();
    };
    ModelReport report;
    report.source = text("source");
    report.path = text("path");
    report.sizeBytes = info.contains("sizeBytes") ? corvanta::CVAny::convert<int64_t>(info.at("sizeBytes")) : 0;
    report.input = text("input");
    report.output = text("output");
    return report;
}

std::string modelHeadline(const ModelReport& report) {
    const std::string size = std::to_string(report.sizeBytes) + " bytes";
    // Any source other than "embedded", including an empty one, is shown as a file model.
    return report.source == "embedded" ? "embedded model: " + size : "model file " + report.path + ": " + size;
}

}  // namespace veyra::cli
