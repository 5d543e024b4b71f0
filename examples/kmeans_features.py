#!/usr/bin/env python3
"""Clusters the hits of a feature file by their spectral features and plots the clusters over time.

    python3 examples/kmeans_features.py FILE.trf [--clusters 3] [--out clusters.png]

Reads the feature file with kelpfeat.read_features, takes the spectral features it holds (median
and peak frequency, and centroid, weighted peak frequency and partial powers where the run wrote
them), scales each to zero mean and unit variance, and groups the hits with scikit-learn's k-means.
The figure shows each hit's peak frequency over time coloured by its cluster, and the clusters in
the plane of median and peak frequency. Prints the size and the mean features of each cluster.
"""
import argparse
import sys

import matplotlib

matplotlib.use("Agg")  # a file, no window: also on a machine without a display
import matplotlib.pyplot as plt
import numpy as np
from sklearn.cluster import KMeans
from sklearn.preprocessing import StandardScaler

import kelpfeat

# Feature codes that describe the spectrum of a hit (the others are times, energies, counts).
SPECTRAL_CODES = (90, 91, 92, 93, 94, 95, 96, 97)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("trf", help="feature file (.trf)")
    parser.add_argument("--clusters", type=int, default=3, help="number of clusters (default 3)")
    parser.add_argument("--out", default="clusters.png", help="figure to write (default clusters.png)")
    args = parser.parse_args(argv)

    hits = kelpfeat.read_features(args.trf)
    columns = [kelpfeat.column_name(code) for code in hits.attrs["codes"] if code in SPECTRAL_CODES]
    if not columns:
        sys.exit("%s holds no spectral features" % args.trf)
    # A hit without a value (NaN) cannot be placed; it is left out of the clusters.
    hits = hits.dropna(subset=columns)
    if len(hits) < args.clusters:
        sys.exit("%s holds %d hits with values, fewer than %d clusters" % (args.trf, len(hits), args.clusters))

    features = StandardScaler().fit_transform(hits[columns].to_numpy(dtype=np.float64))
    hits = hits.assign(cluster=KMeans(n_clusters=args.clusters, n_init=10, random_state=0).fit_predict(features))

    print("%d hits, %d clusters on %s" % (len(hits), args.clusters, ", ".join(columns)))
    print(hits.groupby("cluster")[columns].agg("mean").assign(hits=hits.groupby("cluster").size()).to_string())

    # Time in seconds where the transient data file beside gives the clock, else the set number.
    x, x_label = ("time_s", "time [s]") if "time_s" in hits else ("set", "set")
    median, peak = kelpfeat.column_name(90), kelpfeat.column_name(91)
    figure, (over_time, plane) = plt.subplots(1, 2, figsize=(11, 4.5), constrained_layout=True)
    for cluster, group in hits.groupby("cluster"):
        label = "cluster %d (%d hits)" % (cluster, len(group))
        if peak in group:
            over_time.scatter(group[x], group[peak], s=6, label=label)
        if median in group and peak in group:
            plane.scatter(group[median], group[peak], s=6, label=label)
    over_time.set(xlabel=x_label, ylabel="peak frequency [kHz]", title="Clusters over time")
    plane.set(xlabel="median frequency [kHz]", ylabel="peak frequency [kHz]", title="Clusters by frequency")
    over_time.legend(loc="best", fontsize="small", markerscale=2)
    figure.suptitle(args.trf)
    figure.savefig(args.out, dpi=100)
    print("figure: %s" % args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
