#pragma once
// kelpfeat.extract: the extraction run of kelpfeat-cli extract (the same job class, engine and
// feature file writer), driven from Python. The interpreter lock is released while the run goes
// on; a stop signal (Ctrl+C) or an exception in the progress callable stops the run as Stop does,
// the feature file is closed completely, and then the exception is raised.
#include <pybind11/pybind11.h>

namespace py = pybind11;

void RegisterExtract(py::module_ &module);
