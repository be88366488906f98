#pragma once
/// Checks the fuzz targets share on what the server writes.

#include <cstddef>
#include <string_view>

namespace Corvantis::Test {

/// True when every CR in the text is followed by LF and every LF is preceded by CR (no NUL either).
inline bool OnlyCrLfLineEnds(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) ||
            (c == '\n' && (i == 0 || text[i - 1] != '\r'))) {
            return false;
        }
    }
    return true;
}

} // namespace Corvantis::Test
