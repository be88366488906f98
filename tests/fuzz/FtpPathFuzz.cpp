// The FTP paths a client names, on any input, in a real folder tree with links: the current
// folder that CWD makes, the path a file command builds from it, its real path below the home,
// and the confinement check on that real path. The input is the CWD argument, a LF, and the file
// argument. Aborts when a built path is not in its normal form, when a real path is built outside
// the home, or when the check lets through a path whose resolution leaves the home.

#include "ftp/FTPServerThrd.h"
#include "ftp/FtpText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

/// A home with a folder, a file and links: into the home, to itself, above it, out of it, and
/// nowhere; beside it a folder outside that shares the home's name as a prefix.
struct TTree {
    TTree() {
        std::string pattern = (fs::temp_directory_path() / "ftp-path-fuzz-XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        Root = pattern;
        const fs::path home = Root / "home";
        fs::create_directories(home / "sub" / "deep");
        fs::create_directories(Root / "home2");
        fs::create_directories(Root / "outside");
        std::FILE* file = std::fopen((home / "a.txt").c_str(), "w");
        Check(file != nullptr && std::fclose(file) == 0);
        fs::create_directory_symlink("sub", home / "in");
        fs::create_directory_symlink(".", home / "self");
        fs::create_directory_symlink("..", home / "up");
        fs::create_directory_symlink("../../outside", home / "sub" / "out");
        fs::create_directory_symlink(Root / "home2", home / "twin");
        fs::create_symlink(Root / "outside" / "none.txt", home / "dangling");
        RealHome = fs::canonical(home).string();
    }
    ~TTree() {
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    }
    TTree(const TTree&) = delete;
    TTree& operator=(const TTree&) = delete;

    fs::path Root;
    std::string RealHome;
};

bool InNormalForm(const std::string& path, bool folder) {
    if (path.empty() || path.front() != '/' || path.find("//") != std::string::npos ||
        path.find("/./") != std::string::npos || path.find("/../") != std::string::npos) {
        return false;
    }
    if (path == "/") {
        return true;
    }
    const bool endsWithSlash = path.back() == '/';
    const std::string_view last = std::string_view(path).substr(0, path.size() - (endsWithSlash ? 1 : 0));
    return endsWithSlash == folder && !last.ends_with("/.") && !last.ends_with("/..");
}

bool Below(const std::string& path, const std::string& folder) {
    return path == folder || path.starts_with(folder + "/");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TTree tree;
    static Corvantis::TMessageLoop loop;
    static Corvantis::TFtpCtrlSocket client(loop, 1);
    const std::string home = (tree.Root / "home").string() + "/";
    client.HomeDirectory = home;
    client.RootDirectory = home;

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\n');
    const std::string_view request = input.substr(0, cut);
    const std::string_view name = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    std::string current = "/";
    try {
        const Corvantis::TFtpPath target = Corvantis::ChangeDirectoryTarget(current, request);
        if (!target.OtherDrive) {
            Check(InNormalForm(target.Virtual, true));
            current = target.Virtual;
        } else {
            Check(target.Virtual.empty());
        }
    } catch (const Corvantis::TFtpError&) {
        // A refused CWD leaves the current folder.
    }

    Corvantis::TFtpPath path;
    try {
        path = Corvantis::MakeFilePath(current, name);
    } catch (const Corvantis::TFtpError&) {
        return 0; // a drive-relative name
    }
    if (path.OtherDrive) {
        Check(path.Virtual.empty());
        return 0;
    }
    Check(InNormalForm(path.Virtual, path.Virtual == "/"));
    const std::string real = Corvantis::RealPathBelow(home, path.Virtual);
    Check(real.starts_with(home));

    const bool inHome = Corvantis::TFTPServerThread::IsPathInHome(client, real);
    if (Corvantis::HasControlCharacters(real)) {
        Check(!inHome);
        return 0;
    }
    // What the system would open: the existing part with its links resolved, the rest as named
    // (unknown for a name the system cannot take, such as one longer than a name may be).
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(real, error);
    if (inHome && !error) {
        Check(Below(resolved.string(), tree.RealHome));
    }
    return 0;
}
