#!/usr/bin/env bash
# Draws temperature, humidity and pressure from an orvane-monitor CSV log (--csv) over time,
# one panel each, into a PNG. Rows without a sensor reading leave a gap.
#
#   scripts/plot-log.sh orvane.csv [out.png]      (default: orvane.png beside the log)
#
# Needs gnuplot (Debian: gnuplot-nox).
set -euo pipefail

header="time,temperature_c,humidity_pct,pressure_pa,output1,output2,output3"
fail() {
  echo "plot-log: $1" >&2
  exit "${2:-1}"
}

if [ "${1:-}" = "--help" ] && [ $# -eq 1 ]; then
  cat <<'HELP'
usage: orvane-plot-log LOG.csv [OUT.png]

Draws temperature, humidity and pressure from an orvane-monitor CSV log (orvane-monitor --csv)
over time, one panel each, into a PNG picture: OUT.png, or LOG.png beside the log. Rows
without a sensor reading leave a gap in the lines. Prints the picture's path.

Needs gnuplot (Debian: gnuplot-nox). Exits 2 when the arguments or the log are not usable,
1 when nothing could be drawn.
HELP
  exit 0
fi
[ $# -ge 1 ] && [ $# -le 2 ] || fail "usage: plot-log.sh LOG.csv [OUT.png]" 2
log="$1"
out="${2:-${log%.csv}.png}"
[ "$out" != "$log" ] || fail "the picture would overwrite the log; give OUT.png" 2
[ -e "$log" ] || fail "$log: no such file" 2
[ -f "$log" ] || fail "$log: not a regular file" 2
[ -r "$log" ] || fail "$log: cannot be read" 2
# The header is read bounded: a file that is no log may have no line end at all.
first="$(head -c 256 -- "$log" | head -n 1 | tr -d '\r\000')"
[ "$first" = "$header" ] || fail "$log is no orvane-monitor log (its first line is not '$header')" 2
awk -F, 'NR > 1 && $2 != "" { found = 1; exit } END { exit !found }' "$log" ||
  fail "$log has no reading to draw"
command -v gnuplot >/dev/null || fail "gnuplot is not installed (Debian: gnuplot-nox)"

# The rows without their header; a row without a reading becomes an empty line, which gnuplot
# takes as a gap in the line rather than drawing across it.
rows="$(mktemp)"
trap 'rm -f "$rows"' EXIT
awk -F, 'NR > 1 { print ($2 == "" ? "" : $0) }' "$log" >"$rows"

# The names reach gnuplot as arguments, never inside its code, so any file name is safe.
gnuplot -c /dev/stdin "$rows" "$out" "$log" <<'GNUPLOT'
rows = ARG1
out = ARG2
log = ARG3
set terminal pngcairo size 1000,760 noenhanced font "DejaVu Sans,10" background "#ffffff"
set output out
set datafile separator ","
set xdata time
set timefmt "%Y-%m-%dT%H:%M:%SZ"
set format x "%d.%m.\n%H:%M"
set grid xtics ytics linecolor "#dddddd"
set key off
set lmargin 12
set rmargin 4
set multiplot layout 3,1 title "orvane-monitor log: ".log
set ylabel "temperature (°C)"
plot rows using 1:2 with linespoints pointtype 7 pointsize 0.4 linewidth 2 linecolor "#d62728"
set ylabel "humidity (%)"
plot rows using 1:3 with linespoints pointtype 7 pointsize 0.4 linewidth 2 linecolor "#1f77b4"
set ylabel "pressure (hPa)"
set xlabel "time (UTC)"
plot rows using 1:($4 / 100) with linespoints pointtype 7 pointsize 0.4 linewidth 2 linecolor "#2ca02c"
unset multiplot
GNUPLOT
[ -s "$out" ] || fail "gnuplot wrote no picture to $out"
echo "$out"
