/*
 * Builds the text of a LIST or NLST a piece at a time. OfFolder opens a folder reader and queues
 * "." and ".." when asked; OfFile formats its single line into FPending at once. Each call to Next
 * first hands out FPending, then pulls names through NextName, drops those that don't match the
 * mask, and formats the rest through Add until the byte or time budget is spent. FAnyLine decides
 * whether the notFound text closes the listing, and FEnded turns later calls into no-ops.
 */
#include "ftp/FtpListing.h"

#include "ftp/FtpText.h"

#include <ctime>
#include <utility>

namespace Corvantis {

namespace {

// Missing facts give a non-directory, writable entry of size 0, dated at second 0 of the epoch in
// local time. A folder's size is always shown as 0. If localtime_r fails, the date fields keep
// their default values.
TFtpListEntry ListEntryOf(const std::string& name, const std::optional<TFileStat>& facts) {
    TFtpListEntry entry;
    entry.Name = name;
    entry.IsDirectory = facts && facts->IsDirectory;
    entry.Size = facts && !facts->IsDirectory ? facts->Size : 0;
    entry.ReadOnly = facts && facts->ReadOnly;
    const auto seconds = static_cast<std::time_t>(facts ? facts->ModifiedUnix : 0);
    std::tm local{};
    if (::localtime_r(&seconds, &local) != nullptr) {
        entry.Year = local.tm_year + 1900;
        entry.Month = local.tm_mon + 1;
        entry.Day = local.tm_mday;
        entry.Hour = local.tm_hour;
        entry.Minute = local.tm_min;
    }
    return entry;
}

int CurrentLocalYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Falls back to 1970 when the local time cannot be worked out.
    return ::localtime_r(&now, &local) != nullptr ? local.tm_year + 1900 : 1970;
}

} // namespace

// An empty mask becomes "*", so every name matches.
TFtpListing::TFtpListing(std::string mask, bool detailed, std::string notFound)
    : FMask(mask.empty() ? std::string("*") : std::move(mask)), FDetailed(detailed),
      FNotFound(std::move(notFound)), FYear(CurrentLocalYear()) {}

TFtpListing TFtpListing::OfFolder(const std::string& realFolder, std::string mask, bool detailed,
                                  bool withDots, std::string notFound) {
    TFtpListing listing(std::move(mask), detailed, std::move(notFound));
    listing.FReader = TFolderReader::Open(realFolder);
    // The dots come only when the folder opened: an unreadable folder yields no name at all, so
    // its first Next hands out only notFound.
    listing.FDotsLeft = withDots && listing.FReader ? 2 : 0;
    return listing;
}

TFtpListing TFtpListing::OfFile(const std::string& name, const std::string& realPath, bool detailed) {
    // There is no reader, so the first Next hands out the pending line and then ends; FAnyLine is
    // already set, so notFound never follows.
    TFtpListing listing({}, detailed, {});
    listing.Add(listing.FPending, name, StatPath(realPath));
    return listing;
}

void TFtpListing::Next(std::string& piece, std::size_t bytes, std::chrono::steady_clock::duration time) {
    if (FEnded) {
        return;
    }
    const auto until = std::chrono::steady_clock::now() + time;
    piece += FPending;
    FPending.clear();
    std::string name;
    do {
        if (!NextName(name)) {
            FReader.reset();
            if (!FAnyLine) {
                piece += FNotFound;
            }
            FEnded = true;
            return;
        }
        // In a do-while, continue jumps to the loop's test, so a skipped name still uses up the
        // time budget.
        if (!MatchesMask(name, FMask)) {
            continue;
        }
        if (!FDetailed) {
            Add(piece, name, std::nullopt); // the names alone: nothing to look at
        } else if (name == "." || name == ".." || !name.starts_with('.')) {
            Add(piece, name, FReader->StatEntry(name)); // LIST leaves hidden names out
        }
    } while (piece.size() < bytes && std::chrono::steady_clock::now() < until);
}

bool TFtpListing::NextName(std::string& name) {
    if (FDotsLeft > 0) {
        // FDotsLeft 2 gives ".", then 1 gives "..".
        name = FDotsLeft == 2 ? "." : "..";
        --FDotsLeft;
        return true;
    }
    return FReader && FReader->Next(name);
}

void TFtpListing::Add(std::string& piece, const std::string& name, const std::optional<TFileStat>& facts) {
    if (FDetailed) {
        piece += FormatListingLine(ListEntryOf(name, facts), FYear);
    } else {
        piece += name;
        piece += "\r\n";
    }
    // Marks that a line was made; Next then leaves out notFound at the end.
    FAnyLine = true;
}

} // namespace Corvantis
