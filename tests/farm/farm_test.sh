#!/usr/bin/env bash
# The farm stage: a shot rendered by a real Slurm cluster (scripts/farm.sh's one-node cluster)
# through `qhost submit` must give the same files, name for name and byte for byte, as one
# `qhost render` process over the same frames:
#   1. 12 frames in 4 tasks, --wait;
#   2. one task cancelled mid-frame, then the array resubmitted with --skip-existing;
#   3. two tasks over overlapping ranges (0:7 and 0:11) into one folder at the same time, so
#      that both render frames 0 to 7 at the same moment;
#   4. a job whose round failed on a missing texture (frames 0 to 5 done before, 6 to 11 failed),
#      resumed with --skip-existing once the texture is back: the failed frames left nothing that
#      counts as done, so they render again, and every file equals one process's render.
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
# Files then carry this date and no render time, so that two renders of a frame are the same byte
# for byte; sbatch hands the variable on to every task.
export SOURCE_DATE_EPOCH=1700000000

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

# 3. Two tasks rendering the same frames at the same moment into one folder (a resubmission
# overlapping a straggler): frames 0:7 and 0:11, submitted held and released together, so that
# both start in one scheduling pass and render frames 0 to 7 side by side; three times, as two
# tasks only sometimes write one file at the very same moment. Every name must hold one complete
# file equal to one process's, and no name of a process's own may stay.
overlap_size=(--size 320x240 --threads 1)
"$qhost" render "$scene" --frames 0:11 "${overlap_size[@]}" -o "$work/reference-overlap" \
    >/dev/null 2>&1 || fail "the overlap's reference render failed"
overlap() {
    local label="overlap $1" out="$work/overlap$1" first second jobs tries together=0 strays log
    local logs
    : >"$out.first"
    : >"$out.second"
    "$qhost" submit "$scene" --frames 0:7 --chunk 8 "${overlap_size[@]}" -o "$out" \
        --sbatch --hold --wait >"$out.first" 2>&1 &
    first=$!
    "$qhost" submit "$scene" --frames 0:11 --chunk 12 "${overlap_size[@]}" -o "$out" \
        --sbatch --hold --wait >"$out.second" 2>&1 &
    second=$!
    for ((tries = 0; tries < 600; tries++)); do
        jobs="$(sed -n 's/^Submitted job array \([0-9]*\):.*/\1/p' "$out.first" "$out.second" |
            paste -sd,)"
        [[ $jobs == *,* ]] && break
        sleep 0.05
    done
    scontrol release "$jobs" || fail "$label: the held arrays $jobs could not be released"
    while kill -0 "$first" 2>/dev/null || kill -0 "$second" 2>/dev/null; do
        [[ "$(squeue -h -t RUNNING -j "$jobs" 2>/dev/null | wc -l)" -eq 2 ]] && together=1
        sleep 0.02
    done
    wait "$first" || { cat "$out.first"; fail "$label: the array of frames 0:7 failed"; }
    wait "$second" || { cat "$out.second"; fail "$label: the array of frames 0:11 failed"; }
    [[ $together -eq 1 ]] || fail "$label: the two tasks never ran at the same time"
    same_files "$label, same frames in two tasks at once" "$work/reference-overlap" "$out"
    strays="$(cd "$out" && find . -type f \( -name '.q*' -o -name '*.part' -o -name '*.pending' \))"
    [[ -z $strays ]] || { echo "$strays"; fail "$label: temporary or process-own names stayed"; }
    # Each task rendered every shared frame itself, and neither had a file go missing or keep a
    # name it should not.
    shopt -s nullglob
    logs=("$out/"*.log)
    shopt -u nullglob
    [[ ${#logs[@]} -eq 2 ]] || fail "$label: ${#logs[@]} task logs instead of 2"
    for log in "${logs[@]}"; do
        if [[ "$(grep -cE '^frame [0-7] done in ' "$log")" -ne 8 ]]; then
            tail -n 3 "$log"
            fail "$label: $(basename "$log") did not render frames 0 to 7"
        fi
        if grep -E '^(Pass file|qhost:)' "$log"; then
            fail "$label: $(basename "$log") reports trouble with its files"
        fi
    done
}
for round in 1 2 3; do overlap "$round"; done

# 4. A round that fails on a missing texture, then resumed. The scene's sphere takes its colour
# from tex/wood.png beside it (one of the reference's pictures) through a link shader.
textured="$work/textured"
mkdir -p "$textured/tex"
cp "$work/reference/farm_0003.png" "$textured/tex/wood.png"
cat >"$textured/wood.scene.json" <<'SCENE'
{
  "version": 1,
  "materials": [{"type": "Mmaterial", "name": "Wood", "key": "wood",
    "data": {"MATERIAL_COLOR_SHADER": {"link": "link"}},
    "shaders": [
      {"type": "Xbitmap", "name": "Wood Map", "key": "map",
       "data": {"BITMAPSHADER_FILENAME": "tex/wood.png"}},
      {"type": "xlink", "name": "Wood Link", "key": "link",
       "data": {"XLINK_SHADER": {"link": "map"}}}]}],
  "objects": [
    {"type": "Ocamera", "name": "Camera", "data": {"CAMERA_POSITION": [0.0, 0.0, -3.0]}},
    {"type": "Olight", "name": "Light", "data": {"LIGHT_POSITION": [2.0, 3.0, -4.0]}},
    {"type": "Osphere", "name": "Ball", "data": {"SPHERE_MATERIAL": {"link": "wood"}}}],
  "render_settings": [{"type": "Rbase", "name": "Shot", "active": true,
    "data": {"RENDER_WIDTH": 48, "RENDER_HEIGHT": 36}}]
}
SCENE
wood="$textured/wood.scene.json"
"$qhost" render "$wood" --frames 0:11 -o "$work/reference-textured" >/dev/null 2>&1 ||
    fail "the textured reference render failed"
"$qhost" submit "$wood" --frames 0:5 --chunk 3 -o "$work/texture" --wait >"$work/texture0.out" 2>&1 ||
    { cat "$work/texture0.out"; fail "texture: frames 0 to 5 failed"; }
# Checked with its texture in place, held, and released once the texture is gone.
out="$("$qhost" submit "$wood" --frames 0:11 --chunk 3 -o "$work/texture" --skip-existing \
    --sbatch --hold)" || fail "texture: the failing round was not submitted"
job="$(sed -n 's/^Submitted job array \([0-9]*\):.*/\1/p' <<<"$out")"
mv "$textured/tex/wood.png" "$textured/wood.png.away"
scontrol release "$job" || fail "texture: the held array $job could not be released"
wait_job "$job" || fail "texture: the failing round did not end"
failed_tasks="$(scontrol -o show job "$job" | grep -c 'JobState=FAILED' || true)"
[[ $failed_tasks -eq 2 ]] || fail "texture: $failed_tasks tasks failed instead of the 2 of frames 6 to 11"
if grep -hq 'could not prepare for frame 6 (INITRENDERRESULT_ASSETMISSING): the texture "tex/wood.png"' \
    "$work/texture/"wood.*.log; then
    pass "texture: the failed task names the shader's missing texture"
else
    tail -n 2 "$work/texture/"wood.*.log
    fail "texture: no task log names the missing texture"
fi
for frame in 0006 0007 0008 0009 0010 0011; do
    if [[ -e "$work/texture/wood_$frame.png" || -e "$work/texture/.wood_$frame.frame" ]]; then
        fail "texture: failed frame $frame left a picture or a record"
    fi
done
mv "$textured/wood.png.away" "$textured/tex/wood.png"
if "$qhost" submit "$wood" --frames 0:11 --chunk 3 -o "$work/texture" --skip-existing --wait \
    >"$work/texture.out" 2>&1; then
    same_files "texture missing, then resumed" "$work/reference-textured" "$work/texture"
    # The resumed array skipped the frames done before and rendered the failed ones.
    job="$(sed -n 's/^Submitted job array \([0-9]*\):.*/\1/p' "$work/texture.out")"
    logs="$(cat "$work/texture/wood.${job}_"*.log)"
    skipped="$(grep -cE '^frame [0-5] skipped' <<<"$logs" || true)"
    rendered="$(grep -cE '^frame ([6-9]|1[01]) done in ' <<<"$logs" || true)"
    if [[ $skipped -eq 6 && $rendered -eq 6 ]]; then
        pass "texture: the resumed job skipped frames 0 to 5 and rendered 6 to 11"
    else
        fail "texture: the resumed job skipped $skipped and rendered $rendered frames (6 and 6)"
    fi
else
    cat "$work/texture.out"
    fail "texture: the resumed job failed"
fi

echo
if [[ $failures -ne 0 ]]; then
    echo "farm: $failures failed"
    exit 1
fi
echo "farm: all passed"
