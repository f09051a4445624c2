// `veyra info`: what the module offers, as a host sees it, and the model its
// node loaded, what it expects and answers.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "ModelReport.h"
#include "ModuleHost.h"
#include "Version.h"
#include "corvanta/Logger.h"

namespace veyra::cli {

namespace {

// Shared by --help, which prints it to stdout, and by argument errors, which print it to stderr.
constexpr const char* kUsage = "usage: veyra info [--module PATH]\n";

// Declared ahead because printMap and printValue call each other to walk nested maps.
void printValue(const corvanta::CVAny& value, int indent);

// Each key starts at `indent` spaces and printValue adds its value, so {a: 1, b: {c: 2}} at indent
// 6 prints "      a: 1", "      b:", then "        c: 2".
void printMap(const corvanta::CVAnyMap& map, int indent) {
    for (const auto& [key, value] : map) {
        std::printf("%*s%s:", indent, "", key.c_str());
        printValue(value, indent + 2);
    }
}

// Scalars on the key's line, maps as an indented block below it.
void printValue(const corvanta::CVAny& value, int indent) {
    if (value.type() != corvanta::CVAny::Type::Map) {
        std::printf(" %s\n", value.toString().c_str());
        return;
    }
    const auto map = corvanta::CVAny::convert<corvanta::CVAnyMap>(value);
    // An empty map shows " {}" on the key's line so the key does not look valueless, while a
    // non-empty map ends the line and its entries follow at the deeper indent.
    std::printf("%s\n", map.empty() ? " {}" : "");
    printMap(map, indent);
}

void printDescriptorMap(const char* label, const corvanta::CVAnyMap& map) {
    // Labels are padded to 16 columns so values line up, and an empty map shows {} after its label
    // instead of an empty block.
    std::printf("    %-16s%s\n", label, map.empty() ? "{}" : "");
    printMap(map, 6);
}

void printNodeType(const corvanta::NodeTypeInfo& type) {
    std::string categories;
    // Joins the categories with ", ", and the first one gets no separator because the string is
    // still empty then.
    for (const std::string& category : type.categories) categories += (categories.empty() ? "" : ", ") + category;
    std::printf("  node type %s.%s\n", type.extensionName.c_str(), type.typeName.c_str());
    std::printf("    %-16s%s\n", "display name", type.displayName.c_str());
    std::printf("    %-16s%s\n", "description", type.description.c_str());
    std::printf("    %-16s%s\n", "categories", categories.c_str());
    printDescriptorMap("inputs", type.inputs);
    printDescriptorMap("outputs", type.outputs);
    printDescriptorMap("properties", type.properties);
    printDescriptorMap("metadata", type.metadata);
}

// Events and actions are registered by a node when it is made, so one node
// is built to show them.
void printNodeInterface(corvanta::Node& node) {
    for (const auto& [name, descriptor] : node.getEventDescriptors()) {
        std::printf("    event %s\n", name.c_str());
        printMap(descriptor, 6);
    }
    for (const auto& [name, descriptor] : node.getActionDescriptors()) {
        std::printf("    action %s\n", name.c_str());
        printMap(descriptor, 6);
    }
}

// The model as the module's node reports it, so `--module X` shows X's model.
void printModel(corvanta::Node& node) {
    // A module whose node does not report a model gets a line saying so instead of failing the
    // whole listing.
    const std::optional<ModelReport> model = askModel(node);
    if (!model) {
        std::printf("model: not reported by this module\n");
        return;
    }
    std::printf("%s\n  input  %s\n  output %s\n", modelHeadline(*model).c_str(), model->input.c_str(),
                model->output.c_str());
}

// Keeps the node's informational lines out of the listing; errors still show.
void showErrorsOnly(corvanta::LogLevel level, const std::string& line) {
    // Lines below Error level are dropped, and errors go to stderr, so stdout holds only the
    // listing.
    if (level == corvanta::LogLevel::Error) std::fprintf(stderr, "%s\n", line.c_str());
}

int info(const std::string& modulePath) {
    // Installed before the module is loaded, so lines logged while loading it and building its
    // node are filtered as well.
    const corvanta::ScopedLogSink quiet(showErrorsOnly);
    std::fputs(versionText().c_str(), stdout);
    // Any exception thrown from here to the end of info is caught in runInfo and reported with
    // exit status 1.
    ModuleHost host(modulePath);
    corvanta::Extension& extension = host.extension();
    std::printf("extension %s\n  %s\n", extension.getName().c_str(), extension.getDescription().c_str());
    const std::shared_ptr<corvanta::NodeFactory> factory = extension.getNodeFactory();
    for (const corvanta::NodeTypeInfo& type : factory->getNodeTypes()) printNodeType(type);
    // The node is built with an empty map only so its events, actions and model can be read.
    const std::unique_ptr<corvanta::Node> node = host.createNode({});
    printNodeInterface(*node);
    printModel(*node);
    return 0;
}

}  // namespace

int runInfo(std::span<char* const> args) {
    std::string modulePath = ModuleHost::defaultModulePath();
    // Arguments are scanned in order, so a repeated --module keeps the last path, and --help or an
    // unexpected argument stops the scan at its position.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = args[i];
        if (arg == "--module") {
            // A trailing --module has no path to take, so it is a usage error.
            if (i + 1 == args.size()) {
                std::fprintf(stderr, "veyra info: --module needs a path\n%s", kUsage);
                return 2;
            }
            modulePath = args[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "veyra info: unexpected argument '%s'\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    try {
        return info(modulePath);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "veyra info: %s\n", error.what());
        return 1;
    }
}

}  // namespace veyra::cli
