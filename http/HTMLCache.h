#pragma once
/// The file cache of the HTTP server: whole contents of static files kept in memory so repeated
/// requests are answered without reading the disk. Entries are shared and immutable: a sender
/// keeps the one it was handed alive, also while another thread replaces it or the cache is cleared.

#include "core/Misc.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace Corvantis {

/// One cached file as it was when it was loaded.
struct TCacheItem {
    /// Local time the entry was last added or handed out; kept for the record only.
    mutable std::atomic<TDateTime> LastAccess{0};
    /// FileDateGMT of the file, taken before its content was read.
    TDateTime FileDate = 0;
    /// Bytes of the content; the amount counted in the cache's total.
    std::int64_t Size = 0;
    /// The version of the file, taken before its content was read.
    TFileVersion Version;
    /// The file's whole content; never null in an entry handed out by the cache.
    std::shared_ptr<const std::string> Content;
};

/// True when `item` still holds the file whose size on the disk is `size` and whose version is
/// `version`: a file written anew (also within the two seconds of the date the replies show) or
/// replaced by another has changed and is added again.
[[nodiscard]] bool IsCurrent(const TCacheItem& item, std::int64_t size, const TFileVersion& version);

/// The cache of file contents shared by all connection threads. File names compare exactly. It
/// never removes an entry to make room: once the limit is reached further files are not cached.
class THTMLCache {
public:
    /// The limit of a new cache, in bytes.
    static constexpr std::int64_t kDefaultMaxSize = 5242880;

    /// Reads a whole file given its name and known size; none when it cannot be read.
    using TLoader = std::function<std::optional<std::string>(const std::string& fileName, std::int64_t size)>;

    /// An empty cache with the limit kDefaultMaxSize, reading files with `loader` (ReadWholeFile
    /// when none is given).
    explicit THTMLCache(TLoader loader = {});
    ~THTMLCache();
    THTMLCache(const THTMLCache&) = delete;
    THTMLCache& operator=(const THTMLCache&) = delete;

    /// The entry of exactly `fileName`, or null.
    [[nodiscard]] std::shared_ptr<const TCacheItem> Find(const std::string& fileName);
    /// Loads the regular file `fileName` and caches it in place of any entry of that name when
    /// it fits: the total with it, less the entry it replaces, stays below the limit. A file that
    /// cannot fit by its size is not read. The new entry, or null when the file was not cached
    /// (an older entry of the name then stays).
    std::shared_ptr<const TCacheItem> Add(const std::string& fileName);
    /// Drops every entry; entries already handed out stay valid for their holders.
    void Clear();
    /// The whole content of `fileName` read with the loader, or null; never raises.
    [[nodiscard]] std::shared_ptr<const std::string> LoadFile(const std::string& fileName,
                                                              std::int64_t size) const;

    /// Sets the limit in bytes for later additions; entries already held stay.
    void SetMaxSize(std::int64_t bytes) { FMaxSize.store(bytes); }
    [[nodiscard]] std::int64_t MaxSize() const { return FMaxSize.load(); }
    /// The sum of the sizes of the entries held.
    [[nodiscard]] std::int64_t CurrentSize() const;
    /// The number of entries held.
    [[nodiscard]] std::size_t Count() const;

private:
    /// True when an entry of `size` bytes fits in place of the one held for `fileName`, if any.
    [[nodiscard]] bool FitsLocked(const std::string& fileName, std::int64_t size) const;

    const TLoader FLoader;
    std::atomic<std::int64_t> FMaxSize{kDefaultMaxSize};
    mutable std::shared_mutex FLock; ///< guards FItems and FCurrentSize
    std::unordered_map<std::string, std::shared_ptr<const TCacheItem>> FItems;
    std::int64_t FCurrentSize = 0;
};

} // namespace Corvantis
