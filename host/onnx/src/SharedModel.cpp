#include "SharedModel.h"

#include <xxhash.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "RuntimeEnvironment.h"
#include "SettledFile.h"

namespace corvanta::extensions::onnx {
namespace {

// Non-tensor values (sequences, maps) are reported as Other with no shape.
TensorInfo describe(std::string name, const Ort::TypeInfo& type) {
    TensorInfo info{std::move(name), ElementType::Other, {}};
    if (type.GetONNXType() == ONNX_TYPE_TENSOR) {
        auto tensor = type.GetTensorTypeAndShapeInfo();
        info.elementType = elementTypeOf(tensor.GetElementType());
        info.shape = tensor.GetShape();
    }
    return info;
}

// Loaded models by identity. Each entry keeps the model only weakly, so the
// last instance to let go of a model frees it; the entry itself is dropped by
// a later load. A model is loaded once however many threads ask for it at the
// same time: the first loads it while the others wait on that entry's mutex,
// and loads of other models go on meanwhile.
class ModelCache {
public:
    static ModelCache& instance() {
        // Never destroyed: instances released during static destruction still find it.
        static ModelCache* const cache = new ModelCache;
        return *cache;
    }

    std::shared_ptr<SharedModel> obtain(const std::string& key,
                                        const std::function<std::shared_ptr<SharedModel>()>& load) {
        std::shared_ptr<std::mutex> loading;
        {
            std::lock_guard lock(mutex);
            Entry& entry = entries[key];
            if (auto model = entry.model.lock()) return model;
            if (!entry.loading) entry.loading = std::make_shared<std::mutex>();
            loading = entry.loading;
        }
        std::lock_guard loadingThis(*loading);
        if (auto model = find(key)) return model;  // loaded by the thread that held the entry before
        std::shared_ptr<SharedModel> model = load();
        std::lock_guard lock(mutex);
        entries[key].model = model;
        dropUnusedEntries();
        return model;
    }

private:
    struct Entry {
        std::weak_ptr<SharedModel> model;
        std::shared_ptr<std::mutex> loading;  // held while the model is being loaded
    };

    std::shared_ptr<SharedModel> find(const std::string& key) {
        std::lock_guard lock(mutex);
        auto found = entries.find(key);
        return found == entries.end() ? nullptr : found->second.model.lock();
    }

    // Entries whose model is gone and that no loader holds. Called with mutex
    // held; loaders copy `loading` only under it, so a count of one is exact.
    void dropUnusedEntries() {
        std::erase_if(entries, [](const auto& item) {
            const Entry& entry = item.second;
            return entry.model.expired() && entry.loading.use_count() == 1;
        });
    }

    std::mutex mutex;  // guards entries, never held while a model loads
    std::map<std::string, Entry> entries;
};

std::shared_ptr<SharedModel> createModel(const std::string& source, std::size_t size,
                                         const std::function<Ort::Session(const Ort::Env&,
                                                                          const Ort::SessionOptions&)>& create) {
    std::shared_ptr<Ort::Env> environment = sharedEnvironment();
    try {
        return std::make_shared<SharedModel>(environment, create(*environment, sharedPoolSessionOptions()), size);
    } catch (const Ort::Exception& e) {
        throwModelError("Cannot load model from " + source, e);
    }
}

std::string contentKey(const char* data, std::size_t size) {
    const XXH128_hash_t hash = XXH3_128bits(data, size);
    return "memory:" + std::to_string(size) + ":" + std::to_string(hash.high64) + ":" + std::to_string(hash.low64);
}

// Model paths are UTF-8 on every platform. ONNX Runtime and the file system
// take the platform's own path type, UTF-16 on Windows, where a narrow path
// would pass through the ANSI code page and could not name every file;
// elsewhere the bytes go as they are.
std::filesystem::path platformPath(const std::string& utf8) {
    try {
        return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
    } catch (const std::filesystem::filesystem_error&) {
        throw ModelError("Cannot load model from \"" + utf8 + "\": the path is not valid UTF-8");
    }
}

std::size_t fileSize(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::size_t>(size);
}

}  // namespace

ElementType elementTypeOf(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED: return ElementType::Undefined;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return ElementType::Float;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return ElementType::Double;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return ElementType::Int8;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return ElementType::UInt8;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return ElementType::Int16;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return ElementType::UInt16;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return ElementType::Int32;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return ElementType::UInt32;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return ElementType::Int64;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return ElementType::UInt64;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return ElementType::Bool;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return ElementType::String;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return ElementType::Float16;
        default: return ElementType::Other;
    }
}


SharedModel::SharedModel(std::shared_ptr<Ort::Env> env, Ort::Session loaded, std::size_t size)
    : environment(std::move(env)), session(std::move(loaded)), sizeBytes(size) {
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i) {
        inputs.push_back(describe(session.GetInputNameAllocated(i, allocator).get(), session.GetInputTypeInfo(i)));
    }
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
        outputs.push_back(describe(session.GetOutputNameAllocated(i, allocator).get(), session.GetOutputTypeInfo(i)));
    }
}

std::shared_ptr<SharedModel> shareModelFromData(const char* data, std::size_t size) {
    return ModelCache::instance().obtain(contentKey(data, size), [&] {
        return createModel("memory", size, [&](const Ort::Env& env, const Ort::SessionOptions& options) {
            return Ort::Session(env, data, size, options);
        });
    });
}

std::shared_ptr<SharedModel> shareModelFromPath(const std::string& path) {
    const std::filesystem::path file = platformPath(path);
    auto load = [&] {
        return createModel("\"" + path + "\"", fileSize(file),
                           [&](const Ort::Env& env, const Ort::SessionOptions& options) {
                               return Ort::Session(env, file.c_str(), options);
                           });
    };
    const std::optional<std::string> key = settledFileKey(file);
    return key ? ModelCache::instance().obtain(*key, load) : load();
}

}  // namespace corvanta::extensions::onnx
