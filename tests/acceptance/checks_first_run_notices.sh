# A new user's first runs say only what is true: out of the box no stream
# server is set, players on the local network are served directly, and the
# wizard warns of nothing about the LAN; the launcher's hand-over to the
# wizard is its normal road, not an error.

# After check_first_run_wizard and check_first_run_desktop: neither drive
# met a warning box on the indexing page (first_run_wizard.sh takes its
# picture, the wizard logs warnings only at a higher log level: the box is
# what the user sees), and each new user's launcher log holds no ERROR line.
check_first_run_notices() {
  local user logs lines
  for user in first-run first-desktop; do
    [ -e "$out/$user-warning-box.png" ] &&
      fail "first run notices" "$user" "the indexing page showed a warning box (picture: $out/$user-warning-box.png)"
    logs="$home/$user/.local/share/kiv/ProgramData/Dorvane/Logs"
    lines="$(grep -H '\[ERROR\]' "$logs"/KivLauncher*.log 2>/dev/null)"
    [ -z "$lines" ] || fail "first run notices" "$user" "the launcher logged ERROR lines: $lines"
  done
}
