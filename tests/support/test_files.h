#ifndef FW_TEST_FILES_H
#define FW_TEST_FILES_H

// Files of the tests: a temporary directory removed with everything in it,
// and whole-file reads and writes. Needs no part of the library.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace fwtest {

// True when `part` stands anywhere in `text`.
inline bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

inline std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(std::string const& path, std::string const& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory, removed with everything in it at the end of the scope
// by the process that made it (not by a child that ends with exit).
class TempDir {
public:
    TempDir() : owner_(::getpid())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "fwtest.XXXXXX").string();
        char const* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr) << "making a temporary directory";
        path_ = made ? made : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        if (::getpid() == owner_)
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::string const& path() const { return path_; }
    std::string file(std::string const& name) const { return path_ + "/" + name; }
    // Writes the text to the file `name` of the directory; returns its path.
    std::string write(std::string const& name, std::string const& text) const
    {
        write_file(file(name), text);
        return file(name);
    }

private:
    pid_t owner_;
    std::string path_;
};

} // namespace fwtest

#endif
