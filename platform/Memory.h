#pragma once
/// The process's memory as the system sees it: large buffers go back to the system when freed.

#include <cstddef>

namespace Corvantis {

/// A buffer at least this large counts as large.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{1024} * 1024;

/// From now on every large buffer gets memory of its own from the system and gives it back as
/// soon as it is freed, instead of leaving it with the allocator for later use; process-wide and
/// idempotent.
void KeepLargeBuffersApart();

/// Hands memory that was freed but is still held by the allocator back to the system, so that
/// the many small pieces of a large request no longer count in the process's resident size.
void ReturnFreedMemory();

} // namespace Corvantis
