#pragma once
// The REGEDIT4 text form of the settings store, in memory: parsing, lookup, change, output.
// TUserRegistry (userregistry.h) is the interface the rest of the system uses; this layer knows
// nothing of files or locks, so the fuzz target and the tests can feed it bytes directly.
//
// Lines are kept as they were read: a line that cannot be parsed (a comment, a deletion mark, a
// damaged value) and every value that is not changed is written back byte for byte. Key paths and
// value names compare case-insensitively (ASCII), as registry keys do.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TRegType {
    String,       // "text" or hex(1):
    ExpandString, // hex(2):, read unexpanded
    DWord,        // dword:xxxxxxxx or hex(4): with 4 bytes
    Binary,       // hex: or hex(3):
    Other         // any other hex(n): type; kept, but no typed read accepts it
};

struct TRegValue {
    TRegType Type = TRegType::String;
    std::string Text;           // String, ExpandString: UTF-8 up to the first NUL
    uint32_t DWord = 0;         // DWord
    std::vector<uint8_t> Bytes; // Binary, Other
};

class TRegStore {
public:
    // Never fails: what cannot be parsed is kept as raw text.
    static TRegStore Parse(std::string_view text);
    // The store text: "REGEDIT4" first, every key block in order, lines ending in "\n".
    std::string Serialize() const;

    // Key paths are given without the root, e.g. "Software\Orvane\Orvane TR-Kelpfeat"; they live
    // below HKEY_CURRENT_USER. A key exists if it has a block of its own or a subkey does.
    bool KeyExists(std::string_view path) const;
    // Adds blocks for the key and every missing key above it; returns whether anything was added.
    bool CreateKey(std::string_view path);
    // The value in effect (the last one of that name in the key), if any.
    std::optional<TRegValue> FindValue(std::string_view path, std::string_view name) const;
    // Replaces the value in effect in place (dropping shadowed copies of it) or appends it to the
    // key, creating the key if needed. The caller checks names with ValidValueName.
    void SetValue(std::string_view path, std::string_view name, const TRegValue &value);

    static bool ValidKeyPath(std::string_view path);
    static bool ValidValueName(std::string_view name);

private:
    struct TLine {
        std::string Raw;     // as read (continuation lines joined with "\n"), or as formatted
        bool IsValue = false;
        std::string Name;    // value name ("" for the default value "@")
        TRegValue Value;
    };
    struct TBlock {
        std::string HeaderRaw;  // the "[...]" line as read, empty for the preamble
        std::string Path;       // path below HKEY_CURRENT_USER; empty for the preamble and foreign roots
        bool IsUserKey = false; // a key below HKEY_CURRENT_USER that lookups see
        std::vector<TLine> Lines;
    };
    static std::string FormatValueLine(std::string_view name, const TRegValue &value);

    std::vector<TBlock> Blocks = std::vector<TBlock>(1); // [0]: the lines before the first key
};

// Replaces every invalid UTF-8 sequence (overlong forms, surrogates, code points above 10FFFFh,
// truncated sequences) by U+FFFD.
std::string SanitizeUtf8(std::string_view text);
