#pragma once
/// Texts looked up as prefixes of a given text in time that does not grow with their number: each
/// prefix of the given text whose length some listed text has is looked up in a hashed table. The
/// settings' URL prefixes (aliases, address rules, realms) are found this way for every request.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Corvantis {

/// Distinct texts, each with its slot: slots are numbered 0, 1, 2, ... in the order the texts were
/// first added, so that the smallest slot among several matches is the text listed first.
class TPrefixTable {
public:
    /// The slot of `prefix`, added as the next slot when it is new.
    std::size_t Add(std::string_view prefix);

    /// The smallest slot whose text starts `text`, or none.
    [[nodiscard]] std::optional<std::size_t> FirstStarting(std::string_view text) const;
    /// Calls `found` with the slot of every text that starts `text`, shortest text first.
    void ForEachStarting(std::string_view text, const std::function<void(std::size_t slot)>& found) const;

private:
    struct THash {
        // The standard library asks for this name to look texts up without copying them.
        using is_transparent = void; // NOLINT(readability-identifier-naming)
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::unordered_map<std::string, std::size_t, THash, std::equal_to<>> FSlots;
    /// The lengths of the texts added, ascending, each once.
    std::vector<std::size_t> FLengths;
};

} // namespace Corvantis
