/*
 * Builds a folder listing page as HTML by appending to one string throughout, so no piece is
 * copied on the way. The public functions percent-encode the folder URL and pass it to the
 * internal appenders. AppendListingPage wraps those appenders with the title and heading in either
 * the preformatted or the table layout. ToListingEntries turns folder readings into entries whose
 * dates are already local, and every appender prints them as given.
 */
#include "http/Listing.h"

#include "http/HTMLText.h"
#include "platform/StringList.h"

#include <array>
#include <charconv>
#include <utility>

namespace Corvantis {

namespace {

// The column where the date starts in the preformatted layout: the heading's "Name" plus its 34
// spaces is 38 characters, so each entry's date begins under "Last Modified".
constexpr std::size_t kPreNameWidth = 38;
/// Room reserved per entry of a page, so that a large folder's page grows its buffer rarely.
constexpr std::size_t kEntryRoom = 224;

void AppendIconTag(std::string& out, std::string_view icon, std::string_view label) {
    out += "<IMG SRC=\"/sysimages/";
    out += icon;
    out += "\" ALT=\"";
    out += label;
    out += "\">";
}

// 24 characters hold any 64-bit value in decimal (at most 19 digits and a sign), so to_chars never
// runs out of room and its end pointer is always usable.
void AppendDecimal(std::string& out, std::int64_t value) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

std::string_view IconOf(std::string_view name) {
    static const std::array<std::pair<std::string_view, std::string_view>, 11> kIcons{{
        {".txt", "text.gif"},
        {".htm", "text.gif"},
        {".html", "text.gif"},
        {".wav", "sound.gif"},
        {".au", "sound.gif"},
        {".gif", "image.gif"},
        {".jpg", "image.gif"},
        {".png", "image.gif"},
        {".zip", "compressed.gif"},
        {".z", "compressed.gif"},
        {".exe", "binary.gif"},
    }};
    // The extension runs from the last dot, so "backup.tar.z" matches ".z"; a name without a dot,
    // or one ending in a dot, gets "unknown.gif".
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = name.substr(dot);
        for (const auto& [text, image] : kIcons) {
            if (SameText(extension, text)) {
                return image;
            }
        }
    }
    return "unknown.gif";
}

// The anchor of an entry: the href is the folder's URL (given percent-encoded) and the name,
// percent-encoded, "/" after a folder.
void AppendAnchor(std::string& out, const TListingEntry& entry, std::string_view encodedURL) {
    // The href is the folder URL followed directly by the name, so the URL must end in "/"; given
    // "/docs" and "x" the link would be "/docsx".
    out += "<A HREF=\"";
    out += encodedURL;
    out += URLEncodeName(entry.Name);
    if (entry.IsDirectory) {
        out += '/';
    }
    out += "\">";
    // The shown name is HTML-escaped while the href is percent-encoded, so a name containing "<"
    // shows as text rather than markup.
    out += HTMLEscape(entry.Name);
    out += "</A>";
}

void AppendPreEntry(std::string& out, const TListingEntry& entry, std::string_view encodedURL) {
    AppendAnchor(out, entry, encodedURL);
    // The filling counts the name as shown, not its escaped form.
    if (entry.Name.size() < kPreNameWidth) {
        // A name of 38 characters or more gets no filling, so its date follows the name directly;
        // "a.txt" gets 33 spaces.
        out.append(kPreNameWidth - entry.Name.size(), ' ');
    }
    out += DateTimeToHTTPDate(entry.Modified);
    if (entry.IsDirectory) {
        out += "      -<br>";
    } else {
        out += "      ";
        AppendDecimal(out, entry.Size);
        out += "<br>";
    }
}

void AppendPreListing(std::string& out, const std::vector<TListingEntry>& entries,
                      std::string_view encodedURL) {
    out += "<PRE>Name";
    out.append(34, ' ');
    out += "Last Modified";
    out.append(14, ' ');
    out += "Size (Bytes)<HR><A HREF=\"../\">Parent Directory</A><br>";
    for (const TListingEntry& entry : entries) {
        AppendPreEntry(out, entry, encodedURL);
    }
}

void AppendTableEntry(std::string& out, const TListingEntry& entry, std::string_view encodedURL) {
    out += "<TR><TD>";
    // Folders take dir.gif whatever their name; only files are matched by extension.
    if (entry.IsDirectory) {
        AppendIconTag(out, "dir.gif", "[Directory]");
    } else {
        AppendIconTag(out, IconOf(entry.Name), "[FILE]");
    }
    out += "</TD><TD>";
    AppendAnchor(out, entry, encodedURL);
    out += "</TD><TD>";
    out += DateTimeToHTTPDate(entry.Modified);
    out += "</TD>";
    if (!entry.IsDirectory) {
        out += "<TD ALIGN=RIGHT>";
        AppendDecimal(out, entry.Size);
        out += "</TD>";
    }
    out += "</TR>";
}

void AppendTableListing(std::string& out, const std::vector<TListingEntry>& entries,
                        std::string_view encodedURL) {
    out += "<HR SIZE=5> <TABLE BORDER=1 CELLPADDING=3>"
           "<TR><TH>Type</TH><TH>File Name</TD><TH>Date</TH><TH>Size  (bytes)</TH>"
           "</TR><TR><TD>";
    AppendIconTag(out, "back.gif", "[Directory]");
    out += "</TD><TD><A HREF=\"../\">Parent Directory</A></TD></TR>";
    for (const TListingEntry& entry : entries) {
        AppendTableEntry(out, entry, encodedURL);
    }
    out += "</TABLE>";
}

} // namespace

std::vector<TListingEntry> ToListingEntries(const std::vector<TFolderEntry>& entries) {
    std::vector<TListingEntry> result;
    result.reserve(entries.size());
    // The bias is taken at each entry's own modification time, so dates on either side of a
    // daylight-saving change each get their own offset; a bias of -60 minutes adds 3600 seconds.
    for (const TFolderEntry& entry : entries) {
        // UTC = local + bias, so the local time is the UTC time less the bias of that moment.
        const std::int64_t localSeconds =
            entry.ModifiedUnix - static_cast<std::int64_t>(LocalTimeBiasMinutes(entry.ModifiedUnix)) * 60;
        result.push_back(
            {entry.Name, entry.IsDirectory, entry.Size, UnixToDateTime(static_cast<double>(localSeconds))});
    }
    return result;
}

std::string FileIcon(std::string_view name) {
    std::string tag;
    AppendIconTag(tag, IconOf(name), "[FILE]");
    return tag;
}

// Each public builder percent-encodes the URL on every call, while AppendListingPage encodes it
// once and shares it with all the entries.
std::string FormatPreEntry(const TListingEntry& entry, std::string_view url) {
    std::string line;
    AppendPreEntry(line, entry, URLEncodePath(url));
    return line;
}

std::string BuildPreListing(const std::vector<TListingEntry>& entries, std::string_view url) {
    std::string text;
    AppendPreListing(text, entries, URLEncodePath(url));
    return text;
}

std::string FormatTableEntry(const TListingEntry& entry, std::string_view url) {
    std::string row;
    AppendTableEntry(row, entry, URLEncodePath(url));
    return row;
}

std::string BuildTableListing(const std::vector<TListingEntry>& entries, std::string_view url) {
    std::string text;
    AppendTableListing(text, entries, URLEncodePath(url));
    return text;
}

void AppendListingPage(std::string& page, std::string_view url, const std::vector<TListingEntry>& entries,
                       bool tableLayout) {
    // The URL is escaped for the visible title and heading, and percent-encoded once for every
    // anchor's href.
    const std::string shownURL = HTMLEscape(url);
    const std::string encodedURL = URLEncodePath(url);
    // Room for the whole page at once, sized for its entries.
    page.reserve(page.size() + 512 + 2 * shownURL.size() + entries.size() * (kEntryRoom + encodedURL.size()));
    // The reserve above allows 512 for the fixed text, the shown URL twice (title and heading),
    // and per entry kEntryRoom plus the encoded URL its anchor repeats; 10 entries under a
    // 20-character encoded URL add 2440.
    page += "<HTML><HEAD><TITLE>Index of ";
    page += shownURL;
    page += "</TITLE></HEAD><BODY><H1>Index of ";
    page += shownURL;
    page += " </H1>";
    if (tableLayout) {
        AppendTableListing(page, entries, encodedURL);
    } else {
        AppendPreListing(page, entries, encodedURL);
    }
    page += "</BODY></HTML>";
}

std::string BuildListingPage(std::string_view url, const std::vector<TListingEntry>& entries,
                             bool tableLayout) {
    std::string page;
    AppendListingPage(page, url, entries, tableLayout);
    return page;
}

} // namespace Corvantis
