// A CGI program for the tests: writes a binary page of as many bytes as its first argument says
// (the query), the line below repeated, in large writes.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

/// Its length shares no factor with the sizes of pipes and sends, so that a piece lost, doubled
/// or moved on the way shows.
constexpr std::string_view kLine = "Corvantis passes on the output of a program while it runs.\n";

int main(int argc, char** argv) {
    long long left = argc > 1 ? std::atoll(argv[1]) : 0;
    std::string block;
    while (block.size() < 1024 * 1024) {
        block += kLine;
    }
    // Each write goes on where the last one stopped in the line.
    std::size_t offset = 0;
    const std::string_view header = "Content-Type: application/octet-stream\r\n\r\n";
    if (std::fwrite(header.data(), 1, header.size(), stdout) != header.size()) {
        return 1;
    }
    const std::size_t period = kLine.size();
    const std::size_t usable = block.size() - period;
    while (left > 0) {
        const std::size_t piece =
            left < static_cast<long long>(usable) ? static_cast<std::size_t>(left) : usable;
        if (std::fwrite(block.data() + offset, 1, piece, stdout) != piece) {
            return 1;
        }
        offset = (offset + piece) % period;
        left -= static_cast<long long>(piece);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
