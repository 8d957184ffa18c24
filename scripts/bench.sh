#!/usr/bin/env bash
# Runs the benchmarks that the performance goals name, one after the other, and prints the table of
# docs/performance.md: each goal with today's figure, whether it is met, the date and the machine's
# load when its benchmark ran.
#   scripts/bench.sh               builds the benchmarks (plain preset) and runs every goal's
#   scripts/bench.sh --no-build    runs what build/ holds
#   scripts/bench.sh FILTER        only the goals whose benchmark matches FILTER (a grep pattern)
# The raw results of each program go to build/bench-results/<program>.json.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build=1
filter=""
for arg in "$@"; do
    case $arg in
        --no-build) build=0 ;;
        -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) filter=$arg ;;
    esac
done

# One goal a line: program | benchmark (an exact name) | what is read (a counter, "cpu_ms" or
# "real_ms", the median over the repetitions) | comparison and target | repetitions | the goal in
# words.
goals=$(cat <<'EOF'
bench_link_load_bench|BM_LoadLinkScene/100000/iterations:2|cpu_ms|< 1000|3|Load of 100 000 link shaders, CPU
bench_link_load_bench|BM_LoadLinkSceneDoubling/50000/iterations:2|doubling|<= 2.2|3|Load, 50 000 -> 100 000 link shaders
bench_link_load_bench|BM_SaveLinkSceneToFile/100000/iterations:3|real_ms|< 1000|3|Save of 100 000 link shaders into a file
bench_scene_load_bench|BM_LoadNestedContainers/400|cpu_ms|-|3|Load of 50 chains of 400 nested containers (twice /200: linear)
bench_hook_bench|BM_HookPass/links:100000|cpu_ms|< 20|5|Scene hook pass, 100 000 link shaders, nothing changed
bench_hook_bench|BM_HookPassDoubling/links:50000|ratio|<= 2.2|5|Scene hook pass, 50 000 -> 100 000
bench_plugin_bench|BM_Ratio/link/octaves:1|ratio|<= 1.03|5|Link shader Output / Sample of its target (1-octave noise)
bench_plugin_bench|BM_Ratio/link/octaves:4|ratio|<= 1.03|5|Same, 4-octave noise
bench_plugin_bench|BM_Ratio/link_marker/octaves:1|ratio|<= 1.03|5|Link shader with the marker on (preview), 1 octave
bench_plugin_bench|BM_Ratio/channel/octaves:1|ratio|<= 1.03|5|Channel shader Output / Sample of its source, 1 octave
bench_link_prepare_bench|BM_LinkPrepare|ratio|<= 1.05|5|Link shader preparation with the cycle walk / without
bench_multipass_bench|BM_MultipassOutput|ratio|<= 1.03|5|Multipass shader Output (nothing ticked) / Sample of its source
bench_multipass_bench|BM_MultipassRender/160/160/4|ratio|<= 1.15|5|Render with multipass and 4 layers / without, 160 x 160
bench_multipass_bench|BM_MultipassRender/1280/720/4|ratio|<= 1.10|5|Same, 1280 x 720
bench_multipass_bench|BM_MultipassRender/1280/720/16|ratio|<= 1.5|5|Same, 1280 x 720, 16 layers
bench_render_files_bench|BM_QhostPasses/1280/720/4/iterations:21/real_time|ratio|<= 1.10|1|qhost render with 4 pass files / without, 1280 x 720
bench_render_files_bench|BM_QhostPasses/160/160/4/iterations:21/real_time|ratio|<= 1.05|1|Same, 160 x 160
bench_render_files_bench|BM_PngPicture/iterations:31/real_time|ratio|<= 0.10|1|8-bit PNG write / render of a 1280 x 720 picture
bench_scene_render_bench|BM_RenderLinksAgainstCopies/real_time|ratio|<= 1.02|5|Whole render, link scene / copies of the targets
bench_scene_render_bench|BM_RenderLinksTwoThreadSpeedup/width:96/real_time|speedup|>= 1.8|5|2 render threads / 1, link scene 96 x 72
bench_pass_file_bench|BM_CallbackAgainstLayerWrite|ratio|< 0.02|3|Save callback / TIFF write of a 64 x 64 layer
bench_shader_list_bench|BM_Rebuild/shaders:20000|cpu_ms|< 20|5|Shader list rebuild, unchanged document of 20 000 shaders
bench_shader_list_bench|BM_RebuildDoubling/shaders:50000|ratio|<= 2.2|5|Shader list rebuild, 50 000 -> 100 000 shaders
bench_shader_list_bench|BM_DrawVisibleRows|ratio|<= 1.2|5|Shader list drawing, 100 000 / 1 000 shaders
bench_memory_bench|BM_MemoryPerLinkShader/iterations:1|link_shader_bytes|< 1024|1|Heap per link shader, bytes
EOF
)

if [[ -n $filter ]]; then goals=$(grep -- "$filter" <<<"$goals" || true); fi
[[ -z $goals ]] && { echo "bench.sh: no goal matches $filter" >&2; exit 1; }
programs=$(cut -d'|' -f1 <<<"$goals" | awk '!seen[$0]++')
if [[ $build == 1 ]]; then
    cmake --preset plain >/dev/null
    # shellcheck disable=SC2086
    cmake --build --preset plain -j "$(nproc)" --target $programs quiva_shaders qhost >/dev/null
fi

out=build/bench-results
mkdir -p "$out"
load() { cut -d' ' -f1 /proc/loadavg; }
declare -A started ended
for program in $programs; do
    names=$(awk -F'|' -v p="$program" '$1 == p { print $2 }' <<<"$goals")
    reps=$(awk -F'|' -v p="$program" '$1 == p { print $5 }' <<<"$goals" | sort -n | tail -1)
    # The exact names, their regular-expression characters escaped.
    pattern=$(sed 's/[][\.*^$+?(){}|]/\\&/g; s/^/^/; s/$/$/' <<<"$names" | paste -sd'|')
    started[$program]="$(date -u '+%Y-%m-%d %H:%M') UTC, load $(load)"
    echo "running $program ($reps repetitions)" >&2
    "build/$program" --benchmark_filter="$pattern" --benchmark_repetitions="$reps" \
        --benchmark_format=json --benchmark_out="$out/$program.json" \
        --benchmark_out_format=json >/dev/null 2>"$out/$program.log" || true
    ended[$program]="$(load)"
done

echo "| Goal | Benchmark | Today | Target | Verdict | Run (UTC, load at start and end) |"
echo "|---|---|---|---|---|---|"
while IFS='|' read -r program name field target reps words; do
    file="$out/$program.json"
    figure=$(python3 - "$file" "$name" "$field" <<'PY'
import json, statistics, sys
path, name, field = sys.argv[1:]
try:
    runs = [b for b in json.load(open(path))["benchmarks"]
            if b.get("run_name") == name and b.get("run_type") == "iteration"]
except (OSError, ValueError, KeyError):
    runs = []
def value(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
    if field == "cpu_ms": return b["cpu_time"] * scale
    if field == "real_ms": return b["real_time"] * scale
    return b[field]
values = [value(b) for b in runs if field in ("cpu_ms", "real_ms") or field in b]
print(f"{statistics.median(values):.4g}" if values else "-")
PY
)
    verdict="-"
    if [[ $figure == "-" ]]; then
        verdict="did not run"
    elif [[ $target != "-" ]]; then
        verdict=$(awk -v f="$figure" -v t="$target" 'BEGIN {
            split(t, p, " "); op = p[1]; v = p[2] + 0; f += 0
            ok = (op == "<" && f < v) || (op == "<=" && f <= v) || (op == ">" && f > v) ||
                 (op == ">=" && f >= v)
            print ok ? "met" : "missed" }')
    fi
    unit=""
    [[ $field == cpu_ms ]] && unit=" ms CPU"
    [[ $field == real_ms ]] && unit=" ms"
    echo "| $words | \`$program\` \`$name\` | $figure$unit | $target | $verdict |" \
         "${started[$program]} to ${ended[$program]} |"
done <<<"$goals"
