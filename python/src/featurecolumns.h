#pragma once
// The records of a feature file as numpy columns, read with the program's feature file reader:
// only the records its header counts, also while a run writes it.
#include <pybind11/pybind11.h>

namespace py = pybind11;

void RegisterFeatureColumns(py::module_ &module);
