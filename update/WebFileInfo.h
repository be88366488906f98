#pragma once
/// The pure part of the update check: reading the product page's META HTTP-EQUIV tags, its
/// product date, comparing versions, and the small texts the download shows. No network here.

#include "core/Misc.h"
#include "platform/StringList.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Corvantis {

/// How the product date text is read.
enum class TWfiDateFormat { wfidDFSDate, wfidNone };
/// How versions are compared.
enum class TWfiVersionFormat { wfivBuildNumber, wfivSimpleString };

/// The ten META HTTP-EQUIV names the page is read for; an empty name reads nothing.
struct TWfiTags {
    std::string AuthorTag;
    std::string AuthorEMailTag;
    std::string DateTag;
    std::string DownloadTag;
    std::string ProductNameTag;
    std::string ReadMeTag;
    std::string ReadMeExtTag;
    std::string RedirectTag;
    std::string RunParamsTag;
    std::string VersionTag;

    /// True when no tag name is set.
    [[nodiscard]] bool AllEmpty() const;
};

/// The tag names of the program's own product page ("ody-product", "ody-version", ...).
[[nodiscard]] TWfiTags ProductPageTags();

/// What one product page says.
struct TWfiPageValues {
    std::string ProductName;
    std::string ProductReadMe;
    std::string ProductReadMeExt;
    std::string ProductVersion;
    std::string ProductDateStr;
    std::string ProductAuthor;
    std::string ProductAuthorEMail;
    std::string DownloadURL;
    std::string RedirectURL;
    std::string RunParams;

    friend bool operator==(const TWfiPageValues&, const TWfiPageValues&) = default;
};

/// The value of the first "CONTENT=" of the line (case counts): the text between the double
/// quote after it and the next one; empty without "CONTENT=" or without a closing quote.
[[nodiscard]] std::string ExtractContent(std::string_view line);

/// Reads every line of the page: a line carrying "META HTTP-EQUIV" (any case; its first one only)
/// names a tag; each configured tag name equal to it (case counts) takes the line's content, a
/// later line replacing an earlier value.
[[nodiscard]] TWfiPageValues ParseInfoPage(const TStringList& lines, const TWfiTags& tags);

/// The page's bytes split into lines (CR LF, CR or LF) and read as ParseInfoPage does.
[[nodiscard]] TWfiPageValues ParseInfoPageText(std::string_view page, const TWfiTags& tags);

/// The product date of a text like "Jan 05, 2000" (three-letter English month, blank, two-char
/// day, comma, blank, four-digit year); 0 with wfidNone and for any text that is not such a
/// date, which the page may well hold and which therefore counts as no date.
[[nodiscard]] TDateTime ParseProductDate(std::string_view text, TWfiDateFormat format);

/// True when `product` is newer than `current`. wfivSimpleString compares the texts by their
/// bytes; wfivBuildNumber compares the "."-separated numbers pair by pair (not a number, or one
/// the product version lacks, counts as 0) up to and including the current version's last one.
[[nodiscard]] bool IsNewerVersion(std::string_view current, std::string_view product,
                                  TWfiVersionFormat format);

/// The part of the download address after its last "/" (all of it without one), at most 1000
/// characters.
[[nodiscard]] std::string UpdateFileNameOf(std::string_view downloadURL);

/// The decimal digits of `value` with a "," before every group of three from the right.
[[nodiscard]] std::string FormatThousands(std::int64_t value);

/// The percentage of `received` in `total` with the remainder dropped (0 to 100); 0 when the
/// total is not above 0.
[[nodiscard]] int ProgressPercent(std::int64_t received, std::int64_t total);

/// The save dialog's filters, in order; the index of the chosen one counts from 1.
inline constexpr std::string_view kUpdateSaveFilters[] = {"Application (*.EXE)", "Zipped File (*.ZIP)",
                                                          "All Files (*.*)"};

/// The chosen file name with ".EXE" (filter 1) or ".ZIP" (filter 2) added when its last part
/// has no extension; with filter 3 or with an extension it is returned unchanged.
[[nodiscard]] std::string WithDefaultExtension(std::string_view fileName, int filterIndex);

} // namespace Corvantis
