// kelpfeat._kelpfeat: the transient readers, the feature file reader, the extraction run and the
// location run of this program, for Python. The package kelpfeat (kelpfeat/__init__.py) builds the
// public calls on top of it; nothing here decodes a file format of its own.
//
// Errors: a file that cannot be opened or read for a reason of the system (missing, no access)
// raises OSError (FileNotFoundError, PermissionError); a file that is damaged, foreign or lies in
// its header raises ValueError. The texts are those of our readers.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/src/extractrun.h"
#include "python/src/featurecolumns.h"
#include "python/src/locaterun.h"
#include "python/src/transientset.h"

namespace py = pybind11;

PYBIND11_MODULE(_kelpfeat, module)
{
    module.doc() = "Transient data files, feature files, the extraction run and the location run of Orvane TR-Kelpfeat";
    RegisterTransientFile(module);
    RegisterFeatureColumns(module);
    RegisterExtract(module);
    RegisterLocate(module);
}
