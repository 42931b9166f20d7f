#ifndef TINY_FIELD_TEST_H
#define TINY_FIELD_TEST_H

// Tests of whole runs on the tiny field of tiny_run with its uncertainty and
// mask lists: the field is written once for the suite and copied afresh for
// every case, and the program runs on the copy.

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fw_test_helpers.h"
#include "tiny_run.h"

namespace fwtest {

// The first line of a run's output that begins with "ERROR: ", without its
// newline; empty when none does.
inline std::string first_error_line(std::string const& out)
{
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 7, "ERROR: ") == 0)
            return line;
    return "";
}

// Every file under a directory (links followed) with a checksum of its
// contents: what a run leaves as it was, and what it makes.
inline std::map<std::string, std::size_t> checksums(std::string const& dir)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::size_t> sums;
    for (auto const& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            sums[fs::relative(entry.path(), dir).string()] = std::hash<std::string>{}(read_file(entry.path()));
    return sums;
}

class TinyFieldTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        base_ = new TempDir;
        options_ = new std::vector<std::string>(tiny_run(base_->path()));
        namespace f = fieldkit::files;
        std::vector<std::string> const lists = {"-sigma", f::kSigmaList, "-nmask", "1", "-m1", f::kMaskList,
                                                "-mv1", "1", "-a", kAncillaryDir};
        options_->insert(options_->end(), lists.begin(), lists.end());
    }
    static void TearDownTestSuite()
    {
        delete options_;
        delete base_;
        options_ = nullptr;
        base_ = nullptr;
    }

    // A fresh copy of the field for one case.
    void fresh_copy()
    {
        namespace fs = std::filesystem;
        for (auto const& entry : fs::directory_iterator(dir.path()))
            fs::remove_all(entry.path());
        fs::copy(base_->path(), dir.path(), fs::copy_options::recursive);
    }

    std::string file(std::string const& name) const { return dir.file(name); }

    // The options of a run on the copy: `first` before the field's own (the
    // first occurrence of a flag counts).
    static std::vector<std::string> options(std::vector<std::string> first)
    {
        first.insert(first.end(), options_->begin(), options_->end());
        return first;
    }

    // Runs the program on the copy; expects `status` and returns what it
    // printed. `before` runs in the child just before the program.
    std::string run(int status, std::vector<std::string> const& first = {}, std::function<void()> const& before = {},
                    char const* at_file = __builtin_FILE(), int at_line = __builtin_LINE())
    {
        std::vector<std::string> const args = options(first);
        return expect_run_end(
            status, "",
            [&] {
                if (before)
                    before();
                exec_program(dir, args);
            },
            at_file, at_line);
    }

    // The file that line n (from 1) of a list of the field names.
    static std::string listed(char const* list, int n)
    {
        std::istringstream in(read_file(base_->file(list)));
        std::string name;
        for (int k = 0; k < n; ++k)
            std::getline(in, name);
        return name;
    }

    // The directory of the field as written.
    static std::string base_path() { return base_->path(); }

    TempDir dir;

private:
    static inline TempDir* base_ = nullptr;
    static inline std::vector<std::string>* options_ = nullptr;
};

} // namespace fwtest

#endif
