#pragma once
/// Making a Qt object whose parent owns it: the parent deletes its children when it is destroyed,
/// so the object is handed over at once and only a plain pointer is kept.

#include <memory>
#include <utility>

namespace Corvantis {

/// A new T(args..., parent), owned by `parent` from the start.
template <typename T, typename TParent, typename... TArgs> T* QtOwned(TParent* parent, TArgs&&... args) {
    return std::make_unique<T>(std::forward<TArgs>(args)..., parent).release();
}

} // namespace Corvantis
