#pragma once
/// A log file held open for appending for the life of the object.

#include "platform/FileDescriptor.h"

#include <string>
#include <string_view>

namespace Corvantis {

/// An open log file: every write goes to the file's end. While it is open no other log object
/// (of this or another process) can open the same file, so two writers never mix their lines.
class TLogFile {
public:
    /// Opens `path` for appending, or creates it empty when it does not exist. Only regular files
    /// and character devices (such as /dev/null) are opened. IsOpen() tells whether it worked.
    explicit TLogFile(const std::string& path);

    /// True when the file is open and can be written.
    [[nodiscard]] bool IsOpen() const { return FDescriptor.Valid(); }
    /// Appends all of `bytes` at the file's end, continuing after short writes; false when the
    /// file is not open or a write fails (what was written before the failure stays written).
    bool WriteAll(std::string_view bytes);

private:
    TFileDescriptor FDescriptor;
};

} // namespace Corvantis
