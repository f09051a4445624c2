#include "RuntimeEnvironment.h"

#include <string>
#include <thread>

#include "CpuTopology.h"
#include "corvanta/onnx/ModelInstance.h"
#include "corvanta/onnx/RuntimeVersion.h"

namespace corvanta::extensions::onnx {
namespace {

// Threading choice. By default ONNX Runtime gives every session its own
// intra-op pool as large as the machine, so a process with many nodes would
// start many pools that fight over the same cores. Instead all sessions share
// one global pool sized to the physical cores this process may run on
// (hyper-threads add little to these compute-bound kernels), and its threads
// block rather than spin when idle, so an application holding many mostly
// idle models burns no CPU between inferences. Models run their nodes in
// sequence, so the inter-op pool gets a single thread.

int poolSize() {
    unsigned cores = physicalCoresInAffinity();
    if (cores == 0) cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

std::shared_ptr<Ort::Env> createEnvironment() {
    try {
        Ort::ThreadingOptions threading;
        threading.SetGlobalIntraOpNumThreads(poolSize());
        threading.SetGlobalInterOpNumThreads(1);
        threading.SetGlobalSpinControl(0);
        return std::make_shared<Ort::Env>(threading, ORT_LOGGING_LEVEL_WARNING, "CorvantaOnnx");
    } catch (const Ort::Exception& e) {
        throw ModelError(std::string("Cannot create the ONNX Runtime environment: ") + e.what());
    }
}

}  // namespace

std::shared_ptr<Ort::Env> sharedEnvironment() {
    static const std::shared_ptr<Ort::Env> environment = createEnvironment();
    return environment;
}

Ort::SessionOptions sharedPoolSessionOptions() {
    Ort::SessionOptions options;
    options.DisablePerSessionThreads();
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    return options;
}

std::string runtimeVersion() { return Ort::GetVersionString(); }

void throwModelError(const std::string& context, const Ort::Exception& e) {
    throw ModelError(context + ": " + e.what());
}

}  // namespace corvanta::extensions::onnx
