#pragma once
/// An open file descriptor with one owner, and the write loop that every writer of a descriptor
/// needs. For the platform layer's own use: nothing outside platform/ handles descriptors.

#include <string_view>

namespace Corvantis {

/// One descriptor, closed when its owner goes out of scope; -1 stands for none.
class TFileDescriptor {
public:
    TFileDescriptor() = default;
    explicit TFileDescriptor(int fd) : FFd(fd) {}
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    TFileDescriptor(TFileDescriptor&& other) noexcept : FFd(other.Release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& other) noexcept;
    ~TFileDescriptor();

    [[nodiscard]] int Get() const { return FFd; }
    [[nodiscard]] bool Valid() const { return FFd >= 0; }
    /// Gives the descriptor up without closing it.
    int Release();
    /// Closes the descriptor held (if any) and holds `fd` instead.
    void Reset(int fd = -1);
    /// Closes the descriptor now; false when there was none or the close reported an error (for
    /// a written file: the data may not have reached the disk).
    bool Close();

private:
    int FFd = -1;
};

/// Writes all of `bytes` to `fd`, continuing after short writes and interruptions; false when a
/// write fails (what was written before the failure stays written).
[[nodiscard]] bool WriteAllBytes(int fd, std::string_view bytes);

/// The most descriptors the process may hold open at once (its soft limit), at most INT_MAX.
[[nodiscard]] int OpenDescriptorLimit();

} // namespace Corvantis
