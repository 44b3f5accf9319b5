# The shared benchmark trees (shared/bench/README.md), made by its
# make-library.py; KIV_BENCH_LIBRARY names another copy of the script.
# bench_tree DIR a|b: tree (a) 2,000 MP3 and 1,200 JPEG, tree (b) 20,000 MP3
# and 3,000 JPEG.
bench_tree() {
  local script="${KIV_BENCH_LIBRARY:-$src/../shared/bench/make-library.py}" sizes
  case "$2" in
    a) sizes="2000 200 1000" ;;
    b) sizes="20000 2000 1000" ;;
    *) echo "bench_tree: no tree ($2)"; return 1 ;;
  esac
  [ -f "$script" ] || { echo "bench_tree: $script is missing (set KIV_BENCH_LIBRARY)"; return 1; }
  python3 "$script" "$1" $sizes >/dev/null 2>"$1.err" || { echo "could not make tree ($2):"; cat "$1.err"; return 1; }
  sync
}
