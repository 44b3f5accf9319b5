# Sourced by the test scripts: a check that cannot run here skips (exit 77)
# outside CI and fails under CI, with its reason either way.
kiv_cannot_run() {
  echo "cannot run: $*"
  case "${CI:-}" in
    ""|false|0) exit 77 ;;
    *) echo "under CI this is a failure"; exit 1 ;;
  esac
}
