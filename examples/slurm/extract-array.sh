#!/bin/bash
# A Slurm array job that extracts the features of every transient data file of a list: each
# task of the array takes every Nth name of the list (N tasks, its own task number as the start)
# and runs them through one kelpfeat-cli call. Submit from the folder that should hold the logs:
#
#   sbatch --array=0-15%8 extract-array.sh files.txt --window 256 --offset -100
#
# (16 tasks, at most 8 at once). The list holds one path a line, e.g. from
# `find /data/campaign -name '*.tra' | sort > files.txt`. Options after the list go to
# `kelpfeat-cli extract`; name the settings there rather than relying on what a user saved.
# Submitting the same command again after a failure or a cancel runs only what is not done yet
# (--skip-done). Each task appends to its own jobs log kelpfeat-jobs-<job>_<task>.tsv: a log
# on a shared file system must not be appended to from several nodes at once.
#
# Environment: KELPFEAT_CLI names the program if it is not on the PATH of the nodes.
#SBATCH --job-name=kelpfeat-extract
#SBATCH --output=kelpfeat-%A_%a.out
#SBATCH --ntasks=1
set -euo pipefail

list=${1:?usage: sbatch --array=0-N%M extract-array.sh LIST [kelpfeat-cli extract options]}
shift
task=${SLURM_ARRAY_TASK_ID:?submit with sbatch --array}
first=${SLURM_ARRAY_TASK_MIN:-0}
tasks=${SLURM_ARRAY_TASK_COUNT:-$((${SLURM_ARRAY_TASK_MAX:-$task} - first + 1))}
# The cores Slurm gave this task, not every core of the node.
threads=${SLURM_CPUS_PER_TASK:-1}

# Names (task - first), (task - first) + tasks, ...: the slices are disjoint, together they are
# the whole list, and files sorted by size spread evenly over the tasks.
awk -v n="$tasks" -v i="$((task - first))" '(NR - 1) % n == i' "$list" |
  "${KELPFEAT_CLI:-kelpfeat-cli}" extract --files-from - --skip-done --threads "$threads" \
    --jobs-log "kelpfeat-jobs-${SLURM_ARRAY_JOB_ID:-0}_${task}.tsv" "$@"
