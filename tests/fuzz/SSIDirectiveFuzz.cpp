// The include processor's pure parts on any page text: the line splitter, the directive scanner,
// the "%" format translation and the date writer.

#include "gateways/SSI.h"
#include "gateways/SSIDate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const std::string& line : Corvantis::SplitSSILines(text)) {
        if (line.find_first_of("\r\n\x1A") != std::string::npos) {
            std::abort();
        }
        total += line.size();
        if (const auto directive = Corvantis::ScanSSIDirective(line)) {
            if (directive->Position > line.size() ||
                !std::string_view(line).substr(directive->Position).starts_with("<!--#") ||
                directive->Text.size() > line.size()) {
                std::abort();
            }
        }
    }
    if (total > text.size()) {
        std::abort();
    }
    double value = 0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
    }
    // Any value at all, NaN and the infinities included.
    const std::string pattern = Corvantis::SSITimePattern(text);
    (void)Corvantis::FormatSSIDate(pattern, value);
    (void)Corvantis::FormatSSIDate(text, value);
    return 0;
}
