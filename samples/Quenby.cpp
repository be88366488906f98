// Quenby, the sample CGI program: writes a fixed page as CGI output and ends. It reads no
// argument, no environment variable and nothing of its standard input.

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 9> kLines = {
    "Content-type: text/html",
    "",
    "<HTML><HEAD>",
    "<TITLE>ODY Corvantis CGI Example</TITLE>",
    "</HEAD><BODY>",
    "<H1>CGI executed by ODY Corvantis!</H1><BR>",
    "It looks like it all works.<BR>Not much to it.",
    "</BODY>",
    "</HTML>",
};

/// Writes one line and its CR LF through to the output; the I/O error's number when that fails.
int WriteLine(std::string_view line) {
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fputs("\r\n", stdout) == EOF || std::fflush(stdout) != 0) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

} // namespace

int main() {
    // A reader that went away must show as a failed write with its error number, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    for (const std::string_view line : kLines) {
        if (const int error = WriteLine(line); error != 0) {
            std::clearerr(stdout);
            std::printf("Runtime error %d: %s\r\n", error, std::strerror(error));
            std::fflush(stdout); // NOLINT(cert-err33-c): the exit code tells the error either way
            return error;
        }
    }
    return 0;
}
