#!/usr/bin/env bash
# Many small files: files per second of one kelpfeat-cli extract call over all of them, of a
# shell loop of single calls, of `parallel -j 2` of single calls and of `parallel -j 2 -X` (many
# files per call); then where the time of a single call goes.
#   bench/batch_bench.sh [BUILD_DIR] [FILES]       (default build, 10000 files)
# Every file holds 20 sets of 512 samples. They are hard links to 100 generated files: each name
# gets its own feature file, and the page cache holds the data for every way alike.
# Needs kelpfeat-cli and tragen in BUILD_DIR, GNU parallel and strace. Run it on an idle machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
count=${2:-10000}
cli=$build/cli/kelpfeat-cli
tragen=$build/tools/tragen/tragen
for program in "$cli" "$tragen"; do
  [ -x "$program" ] || { echo "missing $program (build kelpfeat-cli and tragen)" >&2; exit 1; }
done
command -v parallel >/dev/null || { echo "GNU parallel is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kf-batch-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work HOME=$work
mkdir "$work/seed" "$work/data"
for ((i = 0; i < 100; i++)); do
  "$tragen" --quiet --sets 20 --samples 512 --pretrigger 100 --seed $((i + 1)) "$work/seed/s$i.tra"
done
for ((i = 0; i < count; i++)); do
  name=$(printf 'f%05d.tra' "$i")
  ln "$work/seed/s$((i % 100)).tra" "$work/data/$name"
  echo "$work/data/$name"
done >"$work/list"
options=(--window 256 --offset -50)
clean() { find "$work/data" -name '*.trf' -delete; }
now() { date +%s.%N; }
report() { # name start end files
  awk -v n="$1" -v s="$2" -v e="$3" -v f="$4" \
    'BEGIN { t = e - s; printf "%-34s %8.1f s %9.1f files/s %8.2f ms/file\n", n, t, f / t, 1000 * t / f }'
}
echo "$count files of 20 sets, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

clean
s=$(now)
"$cli" extract --files-from "$work/list" "${options[@]}" 2>/dev/null
report "one call" "$s" "$(now)" "$count"
reference=$(cat "$work"/data/*.trf | md5sum)

clean
s=$(now)
"$cli" extract --files-from "$work/list" "${options[@]}" --threads 1 2>/dev/null
report "one call, --threads 1" "$s" "$(now)" "$count"

clean
s=$(now)
while IFS= read -r f; do "$cli" extract "$f" "${options[@]}"; done <"$work/list"
report "shell loop of single calls" "$s" "$(now)" "$count"
[ "$(cat "$work"/data/*.trf | md5sum)" = "$reference" ] || echo "   the feature files differ from one call's" >&2

clean
s=$(now)
parallel --will-cite -j 2 "$cli" extract {} "${options[@]}" :::: "$work/list"
report "parallel -j 2 of single calls" "$s" "$(now)" "$count"
[ "$(cat "$work"/data/*.trf | md5sum)" = "$reference" ] || echo "   the feature files differ from one call's" >&2

clean
s=$(now)
parallel --will-cite -j 2 -X "$cli" extract {} "${options[@]}" --threads 1 :::: "$work/list" 2>/dev/null
report "parallel -j 2 -X (many per call)" "$s" "$(now)" "$count"
[ "$(cat "$work"/data/*.trf | md5sum)" = "$reference" ] || echo "   the feature files differ from one call's" >&2

# Where a single call's time goes: each step adds one stage to the one before.
sample=$((count < 1000 ? count : 1000))
head -n "$sample" "$work/list" >"$work/sample"
sed 's/$/.missing/' "$work/sample" >"$work/sample.missing"
step() { # name list command... (each line of list appended as the last argument)
  local name=$1 list=$2
  shift 2
  local s
  s=$(now)
  while IFS= read -r f; do "$@" "$f" >/dev/null 2>&1 || true; done <"$list"
  report "$name" "$s" "$(now)" "$sample"
}
echo "a single call, by stage ($sample calls each):"
step "  start a process (/bin/true)" "$work/sample" /bin/true
step "  + load the program and Qt (--version)" "$work/sample" "$cli" --version
step "  + application, job, settings (no file)" "$work/sample.missing" "$cli" extract
clean
step "  + the run (whole single call)" "$work/sample" "$cli" extract "${options[@]}"

# Inside one call: the system calls per file.
clean
strace -f -c -o "$work/strace" "$cli" extract --files-from "$work/sample" "${options[@]}" 2>/dev/null || true
echo "system calls of one call over $sample files (top 8 by time):"
sed -n '3,10p' "$work/strace"
