# Sourced by the bench scripts that keep their last figures in a file of
# bench/figures: "key value" lines under a comment. They set $figures to that
# file and keep this run's figures in the associative array `figure`.

last() { # key: the last run's figure, empty when there is none
  [ -f "$figures" ] && awk -v key="$1" '$1 == key { print $2 }' "$figures" || true
}

change() { # key: the figure and, when there is one, its change against the last run
  local now=${figure[$1]} before
  before=$(last "$1")
  if [ -n "$before" ]; then
    awk -v a="$before" -v b="$now" 'BEGIN { printf "%s (last %s, %+.1f%%)", b, a, (a > 0 ? 100 * (b - a) / a : 0) }'
  else
    printf '%s' "$now"
  fi
}
