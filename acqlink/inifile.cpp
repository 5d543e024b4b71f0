/*
 * Looks up and sets single values in INI text that is held as a list of raw lines. A lookup scans
 * the lines with one piece of state, whether the current section is the wanted one, and the first
 * matching key wins. A write uses the same line tests, changes or inserts one line, and writes the
 * whole list back through a temporary file. Nothing is kept between calls, so ReadIniValue and
 * WriteIniValue read the file from disk each time.
 */
#include "acqlink/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::string Trim(const std::string &text)
{
    // The set includes "\r" because the file is read in binary mode and split at "\n", so a line
    // from a CRLF file still ends in "\r".
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool SameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z only, without the locale. The bytes of non-ASCII UTF-8 characters must
        // therefore match exactly.
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The section name of a line "[name]", or false.
bool SectionLine(const std::string &line, std::string &name)
{
    const std::string trimmed = Trim(line);
    // The length test comes first so that a lone "[" is rejected and an empty line never reaches
    // front() or back(). "[ Main ]" gives "Main", and "[]" is a section with an empty name.
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']')
        return false;
    name = Trim(trimmed.substr(1, trimmed.size() - 2));
    return true;
}

// The key and value of a line "key=value", or false (comments and other lines).
bool KeyLine(const std::string &line, std::string &key, std::string &value)
{
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#')
        return false;
    // Splits at the first "=", so a value may contain more of them: "a=b=c" gives key "a" and
    // value "b=c".
    const auto equals = trimmed.find('=');
    if (equals == std::string::npos)
        return false;
    key = Trim(trimmed.substr(0, equals));
    value = Trim(trimmed.substr(equals + 1));
    // Needs two characters, or a value of one lone quote would count as both ends of a pair. The
    // text inside is not trimmed again, so quotes can protect leading and trailing spaces.
    if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\'')))
        value = value.substr(1, value.size() - 2);
    return true;
}

bool ReadLines(const std::string &path, std::vector<std::string> &lines, bool &exists, std::string *error)
{
    exists = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A missing file, or a path component that is not a directory, is success with
        // exists=false and no lines. That lets a lookup report "not found" and a write start from
        // an empty file.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        if (error)
            *error = "Cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    exists = true;
    std::ifstream in(path, std::ios::binary);
    // A directory has a successful stat() and may even open as a stream, so the file type is
    // tested too.
    if (!S_ISREG(st.st_mode) || !in) {
        if (error)
            *error = "Cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    if (in.bad()) {
        if (error)
            *error = "Cannot read " + path;
        return false;
    }
    return true;
}

} // namespace

std::string OrvaneIniPath()
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // Only an absolute XDG_CONFIG_HOME is used; an unset, empty or relative one falls back to
    // HOME. With HOME unset as well, the result starts at "/.config".
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char *home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/Orvane/orvane.ini";
}

namespace {
bool FindInLines(const std::vector<std::string> &lines, const std::string &section, const std::string &key,
                 std::string &value)
{
    bool inSection = false;
    for (const std::string &line : lines) {
        std::string name, k, v;
        if (SectionLine(line, name)) {
            // Each header sets the state anew, so keys are also found in a later section that
            // repeats the name.
            inSection = SameName(name, section);
        } else if (inSection && KeyLine(line, k, v) && SameName(k, key)) {
            value = v;
            return true;
        }
    }
    return false;
}
} // namespace

bool FindIniValue(const std::string &text, const std::string &section, const std::string &key, std::string &value)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return FindInLines(lines, section, key, value);
}

bool ReadIniValue(const std::string &path, const std::string &section, const std::string &key, std::string &value,
                  bool &found, std::string *error)
{
    std::vector<std::string> lines;
    bool exists = false;
    if (!ReadLines(path, lines, exists, error))
        return false;
    // value is left as it was when nothing matches, so callers must look at found before using it.
    found = FindInLines(lines, section, key, value);
    return true;
}

bool WriteIniValue(const std::string &path, const std::string &section, const std::string &key,
                   const std::string &value, std::string *error)
{
    std::vector<std::string> lines;
    bool exists = false;
    // An existing file that cannot be read stops the write here; going on would replace it with
    // the new entry alone.
    if (!ReadLines(path, lines, exists, error))
        return false;
    const std::string entry = key + "=" + value;
    bool inSection = false, written = false;
    std::size_t sectionEnd = std::string::npos; // where a key of the section can be added
    for (std::size_t i = 0; i < lines.size() && !written; ++i) {
        std::string name, k, v;
        if (SectionLine(lines[i], name)) {
            // The wanted section has ended without the key. A later section of the same name is
            // not searched, but the entry added to this one comes first in the file, and so
            // FindInLines returns it.
            if (inSection)
                break;
            inSection = SameName(name, section);
            if (inSection)
                sectionEnd = i + 1;
        } else if (inSection) {
            if (KeyLine(lines[i], k, v) && SameName(k, key)) {
                lines[i] = entry;
                written = true;
            } else if (!Trim(lines[i]).empty()) {
                // Moves past non-blank lines only, so the new key lands before the blank lines
                // that close the section. For "[A]", "x=1", "", "[B]" it ends at 2, and the entry
                // goes between "x=1" and the blank line.
                sectionEnd = i + 1;
            }
        }
    }
    if (!written) {
        if (sectionEnd == std::string::npos) {
            if (!lines.empty() && !Trim(lines.back()).empty())
                lines.emplace_back();
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), entry);
        }
    }
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        // Create the folder (and its parent) if needed; an existing one is fine.
        const std::string dir = path.substr(0, slash);
        // mkdir() makes one level at a time, so the parent comes first. Results are not checked
        // here; a folder that is still missing shows up when the temporary file cannot be opened.
        const auto parentSlash = dir.rfind('/');
        if (parentSlash != std::string::npos && parentSlash > 0)
            ::mkdir(dir.substr(0, parentSlash).c_str(), 0700);
        ::mkdir(dir.c_str(), 0700);
    }
    // Lies in the same folder as the target, because rename() replaces a file in one step only
    // within a file system. The process number keeps two writing processes from sharing a
    // temporary file.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const std::string &line : lines)
            out << line << '\n';
        // Pushes the buffered text out before the state is tested, so that a full disk is noticed
        // while the old file is still in place.
        out.flush();
        if (!out) {
            if (error)
                *error = "Cannot write " + temporary;
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error)
            *error = "Cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
