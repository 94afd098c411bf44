#!/usr/bin/env bash
# scripts/plot-log.sh: draws a sample log into a PNG that is checked pixel by pixel, names
# its picture after the log by default, and refuses what it cannot draw in one line.
set -uo pipefail
plot="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
header="time,temperature_c,humidity_pct,pressure_pa,output1,output2,output3"
failures=0
check() {
  if [ "$1" -eq 0 ]; then echo "ok: $2"; else echo "FAILED: $2"; failures=$((failures + 1)); fi
}

# The sample has a day of readings and a gap without a sensor; every panel must show its line.
"$plot" "$here/sample-log.csv" "$work/out.png" >/dev/null
check $? "draws the sample log"
python3 "$here/check_png.py" "$work/out.png" 1000 760 d62728 1f77b4 2ca02c
check $? "the picture is a 1000x760 PNG with all three lines"

# Without OUT the picture goes beside the log; any file name is safe.
name="$work/it's a \"log\" \$(x).csv"
cp "$here/sample-log.csv" "$name"
"$plot" "$name" >/dev/null
check $? "draws a log with quotes and spaces in its name"
python3 "$here/check_png.py" "${name%.csv}.png" 1000 760 d62728 1f77b4 2ca02c >/dev/null
check $? "names the picture after the log"

printf '%s\n' "$header" >"$work/empty.csv"
printf '%s\n2026-12-21T09:30:00.250Z,,,,0,0,0\n' "$header" >"$work/nosensor.csv"
printf 'a,b,c\n1,2,3\n' >"$work/other.csv"
head -c 100000 /dev/zero >"$work/zeros.csv"
mkdir "$work/dir.csv"
refused() {
  local status="$1" says="$2"
  shift 2
  local err
  err="$("$plot" "$@" 2>&1 >/dev/null)"
  local got=$?
  [ "$got" -eq "$status" ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] &&
    [[ "$err" == *"$says"* ]]
  check $? "refuses $* with status $status and one line ($err)"
}
refused 2 "usage" 
refused 2 "usage" "$work/empty.csv" "$work/a.png" extra
refused 2 "no such file" "$work/missing.csv"
refused 2 "not a regular file" "$work/dir.csv"
refused 2 "not a regular file" /dev/zero
refused 2 "no orvane-monitor log" "$work/other.csv"
refused 2 "no orvane-monitor log" "$work/zeros.csv"
refused 2 "overwrite the log" "$work/empty.csv" "$work/empty.csv"
refused 1 "no reading to draw" "$work/empty.csv"
refused 1 "no reading to draw" "$work/nosensor.csv"
[ ! -e "$work/empty.png" ] && [ ! -e "$work/nosensor.png" ]
check $? "writes no picture for a log it refuses"

[ "$failures" -eq 0 ]
