#pragma once
/// The one table of the settings file: every scalar key with its section, type, default and field
/// of TSettings, and every settings list with its section. Loading walks it; the save, the first
/// run and the dialog binding walk the same table, so no key is spelled twice. A key's default is
/// its field's initial value in TSettings, so no default is spelled twice either.

#include "core/Globals.h"
#include "platform/IniFile.h"

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace Corvantis {

/// How a scalar key is stored: Boolean "0"/"1" (read as an integer, non-zero is true), a decimal
/// integer, or a text taken as it is.
enum class TSettingType { Boolean, Integer, Text };

/// Where a text default starts: as written, or appended to the program folder.
enum class TDefaultBase { Fixed, ProgramDir };

/// The settings of a program without a settings file, as TSettings spells them: the defaults
/// of every key but the folders under the program folder.
[[nodiscard]] const TSettings& DefaultSettings();

/// One scalar key of the file.
struct TSettingDef {
    using TField = std::variant<bool TSettings::*, int TSettings::*, std::string TSettings::*>;
    using TDefault = std::variant<bool, int, std::string_view>;

    /// A key whose default is the field's value in DefaultSettings().
    TSettingDef(std::string_view section, std::string_view key, bool TSettings::*field)
        : Section(section), Key(key), Type(TSettingType::Boolean), Field(field),
          Default(DefaultSettings().*field) {}
    TSettingDef(std::string_view section, std::string_view key, int TSettings::*field)
        : Section(section), Key(key), Type(TSettingType::Integer), Field(field),
          Default(DefaultSettings().*field) {}
    TSettingDef(std::string_view section, std::string_view key, std::string TSettings::*field)
        : Section(section), Key(key), Type(TSettingType::Text), Field(field),
          Default(std::string_view(DefaultSettings().*field)) {}
    /// A folder key whose default is `suffix` after the program folder, which only loading knows.
    TSettingDef(std::string_view section, std::string_view key, std::string TSettings::*field,
                TDefaultBase base, std::string_view suffix)
        : Section(section), Key(key), Type(TSettingType::Text), Field(field), Default(suffix), Base(base) {}

    std::string_view Section;
    std::string_view Key;
    TSettingType Type;
    TField Field;
    /// The default of the field's type; for TDefaultBase::ProgramDir the text after ProgramDir.
    TDefault Default;
    TDefaultBase Base = TDefaultBase::Fixed;
};

/// How a settings list is kept in its section.
enum class TListForm {
    NameValue, ///< each key with a value is a line name=value
    KeyNames,  ///< each key name is a line; the values are ignored
    Realms,    ///< NameValue, the key's text up to its first ":" (a row number) cut off
};

/// One settings list of the file.
struct TSettingsListDef {
    std::string_view Section;
    TStringList TSettings::*List;
    TListForm Form;
};

/// The section whose key names are the groups; each group's members are the key names of the
/// section named after the group.
inline constexpr std::string_view kGroupsSection = "Groups";

/// Every scalar key, in the order the settings are read and saved.
[[nodiscard]] std::span<const TSettingDef> SettingsTable();
/// Every settings list but the groups, in the order they are read.
[[nodiscard]] std::span<const TSettingsListDef> SettingsListsTable();
/// True for the name of a section the program uses itself (ASCII case ignored): those of the two
/// tables and "Groups". A group of such a name is not loaded.
[[nodiscard]] bool IsFixedSection(std::string_view name);
/// The 75 lines extension=content type that MIMEList holds when the file gives it none.
[[nodiscard]] const TStringList& BuiltInMIMETable();

/// The key's default for that program folder, as the file would hold it.
[[nodiscard]] std::string DefaultText(const TSettingDef& def, const std::string& programDir);
/// The field's value in `settings` as the file holds it: "0"/"1", decimal or the text.
[[nodiscard]] std::string SettingText(const TSettingDef& def, const TSettings& settings);

/// A complete TSettings from the parsed file: every key read (its default when missing or
/// unreadable), every list loaded, ProgramDir set (ServerName is the caller's). MaxThreads below 1
/// counts as 1 and a refresh interval of 0 or less as 1000 ms; ports are kept as they are.
[[nodiscard]] TSettings SettingsFromDocument(const TIniDocument& document, const std::string& programDir);
/// Reads the file afresh and loads it as SettingsFromDocument does; empties the password cache.
/// Throws EIniReadError when the file exists but cannot be read (a missing file gives defaults).
[[nodiscard]] TSettings LoadSettings(const TIniFile& iniFile, const std::string& programDir);
/// Writes every scalar key of the table from `settings` with one replacement of the file; throws
/// EIniWriteError on failure, leaving the file as it was.
void SaveScalarSettings(TIniFile& iniFile, const TSettings& settings);

/// True for a port a server can listen on (1 to 65535).
[[nodiscard]] constexpr bool ValidPort(int port) {
    return port >= 1 && port <= 65535;
}

} // namespace Corvantis
