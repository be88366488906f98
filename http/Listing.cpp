#include "http/Listing.h"

#include "http/HTMLText.h"
#include "platform/StringList.h"

#include <array>
#include <utility>

namespace Corvantis {

namespace {

constexpr std::size_t kPreNameWidth = 38;

std::string IconTag(std::string_view icon, std::string_view label) {
    std::string tag = "<IMG SRC=\"/sysimages/";
    tag += icon;
    tag += "\" ALT=\"";
    tag += label;
    tag += "\">";
    return tag;
}

// The href of an entry: the folder's URL and the name, percent-encoded, "/" after a folder.
std::string EntryLink(const TListingEntry& entry, std::string_view url) {
    std::string link = URLEncodePath(url) + URLEncodeName(entry.Name);
    if (entry.IsDirectory) {
        link += '/';
    }
    return link;
}

std::string AnchorOf(const TListingEntry& entry, std::string_view url) {
    return "<A HREF=\"" + EntryLink(entry, url) + "\">" + HTMLEscape(entry.Name) + "</A>";
}

} // namespace

std::vector<TListingEntry> ToListingEntries(const std::vector<TFolderEntry>& entries) {
    std::vector<TListingEntry> result;
    result.reserve(entries.size());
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
    const std::size_t dot = name.rfind('.');
    std::string_view icon = "unknown.gif";
    if (dot != std::string_view::npos) {
        const std::string_view extension = name.substr(dot);
        for (const auto& [text, image] : kIcons) {
            if (SameText(extension, text)) {
                icon = image;
                break;
            }
        }
    }
    return IconTag(icon, "[FILE]");
}

std::string FormatPreEntry(const TListingEntry& entry, std::string_view url) {
    std::string line = AnchorOf(entry, url);
    // The filling counts the name as shown, not its escaped form.
    if (entry.Name.size() < kPreNameWidth) {
        line.append(kPreNameWidth - entry.Name.size(), ' ');
    }
    line += DateTimeToHTTPDate(entry.Modified);
    if (entry.IsDirectory) {
        line += "      -<br>";
    } else {
        line += "      " + std::to_string(entry.Size) + "<br>";
    }
    return line;
}

std::string BuildPreListing(const std::vector<TListingEntry>& entries, std::string_view url) {
    std::string text = "<PRE>Name" + std::string(34, ' ') + "Last Modified" + std::string(14, ' ') +
                       "Size (Bytes)<HR><A HREF=\"../\">Parent Directory</A><br>";
    for (const TListingEntry& entry : entries) {
        text += FormatPreEntry(entry, url);
    }
    return text;
}

std::string FormatTableEntry(const TListingEntry& entry, std::string_view url) {
    std::string row = "<TR><TD>";
    row += entry.IsDirectory ? IconTag("dir.gif", "[Directory]") : FileIcon(entry.Name);
    row += "</TD><TD>" + AnchorOf(entry, url) + "</TD><TD>" + DateTimeToHTTPDate(entry.Modified) + "</TD>";
    if (!entry.IsDirectory) {
        row += "<TD ALIGN=RIGHT>" + std::to_string(entry.Size) + "</TD>";
    }
    row += "</TR>";
    return row;
}

std::string BuildTableListing(const std::vector<TListingEntry>& entries, std::string_view url) {
    std::string text = "<HR SIZE=5> <TABLE BORDER=1 CELLPADDING=3>"
                       "<TR><TH>Type</TH><TH>File Name</TD><TH>Date</TH><TH>Size  (bytes)</TH>"
                       "</TR><TR><TD>" +
                       IconTag("back.gif", "[Directory]") +
                       "</TD><TD><A HREF=\"../\">Parent Directory</A></TD></TR>";
    for (const TListingEntry& entry : entries) {
        text += FormatTableEntry(entry, url);
    }
    text += "</TABLE>";
    return text;
}

std::string BuildListingPage(std::string_view url, const std::vector<TListingEntry>& entries,
                             bool tableLayout) {
    const std::string shownURL = HTMLEscape(url);
    std::string page = "<HTML><HEAD><TITLE>Index of " + shownURL + "</TITLE></HEAD><BODY><H1>Index of " +
                       shownURL + " </H1>";
    page += tableLayout ? BuildTableListing(entries, url) : BuildPreListing(entries, url);
    page += "</BODY></HTML>";
    return page;
}

} // namespace Corvantis
