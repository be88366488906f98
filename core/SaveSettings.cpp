/*
 * Turns the dialog's values into the new text of the settings file and replaces the file with it.
 * SaveSettings reads the current document, and WriteSettings writes the scalars in place, then
 * rewrites each list section through WriteList, then the groups. The text goes to the writer only
 * when every write has succeeded. A failed read or write raises EIniWriteError before the writer
 * is called.
 */
#include "core/SaveSettings.h"

#include "core/Passwords.h"
#include "core/Settings.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

#include <algorithm>

namespace Corvantis {

namespace {

bool WriteList(TIniDocument& document, const TSettingsListDef& def, const TStringList& list) {
    // The users list is found by its member pointer, not by its section name.
    const bool users = def.List == &TSettings::UsersList;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        bool written = false;
        switch (def.Form) {
        case TListForm::KeyNames:
            written = document.WriteString(def.Section, list[i], "");
            break;
        case TListForm::Realms:
            // The row number keeps the keys apart: one name may hold several realms.
            written = document.WriteString(def.Section, std::to_string(i) + ":" + list.Name(i),
                                           list.ValueFromIndex(i));
            break;
        case TListForm::NameValue: {
            const std::string value = list.ValueFromIndex(i);
            // A password reaches the file only in its stored form (TPasswordHashing makes it).
            written = (!users || value.empty() || IsPasswordHash(value)) &&
                      document.WriteString(def.Section, list.Name(i), value);
            break;
        }
        }
        if (!written) {
            return false;
        }
    }
    return true;
}

} // namespace

bool IsStorableKeyName(std::string_view name) {
    if (name.empty() || name.front() == ';' || IsBlank(name.front()) || IsBlank(name.back())) {
        return false;
    }
    return std::ranges::none_of(name,
                                [](char c) { return c == '=' || c == '[' || c == ']' || IsControl(c); });
}

bool WriteSettings(TIniDocument& document, const TSettings& values) {
    for (const auto& def : SettingsTable()) {
        if (!document.WriteString(def.Section, def.Key, SettingText(def, values))) {
            return false;
        }
    }
    // The lists are written anew: a row deleted in the dialog leaves no line behind.
    for (const auto& def : SettingsListsTable()) {
        // The section is erased before writing, so it holds only the current rows.
        document.EraseSection(def.Section);
        if (!WriteList(document, def, values.*def.List)) {
            return false;
        }
    }
    // All group sections are erased before any is written; erasing inside the write loop would let
    // a later group of the same name wipe the members just written. Fixed sections are spared,
    // because erasing one would drop the scalars written above.
    document.EraseSection(kGroupsSection);
    for (const auto& group : values.GroupsList) {
        if (!IsFixedSection(group.Name)) {
            document.EraseSection(group.Name);
        }
    }
    for (const auto& group : values.GroupsList) {
        if (IsFixedSection(group.Name)) {
            continue;
        }
        if (!document.WriteString(kGroupsSection, group.Name, "")) {
            return false;
        }
        for (const auto& member : group.GroupMembers) {
            if (!document.WriteString(group.Name, member, "")) {
                return false;
            }
        }
    }
    return true;
}

void SaveSettings(const TIniFile& iniFile, const TSettings& values, const TFileWriter& writer) {
    TIniDocument document;
    try {
        // A file that cannot be read is reported as a write failure that names the same file.
        document = iniFile.ReadDocument();
    } catch (const EIniReadError&) {
        throw EIniWriteError(iniFile.FileName());
    }
    if (!WriteSettings(document, values)) {
        throw EIniWriteError(iniFile.FileName());
    }
    const std::string text = document.Text();
    const bool stored =
        writer ? writer(iniFile.FileName(), text) : ReplaceFileAtomically(iniFile.FileName(), text);
    if (!stored) {
        throw EIniWriteError(iniFile.FileName());
    }
}

} // namespace Corvantis
