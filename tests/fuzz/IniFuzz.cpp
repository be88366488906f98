// The INI reader on any text: parsing never fails, the stored text parses back to itself, every
// listed key can be looked up, and a write that is accepted reads back exactly, before and after
// storing. The input is the file's text, optionally followed by a NUL and "section\1key\1value"
// for the write.

#include "platform/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string_view NextField(std::string_view& rest) {
    const auto cut = rest.find('\1');
    const std::string_view field = rest.substr(0, cut);
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
    return field;
}

void CheckSection(const Corvantis::TIniDocument& doc, std::string_view section) {
    const Corvantis::TStringList names = doc.ReadSection(section);
    const Corvantis::TStringList lines = doc.ReadSectionValues(section);
    Check(names.Count() == lines.Count());
    for (std::size_t i = 0; i < names.Count(); ++i) {
        const auto value = doc.FindValue(section, names[i]);
        Check(value.has_value());
        Check(lines[i] == names[i] + "=" + *value);
        (void)doc.ReadInteger(section, names[i], 0);
        (void)Corvantis::ParseIniInteger(*value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const std::string_view text = input.substr(0, nul);
    std::string_view command =
        nul == std::string_view::npos ? std::string_view("Server\1Port\1 8080 ") : input.substr(nul + 1);
    const std::string_view section = NextField(command);
    const std::string_view key = NextField(command);
    const std::string_view value = command;

    Corvantis::TIniDocument doc = Corvantis::TIniDocument::Parse(text);
    const std::string stored = doc.Text();
    Check(Corvantis::TIniDocument::Parse(stored).Text() == stored);
    CheckSection(doc, section);
    CheckSection(doc, "Server");
    (void)doc.ReadBool(section, key, true);

    const auto other = doc.FindValue("Server", "Port");
    if (doc.WriteString(section, key, value)) {
        Check(doc.FindValue(section, key) == std::string(value));
        const Corvantis::TIniDocument reread = Corvantis::TIniDocument::Parse(doc.Text());
        Check(reread.FindValue(section, key) == std::string(value));
        Check(reread.Text() == doc.Text());
        if (!Corvantis::SameText(section, "Server") || !Corvantis::SameText(key, "Port")) {
            Check(reread.FindValue("Server", "Port") == other);
        }
        CheckSection(reread, section);
        // The index kept up to date by the write agrees with a fresh parse.
        Check(doc.ReadSectionValues(section) == reread.ReadSectionValues(section));
        Check(doc.ReadSectionValues("Server") == reread.ReadSectionValues("Server"));
    }
    doc.EraseSection(section);
    Check(!doc.SectionExists(section));
    Check(Corvantis::TIniDocument::Parse(doc.Text()).Text() == doc.Text());
    return 0;
}
