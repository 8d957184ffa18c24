#!/usr/bin/env bash
# Builds and runs the tests three times:
#   plain  every test
#   asan   every test under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan   the render and threading tests under ThreadSanitizer: the tests whose name contains
#          "Thread" or "Render", selected by the name filter of the `tsan` test preset in
#          CMakePresets.json
# and then runs each libFuzzer target of the `fuzz` preset for $fuzz_seconds seconds (60) from its
# seed corpus (tests/scenes/ and docs/examples/); a target that finds a fault fails.
# Every stage runs even when an earlier one failed; the script fails if any stage failed or any test
# was skipped (a test that cannot run must not pass silently).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/deps.sh"

jobs="$(nproc)"
log_dir="$(mktemp -d)"
trap 'rm -rf "$log_dir"' EXIT

total_passed=0
total_failed=0
total_skipped=0
summary=()

# Runs one stage; sets stage_result. ctest's closing line gives the counts.
run_stage() {
    local preset=$1 log="$log_dir/$1.log"
    echo "==> $preset: configure and build"
    if ! cmake --preset "$preset" || ! cmake --build --preset "$preset" -j "$jobs"; then
        stage_result="build FAILED"
        total_failed=$((total_failed + 1))
        return 1
    fi
    echo "==> $preset: test"
    local status=0
    ctest --preset "$preset" 2>&1 | tee "$log" || status=$?
    local line passed=0 failed=0 skipped
    line="$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)" || true
    if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
        failed=${BASH_REMATCH[1]}
        passed=$((BASH_REMATCH[2] - failed))
    fi
    # ctest counts a skipped test among the passed ones and lists it as "(Skipped)".
    skipped="$(grep -cE '\(Skipped\)$' "$log")" || true
    passed=$((passed - skipped))
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped))
    if [[ $skipped -gt 0 ]]; then
        stage_result="FAILED ($passed passed, $failed failed, $skipped skipped)"
        return 1
    fi
    if [[ $status -ne 0 ]]; then
        # A ctest failure without a failed test (no tests found, discovery error) still counts.
        [[ $failed -eq 0 ]] && total_failed=$((total_failed + 1))
        stage_result="FAILED ($passed passed, $failed failed)"
        return 1
    fi
    stage_result="ok ($passed passed)"
}

overall=0
for preset in plain asan tsan; do
    stage_result=""
    run_stage "$preset" || overall=1
    summary+=("$(printf '  %-6s %s' "$preset" "$stage_result")")
done

fuzz_seconds="${FUZZ_SECONDS:-60}"
echo "==> fuzz: configure and build"
if cmake --preset fuzz && cmake --build --preset fuzz -j "$jobs"; then
    for target in scene actions; do
        echo "==> fuzz: fuzz_$target for $fuzz_seconds s"
        corpus="$log_dir/corpus_$target"
        mkdir -p "$corpus"
        # Absolute paths: each fuzzer works in a sandbox folder of its own.
        if build-fuzz/fuzz_"$target" -max_total_time="$fuzz_seconds" -timeout=30 \
            -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$root/build-fuzz/" \
            "$corpus" "$root/tests/scenes" "$root/docs/examples" \
            >"$log_dir/fuzz_$target.log" 2>&1; then
            result="ok ($(grep -oE 'stat::number_of_executed_units: *[0-9]+' \
                "$log_dir/fuzz_$target.log" | grep -oE '[0-9]+$') runs)"
            total_passed=$((total_passed + 1))
        else
            tail -n 40 "$log_dir/fuzz_$target.log"
            result="FAILED (see the output above)"
            total_failed=$((total_failed + 1))
            overall=1
        fi
        summary+=("$(printf '  %-6s %s' "$target" "fuzz $result")")
    done
else
    summary+=("$(printf '  %-6s %s' fuzz "build FAILED")")
    total_failed=$((total_failed + 1))
    overall=1
fi

echo
echo "Summary:"
printf '%s\n' "${summary[@]}"
echo "tests: $total_passed passed, $total_failed failed, $total_skipped skipped"
exit "$overall"
