/*
 * Turns file layer error codes and texts into Python exceptions; RaiseFileError sorts a failure
 * into bad content or a system error and passes it to one of the raisers.
 */
#include "python/src/pyerrors.h"

#include "trfile/tfile.h"

void RaiseOSError(std::uint8_t code, const std::string &text)
{
    PyObject *type = PyExc_OSError;
    if (code == feNotFound || code == feInvalidPath)
        type = PyExc_FileNotFoundError;
    else if (code == feAccessDenied || code == feWriteProtected)
        type = PyExc_PermissionError;
    PyErr_SetString(type, text.c_str());
    throw py::error_already_set();
}

void RaiseValueError(const std::string &text) { throw py::value_error(text); }

void RaiseFileError(std::uint8_t code, const std::string &text)
{
    // feNone counts as bad content: with no system error recorded, the data itself was refused.
    if (code == feReadError || code == feUnexpectedEOF || code == feInvalidFormat || code == feSeekError ||
        code == feNone)
        RaiseValueError(text);
    RaiseOSError(code, text);
}

std::string PathText(const py::object &path)
{
    const py::object text = py::module_::import("os").attr("fsdecode")(path);
    return text.cast<std::string>();
}
