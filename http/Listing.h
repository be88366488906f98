#pragma once
/// The folder listing page: a link to the parent folder and one entry per file and subfolder with
/// its date and size, as a preformatted block or as a table with an icon per entry. Pure builders
/// over a list of entries; reading the folder is the caller's.

#include "core/Misc.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

/// One entry of a listing, its date in local time.
struct TListingEntry {
    std::string Name;
    bool IsDirectory = false;
    std::int64_t Size = 0;
    TDateTime Modified = 0; ///< local time
};

/// The entries of a folder reading with their dates turned into local time, in the same order.
[[nodiscard]] std::vector<TListingEntry> ToListingEntries(const std::vector<TFolderEntry>& entries);

/// The icon image tag of a file by its extension (letter case ignored), "unknown.gif" when none fits.
[[nodiscard]] std::string FileIcon(std::string_view name);

/// One line of the preformatted layout; `url` is the listed folder's URL path with its final "/".
[[nodiscard]] std::string FormatPreEntry(const TListingEntry& entry, std::string_view url);
/// The preformatted layout: heading, parent link, one line per entry (the PRE block left open).
[[nodiscard]] std::string BuildPreListing(const std::vector<TListingEntry>& entries, std::string_view url);

/// One row of the table layout: three cells for a folder, four for a file.
[[nodiscard]] std::string FormatTableEntry(const TListingEntry& entry, std::string_view url);
/// The table layout: heading, parent row, one row per entry, the table's end.
[[nodiscard]] std::string BuildTableListing(const std::vector<TListingEntry>& entries, std::string_view url);

/// The whole listing page of the folder at the URL path `url` (with its final "/").
[[nodiscard]] std::string BuildListingPage(std::string_view url, const std::vector<TListingEntry>& entries,
                                           bool tableLayout);
/// BuildListingPage appended to `page`, which grows at most once.
void AppendListingPage(std::string& page, std::string_view url, const std::vector<TListingEntry>& entries,
                       bool tableLayout);

} // namespace Corvantis
