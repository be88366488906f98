// A CGI program for the tests: reports its arguments, its whole environment and its standard
// input as a text/plain page, one item a line.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv, char** envp) {
    std::cin >> std::noskipws;
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    std::string page = "Content-Type: text/plain\r\n\r\n";
    for (int i = 0; i < argc; ++i) {
        page += "arg=" + std::string(argv[i]) + "\n";
    }
    for (char** entry = envp; *entry != nullptr; ++entry) {
        page += "env=" + std::string(*entry) + "\n";
    }
    page += "stdin=" + input;
    return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
}
