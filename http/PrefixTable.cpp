/*
 * Looks up which registered texts begin a given text by slicing it at each registered length,
 * shortest first, and probing a hash map, so cost follows the number of distinct lengths.
 */
#include "http/PrefixTable.h"

#include <algorithm>

namespace Corvantis {

std::size_t TPrefixTable::Add(std::string_view prefix) {
    // The new slot is the count before insertion, so "a", "b", "a" get 0, 1, 0, and a repeat
    // leaves the lengths untouched.
    const auto [slot, added] = FSlots.try_emplace(std::string(prefix), FSlots.size());
    if (added) {
        const auto at = std::ranges::lower_bound(FLengths, prefix.size());
        if (at == FLengths.end() || *at != prefix.size()) {
            FLengths.insert(at, prefix.size());
        }
    }
    return slot->second;
}

std::optional<std::size_t> TPrefixTable::FirstStarting(std::string_view text) const {
    std::optional<std::size_t> first;
    ForEachStarting(text, [&first](std::size_t slot) {
        if (!first || slot < *first) {
            first = slot;
        }
    });
    return first;
}

void TPrefixTable::ForEachStarting(std::string_view text,
                                   const std::function<void(std::size_t slot)>& found) const {
    for (const std::size_t length : FLengths) {
        if (length > text.size()) {
            break;
        }
        if (const auto slot = FSlots.find(text.substr(0, length)); slot != FSlots.end()) {
            found(slot->second);
        }
    }
}

} // namespace Corvantis
