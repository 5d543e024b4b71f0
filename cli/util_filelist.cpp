/*
 * Reads the whole list into memory, splits it at the separator and hands the paths over only after
 * everything was read. Standard input goes the same way but is left open.
 */
#include "cli/util_filelist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool ReadFileList(const std::string &source, bool NulSeparated, std::vector<std::string> &files, std::string &error)
{
    std::FILE *in = source == "-" ? stdin : std::fopen(source.c_str(), "rb");
    if (!in) {
        error = "cannot read the file list " + source + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, n);
    const bool readFailed = std::ferror(in) != 0;
    // Taken before fclose, which may change errno.
    const int readErrno = errno;
    if (in != stdin)
        std::fclose(in);
    if (readFailed) {
        error = "cannot read the file list " + source + ": " + std::strerror(readErrno);
        return false;
    }
    const char separator = NulSeparated ? '\0' : '\n';
    std::vector<std::string> read;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        // The last entry may lack its separator. start then moves past the end of the text and the
        // loop stops.
        if (end == std::string::npos)
            end = text.size();
        std::string entry = text.substr(start, end - start);
        // "a.tra\r\n\nb.tra" thus yields a.tra and b.tra. NUL-separated names keep a carriage
        // return, which may belong to the name.
        if (!NulSeparated && !entry.empty() && entry.back() == '\r')
            entry.pop_back();
        if (!entry.empty())
            read.push_back(std::move(entry));
        start = end + 1;
    }
    files.insert(files.end(), read.begin(), read.end());
    return true;
}
