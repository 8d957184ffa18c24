#!/usr/bin/env bash
# A one-node Slurm cluster for tests and trials, run by the current user:
#   scripts/farm.sh start    writes configuration, key and state into the farm folder, starts
#                            munged, slurmctld and slurmd, waits until the node is idle
#   scripts/farm.sh stop     stops exactly the processes that start recorded
#   scripts/farm.sh status   says which of them run and what the scheduler reports; fails when
#                            the cluster is not up
#   scripts/farm.sh env      prints the line that points Slurm's commands at this cluster:
#                            eval "$(scripts/farm.sh env)"
# The farm folder is $QUIVA_FARM_DIR (default: build-farm/ in the repository); the ports are
# $QUIVA_FARM_PORT and the one after it (default 16817), on 127.0.0.1 only. The script installs
# nothing: scripts/deps.sh installs slurm-wlm and munge.
#
# Nothing is written outside the farm folder. What munge insists on: the key's folder is private
# (0700), the socket's folder is open to everyone (0755), and no folder above them may be writable
# by others unless it has the sticky bit; munged also reads /etc/group. Slurm's commands reach
# munge through the socket named in the farm's slurm.conf.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
farm="${QUIVA_FARM_DIR:-$root/build-farm}"
port="${QUIVA_FARM_PORT:-16817}"
conf="$farm/slurm.conf"
pids="$farm/pids"
daemons=(munged slurmctld slurmd)

say() { echo "farm.sh: $*" >&2; }

# The id recorded for a daemon, if that process still runs the same program.
running_pid() {
    local name=$1 pid
    [[ -f $pids ]] || return 1
    pid="$(sed -n "s/^$name //p" "$pids")"
    [[ -n $pid && -r /proc/$pid/comm && "$(cat "/proc/$pid/comm")" == "$name" ]] || return 1
    echo "$pid"
}

# Waits until a daemon's pid file exists; prints the pid.
wait_pid_file() {
    local file=$1 tries
    for ((tries = 0; tries < 100; tries++)); do
        if [[ -s $file ]]; then
            cat "$file"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

node_state() { SLURM_CONF="$conf" sinfo -h -N -o '%T' 2>/dev/null | head -n 1; }

stop() {
    local name pid tries
    # Reverse order: the node first, the authentication last.
    for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
        name=${daemons[$i]}
        pid="$(running_pid "$name")" || continue
        kill -TERM "$pid" 2>/dev/null || true
        for ((tries = 0; tries < 100; tries++)); do
            [[ -d /proc/$pid ]] || break
            sleep 0.1
        done
        if [[ -d /proc/$pid ]]; then
            say "$name ($pid) did not stop within 10 s; killing it"
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    rm -f "$pids"
}

status() {
    local name pid up=0
    for name in "${daemons[@]}"; do
        if pid="$(running_pid "$name")"; then
            echo "$name: running ($pid)"
        else
            echo "$name: not running"
            up=1
        fi
    done
    if [[ $up -eq 0 ]]; then
        echo "node: $(node_state)"
        echo "configuration: $conf"
    fi
    return $up
}

write_config() {
    local host cpus memory
    host="$(hostname -s)"
    cpus="$(nproc)"
    memory=$(($(sed -n 's/^MemTotal: *\([0-9]*\) kB/\1/p' /proc/meminfo) / 1024 * 9 / 10))
    cat >"$conf" <<EOF
# One-node cluster written by scripts/farm.sh; everything it keeps lies in $farm.
ClusterName=quivafarm
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
AuthInfo=socket=$farm/run/munge.socket
CredType=cred/munge
StateSaveLocation=$farm/state
SlurmdSpoolDir=$farm/spool
SlurmctldPidFile=$farm/run/slurmctld.pid
SlurmdPidFile=$farm/run/slurmd.pid
SlurmctldLogFile=$farm/log/slurmctld.log
SlurmdLogFile=$farm/log/slurmd.log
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
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=farm Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
}

start() {
    local name missing=()
    for name in "${daemons[@]}" munge sbatch sinfo; do
        command -v "$name" >/dev/null || missing+=("$name")
    done
    if [[ ${#missing[@]} -gt 0 ]]; then
        say "not installed: ${missing[*]} (scripts/deps.sh installs slurm-wlm and munge)"
        exit 1
    fi
    if status >/dev/null; then
        say "already running in $farm"
        return 0
    fi
    stop
    rm -rf "$farm/state" "$farm/spool" "$farm/run"
    mkdir -p "$farm/munge" "$farm/run" "$farm/state" "$farm/spool" "$farm/log"
    chmod 0700 "$farm/munge"
    chmod 0755 "$farm" "$farm/run"
    if [[ ! -s $farm/munge/munge.key ]]; then
        (umask 077 && head -c 1024 /dev/urandom >"$farm/munge/munge.key")
    fi
    write_config

    : >"$pids"
    munged --key-file="$farm/munge/munge.key" --socket="$farm/run/munge.socket" \
        --pid-file="$farm/run/munged.pid" --log-file="$farm/log/munged.log" \
        --seed-file="$farm/munge/munged.seed" || { say "munged did not start: $(tail -n 1 "$farm/log/munged.log")"; exit 1; }
    echo "munged $(wait_pid_file "$farm/run/munged.pid")" >>"$pids"
    # -i: a fresh cluster, no jobs carried over from an earlier start.
    slurmctld -f "$conf" -i || { say "slurmctld did not start (see $farm/log/slurmctld.log)"; stop; exit 1; }
    echo "slurmctld $(wait_pid_file "$farm/run/slurmctld.pid")" >>"$pids"
    slurmd -f "$conf" -N "$(hostname -s)" || { say "slurmd did not start (see $farm/log/slurmd.log)"; stop; exit 1; }
    echo "slurmd $(wait_pid_file "$farm/run/slurmd.pid")" >>"$pids"

    local tries state=""
    for ((tries = 0; tries < 300; tries++)); do
        state="$(node_state)"
        [[ $state == idle ]] && break
        sleep 0.1
    done
    if [[ $state != idle ]]; then
        say "the node did not become idle within 30 s (state: ${state:-none}); see $farm/log"
        stop
        exit 1
    fi
    say "cluster up in $farm; eval \"\$(scripts/farm.sh env)\" points sbatch at it"
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    status) status ;;
    env) echo "export SLURM_CONF=$(printf '%q' "$conf")" ;;
    *)
        echo "usage: scripts/farm.sh start|stop|status|env" >&2
        exit 2
        ;;
esac
