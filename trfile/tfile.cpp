#include "trfile/tfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(KF_HAVE_LIBURING)
#include <liburing.h>
#endif

namespace {

// The I/O of an open POSIX descriptor. TFile closes its own descriptor; a shared source
// (TFile::ShareSource) owns a duplicate and closes it when the last user lets go.
class TPosixFileIO : public TFileIO {
public:
    explicit TPosixFileIO(int fd, bool owned = false) : FFd(fd), FOwned(owned) {}
    ~TPosixFileIO() override
    {
        if (FOwned)
            ::close(FFd);
    }
    TPosixFileIO(const TPosixFileIO &) = delete;
    TPosixFileIO &operator=(const TPosixFileIO &) = delete;

    int64_t ReadAt(void *buffer, size_t count, int64_t position, int &error) override
    {
        // pread may return fewer bytes than asked before the end of the file (signals, large
        // requests): keep reading until the request is met or the file ends.
        size_t done = 0;
        auto *bytes = static_cast<uint8_t *>(buffer);
        while (done < count) {
            ssize_t n = ::pread(FFd, bytes + done, count - done, static_cast<off_t>(position + int64_t(done)));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                return done > 0 ? int64_t(done) : -1;
            }
            if (n == 0)
                break;
            done += size_t(n);
        }
        return int64_t(done);
    }

    int64_t WriteAt(const void *buffer, size_t count, int64_t position, int &error) override
    {
        size_t done = 0;
        const auto *bytes = static_cast<const uint8_t *>(buffer);
        while (done < count) {
            ssize_t n = ::pwrite(FFd, bytes + done, count - done, static_cast<off_t>(position + int64_t(done)));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                return done > 0 ? int64_t(done) : -1;
            }
            if (n == 0)
                break;
            done += size_t(n);
        }
        return int64_t(done);
    }

    bool Resize(int64_t length, int &error) override
    {
        if (::ftruncate(FFd, static_cast<off_t>(length)) != 0) {
            error = errno;
            return false;
        }
        return true;
    }

    int64_t Length(int &error) override
    {
        struct stat st {};
        if (::fstat(FFd, &st) != 0) {
            error = errno;
            return -1;
        }
        return int64_t(st.st_size);
    }

    int Descriptor() const override { return FFd; }

private:
    int FFd;
    bool FOwned;
};

bool ValidMode(int mode)
{
    const int access = mode & 3;
    const int sharing = (mode & 0xF0) >> 4;
    return access != 3 && sharing <= 4 && (mode & ~0xF3) == 0;
}

// A writer whose sharing keeps other writers out (none, or others may only read).
bool ExcludesWriters(int mode)
{
    const int access = mode & 3;
    const int sharing = (mode & 0xF0) >> 4;
    return access != 0 && sharing <= 2;
}

// Exclusive lock on the open file description: a second writer of the file is refused, readers
// (who take no locks) are not disturbed.
bool LockForWriting(int fd, int &error)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        error = errno;
        return false;
    }
    return true;
}

} // namespace

TMemoryFileIO::TMemoryFileIO(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}

TMemoryFileIO::TMemoryFileIO(const uint8_t *data, size_t size)
{
    if (data && size)
        FBytes.assign(data, data + size);
}

int64_t TMemoryFileIO::ReadAt(void *buffer, size_t count, int64_t position, int &error)
{
    std::lock_guard guard(FLock);
    if (position < 0) {
        error = EINVAL;
        return -1;
    }
    if (uint64_t(position) >= FBytes.size() || count == 0)
        return 0;
    const size_t n = std::min(count, FBytes.size() - size_t(position));
    std::memcpy(buffer, FBytes.data() + position, n);
    return int64_t(n);
}

int64_t TMemoryFileIO::WriteAt(const void *buffer, size_t count, int64_t position, int &error)
{
    std::lock_guard guard(FLock);
    if (position < 0) {
        error = EINVAL;
        return -1;
    }
    if (position >= FMaxLength) {
        error = ENOSPC;
        return -1;
    }
    const size_t n = size_t(std::min<int64_t>(int64_t(count), FMaxLength - position));
    if (FBytes.size() < size_t(position) + n)
        FBytes.resize(size_t(position) + n);
    if (n)
        std::memcpy(FBytes.data() + position, buffer, n);
    return int64_t(n);
}

bool TMemoryFileIO::Resize(int64_t length, int &error)
{
    std::lock_guard guard(FLock);
    if (length < 0 || length > FMaxLength) {
        error = length < 0 ? EINVAL : ENOSPC;
        return false;
    }
    FBytes.resize(size_t(length));
    return true;
}

int64_t TMemoryFileIO::Length(int &)
{
    std::lock_guard guard(FLock);
    return int64_t(FBytes.size());
}

std::vector<uint8_t> TMemoryFileIO::Bytes() const
{
    std::lock_guard guard(FLock);
    return FBytes;
}

void TMemoryFileIO::SetMaxLength(int64_t maxLength)
{
    std::lock_guard guard(FLock);
    FMaxLength = std::max<int64_t>(0, maxLength);
}

bool FileExists(const std::string &fileName)
{
    if (fileName.empty())
        return false;
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

#if defined(KF_HAVE_LIBURING)
struct TFile::TBatchReader {
    // Reads in flight at once: enough to keep a device's queue busy, few enough that the rings
    // take a few pages.
    static constexpr unsigned Entries = 128;
    io_uring Ring{};
    bool Ready = false;
    // The last batch had to wait for the device: the spans after it are announced beforehand.
    bool Waited = false;
    int64_t HintedEnd = 0; // the spans before this offset were announced already
    // The file opened once more, past the page cache (O_DIRECT), for spans that the cache does
    // not hold: the device then gets many small requests at once instead of page-cache reads.
    int Direct = -1;
    int DirectOf = -1;          // the descriptor Direct reads the file of
    bool DirectRefused = false; // the file system (or a read) refused it: never again
    int64_t DirectAlign = 4096; // offsets and lengths of those reads are multiples of this
    TBatchReader() { Ready = io_uring_queue_init(Entries, &Ring, 0) == 0; }
    ~TBatchReader()
    {
        CloseDirect();
        if (Ready)
            io_uring_queue_exit(&Ring);
    }
    void CloseDirect()
    {
        if (Direct >= 0)
            ::close(Direct);
        Direct = DirectOf = -1;
    }
    TBatchReader(const TBatchReader &) = delete;
    TBatchReader &operator=(const TBatchReader &) = delete;
};
#else
struct TFile::TBatchReader {
    bool Ready = false;
    void CloseDirect() {}
};
#endif

TFile::TFile(std::string fileName) : FFileName(std::move(fileName)) {}

TFile::TFile(std::string fileName, std::shared_ptr<TFileIO> source)
    : FFileName(std::move(fileName)), FSource(std::move(source))
{
}

TFile::~TFile() { TFile::Close(); }

bool TFile::Seek(int origin, int64_t position)
{
    if (!FIsOpen) {
        FErrorCode = feNotOpen;
        return false;
    }
    // Only the start of the file is used as origin; anything else, or a position before it, is
    // what the operating system would refuse.
    if (origin != 0 || position < 0) {
        FErrorCode = feSeekError;
        return false;
    }
    FPosition = position;
    FErrorCode = feNone;
    return true;
}

bool TFile::Close()
{
    DropReadAhead();
    if (FBatch)
        FBatch->CloseDirect();
    if (FIsOpen) {
        FIO = nullptr;
        FPosixIO.reset();
        if (FHandle >= 0)
            ::close(FHandle);
        FHandle = -1;
        FIsOpen = false;
    }
    return true;
}

uint8_t TFile::MapOSError(int osError)
{
    switch (osError) {
    case 0:
        return feNone;
    case ENOENT:
        return feNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return feInvalidPath;
    case EMFILE:
    case ENFILE:
        return feTooManyFiles;
    case EACCES:
    case EPERM:
        return feAccessDenied;
    case EBADF:
        return feInvalidHandle;
    case EINVAL:
        return feInvalidAccessMode;
    case ENODEV:
    case ENXIO:
        return feInvalidDrive;
    case EAGAIN: // a conflicting open-file-description lock
        return feShareError;
    case ENOLCK:
    case EDEADLK:
        return feLockError;
    case EROFS:
        return feWriteProtected;
    default:
        return feAccessError;
    }
}

uint8_t TFile::MapIOResult() { return MapOSError(errno); }

bool TFile::OpenSource(int mode, bool truncate)
{
    DropReadAhead();
    if (FBatch)
        FBatch->CloseDirect(); // it reads the file that was open
    if (FSource) {
        int error = 0;
        if (truncate && !FSource->Resize(0, error)) {
            FErrorCode = feAccessError;
            return false;
        }
        FIO = FSource.get();
        FIsOpen = true;
        FPosition = 0;
        return true;
    }

    const int access = mode & 3;
    // O_NONBLOCK: opening a FIFO by mistake must not wait for a writer; only regular files
    // are accepted below, for which the flag changes nothing.
    int flags = O_CLOEXEC | O_NONBLOCK | (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR);
    if (truncate)
        flags |= O_CREAT;
    const int fd = ::open(FFileName.c_str(), flags, 0666);
    if (fd < 0) {
        FErrorCode = feAccessError;
        if (!truncate && !FileExists(FFileName))
            FErrorCode = feNotFound;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A directory is no file: it is reported as missing. Devices and FIFOs cannot be opened.
        const bool directory = S_ISDIR(st.st_mode);
        ::close(fd);
        FErrorCode = directory ? feNotFound : feAccessError;
        return false;
    }
    if (ExcludesWriters(mode)) {
        int error = 0;
        if (!LockForWriting(fd, error)) {
            ::close(fd);
            FErrorCode = (error == EAGAIN || error == EACCES) ? uint8_t(feShareError) : MapOSError(error);
            return false;
        }
    }
    // Emptied only once the lock is ours: a file another writer holds is never cut short. The
    // truncation keeps the inode, so a reader that follows the file keeps seeing it.
    if (truncate && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        FErrorCode = feAccessError;
        return false;
    }
    FHandle = fd;
    FPosixIO = std::make_unique<TPosixFileIO>(fd);
    FIO = FPosixIO.get();
    FIsOpen = true;
    FPosition = 0;
    return true;
}

bool TFile::Open(int mode)
{
    if (FIsOpen)
        Close();
    if (FFileName.empty() || FFileName == "<none>") {
        FErrorCode = feNoFileName;
        return false;
    }
    FErrorCode = feNone;
    if (!ValidMode(mode)) {
        FErrorCode = feInvalidAccessMode;
        return false;
    }
    return OpenSource(mode, false);
}

bool TFile::Rewrite()
{
    if (FIsOpen)
        Close();
    if (FFileName.empty() || FFileName == "<none>") {
        FErrorCode = feNoFileName;
        return false;
    }
    FErrorCode = feNone;
    if (!OpenSource(2, true)) { // read and write, no sharing
        if (FErrorCode != feShareError)
            FErrorCode = feAccessError;
        return false;
    }
    return true;
}

bool TFile::Write(const void *buffer, size_t count)
{
    if (!FIsOpen) {
        FErrorCode = feNotOpen;
        return false;
    }
    if (count > size_t(std::numeric_limits<int64_t>::max() - FPosition)) {
        FErrorCode = feWriteError;
        return false;
    }
    DropReadAhead(); // whatever was read ahead may be overwritten now
    int error = 0;
    const int64_t n = count ? FIO->WriteAt(buffer, count, FPosition, error) : 0;
    if (n > 0)
        FPosition += n;
    if (n < 0 || size_t(n) != count) {
        FErrorCode = feWriteError;
        return false;
    }
    FErrorCode = feNone;
    return true;
}

bool TFile::Read(void *buffer, size_t count)
{
    if (!FIsOpen) {
        FErrorCode = feNotOpen;
        return false;
    }
    if (count > size_t(std::numeric_limits<int64_t>::max() - FPosition)) {
        FErrorCode = feReadError;
        return false;
    }
    if (count && FSpanCount > 0) {
        // Spans fill the block: what they do not hold is read from the file, keeping them.
        if (const uint8_t *bytes = SpanBytes(FPosition, count)) {
            std::memcpy(buffer, bytes, count);
            FPosition += int64_t(count);
            FErrorCode = feNone;
            return true;
        }
    } else if (count && ReadAhead(buffer, count)) {
        FPosition += int64_t(count);
        FErrorCode = feNone;
        return true;
    }
    int error = 0;
    const int64_t n = count ? FIO->ReadAt(buffer, count, FPosition, error) : 0;
    if (n > 0)
        FPosition += n;
    if (n < 0 || size_t(n) != count) {
        FErrorCode = feReadError;
        return false;
    }
    FErrorCode = feNone;
    return true;
}

bool TFile::Reset()
{
    if (FIsOpen)
        return Seek(0, 0);
    return Open(fmReadWriteShareAll);
}

bool TFile::Truncate()
{
    if (!FIsOpen) {
        FErrorCode = feNotOpen;
        return false;
    }
    DropReadAhead();
    int error = 0;
    return FIO->Resize(FPosition, error);
}

std::shared_ptr<TFileIO> TFile::ShareSource() const
{
    if (!FIsOpen)
        return nullptr;
    if (FSource)
        return FSource;
    const int fd = ::fcntl(FHandle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    return std::make_shared<TPosixFileIO>(fd, true);
}

void TFile::SetReadAhead(size_t bytes)
{
    DropReadAhead();
    if (bytes == FAheadCapacity)
        return;
    // Replaced, not resized, so that turning it off gives the memory back. Not zero-filled: only
    // bytes a read has filled are ever served, and untouched pages cost nothing.
    FAhead.reset();
    FAheadCapacity = 0;
    ++FAheadFills;
    if (bytes > 0) {
        // Page-aligned: reads past the page cache land in it.
        FAhead.reset(static_cast<uint8_t *>(::operator new[](bytes, std::align_val_t{PageBytes})));
        FAheadCapacity = bytes;
    }
}

void TFile::TrimReadAhead()
{
    if ((FAheadLength == 0 && FSpanCount == 0) || !FIsOpen)
        return;
    int error = 0;
    const int64_t length = FIO->Length(error);
    for (int i = 0; i < FSpanCount; ++i) {
        const int64_t start = FSpanFirst + FSpanStep * i;
        FSpanValid[size_t(i)] = std::clamp<int64_t>(length - start, 0, FSpanValid[size_t(i)]);
    }
    if (length < FAheadStart)
        FAheadLength = 0;
    else if (length - FAheadStart < int64_t(FAheadLength))
        FAheadLength = size_t(length - FAheadStart);
}

void TFile::SetReadAheadLimit(int64_t end)
{
    DropReadAhead();
    FAheadLimit = std::max<int64_t>(0, end);
}

bool TFile::ReadAhead(void *buffer, size_t count)
{
    // Only requests that fit the block and lie wholly below the limit are served from it.
    if (count > FAheadCapacity || FPosition > FAheadLimit || int64_t(count) > FAheadLimit - FPosition)
        return false;
    if (!Resident(FPosition, int64_t(count))) {
        const size_t fill = size_t(std::min<int64_t>(int64_t(FAheadCapacity), FAheadLimit - FPosition));
        int error = 0;
        const int64_t n = FIO->ReadAt(FAhead.get(), fill, FPosition, error);
        ++FAheadFills;
        FAheadStart = FPosition;
        FAheadLength = n > 0 ? size_t(n) : 0;
        if (FAheadLength < count)
            return false; // the file ends (or fails) inside the request: read it directly
    }
    std::memcpy(buffer, FAhead.get() + (FPosition - FAheadStart), count);
    return true;
}

bool TFile::Resident(int64_t offset, int64_t count) const
{
    if (FSpanCount > 0)
        return count >= 0 && SpanBytes(offset, size_t(count)) != nullptr;
    return count >= 0 && offset >= FAheadStart && offset - FAheadStart <= int64_t(FAheadLength) &&
           count <= int64_t(FAheadLength) - (offset - FAheadStart);
}

const uint8_t *TFile::View(size_t count, size_t alignment)
{
    if (!FIsOpen || count > FAheadCapacity || !Resident(FPosition, int64_t(count)))
        return nullptr;
    const uint8_t *bytes = FSpanCount > 0 ? SpanBytes(FPosition, count) : FAhead.get() + (FPosition - FAheadStart);
    if (alignment > 1 && reinterpret_cast<uintptr_t>(bytes) % alignment != 0)
        return nullptr;
    FPosition += int64_t(count);
    FErrorCode = feNone;
    return bytes;
}

const uint8_t *TFile::SpanBytes(int64_t offset, size_t count) const
{
    if (FSpanCount <= 0 || offset < FSpanFirst)
        return nullptr;
    const int64_t index = (offset - FSpanFirst) / FSpanStep;
    if (index >= FSpanCount)
        return nullptr;
    const int64_t within = offset - FSpanFirst - index * FSpanStep;
    if (int64_t(count) > FSpanValid[size_t(index)] - within)
        return nullptr;
    return FAhead.get() + index * FSpanSlot + SpanLead(index) + within;
}

int64_t TFile::SpanLead(int64_t index) const
{
    return FSpanAlign > 1 ? (FSpanFirst + FSpanStep * index) % FSpanAlign : 0;
}

int64_t TFile::SpanSlotBytes(int64_t length, bool direct)
{
    // A read past the cache starts on a page of the block and covers whole sectors around the
    // span, which may begin anywhere in its first page.
    return direct ? ((length + int64_t(PageBytes) - 1) / int64_t(PageBytes) + 1) * int64_t(PageBytes)
                  : (length + 63) / 64 * 64;
}

bool TFile::Cold(int64_t offset, int64_t length) const
{
#if defined(__linux__)
#if !defined(__NR_cachestat)
#define __NR_cachestat 451 // the same on every architecture; older headers lack it
#endif
    const int fd = FIsOpen && FIO ? FIO->Descriptor() : -1;
    if (fd < 0 || offset < 0 || length <= 0)
        return false;
    struct {
        uint64_t Offset, Length;
    } range{uint64_t(offset), uint64_t(length)};
    struct {
        uint64_t Cached, Dirty, Writeback, Evicted, RecentlyEvicted;
    } state{};
    // Kernels before 6.5 (or a sandbox) refuse the query: the range then counts as cached.
    if (::syscall(__NR_cachestat, fd, &range, &state, 0) != 0)
        return false;
    // Pages being written (a file still growing) stay with the cache, which is where they are.
    const auto pages = uint64_t((length + int64_t(PageBytes) - 1) / int64_t(PageBytes));
    return state.Dirty == 0 && state.Writeback == 0 && state.Cached * 8 < pages;
#else
    (void)offset;
    (void)length;
    return false;
#endif
}

int TFile::DirectDescriptor()
{
#if defined(KF_HAVE_LIBURING) && defined(O_DIRECT)
    const int fd = FIO->Descriptor();
    if (FBatch->DirectRefused || fd < 0)
        return -1;
    if (FBatch->Direct >= 0 && FBatch->DirectOf == fd)
        return FBatch->Direct;
    FBatch->CloseDirect();
    // The open file itself, not its name: a file replaced under that name is not read.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int direct = ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    struct stat a {}, b {};
    bool usable = direct >= 0 && ::fstat(fd, &a) == 0 && ::fstat(direct, &b) == 0 && a.st_dev == b.st_dev &&
                  a.st_ino == b.st_ino;
    // The smallest piece the device reads (a sector, not a page) where the system says it.
    int64_t align = int64_t(PageBytes);
    struct statx sx {};
    if (usable && ::statx(direct, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN)) {
        const uint32_t offsetAlign = sx.stx_dio_offset_align, memoryAlign = sx.stx_dio_mem_align;
        usable = offsetAlign > 0 && offsetAlign <= PageBytes && (offsetAlign & (offsetAlign - 1)) == 0 &&
                 memoryAlign <= PageBytes;
        align = offsetAlign;
    }
    if (!usable) {
        if (direct >= 0)
            ::close(direct);
        FBatch->DirectRefused = true;
        return -1;
    }
    FBatch->DirectAlign = align;
    FBatch->Direct = direct;
    FBatch->DirectOf = fd;
    return direct;
#else
    return -1;
#endif
}

bool TFile::ReadAheadSpans(int64_t first, int64_t step, int count, int64_t length, int hints, bool direct)
{
    DropReadAhead();
    if (!FIsOpen || first < 0 || count < 1 || length < 1 || step < length || length > INT32_MAX / 2)
        return false;
    if ((step > 0 && (INT64_MAX - first) / step < count))
        return false;
    int fd = FIO->Descriptor();
    if (fd < 0)
        return false;
    if (!FBatch)
        FBatch = std::make_unique<TBatchReader>();
    if (!FBatch->Ready)
        return false;
    if (direct) {
        const int pastCache = DirectDescriptor();
        direct = pastCache >= 0;
        if (direct)
            fd = pastCache;
    }
    // Each span begins on a cache line, so that samples viewed in it are aligned; a read past
    // the cache begins on a page.
    const int64_t slot = SpanSlotBytes(length, direct);
    if (int64_t(FAheadCapacity) / slot < count)
        return false;
#if defined(KF_HAVE_LIBURING)
    const int64_t align = direct ? FBatch->DirectAlign : 1;
#endif
    if (FSpanValid.size() < size_t(count))
        FSpanValid.resize(size_t(count));
    ++FAheadFills;
#if defined(KF_HAVE_LIBURING)
    io_uring &ring = FBatch->Ring;
    // Completions of earlier announcements are of no interest.
    constexpr uint64_t hintTag = UINT64_MAX;
    io_uring_cq_advance(&ring, io_uring_cq_ready(&ring));
    bool firstSubmit = true;
    // Entries prepared but not yet taken by the kernel: the reads of a round come before its
    // announcements, and the kernel takes them in that order.
    int queued = 0, done = 0, unsubmitted = 0, unsubmittedHints = 0;
    while (done < count) {
        while (queued < count && queued - done < int(TBatchReader::Entries)) {
            const int64_t offset = first + step * queued;
            // Nothing at or beyond the limit is read ahead.
            const int64_t want = std::min(length, FAheadLimit - offset);
            if (want <= 0) {
                FSpanValid[size_t(queued++)] = 0;
                ++done;
                continue;
            }
            io_uring_sqe *entry = io_uring_get_sqe(&ring);
            if (!entry)
                break;
            const int64_t lead = offset % align;
            const int64_t bytes = (lead + want + align - 1) / align * align;
            io_uring_prep_read(entry, fd, FAhead.get() + queued * slot, unsigned(bytes), uint64_t(offset - lead));
            io_uring_sqe_set_data64(entry, uint64_t(queued));
            ++queued;
            ++unsubmitted;
        }
        if (firstSubmit && !direct && FBatch->Waited && hints > 0 && (INT64_MAX - first) / step > int64_t(count) + hints) {
            // The device is the limit: with the reads, the kernel is asked for the pages of the
            // next spans, so that it has many requests at once instead of one batch's worth. The
            // announcements run beside the reads; nothing waits for them.
            for (int64_t k = count; k < int64_t(count) + hints; ++k) {
                const int64_t offset = first + step * k;
                const int64_t want = std::min(length, FAheadLimit - offset);
                if (want <= 0)
                    break;
                if (offset + want <= FBatch->HintedEnd)
                    continue;
                io_uring_sqe *entry = io_uring_get_sqe(&ring);
                if (!entry)
                    break;
                io_uring_prep_fadvise(entry, fd, uint64_t(offset), off_t(want), POSIX_FADV_WILLNEED);
                io_uring_sqe_set_data64(entry, hintTag);
                ++unsubmittedHints;
                FBatch->HintedEnd = offset + want;
            }
        }
        if (done == queued)
            continue;
        const int submitted = io_uring_submit_and_wait(&ring, 1);
        if (submitted < 0 && submitted != -EINTR && submitted != -EAGAIN && submitted != -EBUSY) {
            // The reads already under way still land in the block: they are waited for, and the
            // batch is given up (the reads go to the file one by one from now on).
            FBatch->Ready = false;
            while (done < queued - unsubmitted) {
                io_uring_cqe *completion = nullptr;
                if (io_uring_wait_cqe(&ring, &completion) != 0 || !completion)
                    break;
                if (io_uring_cqe_get_data64(completion) != hintTag)
                    ++done;
                io_uring_cqe_seen(&ring, completion);
            }
            FSpanCount = 0;
            return false;
        }
        if (submitted > 0) {
            const int reads = std::min(unsubmitted, submitted);
            unsubmitted -= reads;
            unsubmittedHints = std::max(0, unsubmittedHints - (submitted - reads));
        }
        unsigned head = 0, seen = 0;
        io_uring_cqe *completion = nullptr;
        io_uring_for_each_cqe(&ring, head, completion)
        {
            ++seen;
            const uint64_t index = io_uring_cqe_get_data64(completion);
            if (index == hintTag)
                continue;
            // A short read (the file ends) keeps what it got; a failed one holds nothing, and
            // the Read that needs it goes to the file, which reports the error. Of a read past
            // the cache, the bytes before the span and past the limit do not count.
            if (direct && completion->res == -EINVAL)
                FBatch->DirectRefused = true; // alignment the device does not take
            const int64_t offset = first + step * int64_t(index);
            const int64_t lead = offset % align;
            FSpanValid[size_t(index)] =
                std::clamp<int64_t>(int64_t(completion->res) - lead, 0, std::min(length, FAheadLimit - offset));
            ++done;
        }
        io_uring_cq_advance(&ring, seen);
        if (firstSubmit && submitted > 0) {
            // Reads of cached pages complete within the submission; any still running wait for
            // the device.
            FBatch->Waited = done < queued;
            firstSubmit = false;
        }
    }
    FSpanFirst = first;
    FSpanStep = step;
    FSpanSlot = slot;
    FSpanAlign = align;
    FSpanCount = count;
    return true;
#else
    return false;
#endif
}

int64_t TFile::Length()
{
    if (!FIsOpen)
        return -1;
    int error = 0;
    return FIO->Length(error);
}

std::string TFile::ErrorText() const { return ErrorTextFor(FErrorCode); }

std::string TFile::ErrorTextFor(uint8_t code) const
{
    const std::string &name = FFileName;
    switch (code) {
    case 1: return "Fatal: File " + name + " : Tried to access file without open!";
    case 2: return "Open without file name specified.";
    case 3: return "Fatal: File " + name + " : File not open.";
    case 4: return "File " + name + " : File not found!";
    case 5: return "File " + name + " : Invalid path name!";
    case 6: return "File " + name + " : Too many files open!";
    case 7: return "File " + name + " : Access denied!";
    case 8: return "File " + name + " : File handle invalid!";
    case 9: return "File " + name + " : File access code invalid!";
    case 11: return "File " + name + " : File access mode invalid!";
    case 12: return "File " + name + " : Invalid drive name in path specified!";
    case 13: return "File " + name + " : Share Error.";
    case 14: return "File " + name + " : Error (un)locking file.";
    case 15: return "File " + name + " : Error sharing buffer exceeding.";
    case 16: return "File " + name + " : File access error!";
    case 17: return "File " + name + " : File open error.";
    case 18: return "File " + name + " : File create error.";
    case 19: return "Read error on file " + name;
    case 20: return "Random access error (seek) on file " + name;
    case 21: return "Write error on file " + name;
    case 22: return "File " + name + " : File close error.";
    case 23: return "Not enough free space on current disk.";
    case 24: return "Unexpected end of file in " + name + " detected.";
    case 25: return "Not enough memory available!";
    case 26: return "File " + name + " : Invalid file format!";
    case 27: return "File " + name + " : Disk is write protected!";
    default: return std::string();
    }
}
