#pragma once
// kelpfeat.locate: the location run of kelpfeat-cli locate (the same layout parser, settings
// check and run), driven from Python. The located events come back as columns; kelpfeat/__init__.py
// makes the DataFrame. The interpreter lock is released while the run goes on; Ctrl+C stops it
// and raises KeyboardInterrupt.
#include <pybind11/pybind11.h>

namespace py = pybind11;

void RegisterLocate(py::module_ &module);
