/*
 * Expands server-side include directives in a page and sends the result. DoSSI checks that the
 * page is a regular file and builds a TSSIRequest, whose constructor resolves the allowed folders
 * once. ProcessSSIFile then splits the page into lines and passes the first "<!--#" of each line
 * to SSIProcessDirective, which dispatches by name to the echo, fsize, flastmod, include and
 * config handlers. The handlers share the TSSIRequest: config changes its size and time formats,
 * include recurses into ProcessSSIFile and moves its depth, include and byte counters, and every
 * file a directive names must pass MayRead first.
 */
#include "gateways/SSI.h"

#include "core/Globals.h"
#include "core/Misc.h"
#include "core/PathNames.h"
#include "gateways/SSIDate.h"
#include "http/HTMLText.h"
#include "http/HTTPHeaders.h"
#include "http/HttpConnection.h"
#include "http/Replies.h"
#include "http/Request.h"
#include "platform/FileSystem.h"

#include <filesystem>

namespace Corvantis {

namespace {

/// `path` with its symbolic links resolved as far as it exists, and "." and ".." removed.
std::string Resolve(const std::string& path) {
    // Only absolute paths are resolved; an empty or relative path gives the empty string, which
    // every caller treats as unreadable.
    if (path.empty() || path.front() != '/') {
        return {};
    }
    std::error_code error;
    // weakly_canonical follows symbolic links for the part of the path that exists and keeps the
    // rest as written; any error also gives the empty string.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? std::string() : ResolveLexically(resolved.string());
}

/// An fsize or flastmod argument "file-->" (no quotes, as in <!--#fsize file-->) names "file".
std::string_view FileArgument(std::string_view argument) {
    // Seven characters matching "FILE-->" in any letter case keep their first four, as written.
    if (argument.size() == 7 && SameText(argument, "FILE-->")) {
        return argument.substr(0, 4);
    }
    return argument;
}

/// The file argument of fsize and flastmod: an empty pair of quotes (file="") names the page
/// itself, as no argument does, not the text after the quotes.
std::string_view PageFileArgument(const TSSIDirective& directive) {
    // Only the first quote of the directive's text is checked: file="" gives the empty argument,
    // while file="a.txt" falls through to the parsed Argument.
    const std::size_t quote = directive.Text.find('"');
    if (quote != std::string::npos && directive.Text.compare(quote, 2, "\"\"") == 0) {
        return {};
    }
    return directive.Argument;
}

} // namespace

bool IsSSIFile(const TSettings& settings, std::string_view path) {
    bool extension = false;
    // Words are taken from 1 on, and the first empty word ends the loop, so only words before it
    // can match.
    for (int n = 1;; ++n) {
        const std::string word = ExtractWord(settings.SSIExtentions, n, " ,;");
        if (word.empty()) {
            break;
        }
        if (HasMarker(path, word)) {
            extension = true;
            break;
        }
    }
    if (!extension) {
        return false;
    }
    // A path with a matching extension still has to lie inside one of the SSI folders.
    for (const std::string& folder : settings.SSIDirectoriesList) {
        if (IsInFolder(path, folder)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> SplitSSILines(std::string_view text) {
    // find gives npos when there is no Ctrl-Z, and min turns that into the whole text.
    text = text.substr(0, std::min(text.find('\x1A'), text.size()));
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        // CR LF counts as one break and a lone CR or LF as one each, so "a\r\n\nb" gives "a", ""
        // and "b"; a final line end adds no empty line, and empty text gives no lines.
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
    return lines;
}

std::optional<TSSIDirective> ScanSSIDirective(std::string_view line) {
    const std::size_t position = line.find("<!--#");
    if (position == std::string_view::npos) {
        return std::nullopt;
    }
    TSSIDirective directive;
    directive.Position = position;
    directive.Text = std::string(line.substr(position));
    // The name is the text after the first "#" up to the first space; with no space before the
    // comment end it keeps "-->", as in FSIZE-->, which SSIProcessDirective accepts too.
    directive.Name = UpperCase(ExtractWord(ExtractWord(directive.Text, 2, "#"), 1, " "));
    directive.Argument = ExtractWord(directive.Text, 2, "\"");
    return directive;
}

TSSIRequest::TSSIRequest(const THTTPData& data, const TSettings& settings)
    : SSITimeFmt(kDefaultSSITimeFmt), FData(data), FSettings(settings) {
    // The document root, every alias target and every SSI folder are resolved here once, so
    // MayRead compares resolved paths with resolved folders; a folder that fails to resolve is
    // dropped and grants nothing.
    std::vector<std::string> folders = {settings.DocRoot};
    for (std::size_t i = 0; i < settings.AliasList.Count(); ++i) {
        folders.push_back(settings.AliasList.ValueFromIndex(i));
    }
    for (const std::string& folder : settings.SSIDirectoriesList) {
        folders.push_back(folder);
    }
    for (const std::string& folder : folders) {
        if (std::string resolved = Resolve(folder); !resolved.empty()) {
            FFolders.push_back(std::move(resolved));
        }
    }
}

std::string TSSIRequest::TargetPath(std::string_view argument) const {
    // Paths are always relative to the requested page's folder, even inside an included file: with
    // the page /www/a/p.shtml, "x.txt" names /www/a/x.txt. A page name without a slash leaves the
    // argument unchanged.
    const std::string& page = FData.FileName;
    const std::size_t slash = page.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : page.substr(0, slash + 1);
    return folder + std::string(argument);
}

bool TSSIRequest::MayRead(const std::string& path) const {
    // The candidate is resolved the same way as the folders, so ".." steps and links are followed
    // before the folder test.
    const std::string resolved = Resolve(path);
    if (resolved.empty()) {
        return false;
    }
    for (const std::string& folder : FFolders) {
        if (IsInFolder(resolved, folder)) {
            return true;
        }
    }
    return false;
}

bool ProcessSSIFile(TSSIRequest& request, const std::string& path, TStringList& output) {
    // Every call, nested includes too, starts from the default formats; clearing output first
    // leaves it empty when the read fails.
    request.SSISizeFmt = "ABBREV";
    request.SSITimeFmt = std::string(kDefaultSSITimeFmt);
    output.Clear();
    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text) {
        return false;
    }
    for (std::string& line : SplitSSILines(*text)) {
        // Only the first directive of a line is handled, and SSIProcessDirective drops everything
        // after it.
        const std::size_t position = line.find("<!--#");
        std::string processed;
        if (position != std::string::npos) {
            processed = SSIProcessDirective(request, line, position);
            // Only a config at the very start of its line yields exactly the marker; with text
            // before it, the line keeps that text followed by the marker.
            if (processed == kSSIReplacedMarker) {
                continue;
            }
        }
        // A line without a directive, or whose directive's value is empty, stays as it was.
        if (processed.empty()) {
            processed = std::move(line);
        }
        // The 2 counts a two-byte line end for each line.
        request.OutputBytes += processed.size() + 2;
        output.Add(std::move(processed));
    }
    return true;
}

std::string SSIProcessDirective(TSSIRequest& request, std::string_view line, std::size_t position) {
    const std::optional<TSSIDirective> directive = ScanSSIDirective(line.substr(position));
    // An unknown directive name gives a single space, so its line keeps the text before the
    // directive plus that space rather than staying unchanged.
    std::string value = " ";
    if (directive) {
        const std::string& name = directive->Name;
        if (name == "ECHO") {
            value = SSIEcho(request, directive->Argument);
        } else if (name == "FLASTMOD" || name == "FLASTMOD-->") {
            value = SSIFLastMod(request, PageFileArgument(*directive));
        } else if (name == "FSIZE" || name == "FSIZE-->") {
            value = SSIFSize(request, PageFileArgument(*directive));
        } else if (name == "INCLUDE") {
            value = SSIInclude(request, directive->Argument);
        } else if (name == "CONFIG") {
            value = SSIConfig(request, directive->Text);
        }
    }
    return std::string(line.substr(0, position)) + value;
}

std::string SSIEcho(const TSSIRequest& request, std::string_view argument) {
    const THTTPData& data = request.Data();
    // Variable names ignore case; known values are HTML-escaped, and the not-supported text is
    // returned as it is.
    const std::string variable = UpperCase(argument);
    std::string value;
    if (variable == "DOCUMENT_NAME") {
        value = std::string(FinalName(data.FileName));
    } else if (variable == "DOCUMENT_URI") {
        value = data.URL;
    } else if (variable == "DATE_LOCAL") {
        value = DateTimeToHTTPDate(NowLocal());
    } else if (variable == "DATE_GMT") {
        value = data.ResponseHeader.Date;
    } else if (variable == "LAST_MODIFIED") {
        value = data.ResponseHeader.LastModified;
    } else if (variable == "SERVER_SOFTWARE") {
        value = std::string(kServerSoftware);
    } else if (variable == "SERVER_NAME") {
        value = request.Settings().ServerName;
    } else if (variable == "REMOTE_HOST") {
        value = data.RemoteHost;
    } else if (variable == "REMOTE_ADDR") {
        value = data.RemoteAddr;
    } else if (variable == "HTTP_REFERER") {
        value = data.RequestHeader.Referer;
    } else if (variable == "HTTP_USER_AGENT") {
        value = data.RequestHeader.UserAgent;
    } else {
        return std::string(kSSINotSupported);
    }
    return HTMLEscape(value);
}

std::string SSIFLastMod(const TSSIRequest& request, std::string_view argument) {
    argument = FileArgument(argument);
    if (argument.empty()) {
        // Without a file, the page's own Last-Modified header text is returned as it stands, not
        // rewritten with SSITimeFmt.
        return request.Data().ResponseHeader.LastModified;
    }
    const std::string target = request.TargetPath(argument);
    if (!request.MayRead(target)) {
        return std::string(kSSIErrorText);
    }
    return FormatSSIDate(request.SSITimeFmt, FileDateGMT(target));
}

std::string SSIFSize(const TSSIRequest& request, std::string_view argument) {
    argument = FileArgument(argument);
    // Without a file the page itself is measured, and it too must pass MayRead.
    const std::string target = argument.empty() ? request.Data().FileName : request.TargetPath(argument);
    if (!request.MayRead(target)) {
        return std::string(kSSIErrorText);
    }
    const std::int64_t size = FileSizeByName(target);
    if (request.SSISizeFmt == "BYTES") {
        return std::to_string(size);
    }
    // The abbreviated size rounds down to whole kilobytes but never shows less than 1K: 0 and 1023
    // bytes give "1K", 1536 gives "1K", 2048 gives "2K".
    return size < 1024 ? std::string("1K") : std::to_string(size / 1024) + "K";
}

std::string SSIInclude(TSSIRequest& request, std::string_view argument) {
    // The limits are checked before anything is read. Depth is 0 on the page, so an include there
    // processes its file at depth 1; an include at depth 15 still runs, and any include inside
    // that file, at depth 16, gives the empty value.
    if (request.Depth >= kSSIMaxIncludeDepth || request.Includes >= kSSIMaxIncludes ||
        request.OutputBytes >= kSSIMaxOutputBytes) {
        return {};
    }
    const std::string target = request.TargetPath(argument);
    if (!request.MayRead(target)) {
        return {};
    }
    // The count grows even when the file later proves unreadable.
    ++request.Includes;
    TStringList lines;
    const std::size_t before = request.OutputBytes;
    ++request.Depth;
    // During the nested call OutputBytes keeps growing from the page's running total, so the size
    // bound also stops includes deep inside.
    const bool read = ProcessSSIFile(request, target, lines);
    --request.Depth;
    // The included text is counted again as part of the line that holds it.
    request.OutputBytes = before;
    return read ? lines.Text() : std::string();
}

std::string SSIConfig(TSSIRequest& request, std::string_view directiveText) {
    // The kind is the second space-separated word up to "=", and the value is the text inside the
    // first quotes: <!--#config timefmt="%d.%m.%Y" --> sets the pattern "dd.mm.yyyy".
    const std::string kind = UpperCase(ExtractWord(ExtractWord(directiveText, 2, " "), 1, "="));
    const std::string value = ExtractWord(directiveText, 2, "\"");
    if (kind == "SIZEFMT") {
        request.SSISizeFmt = UpperCase(value);
    } else if (kind == "TIMEFMT") {
        request.SSITimeFmt = SSITimePattern(value);
    }
    // The marker is returned for any kind, unknown ones included, so the directive itself never
    // shows.
    return std::string(kSSIReplacedMarker);
}

void DoSSI(TRequest& request) {
    const THTTPData& data = request.Data;
    THttpReply& reply = request.Reply;
    const std::optional<TFileFacts> facts = RegularFileFacts(data.FileName);
    TSSIRequest page(data, request.Settings);
    TStringList lines;
    if (!facts) {
        reply.SendNotFound();
        return;
    }
    // The status line and file headers come from the page's facts before processing, so a page
    // that then cannot be read still gets the 404 reply.
    reply.SetStatus(kDefaultStatusLine, data.FileName, *facts);
    if (!ProcessSSIFile(page, data.FileName, lines)) {
        reply.SendNotFound();
        return;
    }
    const std::string text = lines.Text();
    // The length is that of the joined processed lines, not of the file on disk.
    request.Data.ResponseHeader.ContentLength = std::to_string(text.size());
    reply.SendHeaderAndBody(text, "200");
}

} // namespace Corvantis
