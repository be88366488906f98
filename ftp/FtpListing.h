#pragma once
/// The text of a LIST or NLST, made piece by piece as its data connection takes it: a listing of
/// any size holds one piece in memory, and the server's loop serves the other sessions between
/// two pieces.

#include "platform/FileSystem.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace Corvantis {

/// One listing: the lines of a folder's entries (or of one file), or its "not found" line.
class TFtpListing {
public:
    /// The listing of the entries of the real folder `realFolder` (ending with "/") whose names
    /// match `mask` (every name when empty), with "." and ".." first when `withDots`; detailed
    /// (LIST: hidden names left out) or names only (NLST). `notFound` is its one line when no
    /// other comes, and all of it when the folder cannot be read (missing, or not a folder).
    [[nodiscard]] static TFtpListing OfFolder(const std::string& realFolder, std::string mask, bool detailed,
                                              bool withDots, std::string notFound);
    /// The listing of the one entry `name`, with the facts of the real path `realPath`.
    [[nodiscard]] static TFtpListing OfFile(const std::string& name, const std::string& realPath,
                                            bool detailed);

    /// Appends the lines of the next entries to `piece`: one entry at least is looked at, and no
    /// more once `piece` holds `bytes` or `time` has passed. Nothing once the listing has ended.
    void Next(std::string& piece, std::size_t bytes, std::chrono::steady_clock::duration time);
    /// True once every line has been handed out.
    [[nodiscard]] bool Ended() const { return FEnded; }

private:
    TFtpListing(std::string mask, bool detailed, std::string notFound);
    /// The next name to look at: "." and ".." when due, then the folder's entries; false at the end.
    bool NextName(std::string& name);
    /// Appends the line of the entry `name` with the facts `facts` (none: it cannot be examined).
    void Add(std::string& piece, const std::string& name, const std::optional<TFileStat>& facts);

    std::optional<TFolderReader> FReader;
    std::string FMask;
    bool FDetailed;
    std::string FNotFound;
    /// The current year of this listing: it decides between the time and the year on each line.
    int FYear;
    /// Lines made before the first piece (the one line of a file).
    std::string FPending;
    /// "." and ".." still to come (2, 1 or 0 of them).
    int FDotsLeft = 0;
    bool FAnyLine = false;
    bool FEnded = false;
};

} // namespace Corvantis
