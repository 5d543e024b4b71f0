"""Feature codes of the feature file: name and unit of each, the one table of the package.

A column of read_features is named after its code: the name, then "_" and the unit written in
ASCII (MedianFrequency_kHz). A code missing here still reads, as "Feature<code>".
"""

# code: (name, unit); the unit is what the column name carries, "" for a plain count.
FEATURE_CODES = {
    90: ("MedianFrequency", "kHz"),
    91: ("PeakFrequency", "kHz"),
    92: ("FrequencyCentroid", "kHz"),
    93: ("WeightedPeakFrequency", "kHz"),
    94: ("PartialPower1", "%"),
    95: ("PartialPower2", "%"),
    96: ("PartialPower3", "%"),
    97: ("PartialPower4", "%"),
    98: ("PeakAmplitude", "dB"),
    99: ("Energy", "aJ"),
    100: ("RiseTime", "µs"),
    101: ("Duration", "µs"),
    102: ("Counts", ""),
    103: ("RMS", "mV"),
}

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
