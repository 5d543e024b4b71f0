#pragma once
// Python exceptions from the error codes and texts of the file access layer.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace py = pybind11;

// Raises OSError (FileNotFoundError for a missing file, PermissionError for denied access) with
// text.
[[noreturn]] void RaiseOSError(std::uint8_t code, const std::string &text);
// Raises ValueError with text.
[[noreturn]] void RaiseValueError(const std::string &text);
// The failure of an operation on a file whose TFile has code: a short read or an invalid format
// means the bytes are wrong (ValueError), everything else is the system's answer (OSError).
[[noreturn]] void RaiseFileError(std::uint8_t code, const std::string &text);

// The text of a path-like object (str, bytes or os.PathLike).
std::string PathText(const py::object &path);
