# Kiv started the README's way for a benchmark: a fresh HOME, KIV_ROOT and
# XDG_RUNTIME_DIR under DIR, scripts/launch.sh in the background, and the
# library made over the bus as "First steps" makes it. Sourced; needs
# `src` (the source tree) and `build` (the build dir) set.

# kiv_fresh_home DIR: the environment of a first start in DIR.
kiv_fresh_home() {
  unset KIV_ROOT XDG_DATA_HOME XDG_CONFIG_HOME DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM TMPDIR
  export HOME="$1" KIV_BUILD_DIR="$build" XDG_RUNTIME_DIR="$1/run"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

vekcall() { "$build/bin/vekcall" "$@"; }

# kiv_start: launches the system (pid in kiv_launcher) and waits until the
# library answers (120 s at most).
kiv_start() {
  (cd "$src" && exec bash scripts/launch.sh >"$HOME/launch.out" 2>&1) &
  kiv_launcher=$!
  local _
  for _ in $(seq 1 1200); do
    vekcall KivMediaV2 IsReady 2>/dev/null | grep -q '"code":0,' && return 0
    sleep 0.1
  done
  echo "Kiv's library did not answer within 120 s"
  tail -n 20 "$HOME/launch.out"
  return 1
}

# kiv_first_steps FOLDER:KIND...: the account and one root folder per kind.
kiv_first_steps() {
  vekcall KivMediaV2 AddUserAccount '["anna", "change me"]' | grep -q '"code":0,' || { echo "AddUserAccount failed"; return 1; }
  kiv_add_folders "$@"
}

# kiv_add_folders FOLDER:KIND...: root folders of the account.
kiv_add_folders() {
  local folder
  for folder in "$@"; do
    vekcall KivMediaV2 AddRootFolder "[\"anna\", \"${folder%:*}\", \"${folder##*:}\"]" | grep -q '"code":0,' ||
      { echo "AddRootFolder $folder failed"; return 1; }
  done
}

# kiv_index: StartIndexing, then waits until GetIndexingState says DONE
# (1,800 s at most).
kiv_index() {
  vekcall KivMediaV2 StartIndexing | grep -q '"code":0,' || { echo "StartIndexing failed"; return 1; }
  sleep 0.1
  local _
  # Asked as often as the peer's log is read (every 50 ms), so that neither
  # end is found later than the other's.
  for _ in $(seq 1 36000); do
    vekcall KivMediaV2 GetIndexingState 2>/dev/null | grep -q '"answer":\["DONE"' && return 0
    sleep 0.05
  done
  echo "Kiv did not index within 1,800 s"
  return 1
}

kiv_stop() {
  [ -n "${kiv_launcher:-}" ] || return 0
  "$build/bin/KivLauncher" --stop >/dev/null 2>&1
  wait "$kiv_launcher" 2>/dev/null
  kiv_launcher=
}
