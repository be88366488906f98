#pragma once
/// Loading extension libraries into the server: an ELF shared object opened with every symbol
/// resolved at once and kept local to it, its exported entry points looked up by name, and the
/// object closed again when its owner lets it go.

#include <memory>
#include <string>

namespace Corvantis {

/// One loaded shared object; destroying it unloads the object.
class TSharedLibrary {
public:
    TSharedLibrary(const TSharedLibrary&) = delete;
    TSharedLibrary& operator=(const TSharedLibrary&) = delete;
    ~TSharedLibrary();

    /// Loads the shared object at `path` as given (no search); null when it cannot be loaded, with
    /// the loader's reason in `error` when that is given.
    [[nodiscard]] static std::unique_ptr<TSharedLibrary> Load(const std::string& path,
                                                              std::string* error = nullptr);

    /// The address of the exported symbol `name`; null when the object does not export it.
    [[nodiscard]] void* Symbol(const std::string& name) const;

    /// The exported function `name` as a pointer of type `TFunction`; null when it is missing.
    template <typename TFunction> [[nodiscard]] TFunction Function(const std::string& name) const {
        return reinterpret_cast<TFunction>(Symbol(name));
    }

    /// The path the object was loaded from.
    [[nodiscard]] const std::string& Path() const { return FPath; }

private:
    TSharedLibrary(void* handle, std::string path) : FHandle(handle), FPath(std::move(path)) {}

    void* FHandle;
    std::string FPath;
};

} // namespace Corvantis
