#pragma once
/// Opening an address or a file in the user's programs: the browser named by $BROWSER when it is
/// set, else xdg-open, started on its own with the target as its one argument (no shell).

#include <string>
#include <string_view>

namespace Corvantis {

enum class TShellResult {
    Ok,       ///< the opener program was started
    NotFound, ///< no opener program could be found
    Failed    ///< it was found but could not be started, or the target was refused
};

/// The target as the opener gets it: an "http:" or "https:" address written with backslashes
/// ("http:\\localhost\syshelp\index.html") has every backslash turned into a slash; any other
/// target is returned unchanged.
[[nodiscard]] std::string ShellTargetToURL(std::string_view target);

/// The program that opens targets: the first entry of the colon-separated $BROWSER that names an
/// executable program, else xdg-open; empty when none is found.
[[nodiscard]] std::string ShellOpenerProgram();

/// Opens `target` (after ShellTargetToURL) and does not wait for the program. An empty target, or
/// one starting with "-" (it would read as an option), is refused.
[[nodiscard]] TShellResult ShellOpen(std::string_view target);

} // namespace Corvantis
