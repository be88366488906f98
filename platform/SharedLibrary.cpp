#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace Corvantis {

TSharedLibrary::~TSharedLibrary() {
    ::dlclose(FHandle);
}

std::unique_ptr<TSharedLibrary> TSharedLibrary::Load(const std::string& path, std::string* error) {
    // A path without "/" would make the loader search its own folders; only the named file counts.
    if (path.find('/') == std::string::npos) {
        if (error != nullptr) {
            *error = "not a path: " + path;
        }
        return nullptr;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* reason = ::dlerror();
            *error = reason != nullptr ? reason : "cannot load " + path;
        }
        return nullptr;
    }
    return std::unique_ptr<TSharedLibrary>(new TSharedLibrary(handle, path));
}

void* TSharedLibrary::Symbol(const std::string& name) const {
    return ::dlsym(FHandle, name.c_str());
}

} // namespace Corvantis
