/*
 * Reads an update product page and derives what the update check needs from it. ParseInfoPage
 * scans each line for META HTTP-EQUIV, takes the quoted name after it and, for every configured
 * tag equal to that name, stores the line's quoted CONTENT value in the matching TWfiPageValues
 * field. ParseProductDate, IsNewerVersion and UpdateFileNameOf then interpret those values, while
 * FormatThousands, ProgressPercent and WithDefaultExtension produce the texts and file names the
 * download shows. Every function works on strings alone and keeps no state between calls.
 */
#include "update/WebFileInfo.h"

#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace Corvantis {

namespace {

// Searched for in an upper-cased copy of each line, so the page may write it in any case; the
// offsets below assume "=" and the quote follow with no blanks between.
constexpr std::string_view kMetaHttpEquiv = "META HTTP-EQUIV";
/// The name starts after META HTTP-EQUIV, "=" and a double quote.
constexpr std::size_t kNameOffset = kMetaHttpEquiv.size() + 2;
constexpr std::string_view kContent = "CONTENT=";
/// The value starts after CONTENT= and a double quote.
constexpr std::size_t kContentOffset = kContent.size() + 1;
// Cap on the characters kept of the update's file name.
constexpr std::size_t kMaxUpdateFileName = 1000;

/// The text from `start` up to the next double quote; empty when there is none.
std::string_view UpToQuote(std::string_view line, std::size_t start) {
    // A short line can leave the computed start past its end; returning empty here keeps substr
    // from throwing.
    if (start > line.size()) {
        return {};
    }
    const auto quote = line.find('"', start);
    return quote == std::string_view::npos ? std::string_view() : line.substr(start, quote - start);
}

/// The next "."-separated component of `text`, which loses it and its "."; whether one was left.
bool NextComponent(std::string_view& text, bool& exhausted, std::string_view& component) {
    if (exhausted) {
        component = {};
        return false;
    }
    const auto dot = text.find('.');
    component = text.substr(0, dot);
    // The last component marks the text exhausted so the next call reports none; "1.2." yields
    // "1", "2" and then "" before that.
    if (dot == std::string_view::npos) {
        exhausted = true;
        text = {};
    } else {
        text.remove_prefix(dot + 1);
    }
    return true;
}

} // namespace

bool TWfiTags::AllEmpty() const {
    return AuthorTag.empty() && AuthorEMailTag.empty() && DateTag.empty() && DownloadTag.empty() &&
           ProductNameTag.empty() && ReadMeTag.empty() && ReadMeExtTag.empty() && RedirectTag.empty() &&
           RunParamsTag.empty() && VersionTag.empty();
}

TWfiTags ProductPageTags() {
    TWfiTags tags;
    tags.ProductNameTag = "ody-product";
    tags.ReadMeTag = "ody-readme";
    tags.VersionTag = "ody-version";
    tags.DateTag = "ody-date";
    tags.AuthorTag = "ody-author";
    tags.AuthorEMailTag = "ody-email";
    tags.DownloadTag = "ody-download";
    tags.RedirectTag = "ody-redirect";
    tags.RunParamsTag = "ody-params";
    return tags;
}

// Example: for `CONTENT="1.2.3"` the value starts nine characters after the C of CONTENT= and ends
// before the closing quote, giving "1.2.3".
std::string ExtractContent(std::string_view line) {
    const auto content = line.find(kContent);
    if (content == std::string_view::npos) {
        return {};
    }
    return std::string(UpToQuote(line, content + kContentOffset));
}

TWfiPageValues ParseInfoPage(const TStringList& lines, const TWfiTags& tags) {
    TWfiPageValues values;
    // The order in which a line's name is compared with the tag names.
    const std::array<std::pair<const std::string*, std::string*>, 10> targets{{
        {&tags.ProductNameTag, &values.ProductName},
        {&tags.ReadMeTag, &values.ProductReadMe},
        {&tags.ReadMeExtTag, &values.ProductReadMeExt},
        {&tags.VersionTag, &values.ProductVersion},
        {&tags.DateTag, &values.ProductDateStr},
        {&tags.AuthorTag, &values.ProductAuthor},
        {&tags.AuthorEMailTag, &values.ProductAuthorEMail},
        {&tags.DownloadTag, &values.DownloadURL},
        {&tags.RedirectTag, &values.RedirectURL},
        {&tags.RunParamsTag, &values.RunParams},
    }};
    for (const std::string& line : lines) {
        // The index found in the upper-cased copy is applied to the original line, so the name
        // keeps its case for the exact comparison with the tag names.
        const auto meta = UpperCase(line).find(kMetaHttpEquiv);
        if (meta == std::string::npos) {
            continue;
        }
        // Example: for `<META HTTP-EQUIV="ody-version" CONTENT="2.1">` the match is at 1, the name
        // starts at 1 + 15 + 2 = 18 and reads "ody-version".
        const std::string_view name = UpToQuote(line, meta + kNameOffset);
        for (const auto& [tag, value] : targets) {
            // A tag left unnamed is not read, so a line whose name is cut off fills nothing.
            if (!tag->empty() && *tag == name) {
                *value = ExtractContent(line);
            }
        }
    }
    return values;
}

TWfiPageValues ParseInfoPageText(std::string_view page, const TWfiTags& tags) {
    TStringList lines;
    lines.SetText(page);
    return ParseInfoPage(lines, tags);
}

TDateTime ParseProductDate(std::string_view text, TWfiDateFormat format) {
    // Fewer than four characters cannot hold the year, which is always read from the last four.
    if (format == TWfiDateFormat::wfidNone || text.size() < 4) {
        return 0;
    }
    constexpr std::string_view kMonths = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    const auto position = kMonths.find(UpperCase(text.substr(0, 3)));
    // Only a whole month name counts, not three letters across two of them ("ANF").
    if (position == std::string_view::npos || position % 3 != 0) {
        return 0;
    }
    // "JAN" is found at 0 and gives month 1; "DEC" at 33 gives 12.
    const int month = static_cast<int>(position / 3) + 1;
    const auto comma = text.find(',');
    // A comma at index 0 or 1 leaves no room for the two day characters before it.
    if (comma == std::string_view::npos || comma < 2) {
        return 0;
    }
    // Example: "Jan 05, 2000" has its comma at 6, so the day is "05"; "Jan 5, 2000" gives " 5",
    // whose leading blank is dropped below.
    std::string_view dayText = text.substr(comma - 2, 2);
    if (dayText.front() == ' ') {
        dayText.remove_prefix(1);
    }
    const auto day = ParseInteger<int>(dayText, TPlusSign::Allowed);
    // Whatever stands between the comma and the last four characters is not looked at.
    const auto year = ParseInteger<int>(text.substr(text.size() - 4), TPlusSign::Allowed);
    if (!day || !year) {
        return 0;
    }
    return EncodeDateTime(*year, month, *day, 0, 0, 0);
}

bool IsNewerVersion(std::string_view current, std::string_view product, TWfiVersionFormat format) {
    if (format == TWfiVersionFormat::wfivSimpleString) {
        // A byte comparison: "10" is not newer than "9", since '1' sorts before '9'.
        return product > current;
    }
    bool currentDone = false;
    bool productDone = false;
    std::string_view currentPart;
    std::string_view productPart;
    // One pass per component of the current version, so a product's extra components are never
    // read: current "1.2" against product "1.2.1" compares 1 with 1 and 2 with 2, then ends with
    // false. Current "2.0.1" against "2" compares 2 with 2, 0 with 0, then 1 with 0 and returns
    // false.
    while (NextComponent(current, currentDone, currentPart)) {
        NextComponent(product, productDone, productPart);
        const int mine = ParseInteger<int>(currentPart, TPlusSign::Allowed).value_or(0);
        const int theirs = ParseInteger<int>(productPart, TPlusSign::Allowed).value_or(0);
        if (mine != theirs) {
            return mine < theirs;
        }
    }
    return false;
}

std::string UpdateFileNameOf(std::string_view downloadURL) {
    const auto slash = downloadURL.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? downloadURL : downloadURL.substr(slash + 1);
    return std::string(name.substr(0, kMaxUpdateFileName));
}

std::string FormatThousands(std::int64_t value) {
    const bool negative = value < 0;
    // The sign is stripped from to_string's text rather than negating the value, so the most
    // negative 64-bit value is handled without overflow.
    std::string digits = std::to_string(value);
    if (negative) {
        digits.erase(0, 1);
    }
    std::string result;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit with a multiple of three digits to its right: for 1234567
        // (seven digits) that is before index 1 and index 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            result += ',';
        }
        result += digits[i];
    }
    return negative ? "-" + result : result;
}

int ProgressPercent(std::int64_t received, std::int64_t total) {
    if (total <= 0 || received <= 0) {
        return 0;
    }
    if (received >= total) {
        return 100;
    }
    // Below the total the percentage stays below 100; a count too large to multiply by 100 is
    // divided in long double, which has room for every 64-bit count.
    if (received > std::numeric_limits<std::int64_t>::max() / 100) {
        const auto percent =
            static_cast<int>(static_cast<long double>(received) * 100 / static_cast<long double>(total));
        return std::min(percent, 99);
    }
    return static_cast<int>(received * 100 / total);
}

std::string WithDefaultExtension(std::string_view fileName, int filterIndex) {
    std::string result(fileName);
    // Only the last "/" or "." decides: "dir.v2/setup" ends in a directory part without a dot, so
    // filter 1 makes it "dir.v2/setup.EXE".
    const auto last = fileName.find_last_of("/.");
    const bool hasExtension = last != std::string_view::npos && fileName[last] == '.';
    if (!hasExtension) {
        // Any other index, including 3 and out-of-range values, adds nothing.
        if (filterIndex == 1) {
            result += ".EXE";
        } else if (filterIndex == 2) {
            result += ".ZIP";
        }
    }
    return result;
}

} // namespace Corvantis
