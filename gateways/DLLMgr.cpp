/*
 * Keeps one shared entry per library path and counts the leases handed out, so that unloading can
 * wait for them. GetDLL finds or loads the entry under FLock and returns a TDLLLease. The lease's
 * Release or destructor calls back Released, which lowers the count and wakes waiters on FIdle.
 * FreeAll blocks new GetDLL calls through FFreeing, waits for the count to reach zero, then
 * unloads outside the lock.
 */
#include "gateways/DLLMgr.h"

#include <utility>

namespace Corvantis {

// The moved-from lease loses its manager, so its destructor does not report a second release.
TDLLLease::TDLLLease(TDLLLease&& other) noexcept
    : FManager(std::exchange(other.FManager, nullptr)), FEntry(std::move(other.FEntry)) {}

TDLLLease& TDLLLease::operator=(TDLLLease&& other) noexcept {
    if (this != &other) {
        // This lease's own hold ends before it takes over the other's, so the count stays at one
        // per live lease.
        Release();
        FManager = std::exchange(other.FManager, nullptr);
        FEntry = std::move(other.FEntry);
    }
    return *this;
}

TDLLLease::~TDLLLease() {
    Release();
}

const TSharedLibrary* TDLLLease::Library() const {
    return FEntry ? FEntry->Library.get() : nullptr;
}

void TDLLLease::Release() {
    if (FManager != nullptr) {
        std::exchange(FManager, nullptr)->Released();
    }
    FEntry.reset();
}

TDLLManager::~TDLLManager() {
    FreeAll();
}

TDLLLease TDLLManager::GetDLL(const std::string& path) {
    std::unique_lock lock(FLock);
    // A request that comes while the table is being emptied waits for the empty table.
    FIdle.wait(lock, [this] { return !FFreeing; });
    std::shared_ptr<TDLLEntry> found;
    for (const std::shared_ptr<TDLLEntry>& entry : FEntries) {
        if (entry->Path == path) {
            found = entry;
            break;
        }
    }
    if (!found) {
        found = std::make_shared<TDLLEntry>();
        found->Path = path;
        // The entry is stored whatever Load gives, so a path that failed is not tried again until
        // FreeAll.
        found->Library = TSharedLibrary::Load(path);
        ++FLoads;
        FEntries.push_back(found);
    }
    ++FLeases;
    return TDLLLease(this, std::move(found));
}

void TDLLManager::FreeAll() {
    std::vector<std::shared_ptr<TDLLEntry>> entries;
    {
        std::unique_lock lock(FLock);
        FIdle.wait(lock, [this] { return !FFreeing; });
        FFreeing = true;
        // This wait gives up FLock, so Released can still run, while GetDLL stays held back by
        // FFreeing.
        FIdle.wait(lock, [this] { return FLeases == 0; });
        entries.swap(FEntries);
    }
    // First to last, as they were loaded.
    for (std::shared_ptr<TDLLEntry>& entry : entries) {
        entry->Library.reset();
    }
    entries.clear();
    {
        std::scoped_lock lock(FLock);
        // Clearing the flag and notifying lets GetDLL calls that waited during the unload load
        // afresh.
        FFreeing = false;
    }
    FIdle.notify_all();
}

std::size_t TDLLManager::Count() const {
    std::scoped_lock lock(FLock);
    return FEntries.size();
}

std::size_t TDLLManager::LoadCount() const {
    std::scoped_lock lock(FLock);
    return FLoads;
}

bool TDLLManager::Freeing() const {
    std::scoped_lock lock(FLock);
    return FFreeing;
}

void TDLLManager::Released() {
    {
        std::scoped_lock lock(FLock);
        --FLeases;
    }
    FIdle.notify_all();
}

} // namespace Corvantis
