# A new user's first runs say only what is true: out of the box no stream
# server is set, players on the local network are served directly, and the
# wizard warns of nothing about the LAN; the launcher's hand-over to the
# wizard is its normal road, not an error.

# After check_first_run_wizard and check_first_run_desktop: each new user's
# logs hold no LAN-streaming warning, and the launcher's log no ERROR line.
check_first_run_notices() {
  local user logs lines
  for user in first-run first-desktop; do
    logs="$home/$user/.local/share/kiv/ProgramData/Dorvane/Logs"
    [ -d "$logs" ] || { fail "first run notices" "$user" "no logs in $logs"; continue; }
    lines="$(grep -H 'You may not be able to stream in LAN' "$logs"/*.log 2>/dev/null)"
    [ -z "$lines" ] || fail "first run notices" "$user" "the wizard warned about LAN streaming (pictures: $out/$user-warning-box.png): $lines"
    lines="$(grep -H '\[ERROR\]' "$logs"/KivLauncher*.log 2>/dev/null)"
    [ -z "$lines" ] || fail "first run notices" "$user" "the launcher logged ERROR lines: $lines"
  done
}
