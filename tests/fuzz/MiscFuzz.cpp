// URLDecode, ExtractWord and the date texts on any input. The first byte picks the word number,
// the next four are delimiters, the rest is the text; the first eight bytes double as a date-time.

#include "core/Misc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    try {
        const std::string decoded = Corvantis::URLDecode(input);
        if (decoded.size() > input.size()) {
            std::abort();
        }
    } catch (const Corvantis::EConvertError&) {
        // A bad escape is an expected outcome.
    }

    if (size >= 5) {
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): a signed byte, so negative word numbers come too
        const int n = static_cast<signed char>(input[0]);
        const std::string_view delimiters = input.substr(1, 4);
        const std::string_view text = input.substr(5);
        const std::string word = Corvantis::ExtractWord(text, n, delimiters);
        if (!word.empty() && (n <= 0 || text.find(word) == std::string_view::npos ||
                              word.find_first_of(delimiters) != std::string::npos)) {
            std::abort();
        }
    }

    if (size >= sizeof(double)) {
        double value = 0;
        std::memcpy(&value, data, sizeof value);
        const std::string http = Corvantis::DateTimeToHTTPDate(value);
        const std::string log = Corvantis::DateTimeToLogDate(value);
        if ((http.size() != 0 && http.size() != 22 && http.size() != 25) ||
            (log.size() != 0 && log.size() != 20)) {
            std::abort();
        }
    }
    return 0;
}
