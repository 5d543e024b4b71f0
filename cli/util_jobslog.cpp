/*
 * Keeps one descriptor open in append mode and writes each finished file to it as one line. Line
 * builds the text without touching the descriptor, and Append sends it out; Open has to succeed
 * before Append can.
 */
#include "cli/util_jobslog.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The backslash is escaped as well; otherwise a real tab and the two characters \t in a name would
// look the same to a reader.
std::string Escaped(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}
} // namespace

TJobsLog::~TJobsLog()
{
    if (Fd >= 0)
        ::close(Fd);
}

bool TJobsLog::Open(const std::string &path, std::string &error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot open the jobs log " + path + ": " + std::strerror(errno);
        return false;
    }
    // The former log is closed only once the new one is open, so a failed Open leaves it in use.
    if (Fd >= 0)
        ::close(Fd);
    Fd = fd;
    PathValue = path;
    return true;
}

std::string TJobsLog::Line(const std::string &file, const std::string &status, std::int64_t sets, double seconds,
                           const std::string &message)
{
    // to_chars ignores the locale: the log is read by programs.
    char number[64];
    // Three decimals at all times: 12.5 becomes 12.500.
    const auto written = std::to_chars(number, number + sizeof number, seconds, std::chars_format::fixed, 3);
    const std::string secondsText(number, written.ptr);
    return Escaped(file) + '\t' + status + '\t' + std::to_string(sets) + '\t' + secondsText + '\t' +
           Escaped(message) + '\n';
}

bool TJobsLog::Append(const std::string &file, const std::string &status, std::int64_t sets, double seconds,
                      const std::string &message)
{
    if (Fd < 0)
        return false;
    const std::string line = Line(file, status, sets, seconds, message);
    std::size_t done = 0;
    while (done < line.size()) {
        // One call normally takes the whole line. The loop goes on after a partial write and
        // repeats a call that a signal interrupted.
        const ssize_t n = ::write(Fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
