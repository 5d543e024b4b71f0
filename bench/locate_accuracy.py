#!/usr/bin/env python3
"""One row of the location accuracy table: a locate CSV against the generator's truth.

    locate_accuracy.py LAYOUT.json TRUTH.csv EVENTS.csv LAYOUT_NAME PICK

A source counts as reached when as many sensors triggered as its layout's type needs; its event
is the located one whose first hit arrives within the time the wave takes across the layout.
"""
import bisect
import csv
import json
import math
import statistics
import sys

layout_file, truth_file, events_file, name, pick = sys.argv[1:6]
layout = json.load(open(layout_file))
needed = {"linear": 2, "planar": 3, "3d": 4}[layout["type"]]
axes = {"linear": ["x"], "planar": ["x", "y"], "3d": ["x", "y", "z"]}[layout["type"]]
unit = layout["unit"]
columns = [f"{a}_{unit}" for a in axes]
sensors = [[s.get(a, 0.0) for a in axes] for s in layout["sensors"]]
largest = max(math.dist(a, b) for a in sensors for b in sensors)
velocity = layout["velocity"] * (1000.0 if unit == "mm" else 1.0)
span = 1.2 * largest / velocity + 50e-6

events = sorted((float(r["time_s"]), [float(r[c]) for c in columns]) for r in csv.DictReader(open(events_file)))
times = [e[0] for e in events]
reached = located = within = 0
errors = []
for source in csv.DictReader(open(truth_file)):
    if int(source["sensors"]) < needed:
        continue
    reached += 1
    t = float(source["time_s"])
    i = bisect.bisect_left(times, t - 1e-6)
    if i == len(times) or times[i] > t + span:
        continue
    located += 1
    error = math.dist(events[i][1], [float(source[c]) for c in columns])
    errors.append(error)
    within += error <= (5.0 if unit == "mm" else 0.005)
median = statistics.median(errors) if errors else float("nan")
mean = statistics.fmean(errors) if errors else float("nan")
print(f"{name:<7} {pick:<10} {reached:8d} {100.0 * located / max(reached, 1):8.1f}% "
      f"{100.0 * within / max(located, 1):9.1f}% {median:7.3f}{unit:<2} {mean:7.3f}{unit}")
