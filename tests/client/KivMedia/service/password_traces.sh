#!/bin/bash
# Counts the traces of an account password in the library's files and logs:
# the plain password and its SHA-1 digest in the log files, the plain
# password in the database files. Prints the three counts; exits 0 only when
# all three are 0.
# Usage: password_traces.sh <library folder> <log folder> <password>
library=$1
logs=$2
password=$3
digest=$(printf %s "$password" | sha1sum | cut -c1-40)

count() { # pattern files...
  local pattern=$1 total=0 n
  shift
  for f in "$@"; do
    [ -f "$f" ] || continue
    n=$(grep -a -c -F -- "$pattern" "$f")
    total=$((total + n))
  done
  echo "$total"
}

shopt -s nullglob
log_files=("$logs"/*.log)
db_files=("$library"/*)
log_plain=$(count "$password" "${log_files[@]}")
log_digest=$(count "$digest" "${log_files[@]}")
db_plain=$(count "$password" "${db_files[@]}")
echo "logs: $log_plain plain, $log_digest digest (${#log_files[@]} files); databases: $db_plain plain"
[ "${#log_files[@]}" -gt 0 ] || { echo "no log file in $logs"; exit 2; }
[ "$log_plain" -eq 0 ] && [ "$log_digest" -eq 0 ] && [ "$db_plain" -eq 0 ]
