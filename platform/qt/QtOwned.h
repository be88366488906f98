#pragma once
/// Making a Qt object whose parent owns it (the parent deletes its children when it is destroyed,
/// so the object is handed over at once and only a plain pointer is kept), and naming it.

#include <QString>
#include <memory>
#include <utility>

namespace Corvantis {

/// A new T(args..., parent), owned by `parent` from the start.
template <typename T, typename TParent, typename... TArgs> T* QtOwned(TParent* parent, TArgs&&... args) {
    return std::make_unique<T>(std::forward<TArgs>(args)..., parent).release();
}

/// `object` with the object name `name` (the control's designed name), for use where it is made.
template <typename T> T* Named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

} // namespace Corvantis
