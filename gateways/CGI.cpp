#include "gateways/CGI.h"

#include "core/Globals.h"
#include "core/Misc.h"
#include "core/PathNames.h"
#include "http/HTTPHeaders.h"
#include "http/HttpConnection.h"
#include "http/Replies.h"
#include "http/Request.h"
#include "platform/Process.h"
#include "platform/StringList.h"
#include "platform/Text.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Corvantis {

namespace {

/// The end of the header block and the start of the body: the first CR LF CR LF or LF LF,
/// searched only up to the first zero byte.
struct THeaderEnd {
    std::size_t HeaderLength = 0;
    std::size_t BodyStart = 0;
};

std::optional<THeaderEnd> FindHeaderEnd(std::string_view output) {
    const std::string_view searched = output.substr(0, std::min(output.find('\0'), output.size()));
    const std::size_t crlf = searched.find("\r\n\r\n");
    const std::size_t lf = searched.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos) {
        return std::nullopt;
    }
    if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) {
        return THeaderEnd{crlf, crlf + 4};
    }
    return THeaderEnd{lf, lf + 2};
}

/// The rest of a header line after its name and colon, trimmed, when the upper-cased line begins
/// with `name` (given with its colon).
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view upperLine,
                                            std::string_view name) {
    if (!upperLine.starts_with(name)) {
        return std::nullopt;
    }
    return Trim(line.substr(name.size()), IsSpaceOrBelow);
}

/// The header block of a complete reply with the empty line that ends it; the whole reply when
/// it has no end of its header block.
std::string_view CompleteReplyHead(std::string_view reply) {
    const std::optional<THeaderEnd> end = FindHeaderEnd(reply);
    return end ? reply.substr(0, end->BodyStart) : reply;
}

/// A program's text as one line of a report: its line breaks as " / ", other control bytes as
/// "?", without the blanks and line breaks at its ends.
std::string OneLineText(std::string_view text) {
    std::string line;
    bool breakPending = false;
    for (const char c : Trim(text, IsSpaceOrBelow)) {
        if (c == '\r' || c == '\n') {
            breakPending = true;
            continue;
        }
        if (breakPending) {
            line += " / ";
            breakPending = false;
        }
        const auto u = static_cast<unsigned char>(c);
        line += u < 0x20 || u == 0x7F ? (c == '\t' ? ' ' : '?') : c;
    }
    return line;
}

bool HoldsShellSpecial(std::string_view query) {
    return query.find_first_of("\"%&|<>^\r\n") != std::string_view::npos;
}

/// The names of the variables the gateway sets itself: a server variable of the same name would
/// otherwise stand first in the block and be the one a program reads.
std::string VariableName(std::string_view entry) {
    return std::string(entry.substr(0, entry.find('=')));
}

/// The request's header lines as CGI variables, in the order they came: "HTTP_" and the name in
/// upper case with "-" as "_", the value without the blanks at its ends, the values of lines of one
/// name joined by ", ". Left out: a line whose name is not a token (the request line among them),
/// the credentials, which a program must never see, the lines with a variable of their own, a
/// Transfer-Encoding line (a program is given the body decoded), and a Proxy line, which would
/// become HTTP_PROXY, the proxy that HTTP libraries of programs obey.
std::vector<std::pair<std::string, std::string>> HeaderVariables(const TStringList& lines) {
    std::vector<std::pair<std::string, std::string>> variables;
    // Where each name stands in `variables`, so that a request of many names costs no more per
    // line than one of few.
    std::unordered_map<std::string, std::size_t> index;
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(':');
        const std::string_view name = std::string_view(line).substr(0, colon);
        if (colon == std::string::npos || name.empty() ||
            !std::all_of(name.begin(), name.end(), IsTokenChar)) {
            continue;
        }
        std::string variable = "HTTP_" + UpperCase(name);
        std::replace(variable.begin(), variable.end(), '-', '_');
        if (variable == "HTTP_AUTHORIZATION" || variable == "HTTP_PROXY_AUTHORIZATION" ||
            variable == "HTTP_CONTENT_LENGTH" || variable == "HTTP_CONTENT_TYPE" ||
            variable == "HTTP_TRANSFER_ENCODING" || variable == "HTTP_PROXY") {
            continue;
        }
        const std::string_view value = Trim(std::string_view(line).substr(colon + 1), IsSpaceOrBelow);
        const auto [at, added] = index.try_emplace(variable, variables.size());
        if (added) {
            variables.emplace_back(std::move(variable), value);
        } else {
            std::string& joined = variables[at->second].second;
            joined += ", ";
            joined += value;
        }
    }
    return variables;
}

} // namespace

bool IsCGIFile(const TSettings& settings, std::string_view path) {
    const bool program = HasMarker(path, ".exe") || HasMarker(path, ".bat") || HasMarker(path, ".pl");
    return program && !settings.CGIDir.empty() && IsInFolder(path, settings.CGIDir);
}

bool IsPHPFile(std::string_view path) {
    return HasMarker(path, ".php") || HasMarker(path, ".php3");
}

std::string ExtractCGIScript(std::string_view path) {
    return CutAfterMarker(path, {".exe", ".bat"});
}

std::string CGIQueryString(std::string_view url) {
    const std::size_t question = url.find('?');
    return question == std::string_view::npos ? std::string() : std::string(url.substr(question + 1));
}

TCGIOutput ParseCGIOutput(std::string_view output) {
    TCGIOutput result;
    const std::optional<THeaderEnd> end = FindHeaderEnd(output);
    const std::string_view header = end ? output.substr(0, end->HeaderLength) : std::string_view();
    result.BodyStart = !header.empty() ? end->BodyStart : 0;
    result.ContentLength = std::to_string(output.size() - result.BodyStart);

    TStringList lines;
    lines.SetText(header);
    std::vector<std::string> kept;
    // Bottom-up, so of two lines that set the status the upper one wins.
    for (std::size_t i = lines.Count(); i-- > 0;) {
        const std::string& line = lines[i];
        const std::string upper = UpperCase(line);
        if (line.empty()) {
            continue;
        }
        if (upper.find("HTTP/1") != std::string::npos) {
            TCGIOutput complete;
            complete.CompleteReply = true;
            complete.BodyStart = 0;
            complete.ContentLength = std::to_string(output.size());
            // The log line names the status the reply itself carries when this is its status line.
            const std::size_t blank = line.find(' ');
            const std::string_view status = blank == std::string::npos
                                                ? std::string_view()
                                                : Trim(std::string_view(line).substr(blank), IsSpaceOrBelow);
            complete.Status =
                upper.starts_with("HTTP/1") && !status.empty() ? std::string(status) : result.Status;
            return complete;
        }
        if (const auto value = HeaderValue(line, upper, "CONTENT-TYPE:")) {
            result.ContentType = std::string(*value);
        } else if (const auto length = HeaderValue(line, upper, "CONTENT-LENGTH:")) {
            result.ContentLength = std::string(*length);
            result.ProgramLength = result.ContentLength;
        } else if (upper.starts_with("CONTENT:")) {
            // dropped: not a header a reply may carry
        } else if (const auto status = HeaderValue(line, upper, "STATUS:")) {
            result.Status = std::string(*status);
        } else if (const auto location = HeaderValue(line, upper, "LOCATION:")) {
            result.Status = "302 Moved " + std::string(*location);
            kept.push_back(line);
        } else {
            kept.push_back(line);
        }
    }
    std::reverse(kept.begin(), kept.end());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            result.ExtraHeaders += "\r\n";
        }
        result.ExtraHeaders += kept[i];
    }

    if (const std::optional<std::int64_t> length = ParseProgramContentLength(result.ContentLength)) {
        const auto available = static_cast<std::int64_t>(output.size() - result.BodyStart);
        result.ContentLength = std::to_string(std::clamp<std::int64_t>(*length, 0, available));
    }
    return result;
}

std::optional<std::int64_t> CGIBodyLength(const TCGIOutput& output) {
    return ParseProgramContentLength(output.ContentLength);
}

std::vector<std::string> CGICommandLine(const TSettings& settings, const std::string& fileName,
                                        std::string_view query) {
    std::vector<std::string> arguments;
    if (IsPHPFile(fileName)) {
        arguments.emplace_back(kPHPInterpreter);
    } else if (HasMarker(fileName, ".pl")) {
        arguments.push_back(settings.PathToPerl);
    } else if (HasMarker(fileName, ".bat")) {
        arguments.emplace_back(kBatchInterpreter);
    }
    arguments.push_back(fileName);

    const std::string_view words = TrimRight(query, IsSpaceOrBelow);
    if (!words.empty() && !HoldsShellSpecial(words)) {
        for (int n = 1;; ++n) {
            std::string word = ExtractWord(words, n, " ");
            if (word.empty()) {
                break;
            }
            arguments.push_back(std::move(word));
        }
    }
    return arguments;
}

std::vector<std::string> BuildCGIEnvironment(const THTTPData& data, const TSettings& settings,
                                             const std::vector<std::string>& serverEnvironment) {
    const TRequestHeader& request = data.RequestHeader;
    const bool admitted = !data.AuthenticatedUser.empty();
    const std::vector<std::pair<std::string, std::string>> headers = HeaderVariables(request.Lines());
    const auto header = [&headers](std::string_view variable) {
        const auto found = std::find_if(headers.begin(), headers.end(),
                                        [variable](const auto& entry) { return entry.first == variable; });
        return found == headers.end() ? std::string() : found->second;
    };
    // The URL's path info, when the mapping cut one, belongs to PATH_INFO and not to the script's name.
    // A folder's URL names its default document's script by the script's own name.
    const std::size_t infoLength = data.URL.ends_with(data.PathInfo) ? data.PathInfo.size() : 0;
    std::string scriptName = data.URL.substr(0, data.URL.size() - infoLength);
    if (scriptName.ends_with('/')) {
        scriptName += FinalName(data.FileName);
    }
    std::vector<std::string> variables = {
        "SERVER_PORT=" + std::to_string(settings.ServerPort),
        "SERVER_NAME=" + settings.ServerName,
        "SERVER_SOFTWARE=" + std::string(kServerSoftware),
        "SERVER_PROTOCOL=HTTP/1.0",
        "GATEWAY_INTERFACE=CGI/1.1",
        "REQUEST_METHOD=" + data.Method,
        "QUERY_STRING=" + data.QueryString,
        // What the program's input gets, whatever the request's header said.
        "CONTENT_LENGTH=" + (request.Body.empty() && request.ContentLength.empty()
                                 ? std::string()
                                 : std::to_string(request.Body.size())),
        "CONTENT_TYPE=" + request.ContentType,
        "SCRIPT_NAME=" + scriptName,
        "PATH_INFO=" + data.PathInfo,
        "PATH_TRANSLATED=" + data.FileName,
        "HTTP_ACCEPT=" + header("HTTP_ACCEPT"),
        "HTTP_USER_AGENT=" + request.UserAgent,
        "HTTP_REFERER=" + request.Referer,
        "REMOTE_HOST=" + data.RemoteHost,
        "REMOTE_ADDR=" + data.RemoteAddr,
        "REMOTE_IDENT=",
        "REMOTE_USER=" + (admitted ? data.AuthenticatedUser : std::string()),
        "AUTH_TYPE=" + (admitted ? request.AuthType : std::string()),
        // The local path: php-cgi and Perl frameworks open the script by this name.
        "SCRIPT_FILENAME=" + data.FileName,
        "DOCUMENT_ROOT=" + settings.ProgramDir,
        // The URL as the client wrote it: applications rebuild their own addresses from it.
        "REQUEST_URI=" + data.RequestURI,
        // Debian's php-cgi refuses to run a script without REDIRECT_STATUS.
        "REDIRECT_STATUS=200",
        // Sessions and logins of real applications live in their cookies.
        "HTTP_COOKIE=" + request.Cookie,
    };
    std::unordered_set<std::string> names;
    for (const std::string& variable : variables) {
        names.insert(VariableName(variable));
    }
    for (const auto& [name, value] : headers) {
        if (names.insert(name).second) {
            variables.push_back(name + "=" + value);
        }
    }
    std::vector<std::string> environment;
    environment.reserve(serverEnvironment.size() + variables.size());
    for (const std::string& entry : serverEnvironment) {
        if (names.count(VariableName(entry)) == 0) {
            environment.push_back(entry);
        }
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    return environment;
}

TCGIServer::TCGIServer(const THTTPData& data, const TSettings& settings) : FData(data), FSettings(settings) {}

bool TCGIServer::Execute() {
    FBuffer.clear();
    Run([this](std::string_view bytes, std::chrono::steady_clock::time_point) {
        FBuffer.append(bytes.substr(0, kCGIOutputLimit - std::min(FBuffer.size(), kCGIOutputLimit)));
        return true;
    });
    FOutput = ParseCGIOutput(FBuffer);
    return FOutput.CompleteReply;
}

void TCGIServer::Run(const TCGIOutputSink& sink) {
    TProcessRequest run;
    run.Arguments = CGICommandLine(FSettings, FData.FileName, FData.QueryString);
    run.Program = run.Arguments.front();
    run.Environment = BuildEnvironment();
    run.Input = FData.RequestHeader.Body;
    std::size_t written = 0;
    run.OnOutput = [&sink, &written](std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
        written += bytes.size();
        return sink(bytes, deadline);
    };
    run.TimeLimit = FTimeLimit;
    run.ErrorLimit = kCGIErrorBytes;

    TProcessResult result = RunProcess(run);
    FTimedOut = result.TimedOut;
    FExitCode = result.ExitCode;
    FTermSignal = result.TermSignal;
    FErrors = std::move(result.Errors);
    // A program that failed without a word would otherwise be answered "200 OK" with nothing.
    if (!result.Started || (Failed() && written == 0)) {
        sink(kCGIErrorOutput, std::chrono::steady_clock::now() + FTimeLimit);
    }
}

std::string TCGIServer::Report() const {
    std::string ending;
    if (FTimedOut) {
        ending = " was killed at its time limit";
    } else if (FTermSignal != 0) {
        ending = " ended by signal " + std::to_string(FTermSignal);
    } else if (FExitCode > 0) {
        ending = " exited with status " + std::to_string(FExitCode);
    }
    const std::string errors = OneLineText(FErrors);
    if (ending.empty() && errors.empty()) {
        return {};
    }
    return "CGI program " + FData.FileName + ending + (errors.empty() ? std::string() : ": " + errors);
}

std::vector<std::string> TCGIServer::BuildEnvironment() const {
    return BuildCGIEnvironment(FData, FSettings, ProcessEnvironment());
}

namespace {

/// The bytes of `output` to send after the header, as `parsed` bounds them.
std::string_view BodyOf(const TCGIOutput& parsed, std::string_view output) {
    const std::optional<std::int64_t> length = CGIBodyLength(parsed);
    if (!length || parsed.BodyStart > output.size()) {
        return {};
    }
    return output.substr(parsed.BodyStart, static_cast<std::size_t>(*length));
}

/// The extra lines of the reply header: the program's own, then "Cache-Control: max-age=0".
std::string ExtraLines(const TCGIOutput& output) {
    std::string lines;
    if (!output.ExtraHeaders.empty()) {
        lines = output.ExtraHeaders;
        lines += "\r\n";
    }
    lines += "Cache-Control: max-age=0\r\n";
    return lines;
}

/// The program's Content-Length as a number of bytes (below 0 counts as 0); none when it gave no
/// length or one that is not a number.
std::optional<std::int64_t> ProgramLength(const TCGIOutput& output) {
    if (const std::optional<std::int64_t> length = ParseProgramContentLength(output.ProgramLength)) {
        return std::max<std::int64_t>(*length, 0);
    }
    return std::nullopt;
}

} // namespace

std::string_view TCGIServer::Body() const {
    return BodyOf(FOutput, FBuffer);
}

TCGIReplyWriter::TCGIReplyWriter(TRequest& request)
    : FRequest(request), FHeaderOnly(request.Data.MethodKind == THTTPMethod::Head) {}

bool TCGIReplyWriter::Take(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    FOutputBytes += static_cast<std::int64_t>(bytes.size());
    if (FStreaming) {
        return SendBody(bytes, deadline);
    }
    if (FHeld.size() + bytes.size() < kCGIMemoryBound) {
        FHeld.append(bytes);
        return true;
    }
    // The output outgrows memory: the reply starts from what is held, which goes back before the
    // next piece is sent.
    FStreaming = true;
    bool more = false;
    {
        const std::string held = std::exchange(FHeld, std::string());
        more = Begin(held, deadline);
    }
    return more && SendBody(bytes, deadline);
}

bool TCGIReplyWriter::Begin(std::string_view output, std::chrono::steady_clock::time_point deadline) {
    FOutput = ParseCGIOutput(output);
    if (FOutput.CompleteReply) {
        if (FHeaderOnly) {
            FRequest.Connection.Send(CompleteReplyHead(output));
            return true;
        }
        return SendBody(output, deadline);
    }
    // The rest of the body is still to come: bound by the length the program gave, if any (one
    // that is not a number sends no body).
    if (!FOutput.ProgramLength.empty()) {
        FLeft = ProgramLength(FOutput).value_or(0);
    }
    SendHeader(std::nullopt);
    return SendBody(output.substr(FOutput.BodyStart), deadline);
}

void TCGIReplyWriter::SendHeader(std::optional<std::string_view> heldBody) {
    TResponseHeader& header = FRequest.Data.ResponseHeader;
    FRequest.Reply.SetStatus("HTTP/1.0 " + FOutput.Status);
    header.ContentType = FOutput.ContentType;
    // The length of what is sent, so a client need not wait for the close to know it has all;
    // while the program still writes, the length it gave (to GET, 0 for one that is no number,
    // which sends no body). HEAD gets no body: the length GET would get when the program wrote its
    // body all the same, else the one it gave, else none.
    const std::optional<std::int64_t> given = ProgramLength(FOutput);
    std::optional<std::int64_t> length = given;
    if (heldBody && (!FHeaderOnly || !heldBody->empty())) {
        length = static_cast<std::int64_t>(heldBody->size());
    } else if (!FHeaderOnly && !given && !FOutput.ProgramLength.empty()) {
        length = 0;
    }
    if (length) {
        header.ContentLength = std::to_string(*length);
    }
    FRequest.Reply.SendHeaderFor(ExtraLines(FOutput), !FHeaderOnly);
}

bool TCGIReplyWriter::SendBody(std::string_view piece, std::chrono::steady_clock::time_point deadline) {
    if (FHeaderOnly) {
        return true;
    }
    if (FLeft) {
        // Beyond the length the program gave, its output is read and dropped.
        piece = piece.substr(0, static_cast<std::size_t>(
                                    std::min<std::int64_t>(*FLeft, static_cast<std::int64_t>(piece.size()))));
        *FLeft -= static_cast<std::int64_t>(piece.size());
    }
    if (piece.empty()) {
        return true;
    }
    if (!FRequest.Connection.SendBy(piece, deadline)) {
        return false;
    }
    FBodySent += static_cast<std::int64_t>(piece.size());
    return true;
}

void TCGIReplyWriter::Finish(bool timedOut) {
    TResponseHeader& header = FRequest.Data.ResponseHeader;
    if (!FStreaming) {
        // The whole output is held: the reply goes out at once, with the length of its body.
        FOutput = ParseCGIOutput(FHeld);
        if (FOutput.CompleteReply) {
            FRequest.Connection.Send(FHeaderOnly ? CompleteReplyHead(FHeld) : std::string_view(FHeld));
        } else {
            const std::string_view body = BodyOf(FOutput, FHeld);
            SendHeader(body);
            if (!FHeaderOnly) {
                FRequest.Connection.Send(body);
            }
        }
    } else if (!FOutput.CompleteReply && !FHeaderOnly) {
        header.ContentLength = std::to_string(FBodySent);
    }
    // The log names the bytes the program's reply held, whether or not they all went out.
    if (FOutput.CompleteReply) {
        header.ContentLength = std::to_string(FOutputBytes);
    }
    FRequest.Reply.LogRequest(timedOut ? FOutput.Status + " (cut at the time limit)" : FOutput.Status);
}

void DoCGI(TRequest& request, std::chrono::milliseconds timeLimit) {
    TCGIServer cgi(request.Data, request.Settings);
    cgi.SetTimeLimit(timeLimit);
    TCGIReplyWriter writer(request);
    cgi.Run([&writer](std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
        return writer.Take(bytes, deadline);
    });
    writer.Finish(cgi.TimedOut());
    if (const std::string report = cgi.Report(); !report.empty()) {
        request.ReportError(report);
    }
}

} // namespace Corvantis
