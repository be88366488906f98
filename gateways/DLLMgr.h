#pragma once
/// The table of loaded ISAPI extension libraries: a library is loaded on its first request and
/// stays loaded for the requests that follow until the table is emptied when the HTTP server
/// stops. A library that failed to load is remembered as failed until then. Every request holds a
/// lease on its library while it calls into it; emptying the table waits until no lease is held.

#include "platform/SharedLibrary.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Corvantis {

/// One library path and what loading it gave.
struct TDLLEntry {
    std::string Path;
    std::unique_ptr<TSharedLibrary> Library; ///< null when loading failed
    /// Held shared by each request from GetExtensionVersion to the end of HttpExtensionProc, and
    /// exclusively around TerminateExtension, so that a library is never told to unload while
    /// another request is inside it.
    std::shared_mutex CallLock;
};

class TDLLManager;

/// A request's use of one library: keeps the library loaded while it lives.
class TDLLLease {
public:
    TDLLLease() = default;
    TDLLLease(const TDLLLease&) = delete;
    TDLLLease& operator=(const TDLLLease&) = delete;
    TDLLLease(TDLLLease&& other) noexcept;
    TDLLLease& operator=(TDLLLease&& other) noexcept;
    ~TDLLLease();

    /// The loaded library; null when it could not be loaded (or for an empty lease).
    [[nodiscard]] const TSharedLibrary* Library() const;
    /// The library's call lock; only for a lease with a library.
    [[nodiscard]] std::shared_mutex& CallLock() const { return FEntry->CallLock; }
    /// Ends the lease early.
    void Release();

private:
    friend class TDLLManager;
    TDLLLease(TDLLManager* manager, std::shared_ptr<TDLLEntry> entry)
        : FManager(manager), FEntry(std::move(entry)) {}

    TDLLManager* FManager = nullptr;
    std::shared_ptr<TDLLEntry> FEntry;
};

/// The ISAPI library table. Thread-safe: one lock guards the list and is held while a library
/// loads, so two first requests for one library load it once.
class TDLLManager {
public:
    TDLLManager() = default;
    TDLLManager(const TDLLManager&) = delete;
    TDLLManager& operator=(const TDLLManager&) = delete;
    /// Runs FreeAll.
    ~TDLLManager();

    /// The library of `path` (compared exactly), loaded on the first request for it; a lease
    /// without a library when it cannot be loaded, now or at an earlier request since the last
    /// FreeAll.
    [[nodiscard]] TDLLLease GetDLL(const std::string& path);
    /// Waits until no request holds a lease, then unloads every library and empties the table.
    void FreeAll();

    /// The number of entries (loaded or failed).
    [[nodiscard]] std::size_t Count() const;
    /// The number of loads tried since the table was made.
    [[nodiscard]] std::size_t LoadCount() const;
    /// True while a FreeAll waits for the requests in progress.
    [[nodiscard]] bool Freeing() const;

private:
    friend class TDLLLease;
    void Released();

    mutable std::mutex FLock; ///< guards FEntries, FLeases, FFreeing, FLoads
    std::condition_variable FIdle;
    std::vector<std::shared_ptr<TDLLEntry>> FEntries;
    std::size_t FLeases = 0;
    std::size_t FLoads = 0;
    bool FFreeing = false;
};

} // namespace Corvantis
