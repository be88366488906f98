// ParseCGIOutput on any program output: the body it names always lies inside the output, and a
// header line never carries a line break into the reply.

#include "gateways/CGI.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const Corvantis::TCGIOutput parsed = Corvantis::ParseCGIOutput(output);
    if (parsed.BodyStart > output.size()) {
        std::abort();
    }
    if (const auto length = Corvantis::CGIBodyLength(parsed)) {
        if (*length < 0 || static_cast<std::size_t>(*length) > output.size() - parsed.BodyStart) {
            std::abort();
        }
    }
    if (parsed.CompleteReply && (parsed.BodyStart != 0 || !parsed.ExtraHeaders.empty())) {
        std::abort();
    }
    // Extra lines are joined by CR LF; no lone CR or LF and no empty line get into the header.
    const std::string_view extra = parsed.ExtraHeaders;
    for (std::size_t i = 0; i < extra.size(); ++i) {
        const bool pair = extra[i] == '\r' && i + 1 < extra.size() && extra[i + 1] == '\n';
        if (pair) {
            if (i == 0 || i + 2 >= extra.size() || (i + 2 < extra.size() && extra[i + 2] == '\r')) {
                std::abort();
            }
            ++i;
        } else if (extra[i] == '\r' || extra[i] == '\n') {
            std::abort();
        }
    }
    for (const std::string_view text :
         {std::string_view(parsed.Status), std::string_view(parsed.ContentType)}) {
        if (text.find_first_of("\r\n") != std::string_view::npos) {
            std::abort();
        }
    }
    return 0;
}
