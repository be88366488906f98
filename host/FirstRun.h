#pragma once
/// The first start of the program for this user: the registry's first-run mark, and the entries
/// the first start adds to the settings of its program folder (the sample SSI folder and the
/// aliases of the folder listings' icons and of the help pages). The control window and the
/// headless program both make them.

#include "core/Globals.h"
#include "platform/IniFile.h"

#include <functional>

namespace Corvantis {

/// The registry key and value of the first-run mark.
inline constexpr const char* kRegistryKey = "\\Software\\Halcyra\\Corvantis";
inline constexpr const char* kFirstStartupValue = "First Startup";

/// When the key of the first-run mark can be opened (or made) and holds no mark: runs `welcome`
/// (when given), adds DocRoot + "/samples/" to the SSI folders and "/sysimages/" and "/syshelp/"
/// (to those folders of the program folder) to the aliases, in `settings` and in `iniFile`, and
/// then writes the mark. Nothing checks whether the lists hold these entries already. Throws
/// EIniWriteError when the file does not take an entry, ERegistryError when the mark cannot be
/// written; the mark is written only after every entry.
void FirstRunSetup(TSettings& settings, TIniFile& iniFile, const std::function<void()>& welcome = {});

} // namespace Corvantis
