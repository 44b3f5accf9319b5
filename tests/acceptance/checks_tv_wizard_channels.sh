# The TV set-up wizard's channels in the library, and the control panel's
# account pages on the embedded default, on the tv-wizard road's system
# (inside check_tv_wizard: its vek, tv_user and $user).

# The channels the wizard's scan kept are the library's: both are media of
# type tv.channel.dvbt, a DLNA player finds them under Video / TV / Live TV,
# and each one's address there plays H.264 and AAC to ffprobe on the player.
check_tv_wizard_channels() {
  local started channels location video tv live line entry url codecs
  started=$(kiv_monotonic_ms)
  listed() {
    channels="$(vek KivMediaV2 SearchMedia '["anna", "mediaType=tv.channel.dvbt", "title,path", "", "title", 0, 10]' 2>&1)"
    printf '%s' "$channels" | grep -qF '"Kiv One"' && printf '%s' "$channels" | grep -qF '"Kiv Two"'
  }
  within 100 listed || { fail "TV wizard" "library" "the kept channels are not media of the library: $channels"; return; }
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "TV wizard" "DLNA" "no media server found"; return; }
  video="$(child_id "$location" 0 Video)"
  tv="$(child_id "$location" "$video" TV)"
  live="$(child_id "$location" "$tv" "Live TV")"
  [ -n "$live" ] || { fail "TV wizard" "DLNA" "no Video / TV / Live TV container (ids '$video' '$tv')"; return; }
  for line in "Kiv One" "Kiv Two"; do
    entry="$(item_entry "$location" "$live" "$line")"
    url="$(entry_field "$entry" url)"
    [ -n "$url" ] || { fail "TV wizard" "DLNA" "'$line' is not under Live TV: $(on_player python3 "$here/upnp_player.py" browse "$location" "$live" 2>&1 | head -n 5)"; continue; }
    codecs="$(on_player timeout 60 ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$url" 2>&1 | grep . | sort -u | tr '\n' ' ')"
    [ "$codecs" = "aac h264 " ] || fail "TV wizard" "DLNA" "'$line' from Live TV ($url) has the codecs '$codecs'"
  done
  echo "TV wizard: the kept channels are in the library and play from Live TV ($(( ($(kiv_monotonic_ms) - started) / 1000 )) s)"
}

# The control panel on the embedded default (no web service set) adds an
# account and changes the logged-in user's password, both in the library
# alone (control_panel_accounts.sh drives it; its pictures:
# control-panel-accounts-*.png). The user's password is "change me" again after.
check_control_panel_local_accounts() {
  local result line started
  started=$(kiv_monotonic_ms)
  result="$(tv_user sh "$src/tests/support/gui/run_in_xvfb.sh" sh "$here/control_panel_accounts.sh" "$build" "$out" \
    "change me" carl "Carl-pw-1" "New-pw-2" 2>"$out/control-panel-accounts.err")"
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    line="${line#FAIL }"
    fail "control panel" "${line%%:*} (embedded default)" "${line#*: } (pictures: $out/control-panel-accounts-*.png)"
  done <<<"$result"
  vek KivMediaV2 ChangePassword '["anna", "change me"]' >/dev/null 2>&1
  [ -n "$result" ] || echo "control panel: an account added and a password changed without a web service ($(( ($(kiv_monotonic_ms) - started) / 1000 )) s)"
}
