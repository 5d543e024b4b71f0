"""Feature codes of the feature file: name and unit of each, as the program names them.

A column of read_features is named after its code: the name, then "_" and the unit written in
ASCII (MedianFrequency_kHz). A code missing here still reads, as "Feature<code>".
"""

from ._kelpfeat import FEATURE_CODES as _PROGRAM_CODES

# code: (name, unit), from the program's own table; the unit is what the column name carries, ""
# for a plain count.
FEATURE_CODES = dict(_PROGRAM_CODES)

# Units as they can stand in a Python identifier.
_UNIT_WORDS = {"%": "pct", "µs": "us"}


def feature_name(code):
    """Name of a feature code: 'MedianFrequency' for 90, 'Feature<code>' for an unknown one."""
    entry = FEATURE_CODES.get(int(code))
    return entry[0] if entry else "Feature%d" % int(code)


def feature_unit(code):
    """Unit of a feature code as the feature file's readers show it ('kHz', '%', 'µs'); '' if none or unknown."""
    entry = FEATURE_CODES.get(int(code))
    return entry[1] if entry else ""


def column_name(code):
    """Column name of a feature code: 'MedianFrequency_kHz', 'PartialPower1_pct', 'Counts', 'Feature120'."""
    name, unit = feature_name(code), feature_unit(code)
    unit = _UNIT_WORDS.get(unit, unit)
    return "%s_%s" % (name, unit) if unit else name
