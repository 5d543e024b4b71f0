#pragma once
// Drops a file's pages from the page cache, as a file on a lab's archive that nobody read lately
// is: written back first (fsync), then let go (POSIX_FADV_DONTNEED), which needs no privileges.
// Whether it worked is for the caller to ask (TFile::Cold); a file system without a page cache of
// its own (tmpfs) keeps everything.
//
// Header only, like waits.h.
#include <string>

#include <fcntl.h>
#include <unistd.h>

inline bool EvictFromPageCache(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool evicted = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return evicted;
}
