/*
 * Makes a uniquely named folder under the system temporary directory when constructed and removes
 * it with its whole tree when destroyed. File, Write and Read all resolve their argument against
 * that folder, so a test names only paths inside it.
 */
#include "tests/support/SandboxDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace Corvantis::Test {

TSandboxDir::TSandboxDir() {
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, which is why the pattern is a
    // writable string and the folder's name is read back from it.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvantis-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a sandbox folder");
    }
    FPath = pattern;
}

TSandboxDir::~TSandboxDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

std::string TSandboxDir::File(std::string_view relative) const {
    return (FPath / relative).string();
}

std::string TSandboxDir::Write(std::string_view relative, std::string_view content) const {
    const auto path = FPath / relative;
    // Writing "a/b/c.txt" first creates the folders a and a/b.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path.string();
}

std::string TSandboxDir::Read(std::string_view relative) const {
    std::ifstream in(FPath / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace Corvantis::Test
