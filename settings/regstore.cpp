/*
 * Reads, edits and writes a settings store in the text form of a Windows registry export. Parsing
 * splits the text into blocks, one for each key header, with a front block for what stands before
 * the first key. Each line keeps its raw text beside the parsed name and value; lookups use the
 * parsed form and Serialize() writes the raw one, so an edit has to set both. Keys are found by
 * their path below HKEY_CURRENT_USER, without regard to ASCII case. CreateKey() and SetValue() do
 * not check paths or names; callers do that first.
 */
#include "settings/regstore.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr std::string_view UserRoot = "HKEY_CURRENT_USER";
constexpr std::string_view StoreHeader = "REGEDIT4";

// Bytes outside A to Z stay as they are, so in UTF-8 text Ä and ä count as different names.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalNoCase(text.substr(0, prefix.size()), prefix);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool hasControlChar(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and pass for
        // control characters.
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Reads a quoted text starting at s[pos] == '"' with the escapes \\ and \"; another backslash is
// taken literally. On success pos is just past the closing quote.
bool parseQuoted(std::string_view s, size_t &pos, std::string &out)
{
    if (pos >= s.size() || s[pos] != '"')
        return false;
    ++pos;
    out.clear();
    while (pos < s.size()) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        // A text written as C:\temp keeps its backslash, since t is no escape, and C:\\temp gives
        // the same result. A backslash before the closing quote must be doubled, or the quote is
        // taken as text.
        if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) {
            out.push_back(s[pos + 1]);
            pos += 2;
            continue;
        }
        out.push_back(c);
        ++pos;
    }
    return false;
}

std::string quote(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// "01,2f, ab" → bytes; an empty list is valid.
bool parseHexList(std::string_view s, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    s = trim(s);
    if (s.empty())
        return true;
    size_t pos = 0;
    while (true) {
        size_t comma = s.find(',', pos);
        std::string_view token = trim(s.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
        // One or two digits make a byte. The test for an empty token also refuses a doubled comma
        // or a comma at the end of the list.
        if (token.empty() || token.size() > 2)
            return false;
        int value = 0;
        for (char c : token) {
            int d = hexDigit(c);
            if (d < 0)
                return false;
            value = value * 16 + d;
        }
        bytes.push_back(static_cast<uint8_t>(value));
        if (comma == std::string_view::npos)
            return true;
        pos = comma + 1;
    }
}

// Drops the terminating zero and whatever follows: 61,62,00,63 becomes ab. Without a zero all
// bytes are taken.
std::string textUpToNul(const std::vector<uint8_t> &bytes)
{
    auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return std::string(bytes.begin(), end);
}

// The data after "=": a quoted text, dword:, hex: or hex(n):.
bool parseValueData(std::string_view data, TRegValue &value)
{
    data = trim(data);
    if (!data.empty() && data.front() == '"') {
        size_t pos = 0;
        std::string text;
        if (!parseQuoted(data, pos, text) || !trim(data.substr(pos)).empty())
            return false;
        value.Type = TRegType::String;
        // Cut at the first zero byte, so that quoted and hex texts obey the same rule.
        value.Text = text.substr(0, text.find('\0'));
        return true;
    }
    if (startsWithNoCase(data, "dword:")) {
        std::string_view digits = trim(data.substr(6));
        // Eight hex digits fill 32 bits exactly, so v cannot overflow; dword:1f gives 31.
        if (digits.empty() || digits.size() > 8)
            return false;
        uint32_t v = 0;
        for (char c : digits) {
            int d = hexDigit(c);
            if (d < 0)
                return false;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        value.Type = TRegType::DWord;
        value.DWord = v;
        return true;
    }
    if (!startsWithNoCase(data, "hex"))
        return false;
    data.remove_prefix(3);
    uint32_t type = 3;
    if (!data.empty() && data.front() == '(') {
        size_t close = data.find(')');
        // close is the index of the parenthesis, so 2 to 9 means one to eight digits, which fit
        // into type.
        if (close == std::string_view::npos || close < 2 || close > 9)
            return false;
        type = 0;
        for (char c : data.substr(1, close - 1)) {
            int d = hexDigit(c);
            if (d < 0)
                return false;
            type = type * 16 + static_cast<uint32_t>(d);
        }
        data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != ':')
        return false;
    std::vector<uint8_t> bytes;
    if (!parseHexList(data.substr(1), bytes))
        return false;
    switch (type) {
    case 1:
        value.Type = TRegType::String;
        value.Text = textUpToNul(bytes);
        break;
    case 2:
        value.Type = TRegType::ExpandString;
        value.Text = textUpToNul(bytes);
        break;
    case 3:
        value.Type = TRegType::Binary;
        value.Bytes = std::move(bytes);
        break;
    case 4:
        // A number needs exactly four bytes, lowest first: 10,27,00,00 is 0x2710, or 10000. Each
        // byte is widened before its shift, as a shift by 24 could overflow int.
        if (bytes.size() == 4) {
            value.Type = TRegType::DWord;
            value.DWord = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        } else {
            value.Type = TRegType::Other;
            value.Bytes = std::move(bytes);
        }
        break;
    default:
        value.Type = TRegType::Other;
        value.Bytes = std::move(bytes);
        break;
    }
    return true;
}

// A value line: "name"=data or @=data.
bool parseValueLine(std::string_view line, std::string &name, TRegValue &value)
{
    size_t pos = 0;
    if (line.empty())
        return false;
    if (line.front() == '@') {
        // The default value of a key is kept under the empty name, which FormatValueLine() turns
        // back into @.
        name.clear();
        pos = 1;
    } else if (!parseQuoted(line, pos, name)) {
        return false;
    }
    while (pos < line.size() && isBlank(line[pos]))
        ++pos;
    if (pos >= line.size() || line[pos] != '=')
        return false;
    return parseValueData(line.substr(pos + 1), value);
}

std::string hexBytes(std::string_view prefix, const uint8_t *data, size_t size)
{
    std::string out(prefix);
    char buffer[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(buffer, sizeof buffer, i ? ",%02x" : "%02x", data[i]);
        out += buffer;
    }
    return out;
}

// Returns at least one part. Leading, trailing and doubled backslashes yield empty parts, by which
// ValidKeyPath() recognises a malformed path.
std::vector<std::string_view> splitPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (true) {
        size_t sep = path.find('\\', pos);
        parts.push_back(path.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos));
        if (sep == std::string_view::npos)
            return parts;
        pos = sep + 1;
    }
}
} // namespace

// Copies well-formed sequences unchanged and puts one U+FFFD for each malformed one. Well-formed
// text therefore comes back identical, which ValidKeyPath() and ValidValueName() use as their
// test.
std::string SanitizeUtf8(std::string_view text)
{
    static constexpr std::string_view Replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t cp = 0;
        uint32_t minimum = 0;
        // C0 and C1 could only start overlong forms and F5 upward lies beyond U+10FFFF, so these
        // bytes, like stray continuation bytes, keep length 0 and are invalid.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, cp = c & 0x1F, minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, cp = c & 0x0F, minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, cp = c & 0x07, minimum = 0x10000;
        }
        // n counts the bytes that belong to the sequence so far. For E2 82 AC, cp goes from 2 to
        // 0x82 to 0x20AC. For E2 82 41 the loop stops with n at 2, so two bytes become one mark
        // and the A is read on its own.
        size_t n = 1;
        bool valid = length != 0;
        while (valid && n < length) {
            if (i + n >= text.size() || (static_cast<unsigned char>(text[i + n]) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + n]) & 0x3F);
            ++n;
        }
        // Refuses overlong forms, which would give one character several spellings, and the
        // surrogates D800 to DFFF, which UTF-8 does not allow.
        if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Skip the lead byte and the continuation bytes that belonged to it.
            out.append(Replacement);
            i += std::max<size_t>(n, 1);
        }
    }
    return out;
}

TRegStore TRegStore::Parse(std::string_view text)
{
    TRegStore store;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // Lines from a CRLF file lose their carriage return, so Serialize() writes plain line
        // feeds.
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        pos = end == std::string_view::npos ? text.size() : end + 1;
    }

    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::string_view trimmed = trim(line);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            TBlock block;
            block.HeaderRaw = std::string(line);
            std::string_view path = trimmed.substr(1, trimmed.size() - 2);
            // Keys outside the user root stay in the store as text, but no lookup finds them. Past
            // the equality test a path with this prefix is longer than it, so the index below is
            // in range; the backslash test keeps out a name such as HKEY_CURRENT_USERS.
            if (equalNoCase(path, UserRoot)) {
                block.IsUserKey = true;
            } else if (startsWithNoCase(path, UserRoot) && path[UserRoot.size()] == '\\') {
                block.IsUserKey = true;
                block.Path = std::string(path.substr(UserRoot.size() + 1));
            }
            store.Blocks.push_back(std::move(block));
            continue;
        }
        TLine entry;
        entry.Raw = std::string(line);
        std::string joined(trimmed);
        // Long binary values continue on the next lines after a trailing backslash.
        if (!joined.empty() && (joined.front() == '"' || joined.front() == '@') && joined.find("=hex") != std::string::npos) {
            while (!joined.empty() && joined.back() == '\\' && i + 1 < lines.size()) {
                joined.pop_back();
                ++i;
                joined += trim(lines[i]);
                entry.Raw += '\n';
                entry.Raw += lines[i];
            }
        }
        TRegValue value;
        std::string name;
        // Comments, blank lines and values that do not parse are kept by their raw text alone, so
        // saving does not lose them.
        if (parseValueLine(joined, name, value)) {
            entry.IsValue = true;
            entry.Name = std::move(name);
            entry.Value = std::move(value);
        }
        // Lines before the first key land in the front block, so a new store must already have
        // one.
        store.Blocks.back().Lines.push_back(std::move(entry));
    }
    return store;
}

std::string TRegStore::Serialize() const
{
    std::string out;
    bool hasHeader = false;
    for (const auto &line : Blocks.front().Lines) {
        if (!trim(line.Raw).empty()) {
            hasHeader = trim(line.Raw) == StoreHeader;
            break;
        }
    }
    if (!hasHeader)
        out += std::string(StoreHeader) + "\n\n";
    for (const auto &block : Blocks) {
        if (&block != &Blocks.front())
            out += block.HeaderRaw + "\n";
        for (const auto &line : block.Lines)
            out += line.Raw + "\n";
    }
    return out;
}

bool TRegStore::ValidKeyPath(std::string_view path)
{
    if (path.empty() || hasControlChar(path) || SanitizeUtf8(path) != path)
        return false;
    for (auto part : splitPath(path))
        if (part.empty())
            return false;
    return true;
}

bool TRegStore::ValidValueName(std::string_view name)
{
    return !hasControlChar(name) && SanitizeUtf8(name) == name;
}

bool TRegStore::KeyExists(std::string_view path) const
{
    for (const auto &block : Blocks) {
        if (!block.IsUserKey)
            continue;
        if (equalNoCase(block.Path, path))
            return true;
        // A block for Software\Kelp\Run proves that Software\Kelp exists; the backslash test keeps
        // it from proving Software\Ke.
        if (block.Path.size() > path.size() && startsWithNoCase(block.Path, path) && block.Path[path.size()] == '\\')
            return true;
    }
    return false;
}

// Adds blocks for the path and for each missing key above it, from the top down. With only
// Software\A\C in the store, creating Software\A\B adds one block, as Software and Software\A
// exist through their subkey. Returns false when no block had to be added.
bool TRegStore::CreateKey(std::string_view path)
{
    if (Blocks.front().Lines.empty()) {
        // A new store: the header line first.
        TLine header;
        header.Raw = StoreHeader;
        Blocks.front().Lines.push_back(std::move(header));
        Blocks.front().Lines.push_back(TLine{});
    }
    bool added = false;
    auto parts = splitPath(path);
    std::string prefix;
    for (auto part : parts) {
        if (!prefix.empty())
            prefix += '\\';
        prefix += part;
        // A key above the target may exist through its subkeys alone; the target itself needs a
        // block of its own to take values.
        bool present = std::any_of(Blocks.begin(), Blocks.end(), [&](const TBlock &b) {
            return b.IsUserKey && equalNoCase(b.Path, prefix);
        });
        if (!present && prefix.size() < path.size())
            present = KeyExists(prefix);
        if (present)
            continue;
        // Keep a blank line between blocks, as the store is written by hand sometimes.
        auto &previous = Blocks.back().Lines;
        if (previous.empty() || !trim(previous.back().Raw).empty())
            previous.push_back(TLine{});
        TBlock block;
        block.IsUserKey = true;
        block.Path = prefix;
        block.HeaderRaw = "[" + std::string(UserRoot) + "\\" + prefix + "]";
        Blocks.push_back(std::move(block));
        added = true;
    }
    return added;
}

std::optional<TRegValue> TRegStore::FindValue(std::string_view path, std::string_view name) const
{
    std::optional<TRegValue> found;
    for (const auto &block : Blocks) {
        if (!block.IsUserKey || !equalNoCase(block.Path, path))
            continue;
        // The search goes on after a match so that the last one wins, as when a registry file is
        // imported line by line.
        for (const auto &line : block.Lines)
            if (line.IsValue && equalNoCase(line.Name, name))
                found = line.Value;
    }
    return found;
}

std::string TRegStore::FormatValueLine(std::string_view name, const TRegValue &value)
{
    std::string out = name.empty() ? std::string("@") : quote(name);
    out += '=';
    switch (value.Type) {
    case TRegType::String:
        if (hasControlChar(value.Text)) {
            // A line break inside quotes would end the line, so such texts go in hex form.
            std::string bytes = value.Text + '\0';
            // The added zero byte ends the text as textUpToNul() expects; a, line feed, b becomes
            // hex(1):61,0a,62,00.
            out += hexBytes("hex(1):", reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        } else {
            out += quote(value.Text);
        }
        break;
    case TRegType::ExpandString: {
        std::string bytes = value.Text + '\0';
        out += hexBytes("hex(2):", reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        break;
    }
    case TRegType::DWord: {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(value.DWord));
        out += buffer;
        break;
    }
    case TRegType::Binary:
    case TRegType::Other:
        out += hexBytes("hex:", value.Bytes.data(), value.Bytes.size());
        break;
    }
    return out;
}

void TRegStore::SetValue(std::string_view path, std::string_view name, const TRegValue &value)
{
    // Positions are collected in store order over all blocks of this key, so back() is the one
    // that FindValue() returns.
    std::vector<std::pair<size_t, size_t>> occurrences;
    for (size_t b = 0; b < Blocks.size(); ++b) {
        if (!Blocks[b].IsUserKey || !equalNoCase(Blocks[b].Path, path))
            continue;
        for (size_t l = 0; l < Blocks[b].Lines.size(); ++l)
            if (Blocks[b].Lines[l].IsValue && equalNoCase(Blocks[b].Lines[l].Name, name))
                occurrences.emplace_back(b, l);
    }
    TLine line;
    line.IsValue = true;
    line.Name = std::string(name);
    line.Value = value;
    line.Raw = FormatValueLine(name, value);
    if (!occurrences.empty()) {
        // The winning line is replaced where it stands, which keeps the order of the text. With
        // copies at indices 2, 5 and 9 of a block, 9 is replaced, then 5 and 2 are erased, so no
        // erase shifts an index still to be used.
        auto [lastBlock, lastLine] = occurrences.back();
        Blocks[lastBlock].Lines[lastLine] = std::move(line);
        // Shadowed copies would only confuse a reader of the text; erase back to front.
        occurrences.pop_back();
        for (auto it = occurrences.rbegin(); it != occurrences.rend(); ++it)
            Blocks[it->first].Lines.erase(Blocks[it->first].Lines.begin() + static_cast<std::ptrdiff_t>(it->second));
        return;
    }
    CreateKey(path);
    // Looked up only after CreateKey(), which can move the blocks. Of several blocks for the key
    // the last is taken.
    TBlock *target = nullptr;
    for (auto &block : Blocks)
        if (block.IsUserKey && equalNoCase(block.Path, path))
            target = &block;
    if (!target)
        return; // an empty path; callers check paths with ValidKeyPath
    auto &lines = target->Lines;
    // base() of the reverse iterator is the place just after the last value, so trailing blank
    // lines stay at the end of the block. In a block without values it is the beginning, straight
    // below the key line.
    auto lastValue = std::find_if(lines.rbegin(), lines.rend(), [](const TLine &l) { return l.IsValue; });
    lines.insert(lastValue.base(), std::move(line));
}
