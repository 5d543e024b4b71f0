/*
 * Keeps per-user settings in one registry-style text file and gives typed access to them. Nothing
 * is cached: a read loads and parses the whole file without a lock, while a change goes through
 * modifyStore, which locks, reads again, alters and replaces the file by a rename, so readers meet
 * either the old store or the new one. A TUserRegistry only remembers names, an access mask and
 * the path that OpenSection or OpenSubKey found or created; one of them must succeed before values
 * can be reached. The free functions at the end open a section, make one call and drop the
 * accessor.
 */
#include "settings/userregistry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The first is a component of every key path, the second a folder on disk. They are independent
// despite the same text, and changing either would hide the settings already saved.
constexpr const char *CompanyKeyText = "Orvane";
constexpr const char *StoreFolder = "Orvane";
// The lock file and the temporary files are named by adding a suffix to this, and
// removeStaleTemporaries recognises them by it.
constexpr const char *StoreName = "registry.reg";
// A settings store is a few kilobytes; anything far larger is not ours, and is left alone.
constexpr off_t MaximumStoreSize = 64 * 1024 * 1024;
// The bit that the access mask given at opening must contain before WriteValue will change
// anything.
constexpr uint32_t KeySetValue = 0x0002;

// Owns one file descriptor and closes it on destruction; a negative value means none. Copying is
// ruled out because two owners would close the same number twice, and by then it could belong to
// another file.
class TFd {
public:
    explicit TFd(int fd = -1) : Fd(fd) {}
    ~TFd() { reset(); }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int get() const { return Fd; }
    // The new descriptor must not be the one already held, which would be closed and then kept.
    void reset(int fd = -1)
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = fd;
    }
    // Hands the descriptor to the caller, who must close it. modifyStore uses this to see the
    // result of close.
    int release() { return std::exchange(Fd, -1); }

private:
    int Fd;
};

std::string homeFolder()
{
    // An empty HOME is treated like an unset one, so the user database decides instead.
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *result = nullptr;
    // A zero return with a null result means that the user has no entry. pw_dir points into
    // buffer, so it has to be copied into the returned string before buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::string configFolder()
{
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return config;
    return homeFolder() + "/.config";
}

// Worked out from the environment at every call. With HOME=/home/u and no XDG_CONFIG_HOME it gives
// /home/u/.config/Orvane.
std::string storeFolder() { return configFolder() + "/" + StoreFolder; }

// Missing is kept apart from Failed because a save may start a new store where there is none, but
// must not replace one that it could not read.
enum class TLoad { Ok, Missing, Failed };

TLoad loadStoreText(const std::string &fileName, std::string &text)
{
    text.clear();
    // O_NONBLOCK: a FIFO planted under the store's name must not hang the program.
    TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // Only a name that does not exist counts as Missing. Other errors, such as denied access, may
    // hide a real store.
    if (fd.get() < 0)
        return errno == ENOENT ? TLoad::Missing : TLoad::Failed;
    struct stat info {};
    // The checks use the open descriptor and not the name, so they hold for the very file that is
    // read below, even if a save replaces the name meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MaximumStoreSize)
        return TLoad::Failed;
    text.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (true) {
        // A read into zero bytes of space returns 0 and would pass for the end of the file, so
        // there must be room before each read. A 10-byte file is read in full, the buffer grows to
        // 4106, the next read returns 0 and the text is cut back to 10.
        if (done == text.size())
            text.resize(done + 4096); // the file may have grown since fstat
        ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return TLoad::Failed;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
        // The size from fstat covers only the file as it was then, so the limit is applied again
        // to what was really read.
        if (done > static_cast<size_t>(MaximumStoreSize))
            return TLoad::Failed;
    }
    text.resize(done);
    return TLoad::Ok;
}

// A missing file gives an empty store and counts as success; on false, store is left as it was. No
// lock is taken, since a save swaps the whole file by rename.
bool loadStore(TRegStore &store)
{
    std::string text;
    TLoad result = loadStoreText(UserRegistryFileName(), text);
    if (result == TLoad::Failed)
        return false;
    store = TRegStore::Parse(text);
    return true;
}

bool writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the data, so the loop goes on from where it stopped.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, or the loop could run forever without progress.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Tries the folder itself first and climbs to its parent only when that is missing, so in the
// usual case one call is enough. Missing parents get mode 0700; mode applies to the last folder
// only.
bool makeFolder(const std::string &path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
        return true;
    if (errno != ENOENT)
        return false;
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0 || !makeFolder(path.substr(0, slash), 0700))
        return false;
    // Another process may have made the folder since the first attempt, so finding it there is
    // again a success.
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// Temporary stores that a killed process left behind. Called under the lock: every live writer
// holds the lock while its temporary file exists, so any found now belongs to a dead one.
void removeStaleTemporaries(const std::string &folder)
{
    const std::string prefix = std::string(StoreName) + ".";
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        // The entry is only valid until the next readdir, hence the copy. A match has 13 + 6 = 19
        // characters, so the store's own name, with 12, is never removed.
        const std::string name = entry->d_name;
        // mkostemp names: the store's name, a dot and six characters.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 && name != prefix + "lock")
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

// Reads the store, lets change alter it and, if it did, replaces the file atomically. The whole
// read-modify-write runs under an exclusive lock on a lock file beside the store (the store file
// itself is replaced by every save, so it cannot carry the lock), so two processes that save at
// once both keep their values. A store that cannot be read is never overwritten.
bool modifyStore(const std::function<bool(TRegStore &)> &change)
{
    const std::string folder = storeFolder();
    const std::string fileName = UserRegistryFileName();
    if (!makeFolder(folder, 0700))
        return false;
    // The lock file is created once and never deleted: if it were, one process could hold the old
    // file while another locks a new one under the same name. The lock ends when this descriptor
    // is closed, on every way out of the function, or when the process dies.
    TFd lock(::open((fileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0)
        return false;
    // Waits until the lock is free; a signal that interrupts the wait just starts it again.
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    removeStaleTemporaries(folder);
    std::string text;
    // The store is read here, under the lock, and not taken from the caller, whose copy could lack
    // what another process has saved since.
    TLoad loaded = loadStoreText(fileName, text);
    if (loaded == TLoad::Failed)
        return false;
    TRegStore store = TRegStore::Parse(text);
    // No change is a success without a write. This happens when another process has created the
    // key between the caller's look and the lock.
    if (!change(store))
        return true;
    const std::string output = store.Serialize();

    // The temporary file lies in the store's own folder because rename replaces a file atomically
    // only within one file system. mkostemp puts the chosen name into this string.
    std::string tempName = fileName + ".XXXXXX";
    TFd temp(::mkostemp(tempName.data(), O_CLOEXEC));
    if (temp.get() < 0)
        return false;
    // A new store is private to the user; an existing one keeps the permission bits it has, as the
    // rename puts a new file in its place.
    mode_t mode = 0600;
    struct stat info {};
    if (loaded == TLoad::Ok && ::stat(fileName.c_str(), &info) == 0)
        mode = info.st_mode & 0777;
    // The data must reach the disk before the rename, or a crash could leave the store's name on
    // an empty or partial file.
    bool ok = ::fchmod(temp.get(), mode) == 0 && writeAll(temp.get(), output) && ::fsync(temp.get()) == 0;
    // close can still report a failed write, so its result counts. It stands before "&& ok" so
    // that the descriptor is closed even after an earlier failure.
    ok = ::close(temp.release()) == 0 && ok;
    if (!ok || ::rename(tempName.c_str(), fileName.c_str()) != 0) {
        ::unlink(tempName.c_str());
        return false;
    }
    // The rename itself must reach the disk too, or a crash could bring back the old store.
    TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure here is not reported, because the new store is already in place and visible to
    // every reader.
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return true;
}

[[noreturn]] void raise(const char *format, const std::string &name)
{
    // The format must contain "%s", as replace would throw on a position that was not found. The
    // name is inserted as plain text, so percent signs in it have no effect.
    std::string text = format;
    text.replace(text.find("%s"), 2, name);
    throw ERegistryException(text);
}

// Nearest float. Values beyond the float range become infinite, as IEEE rounding has it; a plain
// cast of such a value is undefined behaviour.
float roundToFloat(double value)
{
    constexpr double overflow = 0x1.ffffffp127; // FLT_MAX plus half a unit in the last place
    // The bound itself belongs to infinity: it lies halfway, and rounding to even goes up to
    // 2^128. A NaN fails both comparisons and passes through the cast.
    if (value >= overflow)
        return std::numeric_limits<float>::infinity();
    if (value <= -overflow)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

constexpr const char *InvalidType = "Invalid data type for '%s'";
constexpr const char *GetFailed = "Failed to get data for '%s'";
constexpr const char *SetFailed = "Failed to set data for '%s'";

// A value that is absent, or a store that could not be read, counts as failed data; a value of
// another type counts as a wrong type. floatOf and stringOf make the same distinction.
uint32_t dwordOf(const std::string &name, const std::optional<TRegValue> &value)
{
    if (!value)
        raise(GetFailed, name);
    if (value->Type != TRegType::DWord)
        raise(InvalidType, name);
    return value->DWord;
}

double floatOf(const std::string &name, const std::optional<TRegValue> &value)
{
    if (!value)
        raise(GetFailed, name);
    if (value->Type != TRegType::Binary)
        raise(InvalidType, name);
    // Too many bytes and too few raise different messages, so this test has to come before the one
    // for the exact size.
    if (value->Bytes.size() > sizeof(double))
        raise(GetFailed, name);
    if (value->Bytes.size() != sizeof(double))
        raise(InvalidType, name);
    // Puts the bytes together low byte first, whatever the byte order of the machine, and copies
    // the bits into a double. 00,00,00,00,00,c8,72,40 becomes 0x4072C80000000000, which is 300.5.
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof bits; ++i)
        bits |= uint64_t(value->Bytes[i]) << (8 * i);
    double result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

std::string stringOf(const std::string &name, const std::optional<TRegValue> &value)
{
    if (!value)
        raise(GetFailed, name);
    if (value->Type != TRegType::String && value->Type != TRegType::ExpandString)
        raise(InvalidType, name);
    // The file can contain any bytes, for instance after editing by hand, so text is cleaned on
    // reading although WriteString has done so on writing.
    return SanitizeUtf8(value->Text);
}
} // namespace

std::string UserRegistryFileName() { return storeFolder() + "/" + StoreName; }

TUserRegistry::TUserRegistry(const std::string &section)
    : CompanyKeyName(CompanyKeyText), SectionKeyName(SanitizeUtf8(section))
{
}

TUserRegistry::~TUserRegistry() { CloseKey(); }

// An empty path is all it takes to close, since no descriptor or lock is held between calls.
void TUserRegistry::CloseKey() { OpenPath.clear(); }

bool TUserRegistry::OpenSection(uint32_t access, bool canCreate)
{
    // Closing first means that a failure below leaves no earlier section open.
    CloseKey();
    AccessMask = access;
    // The section "General Settings" gives Software\Orvane\General Settings.
    const std::string path = "Software\\" + CompanyKeyName + "\\" + SectionKeyName;
    if (!TRegStore::ValidKeyPath(path))
        return false;
    TRegStore store;
    // Looking first without the lock means that opening an existing section never writes, even
    // with canCreate set.
    if (loadStore(store) && store.KeyExists(path)) {
        OpenPath = path;
        return true;
    }
    // CreateKey adds the missing keys above the section too. If another process was faster, it
    // changes nothing and the call still succeeds.
    if (!canCreate || !modifyStore([&](TRegStore &s) { return s.CreateKey(path); }))
        return false;
    OpenPath = path;
    return true;
}

bool TUserRegistry::OpenSubKey(const std::string &keyName, uint32_t access, bool canCreate)
{
    // canCreate applies to the section as well, so a new subkey of a new section takes two saves.
    if (!OpenSection(access, canCreate))
        return false;
    const std::string path = OpenPath + "\\" + SanitizeUtf8(keyName);
    if (!TRegStore::ValidKeyPath(path))
        return false;
    TRegStore store;
    if (loadStore(store) && store.KeyExists(path)) {
        OpenPath = path;
        return true;
    }
    if (!canCreate || !modifyStore([&](TRegStore &s) { return s.CreateKey(path); }))
        return false;
    OpenPath = path;
    return true;
}

std::optional<TRegValue> TUserRegistry::FindValue(const std::string &name) const
{
    TRegStore store;
    // Not open, unreadable and not present all look the same to the caller. The file is loaded
    // anew each time, so a value that another process has just saved is found.
    if (!IsOpen() || !loadStore(store))
        return std::nullopt;
    return store.FindValue(OpenPath, name);
}

bool TUserRegistry::ValueExists(const std::string &name) const { return FindValue(name).has_value(); }

int32_t TUserRegistry::ReadInteger(const std::string &name) const
{
    // The stored bits are taken as a signed number, so fffffffb comes back as -5.
    return static_cast<int32_t>(dwordOf(name, FindValue(name)));
}

bool TUserRegistry::ReadBool(const std::string &name) const { return dwordOf(name, FindValue(name)) != 0; }

double TUserRegistry::ReadFloat(const std::string &name) const { return floatOf(name, FindValue(name)); }

std::string TUserRegistry::ReadString(const std::string &name) const { return stringOf(name, FindValue(name)); }

int32_t TUserRegistry::ReadIntegerDef(const std::string &name, int32_t defaultValue) const
{
    // Looked up once, so the test for presence and the conversion use the same load. The default
    // covers only absence: a value of the wrong type still raises the error, here and in the other
    // Def readers.
    auto value = FindValue(name);
    return value ? static_cast<int32_t>(dwordOf(name, value)) : defaultValue;
}

double TUserRegistry::ReadFloatDef(const std::string &name, double defaultValue) const
{
    auto value = FindValue(name);
    return value ? floatOf(name, value) : defaultValue;
}

bool TUserRegistry::ReadBoolDef(const std::string &name, bool defaultValue) const
{
    auto value = FindValue(name);
    return value ? dwordOf(name, value) != 0 : defaultValue;
}

std::string TUserRegistry::ReadStringDef(const std::string &name, const std::string &defaultValue) const
{
    auto value = FindValue(name);
    return value ? stringOf(name, value) : defaultValue;
}

void TUserRegistry::WriteValue(const std::string &name, const TRegValue &value)
{
    // All three conditions are checked before the file is touched. The name check keeps out names
    // that would break the line format, which SetValue leaves to its caller.
    if (!IsOpen() || !(AccessMask & KeySetValue) || !TRegStore::ValidValueName(name))
        raise(SetFailed, name);
    const std::string path = OpenPath;
    // SetValue creates the key again if it has vanished since it was opened. The change always
    // reports true, so the file is rewritten even when the value is the same.
    if (!modifyStore([&](TRegStore &s) {
            s.SetValue(path, name, value);
            return true;
        }))
        raise(SetFailed, name);
}

void TUserRegistry::WriteInteger(const std::string &name, int32_t value)
{
    TRegValue v;
    v.Type = TRegType::DWord;
    v.DWord = static_cast<uint32_t>(value);
    WriteValue(name, v);
}

// Stored as the number 1 or 0, so ReadInteger can read it as well.
void TUserRegistry::WriteBool(const std::string &name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TUserRegistry::WriteFloat(const std::string &name, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    TRegValue v;
    v.Type = TRegType::Binary;
    // Low byte first, the order in which floatOf puts them together.
    for (size_t i = 0; i < sizeof bits; ++i)
        v.Bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    WriteValue(name, v);
}

void TUserRegistry::WriteString(const std::string &name, const std::string &value)
{
    TRegValue v;
    v.Type = TRegType::String;
    // Text ends at a NUL, as a wide string passed to the store would.
    v.Text = SanitizeUtf8(std::string_view(value).substr(0, value.find('\0')));
    WriteValue(name, v);
}

std::string ReadUserString(const std::string &section, const std::string &name, const std::string &defaultValue)
{
    TUserRegistry registry(section);
    if (!registry.OpenSection(TUserRegistry::ReadAccess, false))
        return defaultValue;
    // Not caught here: a stored value that is not text raises ERegistryException instead of giving
    // the default.
    return registry.ReadStringDef(name, defaultValue);
}

int32_t ReadUserInteger(const std::string &section, const std::string &name, int32_t defaultValue)
{
    TUserRegistry registry(section);
    if (!registry.OpenSection(TUserRegistry::ReadAccess, false))
        return defaultValue;
    // Unlike the other readers, this one also turns a value of the wrong type into the default.
    try {
        return registry.ReadIntegerDef(name, defaultValue);
    } catch (const ERegistryException &) {
        return defaultValue;
    }
}

bool ReadUserBool(const std::string &section, const std::string &name, bool defaultValue)
{
    TUserRegistry registry(section);
    if (!registry.OpenSection(TUserRegistry::ReadAccess, false))
        return defaultValue;
    return registry.ReadBoolDef(name, defaultValue);
}

float ReadUserFloat(const std::string &section, const std::string &name, float defaultValue)
{
    TUserRegistry registry(section);
    if (!registry.OpenSection(TUserRegistry::ReadAccess, false))
        return defaultValue;
    // The default goes through double and back unchanged, while a stored double outside the float
    // range becomes infinite.
    return roundToFloat(registry.ReadFloatDef(name, defaultValue));
}

bool WriteUserString(const std::string &section, const std::string &name, const std::string &value)
{
    TUserRegistry registry(section);
    // Failure has two forms in all four writers: false if the section cannot be opened or created,
    // and ERegistryException if the value itself cannot be saved.
    if (!registry.OpenSection(TUserRegistry::WriteAccess, true))
        return false;
    registry.WriteString(name, value);
    return true;
}

bool WriteUserInteger(const std::string &section, const std::string &name, int32_t value)
{
    TUserRegistry registry(section);
    if (!registry.OpenSection(TUserRegistry::WriteAccess, true))
        return false;
    registry.WriteInteger(name, value);
    return true;
}

bool WriteUserBool(const std::string &section, const std::string &name, bool value)
{
    TUserRegistry registry(section);
    if (!registry.OpenSection(TUserRegistry::WriteAccess, true))
        return false;
    registry.WriteBool(name, value);
    return true;
}

bool WriteUserFloat(const std::string &section, const std::string &name, float value)
{
    TUserRegistry registry(section);
    if (!registry.OpenSection(TUserRegistry::WriteAccess, true))
        return false;
    // Widening is exact, so ReadUserFloat returns the same float.
    registry.WriteFloat(name, static_cast<double>(value));
    return true;
}
