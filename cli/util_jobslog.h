#pragma once
// The jobs log of --jobs-log: one tab-separated line per file, appended as the file ends:
//   path <TAB> status <TAB> sets <TAB> seconds <TAB> message
// status is done, skipped, failed or stopped; seconds has a decimal point whatever the locale.
// A tab, line break or backslash inside a field is written as \t, \n, \r or \\.
//
// Several processes (a scheduler's jobs) may append to one log: each line goes out with one
// write() on a file opened for appending, which keeps lines whole on a local file system.
#include <cstdint>
#include <string>

class TJobsLog {
public:
    TJobsLog() = default;
    TJobsLog(const TJobsLog &) = delete;
    TJobsLog &operator=(const TJobsLog &) = delete;
    ~TJobsLog();

    // Opens (creates) the log for appending; false with the reason in error.
    bool Open(const std::string &path, std::string &error);
    bool IsOpen() const { return Fd >= 0; }
    const std::string &Path() const { return PathValue; }
    // False if the line could not be written whole.
    bool Append(const std::string &file, const std::string &status, std::int64_t sets, double seconds,
                const std::string &message);

    // The line Append writes, with its line break.
    static std::string Line(const std::string &file, const std::string &status, std::int64_t sets, double seconds,
                            const std::string &message);

private:
    int Fd = -1;
    std::string PathValue;
};
