/*
 * Keeps whole file contents as shared, immutable entries under a shared_mutex. Find and the size
 * queries take the lock shared. Add stats and reads the file without the lock, then inserts under
 * the exclusive lock after checking the room again. FCurrentSize stays equal to the sum of the
 * held entries' Size: it is adjusted when an entry of the same name is replaced, and reset by
 * Clear. Old entries are moved into locals so their release happens after the lock.
 */
#include "http/HTMLCache.h"

#include "platform/FileSystem.h"

#include <exception>
#include <mutex>
#include <utility>

namespace Corvantis {

bool IsCurrent(const TCacheItem& item, std::int64_t size, const TFileVersion& version) {
    return item.Size == size && item.Version == version;
}

THTMLCache::THTMLCache(TLoader loader)
    : FLoader(loader ? std::move(loader) : [](const std::string& fileName, std::int64_t size) {
          return ReadWholeFile(fileName, size);
      }) {}

THTMLCache::~THTMLCache() {
    Clear();
}

std::shared_ptr<const TCacheItem> THTMLCache::Find(const std::string& fileName) {
    std::shared_ptr<const TCacheItem> item;
    {
        std::shared_lock lock(FLock);
        const auto found = FItems.find(fileName);
        if (found != FItems.end()) {
            item = found->second;
        }
    }
    if (item) {
        // Stamped after the lock is released; the field is atomic and mutable, so a const entry
        // shared with other threads can be written.
        item->LastAccess.store(NowLocal());
    }
    return item;
}

std::shared_ptr<const TCacheItem> THTMLCache::Add(const std::string& fileName) {
    const auto stat = StatPath(fileName);
    if (!stat || !stat->IsRegular) {
        return nullptr;
    }
    {
        std::shared_lock lock(FLock);
        // This first test uses the size from the stat, so a file too large is never read; the test
        // under the write lock uses the size actually read.
        if (!FitsLocked(fileName, stat->Size)) {
            return nullptr;
        }
    }
    // The date and version are taken before the content is read: a change during the read then
    // shows as another version on the disk, and the file is loaded again at its next request.
    const TDateTime fileDate = FileDateGMT(fileName);
    auto content = LoadFile(fileName, stat->Size);
    if (!content) {
        return nullptr;
    }
    auto item = std::make_shared<TCacheItem>();
    item->LastAccess.store(NowLocal());
    item->FileDate = fileDate;
    item->Version = stat->Version;
    item->Size = static_cast<std::int64_t>(content->size());
    item->Content = std::move(content);

    std::shared_ptr<const TCacheItem> replaced; // released after the lock
    {
        std::scoped_lock lock(FLock);
        // Tested again: other threads may have filled the room while this one was reading.
        if (!FitsLocked(fileName, item->Size)) {
            return nullptr;
        }
        // operator[] inserts a null slot for a new name, so only an existing entry's size is
        // subtracted.
        auto& slot = FItems[fileName];
        if (slot) {
            FCurrentSize -= slot->Size;
        }
        FCurrentSize += item->Size;
        replaced = std::exchange(slot, item);
    }
    return item;
}

void THTMLCache::Clear() {
    std::unordered_map<std::string, std::shared_ptr<const TCacheItem>> dropped; // released after the lock
    {
        std::scoped_lock lock(FLock);
        // The swap leaves FItems empty; the dropped entries are released when the function
        // returns, outside the lock.
        dropped.swap(FItems);
        FCurrentSize = 0;
    }
}

std::shared_ptr<const std::string> THTMLCache::LoadFile(const std::string& fileName,
                                                        std::int64_t size) const {
    try {
        auto content = FLoader(fileName, size);
        // A loader returning no content and a loader throwing a std::exception both give null.
        if (!content) {
            return nullptr;
        }
        return std::make_shared<const std::string>(std::move(*content));
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::int64_t THTMLCache::CurrentSize() const {
    std::shared_lock lock(FLock);
    return FCurrentSize;
}

std::size_t THTMLCache::Count() const {
    std::shared_lock lock(FLock);
    return FItems.size();
}

bool THTMLCache::FitsLocked(const std::string& fileName, std::int64_t size) const {
    const auto held = FItems.find(fileName);
    const std::int64_t freed = held != FItems.end() ? held->second->Size : 0;
    // The test is strictly below the limit. For example, with 5000000 bytes held, replacing a
    // 100000-byte entry by 300000 bytes gives 5200000, which is below 5242880 and fits; a total
    // exactly equal to the limit does not fit.
    return FCurrentSize - freed + size < FMaxSize.load();
}

} // namespace Corvantis
