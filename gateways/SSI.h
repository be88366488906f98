#pragma once
/// Server-side includes: pages with one of the SSI extensions inside an SSI folder are sent with
/// their "<!--#" directives replaced by their values — echo, include, fsize, flastmod and config.
/// The directive scanner is pure; the processor reads the page and the files its directives name,
/// which must lie inside the document root, an alias folder or an SSI folder.

#include "platform/StringList.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

class THTTPData;
struct TRequest;
struct TSettings;

/// What a config directive leaves in place of itself; a line that comes out as exactly this is
/// left out of the page.
inline constexpr std::string_view kSSIReplacedMarker = "<!--%%%REPLACED%%%-->";
/// The value of an fsize or flastmod that fails.
inline constexpr std::string_view kSSIErrorText = "[Error processing this directive]";
/// The value of an echo of an unknown variable.
inline constexpr std::string_view kSSINotSupported = "[Directive not supported.]";
/// How many includes may enclose the file being processed.
inline constexpr int kSSIMaxIncludeDepth = 16;
/// How many includes one page may process in all: a page that includes itself several times
/// would otherwise grow by that factor at every level of depth.
inline constexpr int kSSIMaxIncludes = 1000;
/// How large one processed page may grow before further includes give an empty value.
inline constexpr std::size_t kSSIMaxOutputBytes = std::size_t{16} * 1024 * 1024;

/// True when the final name of `path` ends with one of the words of `SSIExtentions` (case
/// ignored) and the path lies inside one of the folders of `SSIDirectoriesList`, by whole folders.
[[nodiscard]] bool IsSSIFile(const TSettings& settings, std::string_view path);

/// The lines of a page: split at CR LF, CR or LF; the character 26 (Ctrl-Z) ends the text.
[[nodiscard]] std::vector<std::string> SplitSSILines(std::string_view text);

/// One directive as written on its line.
struct TSSIDirective {
    std::size_t Position = 0; ///< where "<!--#" starts in the line
    std::string Text;         ///< from "<!--#" to the end of the line
    std::string Name;         ///< the first word after "#", in upper case
    std::string Argument;     ///< the text between the first pair of double quotes, as written

    friend bool operator==(const TSSIDirective&, const TSSIDirective&) = default;
};

/// The first directive of `line`, or none when the line holds no "<!--#".
[[nodiscard]] std::optional<TSSIDirective> ScanSSIDirective(std::string_view line);

/// The include state of one request and what the directives read.
class TSSIRequest {
public:
    TSSIRequest(const THTTPData& data, const TSettings& settings);

    [[nodiscard]] const THTTPData& Data() const { return FData; }
    [[nodiscard]] const TSettings& Settings() const { return FSettings; }

    /// "ABBREV" or "BYTES" (any other value counts as abbreviated).
    std::string SSISizeFmt = "ABBREV";
    /// The date pattern of flastmod.
    std::string SSITimeFmt;
    /// How many includes enclose the file being processed.
    int Depth = 0;
    /// How many includes the page has processed so far, nested ones included.
    int Includes = 0;
    /// The size of the page's processed text so far, line ends included.
    std::size_t OutputBytes = 0;

    /// The file a directive argument names: the requested page's folder followed by the argument.
    [[nodiscard]] std::string TargetPath(std::string_view argument) const;
    /// True when `path`, with its symbolic links resolved, lies inside the document root, an alias
    /// folder or an SSI folder (each resolved the same way).
    [[nodiscard]] bool MayRead(const std::string& path) const;

private:
    const THTTPData& FData;
    const TSettings& FSettings;
    std::vector<std::string> FFolders;
};

/// Fills `output` with the processed lines of the file `path`; false, with `output` empty, when
/// the file cannot be read. Resets the size and time formats first. An include beyond the depth
/// bound, beyond kSSIMaxIncludes in the page or once the page has reached kSSIMaxOutputBytes
/// gives an empty value.
bool ProcessSSIFile(TSSIRequest& request, const std::string& path, TStringList& output);
/// The processed line: the text before the directive at `position`, then its value.
[[nodiscard]] std::string SSIProcessDirective(TSSIRequest& request, std::string_view line,
                                              std::size_t position);

/// The directive handlers: each gives the text that replaces its directive.
[[nodiscard]] std::string SSIEcho(const TSSIRequest& request, std::string_view argument);
[[nodiscard]] std::string SSIFLastMod(const TSSIRequest& request, std::string_view argument);
[[nodiscard]] std::string SSIFSize(const TSSIRequest& request, std::string_view argument);
[[nodiscard]] std::string SSIInclude(TSSIRequest& request, std::string_view argument);
[[nodiscard]] std::string SSIConfig(TSSIRequest& request, std::string_view directiveText);

/// The SSI hand-over of the dispatch: the 200 header with the page's file headers and the
/// processed page's length, then its lines; the 404 reply when the page cannot be read.
void DoSSI(TRequest& request);

} // namespace Corvantis
