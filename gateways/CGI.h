#pragma once
/// The CGI gateway: CGI programs in the CGI folder (native "*.exe", shell scripts "*.bat" run by
/// /bin/sh, Perl "*.pl" run by PathToPerl) and PHP scripts ("*.php", "*.php3") in any folder, run
/// by the PHP interpreter. One TCGIServer serves one request: it builds the CGI/1.1 environment,
/// runs the program with the request body on its standard input, and parses the program's output
/// into a status, extra header lines and the body. The file tests and path cuts used by the URL
/// mapping and the dispatch are here too.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

class THTTPData;
struct TRequest;
struct TSettings;

/// The PHP interpreter, run for every PHP script.
inline constexpr std::string_view kPHPInterpreter = "/usr/bin/php-cgi";
/// The shell that runs "*.bat" scripts.
inline constexpr std::string_view kBatchInterpreter = "/bin/sh";
/// What the server keeps of a program's output in memory. A reply within it is sent once the
/// program has ended, with its length; a larger one is sent while the program writes it.
inline constexpr std::size_t kCGIMemoryBound = std::size_t{1024} * 1024;
/// The most output a run without an overflow keeps (TCGIServer::Execute); the rest is not read.
inline constexpr std::size_t kCGIOutputLimit = std::size_t{64} * 1024 * 1024;
/// How long a program may run from its start before it is killed with its process group.
inline constexpr std::chrono::milliseconds kCGITimeLimit{30000};
/// What the gateway parses in place of the output of a program that could not be started.
inline constexpr std::string_view kCGIErrorOutput =
    "Status: 500 Internal Server Error\r\nContent-Type = text/html\r\n\r\n<HTML><HEAD><TITLE>500 Internal "
    "Server Error</TITLE></HEAD><H2>500 Internal Server Error.<br>Not a valid CGI application.</H2></HTML>";

/// True when the final name of `path` ends with ".exe", ".bat" or ".pl" (case ignored) and the
/// path lies inside `CGIDir` by whole folders. An empty `CGIDir` means there is no CGI folder.
[[nodiscard]] bool IsCGIFile(const TSettings& settings, std::string_view path);
/// True when the final name of `path` ends with ".php" or ".php3" (case ignored), in any folder.
[[nodiscard]] bool IsPHPFile(std::string_view path);
/// The path up to and including the first segment ending with ".exe" or ".bat" (case ignored)
/// that is followed by "/" or the end: the path info after a program's name is cut off. The path
/// unchanged when it has no such segment.
[[nodiscard]] std::string ExtractCGIScript(std::string_view path);
/// The text after the first "?" of `url`; empty when there is none.
[[nodiscard]] std::string CGIQueryString(std::string_view url);

/// What a program's output says, once parsed.
struct TCGIOutput {
    /// True when the output is a complete HTTP reply, to be sent unchanged.
    bool CompleteReply = false;
    /// The status code and reason without the protocol.
    std::string Status = "200 OK";
    /// The value of the Content-Type line; empty when there was none.
    std::string ContentType;
    /// The number of body bytes to send as text: the program's Content-Length clamped to the body,
    /// or the body's length. Not necessarily a number.
    std::string ContentLength;
    /// The remaining header lines as the program wrote them, joined by CR LF, none after the last.
    std::string ExtraHeaders;
    /// The index of the first body byte in the output.
    std::size_t BodyStart = 0;
    /// The value of the program's own Content-Length line, trimmed; empty when it gave none.
    std::string ProgramLength;

    friend bool operator==(const TCGIOutput&, const TCGIOutput&) = default;
};

/// Parses a program's whole output. The header block ends at the first CR LF CR LF or LF LF
/// before any zero byte; without one everything is the body. Header lines are read from the last
/// to the first: Content-Type, Content-Length, Content and Status lines are taken out, a Location
/// line makes the status "302 Moved " and its value and stays, and a line holding "HTTP/1" marks
/// a complete reply, whose status is that of its status line.
[[nodiscard]] TCGIOutput ParseCGIOutput(std::string_view output);

/// The number of bytes to send from BodyStart: ContentLength read as a decimal integer, or none
/// when it is not one.
[[nodiscard]] std::optional<std::int64_t> CGIBodyLength(const TCGIOutput& output);

/// The argument vector that runs the script `fileName`: the interpreter for its kind (PathToPerl,
/// the PHP interpreter, the shell) or the program itself first, then the script, then the words
/// of `query` each as its own argument — only when the query, its trailing blanks and control
/// characters removed, holds none of '"', '%', '&', '|', '<', '>', '^', CR and LF.
[[nodiscard]] std::vector<std::string> CGICommandLine(const TSettings& settings, const std::string& fileName,
                                                      std::string_view query);

/// The program's environment: the server's own variables (those the gateway sets left out), then
/// the CGI/1.1 variables of the request (SCRIPT_NAME without the path info, PATH_INFO,
/// CONTENT_LENGTH the length of the body the program is given), REQUEST_URI (the request line's
/// URL as it came), REDIRECT_STATUS=200, HTTP_COOKIE and one HTTP_<NAME> for every other request
/// header line but Authorization, Proxy-Authorization, Proxy, Content-Length and Content-Type, in
/// the order of their first lines. REMOTE_USER and AUTH_TYPE name the user only when realm security
/// admitted the request.
[[nodiscard]] std::vector<std::string> BuildCGIEnvironment(const THTTPData& data, const TSettings& settings,
                                                           const std::vector<std::string>& serverEnvironment);

/// Takes a program's output once it has outgrown kCGIMemoryBound: first all of it read so far,
/// then each further piece as it is read, with the moment of the program's time limit. False ends
/// the program.
using TCGIOverflow =
    std::function<bool(std::string_view bytes, std::chrono::steady_clock::time_point deadline)>;

/// One CGI request: runs the program of `data.FileName` and parses its output.
class TCGIServer {
public:
    TCGIServer(const THTTPData& data, const TSettings& settings);

    /// Runs the program and parses its output; true when the output is a complete HTTP reply.
    /// A program that cannot be started gives the gateway's error output. Without `overflow` the
    /// output is kept up to kCGIOutputLimit; with it, output beyond kCGIMemoryBound goes there
    /// and the results (Buffer, Body) are then empty.
    bool Execute(const TCGIOverflow& overflow = {});

    /// The parsed output.
    [[nodiscard]] const TCGIOutput& Output() const { return FOutput; }
    /// The status code and reason for the status line and the log ("200 OK" by default).
    [[nodiscard]] const std::string& Status() const { return FOutput.Status; }
    /// The program's Content-Type; empty when it gave none.
    [[nodiscard]] const std::string& ContentType() const { return FOutput.ContentType; }
    /// The number of body bytes to send, as text (see TCGIOutput).
    [[nodiscard]] const std::string& ContentLength() const { return FOutput.ContentLength; }
    /// The program's other header lines, joined by CR LF.
    [[nodiscard]] const std::string& ExtraHeaders() const { return FOutput.ExtraHeaders; }
    /// The index of the first body byte in Buffer.
    [[nodiscard]] std::size_t BodyStart() const { return FOutput.BodyStart; }
    /// Everything the program wrote (or the error output).
    [[nodiscard]] const std::string& Buffer() const { return FBuffer; }
    /// The bytes to send after the header: ContentLength bytes from BodyStart, none when it is
    /// not a number.
    [[nodiscard]] std::string_view Body() const;
    /// True when the program was killed at the time limit.
    [[nodiscard]] bool TimedOut() const { return FTimedOut; }

    /// The time limit of the next Execute (kCGITimeLimit unless changed).
    void SetTimeLimit(std::chrono::milliseconds limit) { FTimeLimit = limit; }

private:
    /// Starts the program, writes the request body to it and fills FBuffer with its output (what
    /// `overflow` does not take).
    void RunProgram(const TCGIOverflow& overflow);
    /// The program's environment for this request.
    [[nodiscard]] std::vector<std::string> BuildEnvironment() const;

    const THTTPData& FData;
    const TSettings& FSettings;
    std::chrono::milliseconds FTimeLimit = kCGITimeLimit;
    std::string FBuffer;
    TCGIOutput FOutput;
    bool FTimedOut = false;
};

/// The CGI hand-over of the dispatch: runs the program and sends its reply — unchanged when it is
/// complete, else the status line, the reply header with the program's Content-Type, its extra
/// header lines and "Cache-Control: max-age=0" — then the body (none to HEAD: a complete reply
/// goes out up to its empty line), and writes the log line. An output within kCGIMemoryBound goes
/// out once the program has ended, with the body's length (to HEAD: the length the program
/// gave, or that of the body it wrote all the same; none when neither). A larger one goes out
/// while the program writes it, its header from the program's first lines, without a length
/// unless the program gave one; the program is killed at `timeLimit` also while it waits for
/// the client. A program killed at its time limit has " (cut at the time limit)" after the
/// status in the log line.
void DoCGI(TRequest& request, std::chrono::milliseconds timeLimit = kCGITimeLimit);

} // namespace Corvantis
