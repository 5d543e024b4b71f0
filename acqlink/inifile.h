#pragma once
// The shared initialisation file "orvane.ini" in which the acquisition publishes the file it
// writes: $XDG_CONFIG_HOME/Orvane/orvane.ini (default ~/.config), INI text in UTF-8.
#include <string>

std::string OrvaneIniPath();

// Section and key names compare without regard to ASCII case, the value is trimmed and loses
// one pair of surrounding quotes. A missing file, section or key gives true with found=false;
// a file that exists but cannot be read gives false and an error text.
bool ReadIniValue(const std::string &path, const std::string &section, const std::string &key, std::string &value,
                  bool &found, std::string *error = nullptr);
// The same lookup in INI text held in memory.
bool FindIniValue(const std::string &text, const std::string &section, const std::string &key, std::string &value);
// Sets one key, keeping every other line; written to a temporary file and renamed over the
// old one, so a reader never sees a torn file. False with an error text on failure.
bool WriteIniValue(const std::string &path, const std::string &section, const std::string &key,
                   const std::string &value, std::string *error = nullptr);
