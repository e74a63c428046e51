#!/usr/bin/env bash
# Plots time per frame against megapixels, ours against the two OpenCV peers
# and the floors,
# from a CSV that scripts/bench writes:  docs/plot_bench.sh [CSV] [PNG]
# Needs gnuplot (Debian: gnuplot-nox).
set -euo pipefail
cd "$(dirname "$0")/.."
csv=${1:-build/bench/velmora_bench.csv}
png=${2:-docs/bench_time_vs_megapixels.png}

gnuplot <<GNUPLOT
set terminal pngcairo size 900,540 font "DejaVu Sans,11"
set output "$png"
set datafile separator ","
set title "Time per frame (median, bars: min to max)"
set xlabel "input megapixels"
set ylabel "milliseconds (log scale)"
set key center center opaque box
set grid
set xrange [0:13.5]
set logscale y
set yrange [1:*]
# Each peer slightly apart on x, so the two cases of one size stay readable.
peer(name, dx) = (stringcolumn(7) eq name && stringcolumn(10) eq "total") ? column(6) + dx : NaN
guide(name) = (stringcolumn(7) eq name && stringcolumn(10) eq "total") ? sprintf("guide %sx%s", stringcolumn(4), stringcolumn(5)) : ""
plot "$csv" skip 1 using (peer("guideFilterGpu", -0.12)):11:12:13 with yerrorbars pt 7 ps 1.4 lc rgb "#1f77b4" title "guideFilterGpu (GPU, whole call)", \
     "$csv" skip 1 using (peer("session", -0.06)):11:12:13 with yerrorbars pt 13 ps 1.4 lc rgb "#2ca02c" title "session (GPU, per frame of a stream)", \
     "$csv" skip 1 using (peer("OpenCV fused", 0.12)):11:12:13 with yerrorbars pt 5 ps 1.3 lc rgb "#d62728" title "OpenCV fused, buffers reused (CPU)", \
     "$csv" skip 1 using (peer("OpenCV allocating", 0.18)):11:12:13 with yerrorbars pt 4 ps 1.3 lc rgb "#ff7f0e" title "OpenCV allocating (CPU)", \
     "$csv" skip 1 using (peer("session textures", -0.03)):11:12:13 with yerrorbars pt 11 ps 1.3 lc rgb "#17becf" title "session, texture frames (GPU)", \
     "$csv" skip 1 using (peer("frame floor", 0.03)):11:12:13 with yerrorbars pt 6 ps 1.3 lc rgb "#9467bd" title "frame floor (widen, upload, one draw, read back)", \
     "$csv" skip 1 using (peer("draw floor", 0.06)):11:12:13 with yerrorbars pt 8 ps 1.3 lc rgb "#8c564b" title "draw floor (one draw, fence wait)", \
     "$csv" skip 1 using (peer("memory floor", 0)):11:12:13 with yerrorbars pt 9 ps 1.3 lc rgb "#7f7f7f" title "memory floor (copy in and out)", \
     "$csv" skip 1 using (peer("guideFilterGpu", -0.12)):11:(guide("guideFilterGpu")) with labels right offset -1.2,0 font ",9" notitle
GNUPLOT
echo "plot: $png"
