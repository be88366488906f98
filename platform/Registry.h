#pragma once
/// The per-user registry of the program's marks. A key "\Software\<Vendor>\<Product>" is the small
/// file $XDG_CONFIG_HOME/<Vendor>/<Product>.reg ($HOME/.config when XDG_CONFIG_HOME is unset or not
/// absolute) that holds typed values, one a line: "name"=dword:0000002a or "name"="text".

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Corvantis {

/// A value that could not be stored; the message names the value.
class ERegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One open key at a time, read and written through its file.
class TRegistry {
public:
    /// Opens `key` ("\Software\<Vendor>\<Product>"); with `canCreate` its folder is made when it is
    /// missing. False when the key has another form, no configuration folder can be found, the folder
    /// cannot be made, or the key's file exists but cannot be read.
    [[nodiscard]] bool OpenKey(std::string_view key, bool canCreate);
    /// Forgets the open key.
    void CloseKey();
    /// The path of the open key's file (empty when no key is open).
    [[nodiscard]] const std::string& FileName() const { return FFileName; }

    /// The integer value `name` as a Boolean (non-zero is true); none when the value is missing or
    /// is not an integer (double-word) value, or no key is open.
    [[nodiscard]] std::optional<bool> ReadBool(std::string_view name) const;
    /// Stores `name` as the integer 0 or 1, replacing a value of that name (names compare ignoring
    /// ASCII case); the file is replaced atomically (a new one gets mode 0600). Throws ERegistryError
    /// on failure.
    void WriteBool(std::string_view name, bool value);

private:
    std::string FFileName;
};

} // namespace Corvantis
