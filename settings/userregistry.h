#pragma once
// Per-user settings store: typed values below "Software\Orvane\<section>" of the current user.
//
// The store is one text file, $XDG_CONFIG_HOME/Orvane/registry.reg (default ~/.config), in the
// REGEDIT4 form:
//   [HKEY_CURRENT_USER\Software\Orvane\Orvane TR-Kelpfeat]
//   "LastFile"="/data/test.tra"         text (REG_SZ)
//   "TriggerOffset"=dword:00000000      integer or boolean (REG_DWORD)
//   "CutOffLimitmV"=hex:00,00,...       binary; a float is exactly 8 bytes (an IEEE 754 double)
//   "Other"=hex(2):2f,00                expandable text, read unexpanded
// Every change rewrites the whole file through a synced temporary file that is renamed over the
// old one while an advisory lock is held, so a crash or a second process never leaves a torn store
// and concurrent writers never lose each other's values. Lines that cannot be parsed are kept as
// they stand. Reading never writes, and a damaged or foreign store gives defaults, never a crash.
//
// Text is UTF-8 throughout (the platform's 8-bit code page); invalid byte sequences read from the
// store come back as U+FFFD.
//
// Threads: the store is used from the main thread only; separate accessors share nothing but the
// file, so two processes may use the store at the same time.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "settings/regstore.h"

// The registry error raised for a value of the wrong type or a value that cannot be stored:
// "Invalid data type for '%s'", "Failed to get data for '%s'", "Failed to set data for '%s'".
class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Full path of the store file for the current user (the folder need not exist yet).
std::string UserRegistryFileName();

// An accessor bound to one section of the company key. Closed after construction; OpenSection or
// OpenSubKey open it; destruction closes it. Nothing is cached between accessors: every read
// looks at the store as it is on disk at that moment, every write goes to disk before it returns.
class TUserRegistry {
public:
    static constexpr uint32_t ReadAccess = 0x20019;  // read values only
    static constexpr uint32_t WriteAccess = 0x2001F; // read, set values, create subkeys

    // No store access here.
    explicit TUserRegistry(const std::string &section);
    ~TUserRegistry();
    TUserRegistry(const TUserRegistry &) = delete;
    TUserRegistry &operator=(const TUserRegistry &) = delete;

    const std::string &CompanyKey() const { return CompanyKeyName; }
    const std::string &SectionKey() const { return SectionKeyName; }
    // "Software\Orvane\<section>[\<subkey>]" of the open key, empty while closed.
    const std::string &CurrentPath() const { return OpenPath; }
    bool IsOpen() const { return !OpenPath.empty(); }
    uint32_t Access() const { return AccessMask; }

    // Opens "Software", the company key and the section key one after the other. With canCreate,
    // missing keys are created (which writes the store); without it, a missing key gives false and
    // nothing is written. True only if all three are open.
    bool OpenSection(uint32_t access, bool canCreate);
    // OpenSection, then keyName below the section.
    bool OpenSubKey(const std::string &keyName, uint32_t access, bool canCreate);
    void CloseKey();

    // Whether the open key holds a value of that name (any type). False while closed.
    bool ValueExists(const std::string &name) const;

    // Typed reads of an existing value. A value of the wrong type raises ERegistryException
    // "Invalid data type for '<name>'"; a missing value (or a closed accessor), and a binary value
    // longer than 8 bytes read as a float, raise "Failed to get data for '<name>'".
    int32_t ReadInteger(const std::string &name) const;
    bool ReadBool(const std::string &name) const; // any non-zero dword is true
    double ReadFloat(const std::string &name) const;
    std::string ReadString(const std::string &name) const; // REG_SZ or REG_EXPAND_SZ, unexpanded

    // The value if it exists in the open key, otherwise the default; the wrong type still raises.
    int32_t ReadIntegerDef(const std::string &name, int32_t defaultValue) const;
    double ReadFloatDef(const std::string &name, double defaultValue) const;
    bool ReadBoolDef(const std::string &name, bool defaultValue) const;
    std::string ReadStringDef(const std::string &name, const std::string &defaultValue) const;

    // Writes one value to the open key and saves the store. A closed accessor, an accessor opened
    // with read access, or a store that cannot be written raise "Failed to set data for '<name>'".
    void WriteInteger(const std::string &name, int32_t value);
    void WriteBool(const std::string &name, bool value); // dword 1 or 0
    void WriteFloat(const std::string &name, double value); // 8-byte binary
    void WriteString(const std::string &name, const std::string &value); // REG_SZ

private:
    // One look at the store on disk; nothing if closed, absent or unreadable.
    std::optional<TRegValue> FindValue(const std::string &name) const;
    void WriteValue(const std::string &name, const TRegValue &value);

    std::string CompanyKeyName;
    std::string SectionKeyName;
    std::string OpenPath;
    uint32_t AccessMask = 0;
};

// One typed value with a default, each call with an accessor of its own. The reads open the
// section read-only and never create keys: a missing section or value gives the default.
// ReadUserInteger also gives the default for a value of the wrong type; the other three let the
// ERegistryException through to the caller.
std::string ReadUserString(const std::string &section, const std::string &name, const std::string &defaultValue);
int32_t ReadUserInteger(const std::string &section, const std::string &name, int32_t defaultValue);
bool ReadUserBool(const std::string &section, const std::string &name, bool defaultValue);
float ReadUserFloat(const std::string &section, const std::string &name, float defaultValue); // stored as double

// The writes open the section for writing, creating missing keys, and return whether it could be
// opened. A value that cannot be stored after that raises ERegistryException.
bool WriteUserString(const std::string &section, const std::string &name, const std::string &value);
bool WriteUserInteger(const std::string &section, const std::string &name, int32_t value);
bool WriteUserBool(const std::string &section, const std::string &name, bool value);
bool WriteUserFloat(const std::string &section, const std::string &name, float value); // widened to double
