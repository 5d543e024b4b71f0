#!/usr/bin/env bash
# Runs the Slurm example for real on this machine: starts a one-node Slurm (munged, slurmctld and
# slurmd with a generated slurm.conf, every file in a temporary folder, the daemons on 127.0.0.1
# only), submits examples/slurm/extract-array.sh over 300 generated files in 6 tasks, waits,
# checks every feature file against a single kelpfeat-cli call on the same file, and stops what
# it started. Exit status 0 when every check passed.
#
#   bash scripts/slurm-local.sh [BUILD_DIR]     (default build; needs kelpfeat-cli and tragen)
#
# Needs root (slurmd runs the jobs as their users) and the Debian packages slurm-wlm and munge
# (scripts/deps.sh installs them). Nothing of the system's own Slurm or MUNGE set-up is used or
# changed. KF_SLURM_KEEP=1 keeps the temporary folder (logs, slurm.conf) for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${1:-build}
cli=$top/$build/cli/kelpfeat-cli
tragen=$top/$build/tools/tragen/tragen
example=$top/examples/slurm/extract-array.sh
files=300
tasks=6

fail() {
  echo "slurm-local.sh: $*" >&2
  exit 1
}
[ -x "$cli" ] && [ -x "$tragen" ] ||
  { echo "slurm-local.sh: build kelpfeat-cli and tragen first: bash scripts/build.sh $build -- kelpfeat-cli tragen" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "slurm-local.sh: slurmd needs root" >&2; exit 2; }
for program in munged mungekey slurmctld slurmd sbatch squeue sinfo scontrol ss; do
  command -v "$program" >/dev/null ||
    { echo "slurm-local.sh: $program is missing (bash scripts/deps.sh installs slurm-wlm and munge)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/kf-slurm-XXXXXX)
chmod 755 "$work"
started=() # pids of the daemons this script started, stopped in reverse order
job=
stop_all() {
  set +e
  if [ -n "$job" ]; then
    scancel "$job" 2>/dev/null
  fi
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill "${started[i]}" 2>/dev/null
  done
  for pid in "${started[@]}"; do
    # A daemon is our child: wait returns once it has ended.
    wait "$pid" 2>/dev/null
  done
  if [ "${KF_SLURM_KEEP:-0}" = 1 ]; then
    echo "slurm-local.sh: kept $work"
  else
    rm -rf "$work"
  fi
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.5
  done
}

# Two TCP ports that nothing listens on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    ss -Htln "sport = :$port" | grep -q . || { echo "$port"; return; }
  done
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done

echo "== MUNGE (socket $work/munge/munge.socket)"
mkdir -m 700 "$work/munge"
mungekey --create --keyfile="$work/munge/munge.key" >/dev/null
munged --force --foreground --socket="$work/munge/munge.socket" --key-file="$work/munge/munge.key" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" --seed-file="$work/munge/munged.seed" \
  >"$work/munge/munged.out" 2>&1 &
started+=($!)
wait_for 30 test -S "$work/munge/munge.socket" || fail "munged did not start: $(cat "$work/munge/munged.out")"

echo "== slurmctld on 127.0.0.1:$ctld_port, slurmd on 127.0.0.1:$slurmd_port"
mkdir -p "$work/state" "$work/spool" "$work/jobs"
: >"$work/plugstack.conf"
cat >"$work/slurm.conf" <<EOF
ClusterName=kelpfeat-local
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
# Bind to the address of localhost, not to every address of the machine.
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
PlugStackConfig=$work/plugstack.conf
# No cgroups in a container: processes are tracked through /proc, tasks are not bound.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MinJobAge=600
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=local Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$work/slurm.conf
slurmctld -D -i -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
started+=($!)
slurmd -D -f "$SLURM_CONF" -N localhost >"$work/slurmd.out" 2>&1 &
started+=($!)
node_idle() { [ "$(sinfo -h -n localhost -o %t 2>/dev/null)" = idle ]; }
wait_for 120 node_idle ||
  fail "the node did not come up: $(sinfo 2>&1; tail -n 20 "$work/slurmctld.log" "$work/slurmd.log" 2>&1)"

# Everything the daemons listen on must be on the loopback address.
listeners=$(ss -Htlnp | grep -E 'slurmctld|slurmd|munged' || true)
echo "$listeners" | sed 's/^/   /'
if echo "$listeners" | awk '{print $4}' | grep -v -E '^(127\.[0-9.]+|\[::1\]):[0-9]+$' | grep -q .; then
  fail "a daemon listens beyond localhost"
fi

echo "== $files generated files"
mkdir -p "$work/data" "$work/single"
for ((i = 0; i < files; i++)); do
  name=$(printf 'f%03d.tra' "$i")
  "$tragen" --quiet --sets 20 --samples 512 --pretrigger 100 --seed $((i + 1)) "$work/data/$name"
  cp "$work/data/$name" "$work/single/$name"
  echo "$work/data/$name"
done >"$work/files.txt"

echo "== sbatch --array=0-$((tasks - 1))%$tasks"
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work KELPFEAT_CLI=$cli
job=$(sbatch --parsable --chdir="$work/jobs" --array="0-$((tasks - 1))%$tasks" \
  "$example" "$work/files.txt" --window 256 --offset -50)
job=${job%%;*}
echo "   job $job"
job_gone() { [ -z "$(squeue -h -j "$job" 2>/dev/null)" ]; }
wait_for 900 job_gone || fail "the array job did not end: $(squeue -j "$job" 2>&1)"
states=$(scontrol -o show job "$job" | grep -o 'JobState=[A-Z_]* .*ExitCode=[0-9:]*' | awk '{print $1, $NF}' | sort | uniq -c)
echo "$states" | sed 's/^/   /'
completed=$(scontrol -o show job "$job" | grep -c 'JobState=COMPLETED .*ExitCode=0:0' || true)
[ "$completed" = "$tasks" ] || fail "$completed of $tasks tasks completed: $(cat "$work"/jobs/*.out)"
job=

echo "== checks"
status=0
# Each task took its own slice: all files done once, in the jobs logs of six tasks.
[ "$(ls "$work"/jobs/kelpfeat-jobs-*.tsv | wc -l)" = "$tasks" ] || { echo "   not $tasks jobs logs" >&2; status=1; }
done_count=$(cat "$work"/jobs/kelpfeat-jobs-*.tsv | awk -F'\t' '$2 == "done"' | cut -f1 | sort -u | wc -l)
lines=$(cat "$work"/jobs/kelpfeat-jobs-*.tsv | wc -l)
echo "   jobs logs: $lines lines, $done_count files done"
[ "$done_count" = "$files" ] && [ "$lines" = "$files" ] || status=1
# Every feature file as a single call writes it.
differ=0
for tra in "$work"/single/*.tra; do
  "$cli" extract "$tra" --window 256 --offset -50
  name=$(basename "$tra" .tra)
  cmp -s "$work/single/$name.trf" "$work/data/$name.trf" || { echo "   $name.trf differs" >&2; differ=$((differ + 1)); }
done
echo "   feature files that differ from single runs: $differ of $files"
[ "$differ" = 0 ] || status=1

# The same submission again finds every file done.
job=$(sbatch --parsable --chdir="$work/jobs" --array="0-$((tasks - 1))%$tasks" \
  "$example" "$work/files.txt" --window 256 --offset -50)
job=${job%%;*}
wait_for 900 job_gone || fail "the second array job did not end"
job=
skipped=$(cat "$work"/jobs/kelpfeat-jobs-*.tsv | awk -F'\t' '$2 == "skipped"' | wc -l)
echo "   second submission: $skipped files skipped"
[ "$skipped" = "$files" ] || status=1

if [ "$status" = 0 ]; then
  echo "slurm-local.sh: all $files feature files written by $tasks Slurm tasks equal single runs"
else
  echo "slurm-local.sh: FAILED" >&2
fi
exit "$status"
