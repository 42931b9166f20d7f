// Text files: line counting and reading, sequential and by number, of any
// byte content.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const path = fuzz_write_file("lines.txt", data, size);
    static std::vector<char> line(FILE_LINE_BUFFER);
    fuzz_run([&] {
        File file(path.c_str(), 0);
        if (file.Open("r") != 0)
            return;
        int const lines = file.NumberLines();
        for (int i = 0; i <= lines; ++i)
            file.ReadLine(line.data());
        for (int n : {0, 1, lines / 2, lines, lines + 1})
            file.ReadLine(line.data(), n);
        file.Close();

        // Counting a file open for appending keeps the write position.
        File appended(path.c_str(), 0);
        if (appended.Open("a+") != 0)
            return;
        appended.NumberLines();
        appended.WriteLine("appended");
        int count = 0;
        appended.CountLines(&count);
    });
    return 0;
}
