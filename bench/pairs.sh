# Sourced by the comparison scripts: runs our command and the reference's in
# pairs, alternating which goes first so that neither always profits from the
# other's traces in the caches, and reports the median, the minimum and the
# maximum of the pair ratios (ours / reference; below 1 means ours is faster)
# and every pair's ratio.  Each side is a shell function or command; its
# output is discarded.

# Wall time of one run of "$@" in milliseconds, with three decimals.
run_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  t1=$(date +%s%N)
  awk -v d=$((t1 - t0)) 'BEGIN { printf "%.3f", d / 1e6 }'
}

# pairs PAIRS LABEL OURS REFERENCE: prints one table row.
pairs() {
  local n=$1 label=$2 ours=$3 reference=$4 i a b
  local oursTimes=() refTimes=() ratios=()
  for ((i = 0; i < n; i++)); do
    if ((i % 2 == 0)); then
      a=$(run_ms $ours) && b=$(run_ms $reference) || return 1
    else
      b=$(run_ms $reference) && a=$(run_ms $ours) || return 1
    fi
    oursTimes+=("$a"); refTimes+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')")
  done
  printf '%-50s %10s %10s %8s %8s %8s\n' "$label" "$(median "${oursTimes[@]}")" "$(median "${refTimes[@]}")" \
    "$(median "${ratios[@]}")" "$(minimum "${ratios[@]}")" "$(maximum "${ratios[@]}")"
  printf '%-50s %s\n' "  every pair's ratio" "${ratios[*]}"
}

pairs_header() {
  printf '%-50s %10s %10s %8s %8s %8s\n' "$1" "ours ms" "ref ms" "median" "min" "max"
  printf '%-50s %10s %10s %8s %8s %8s\n' "" "(median)" "(median)" "ratio" "ratio" "ratio"
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

minimum() {
  printf '%s\n' "$@" | sort -g | awk 'NR == 1 { printf "%.3f", $1 }'
}

maximum() {
  printf '%s\n' "$@" | sort -g | awk 'END { printf "%.3f", $1 }'
}

# psnr_check LABEL MINIMUM COMPARE-ARGUMENTS...: the PSNR ImageMagick's
# `compare` measures between two pictures (given as its arguments, before
# null:); fails below MINIMUM dB.  Identical pictures count as infinite.
psnr_check() {
  local label=$1 minimum=$2 value
  shift 2
  value=$(compare -metric PSNR "$@" null: 2>&1 >/dev/null || true)
  value=${value%% *}
  [ "$value" = inf ] && value=999
  if ! awk -v v="$value" -v m="$minimum" 'BEGIN { exit !(v + 0 >= m + 0 && v ~ /^[0-9.]+$/) }'; then
    echo "check failed: $label: PSNR $value dB, below $minimum" >&2
    return 1
  fi
  printf '%-50s PSNR %s dB (at least %s)\n' "  $label" "$value" "$minimum"
}
