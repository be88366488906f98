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
/// What the reply writer holds of a program's output in memory. A reply within it is sent once
/// the program has ended, with its length; a larger one is sent while the program writes it.
inline constexpr std::size_t kCGIMemoryBound = std::size_t{1024} * 1024;
/// The most output TCGIServer::Execute keeps; the rest is read and dropped.
inline constexpr std::size_t kCGIOutputLimit = std::size_t{64} * 1024 * 1024;
/// How much of a program's standard error is read and reported for one request.
inline constexpr std::size_t kCGIErrorBytes = std::size_t{4} * 1024;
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

/// The number of bytes to send from BodyStart: ContentLength read by the programs' Content-Length
/// rule, or none when it is not a number.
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

/// Takes a program's output piece by piece as it is read, with the moment of the program's time
/// limit. False ends the program.
using TCGIOutputSink =
    std::function<bool(std::string_view bytes, std::chrono::steady_clock::time_point deadline)>;

/// One CGI request: runs the program of `data.FileName` and parses its output.
class TCGIServer {
public:
    TCGIServer(const THTTPData& data, const TSettings& settings);

    /// Runs the program, keeps its output (up to kCGIOutputLimit) and parses it; true when the
    /// output is a complete HTTP reply. A program that cannot be started gives the gateway's error
    /// output.
    bool Execute();
    /// Runs the program and hands its output to `sink` as it is read, the gateway's error output
    /// in place of the output of a program that cannot be started or that failed (Failed) without
    /// writing any. The results below stay empty.
    void Run(const TCGIOutputSink& sink);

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
    /// True when the program ended with a status other than 0 or by a signal (the kill at its
    /// time limit among them).
    [[nodiscard]] bool Failed() const { return FTimedOut || FTermSignal != 0 || FExitCode > 0; }
    /// The start of what the program wrote to its standard error, at most kCGIErrorBytes.
    [[nodiscard]] const std::string& Errors() const { return FErrors; }
    /// What to tell of the run where the server reports errors: the program's name, how it failed
    /// and what it wrote to its standard error, on one line; empty when it did neither.
    [[nodiscard]] std::string Report() const;

    /// The time limit of the next run (kCGITimeLimit unless changed).
    void SetTimeLimit(std::chrono::milliseconds limit) { FTimeLimit = limit; }

private:
    /// The program's environment for this request.
    [[nodiscard]] std::vector<std::string> BuildEnvironment() const;

    const THTTPData& FData;
    const TSettings& FSettings;
    std::chrono::milliseconds FTimeLimit = kCGITimeLimit;
    std::string FBuffer;
    TCGIOutput FOutput;
    bool FTimedOut = false;
    int FExitCode = -1;
    int FTermSignal = 0;
    std::string FErrors;
};

/// The one writer of a program's reply. It is given the program's output as it is read and holds
/// it only until it knows the reply's length: up to the program's end, when the reply goes out
/// with the length of its body, or until the output reaches kCGIMemoryBound, when the reply goes
/// out while the program writes it, its header from the output held so far and without a length
/// unless the program gave one. A program's output is sent unchanged when it is a complete reply;
/// else it gets the status line, the reply header with the program's Content-Type, its extra
/// header lines and "Cache-Control: max-age=0". Whether the request is HEAD, whose reply is the
/// header alone, is decided once, when the writer is made.
class TCGIReplyWriter {
public:
    explicit TCGIReplyWriter(TRequest& request);

    /// Takes the next piece of the output; false when the client did not take what was sent of it
    /// by `deadline`, the program's time limit.
    bool Take(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
    /// After the program's end: sends the reply held (the whole of it when nothing was sent yet)
    /// and writes the log line, whose status has " (cut at the time limit)" after it when
    /// `timedOut`.
    void Finish(bool timedOut);

private:
    /// Starts the reply of an output that outgrew memory from `output`, all of it read so far.
    bool Begin(std::string_view output, std::chrono::steady_clock::time_point deadline);
    /// Sends the status line and the header of a reply that is not complete, the length
    /// announced when one is known (`heldBody`: the whole body, when the program has ended).
    void SendHeader(std::optional<std::string_view> heldBody);
    /// Sends a piece of the body while the program writes it, within the length it gave.
    bool SendBody(std::string_view piece, std::chrono::steady_clock::time_point deadline);

    TRequest& FRequest;
    /// The one decision on HEAD: no body goes out.
    const bool FHeaderOnly;
    /// The output while it is held; emptied once the reply is sent as the program writes it.
    std::string FHeld;
    bool FStreaming = false;
    TCGIOutput FOutput;
    /// While streaming, the body bytes still to send when there is a bound (the program's length).
    std::optional<std::int64_t> FLeft;
    std::int64_t FBodySent = 0;
    std::int64_t FOutputBytes = 0;
};

/// The CGI hand-over of the dispatch: runs the program with its output going to the reply writer,
/// then reports a program that failed or wrote to its standard error (TCGIServer::Report) where
/// the server reports errors. The program is killed at `timeLimit`, also while it waits for the
/// client.
void DoCGI(TRequest& request, std::chrono::milliseconds timeLimit = kCGITimeLimit);

} // namespace Corvantis
