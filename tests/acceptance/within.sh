# Sourced by the acceptance suite's desktop drivers (POSIX sh): polls a
# command up to $1 tenths of a second.
within() {
  limit=$1 i=0
  shift
  while [ "$i" -lt "$limit" ]; do
    "$@" && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}
