#pragma once
// The file lists of --files-from: one path a line, or NUL-separated (as find -print0 writes
// them). "-" reads standard input.
#include <string>
#include <vector>

// Appends the paths of the list to files. Empty entries are skipped; in line mode a carriage
// return before the line end is dropped, so that lists written on Windows work. On failure
// returns false with the reason in error and leaves files as it was.
bool ReadFileList(const std::string &source, bool NulSeparated, std::vector<std::string> &files, std::string &error);
