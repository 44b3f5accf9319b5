#!/bin/bash
# A registration's profile named "../x" opens no file outside the profile
# folder: the resolution runs under strace and every profile file opened
# must lie in StreamProfiles. Arguments: the test program.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/ci_skip.sh"
program=$1
command -v strace >/dev/null || kiv_cannot_run "strace is not installed"
strace -f -o /dev/null true 2>/dev/null || kiv_cannot_run "strace cannot trace here (ptrace refused)"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/ProgramData/Dorvane"
echo '<r><streamProfile><secret>1</secret></streamProfile></r>' >"$root/ProgramData/Dorvane/x.xml"
KIV_ROOT=$root HOME=$root KIV_PROFILE_TRACE=1 strace -f -e trace=openat -o "$root/trace" \
  "$program" --gtest_filter=ProfileOpensTrace.* || { echo "the test program failed"; exit 1; }
opens=$(grep -F '.xml' "$root/trace")
echo "$opens"
if echo "$opens" | grep -v -F "/StreamProfiles/" | grep -q .; then
  echo "a profile file outside StreamProfiles was opened"; exit 1
fi
if echo "$opens" | grep -q -F '..'; then
  echo "a path with .. was opened"; exit 1
fi
echo "$opens" | grep -q -F "/StreamProfiles/good.xml" || { echo "the good profile was never opened"; exit 1; }
echo "no open outside StreamProfiles"
