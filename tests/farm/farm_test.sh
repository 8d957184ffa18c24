#!/usr/bin/env bash
# The farm stage: a shot rendered by a real Slurm cluster (scripts/farm.sh's one-node cluster)
# through `qhost submit` must give the same files, name for name and byte for byte, as one
# `qhost render` process over the same frames:
#   1. 12 frames in 4 tasks, --wait;
#   2. one task cancelled mid-frame, then the array resubmitted with --skip-existing;
#   3. two arrays over overlapping ranges into one folder at the same time.
# Fails when the cluster cannot start: a farm test that cannot run must not pass.
#   tests/farm/farm_test.sh [BUILD_DIR]   (default: build/)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
qhost="$build/qhost"
scene="$root/tests/scenes/farm.scene.json"
work="$(mktemp -d)"
# munged wants every folder above its socket open to all.
chmod 755 "$work"
export QUIVA_FARM_DIR="$work/farm"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

cleanup() {
    "$root/scripts/farm.sh" stop || true
    rm -rf "$work"
}
trap cleanup EXIT

if ! "$root/scripts/farm.sh" start; then
    echo "FAIL: the local cluster did not start"
    exit 1
fi
eval "$("$root/scripts/farm.sh" env)"

# Every file of a render folder but the farm's own (job scripts and task logs), sorted.
render_files() { (cd "$1" && find . -type f ! -name '*.log' ! -name '*_submit_*.sh' | sort); }

# Same names, same bytes, nothing half-written.
same_files() {
    local label=$1 expected=$2 actual=$3 name bad=0
    if [[ "$(render_files "$expected")" != "$(render_files "$actual")" ]]; then
        diff <(render_files "$expected") <(render_files "$actual") | head -n 20
        fail "$label: the files' names differ from one process's render"
        return
    fi
    while IFS= read -r name; do
        if ! cmp -s "$expected/$name" "$actual/$name"; then
            echo "differs: $name"
            bad=1
        fi
    done < <(render_files "$expected")
    if [[ $bad -ne 0 ]]; then
        fail "$label: files differ from one process's render"
    else
        pass "$label: $(render_files "$expected" | wc -l) files equal to one process's render"
    fi
}

# Waits until no task of a job is pending or running.
wait_job() {
    local job=$1 tries
    for ((tries = 0; tries < 600; tries++)); do
        [[ -z "$(squeue -h -j "$job" 2>/dev/null)" ]] && return 0
        sleep 0.5
    done
    return 1
}

# The reference: one process over all twelve frames.
"$qhost" render "$scene" --frames 0:11 -o "$work/reference" >"$work/reference.log" 2>&1 ||
    { cat "$work/reference.log"; fail "the reference render failed"; exit 1; }
[[ -n "$(render_files "$work/reference")" ]] || { fail "the reference render wrote nothing"; exit 1; }

# 1. Four tasks of three frames.
if "$qhost" submit "$scene" --frames 0:11 --chunk 3 -o "$work/array" --wait >"$work/array.out" 2>&1; then
    same_files "four tasks" "$work/reference" "$work/array"
else
    cat "$work/array.out"
    fail "four tasks: submit --wait failed"
fi

# 2. A task cancelled in the middle of its second frame, then the array resubmitted with resume.
# The cancelled task renders a bigger picture on one thread, so it is surely still rendering.
"$qhost" render "$scene" --frames 0:11 --size 480x360 --threads 1 -o "$work/reference-big" \
    >/dev/null 2>&1 || fail "the big reference render failed"
out="$("$qhost" submit "$scene" --frames 0:11 --chunk 3 --size 480x360 --threads 1 \
    -o "$work/resume")" || fail "resume: the first submission failed"
job="$(sed -n 's/^Submitted job array \([0-9]*\):.*/\1/p' <<<"$out")"
for ((tries = 0; tries < 600; tries++)); do
    # Task 2 renders frames 6 to 8: its first frame is done when frame 6's picture exists.
    compgen -G "$work/resume/*_0006.png" >/dev/null && break
    sleep 0.1
done
scancel "${job}_2"
wait_job "$job" || fail "resume: the first array did not end"
state="$(scontrol -o show job "${job}_2" | grep -o 'JobState=[A-Z]*')"
[[ $state == JobState=CANCELLED ]] || fail "resume: task 2 was not cancelled ($state)"
if compgen -G "$work/resume/*_0008.png" >/dev/null; then
    fail "resume: task 2 finished before it was cancelled; nothing was interrupted"
fi
if "$qhost" submit "$scene" --frames 0:11 --chunk 3 --size 480x360 --threads 1 \
    -o "$work/resume" --skip-existing --wait >"$work/resume.out" 2>&1; then
    same_files "cancelled and resumed" "$work/reference-big" "$work/resume"
    # Frames finished before the cancel are not rendered again.
    if grep -hE '^frame 0 ' "$work/resume/"*.log | grep -q skipped; then
        pass "resume: a finished frame was skipped"
    else
        fail "resume: frame 0 was rendered again"
    fi
else
    cat "$work/resume.out"
    fail "resume: the resubmission failed"
fi

# 3. Overlapping ranges at the same time: frames 4 to 7 are rendered twice.
"$qhost" submit "$scene" --frames 0:7 --chunk 8 -o "$work/overlap" --wait >"$work/overlap1.out" 2>&1 &
first=$!
"$qhost" submit "$scene" --frames 4:11 --chunk 8 -o "$work/overlap" --wait >"$work/overlap2.out" 2>&1 &
second=$!
wait "$first" || { cat "$work/overlap1.out"; fail "overlap: the first array failed"; }
wait "$second" || { cat "$work/overlap2.out"; fail "overlap: the second array failed"; }
same_files "overlapping ranges" "$work/reference" "$work/overlap"

echo
if [[ $failures -ne 0 ]]; then
    echo "farm: $failures failed"
    exit 1
fi
echo "farm: all passed"
