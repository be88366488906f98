#pragma once
/// Saving the configuration dialog's values. The whole new text of the settings file is made in
/// memory from the file as it is and the values, walking the same tables as the load, and then
/// replaces the file in one atomic step: the file holds the old text or the new one, never a part.

#include "core/Globals.h"
#include "platform/IniFile.h"

#include <functional>
#include <string>
#include <string_view>

namespace Corvantis {

/// Stores `content` as the whole file `path`; false when it could not (the file then as it was).
using TFileWriter = std::function<bool(const std::string& path, std::string_view content)>;

/// True when `name` can be a key of a settings list, or a group (whose name is also a section's),
/// and read back as itself and as nothing else: not empty, no "=", "[", "]" or control character,
/// no ";" at its start and no blank at either end.
[[nodiscard]] bool IsStorableKeyName(std::string_view name);

/// Writes `values` into `document`: every scalar key of the settings table (in place where the key
/// is, appended to its section otherwise), then every list section, "[Groups]" and the section of
/// each group written anew from the lists, and realms under the key "<row>:<name>". A group named
/// like a section of the program's own is left out. False, with `document` partly written, when a
/// name or value cannot be stored: a user's password is stored only as a hash or empty, its typed
/// form having become a hash before (TPasswordHashing).
[[nodiscard]] bool WriteSettings(TIniDocument& document, const TSettings& values);

/// Saves `values` into the settings file: reads it as it is, applies WriteSettings and hands the
/// new text to `writer` (ReplaceFileAtomically when none is given). Throws EIniWriteError ("Unable
/// to write to <path>") when the file cannot be read, a value cannot be stored or the writer fails;
/// the file is then left byte for byte as it was.
void SaveSettings(const TIniFile& iniFile, const TSettings& values, const TFileWriter& writer = {});

} // namespace Corvantis
