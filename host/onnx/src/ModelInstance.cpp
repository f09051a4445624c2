/*
 * Pairs one ONNX Runtime session, possibly shared with other instances, with this instance's own
 * input dimensions, bound input tensors and last outputs. Loading obtains a SharedModel and
 * replaces the whole LoadedModel. setDims then fixes symbolic input dimensions, setInputByRef
 * binds caller float buffers as tensors, runPrediction runs the session over every bound input and
 * keeps every output, and getOutputValues copies one output out. Every operation except loading
 * and isModelLoaded throws ModelError while no model is loaded, and ONNX Runtime exceptions come
 * back as ModelError with context.
 */
#include "corvanta/onnx/ModelInstance.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include <onnxruntime_cxx_api.h>

#include "RuntimeEnvironment.h"
#include "SharedModel.h"

namespace corvanta::extensions::onnx {
namespace {

// This value depends on the template argument, so the static_assert in providerName fires only for
// a variant alternative that reaches the last branch; a provider type added without a name fails
// to compile.
template <class>
inline constexpr bool kAlwaysFalse = false;

std::string providerName(const ExecutionProvider& provider) {
    return std::visit(
        [](const auto& choice) -> std::string {
            using Choice = std::decay_t<decltype(choice)>;
            if constexpr (std::is_same_v<Choice, CpuProvider>) return "CPU";
            else if constexpr (std::is_same_v<Choice, CudaProvider>) return "CUDA";
            else if constexpr (std::is_same_v<Choice, OpenVinoProvider>) return "OpenVINO";
            else if constexpr (std::is_same_v<Choice, DirectMLProvider>) return "DirectML";
            else if constexpr (std::is_same_v<Choice, CoreMLProvider>) return "CoreML";
            else static_assert(kAlwaysFalse<Choice>, "name every provider");
        },
        provider);
}

// The dimensions {1, -1, 64} become "[1, -1, 64]", with negative entries printed as they are.
std::string formatDims(const std::vector<int64_t>& dims) {
    std::string text = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(dims[i]);
    }
    return text + "]";
}

std::string listNames(const std::vector<TensorInfo>& tensors) {
    std::string text;
    // Each name is quoted and the names are joined by commas, so inputs a and b give "a", "b"; an
    // empty list gives none, so the error message still reads.
    for (const auto& tensor : tensors) text += (text.empty() ? "\"" : ", \"") + tensor.name + "\"";
    return text.empty() ? "none" : text;
}

// The first exact match wins, and its position indexes the parallel vectors inputDims, boundInputs
// and lastOutputs.
std::size_t indexOf(const std::vector<TensorInfo>& tensors, const std::string& name, const char* kind) {
    auto found = std::find_if(tensors.begin(), tensors.end(), [&](const TensorInfo& t) { return t.name == name; });
    if (found == tensors.end()) {
        throw ModelError(std::string("The model has no ") + kind + " named \"" + name + "\" (its " + kind +
                         "s: " + listNames(tensors) + ")");
    }
    return static_cast<std::size_t>(found - tensors.begin());
}

// The dimensions given for an input must fit the ones the model declares.
void checkDimsFit(const TensorInfo& input, const std::vector<int64_t>& dims) {
    auto refuse = [&](const std::string& why) {
        throw ModelError("Dimensions " + formatDims(dims) + " do not fit input \"" + input.name + "\" " +
                         formatDims(input.shape) + ": " + why);
    };
    // A negative declared entry accepts any non-negative size. For declared shape [-1, 3], [2, 3]
    // fits, [2, 4] is refused at dimension 1, and [2] is refused for its rank.
    if (dims.size() != input.shape.size()) refuse("the rank differs");
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (dims[i] < 0) refuse("a dimension is negative");
        if (input.shape[i] >= 0 && input.shape[i] != dims[i]) refuse("dimension " + std::to_string(i) + " is fixed");
    }
}

// An empty shape (a scalar) counts as static.
bool isStatic(const std::vector<int64_t>& shape) {
    return std::all_of(shape.begin(), shape.end(), [](int64_t d) { return d >= 0; });
}

// The product of the dims: empty dims give 1 and any zero gives 0. Callers pass only static shapes
// or dims that passed checkDimsFit, so no entry is negative.
std::size_t elementCount(const std::vector<int64_t>& dims) {
    std::size_t count = 1;
    for (int64_t d : dims) count *= static_cast<std::size_t>(d);
    return count;
}

}  // namespace

// What one instance adds to the model it shares: the input dimensions it
// fixed, its bound inputs and the outputs of its last run. Replaced whole by
// every successful load.
struct LoadedModel {
    std::shared_ptr<SharedModel> shared;
    std::vector<std::optional<std::vector<int64_t>>> inputDims;  // per input; unset while symbolic
    std::vector<Ort::Value> boundInputs;          // per input; null until bound
    std::vector<Ort::Value> lastOutputs;          // empty until a run succeeded

    // Static inputs take their declared shape as dims at once, so they can be bound without
    // setDims; symbolic inputs wait for setDims. Every input starts unbound.
    explicit LoadedModel(std::shared_ptr<SharedModel> model) : shared(std::move(model)) {
        for (const auto& input : shared->inputs) {
            inputDims.push_back(isStatic(input.shape) ? std::optional(input.shape) : std::nullopt);
            boundInputs.emplace_back(nullptr);
        }
    }
    const std::vector<TensorInfo>& inputs() const { return shared->inputs; }
    const std::vector<TensorInfo>& outputs() const { return shared->outputs; }
};

struct ModelInstance::Impl {
    // Describes the CPU memory that setInputByRef wraps caller buffers in. It is built with Impl,
    // so a failure surfaces in the constructor.
    Ort::MemoryInfo cpuMemory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::unique_ptr<LoadedModel> model;

    // operation completes the error message, so every caller reports what it was trying to do.
    LoadedModel& loaded(const char* operation) const {
        if (!model) throw ModelError(std::string("Cannot ") + operation + ": no model is loaded");
        return *model;
    }

    // A failed load leaves the previous model, if any, in place.
    void install(std::shared_ptr<SharedModel> shared) { model = std::make_unique<LoadedModel>(std::move(shared)); }
};

ModelInstance::ModelInstance(const ExecutionProvider& provider) {
    // Any provider other than CPU is refused by name before Impl is built.
    if (!std::holds_alternative<CpuProvider>(provider)) {
        throw ModelError("The " + providerName(provider) +
                         " execution provider is not supported by this runtime; use the CPU provider");
    }
    try {
        impl = std::make_unique<Impl>();
    } catch (const Ort::Exception& e) {
        throwModelError("Cannot create a model instance", e);
    }
}

ModelInstance::~ModelInstance() = default;

void ModelInstance::loadModelFromData(const char* data, unsigned int size) const {
    // Null or empty images are refused before any hashing or session creation.
    if (data == nullptr || size == 0) throw ModelError("Cannot load model from memory: the model image is empty");
    impl->install(shareModelFromData(data, size));
}

void ModelInstance::loadModelFromPath(const std::string& path) const {
    impl->install(shareModelFromPath(path));
}

bool ModelInstance::isModelLoaded() const { return impl->model != nullptr; }

ModelSummary ModelInstance::getModelSummary() const {
    const std::shared_ptr<SharedModel>& shared = impl->loaded("describe the model").shared;
    // The cache holds only weak references, so use_count counts the LoadedModels sharing this
    // SharedModel plus any copy held briefly elsewhere.
    return {shared->sizeBytes, shared.use_count()};
}

void ModelInstance::setDims(const std::string& input, std::vector<int64_t> dims) {
    LoadedModel& model = impl->loaded("set input dimensions");
    std::size_t index = indexOf(model.inputs(), input, "input");
    checkDimsFit(model.inputs()[index], dims);
    // The dims are stored only after the lookup and the fit check pass, so a refused call keeps
    // the previous dims and binding.
    model.inputDims[index] = std::move(dims);
    model.boundInputs[index] = Ort::Value(nullptr);  // a binding made for other dims is stale
}

std::vector<TensorInfo> ModelInstance::getModelInputInfo() const { return impl->loaded("describe inputs").inputs(); }

std::vector<TensorInfo> ModelInstance::getModelOutputInfo() const { return impl->loaded("describe outputs").outputs(); }

template <class T>
void ModelInstance::setInputByRef(const std::string& input, std::vector<T>& values) {
    LoadedModel& model = impl->loaded("bind an input");
    std::size_t index = indexOf(model.inputs(), input, "input");
    const TensorInfo& info = model.inputs()[index];
    // The C++ element type must map to the declared element type; only float is instantiated
    // below.
    if (info.elementType != elementTypeOf(Ort::TypeToTensorType<T>::type)) {
        throw ModelError("Input \"" + input + "\" has a different element type than the values bound to it");
    }
    if (!model.inputDims[index]) {
        throw ModelError("Input \"" + input + "\" has symbolic dimensions " + formatDims(info.shape) +
                         "; call setDims before binding it");
    }
    const std::vector<int64_t>& dims = *model.inputDims[index];
    // Dims [2, 3] need exactly 6 values.
    if (values.size() != elementCount(dims)) {
        throw ModelError("Input \"" + input + "\" got " + std::to_string(values.size()) + " values but its dimensions " +
                         formatDims(dims) + " need " + std::to_string(elementCount(dims)));
    }
    try {
        // CreateTensor over a user pointer wraps values without copying, so the caller must keep
        // values alive and unresized until the run. If this throws, the previous binding stays.
        model.boundInputs[index] =
            Ort::Value::CreateTensor<T>(impl->cpuMemory, values.data(), values.size(), dims.data(), dims.size());
    } catch (const Ort::Exception& e) {
        throwModelError("Cannot bind input \"" + input + "\"", e);
    }
}

void ModelInstance::runPrediction() const {
    LoadedModel& model = impl->loaded("run a prediction");
    model.lastOutputs.clear();  // a failed run must not leave the previous answer readable
    std::vector<const char*> inputNames;
    // Names are gathered in declaration order to line up with boundInputs. Any unbound input stops
    // the run before the session is entered. The c_str pointers stay valid because the names live
    // in the shared model.
    for (std::size_t i = 0; i < model.inputs().size(); ++i) {
        if (!model.boundInputs[i]) throw ModelError("Cannot run a prediction: input \"" + model.inputs()[i].name + "\" is not bound");
        inputNames.push_back(model.inputs()[i].name.c_str());
    }
    std::vector<const char*> outputNames;
    // Every declared output is requested in declaration order, so lastOutputs[i] matches
    // outputs()[i] as getOutputValues expects.
    for (const auto& output : model.outputs()) outputNames.push_back(output.name.c_str());
    try {
        // The same session may be running for other instances at once. If the run fails,
        // lastOutputs stays empty from the clear above.
        model.lastOutputs = model.shared->session.Run(Ort::RunOptions{nullptr}, inputNames.data(), model.boundInputs.data(),
                                              inputNames.size(), outputNames.data(), outputNames.size());
    } catch (const Ort::Exception& e) {
        throwModelError("Prediction failed", e);
    }
}

template <class T>
std::vector<T> ModelInstance::getOutputValues(const std::string& output) const {
    LoadedModel& model = impl->loaded("read an output");
    // The name is checked first, so an unknown output throws even before any run; with no
    // successful run the result is empty rather than an error.
    std::size_t index = indexOf(model.outputs(), output, "output");
    if (model.lastOutputs.empty()) return {};
    const Ort::Value& value = model.lastOutputs[index];
    if (!value.IsTensor()) throw ModelError("Output \"" + output + "\" is not a tensor");
    auto tensor = value.GetTensorTypeAndShapeInfo();
    if (tensor.GetElementType() != Ort::TypeToTensorType<T>::type) {
        throw ModelError("Output \"" + output + "\" has a different element type than the one requested");
    }
    const T* first = value.GetTensorData<T>();
    // The returned vector is a copy, independent of lastOutputs.
    return std::vector<T>(first, first + tensor.GetElementCount());
}

// Only float versions are instantiated here and exported through CORVANTA_ONNX_API.
template CORVANTA_ONNX_API void ModelInstance::setInputByRef<float>(const std::string&, std::vector<float>&);
template CORVANTA_ONNX_API std::vector<float> ModelInstance::getOutputValues<float>(const std::string&) const;

}  // namespace corvanta::extensions::onnx
