#pragma once
/// The program's icon, drawn at start-up: the window icon and the notification-area icon.

#include <QIcon>

namespace Corvantis {

/// A blue disc with a white "C", at the sizes the desktop asks for.
[[nodiscard]] QIcon ProgramIcon();

} // namespace Corvantis
