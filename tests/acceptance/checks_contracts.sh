# The command-line client's named answers: the library's search read by its
# fields' names gives what its slots give, and a service without a typed
# contract is refused before anything is sent.
check_vekcall_named() {
  local query='["anna", "mediaType=audio", "title,artist", "", "title", 0, 5]' slots named rc
  slots="$(vekcall KivMediaV2 SearchMedia "$query" | answer '"|".join(str(r[0]) + "/" + r[1] + "/" + r[2] for r in a[4]) + " %d" % a[0]' 2>&1)"
  named="$(vekcall --named KivMediaV2 SearchMedia "$query" |
    answer '"|".join(i["kivMediumId"] + "/" + i["title"] + "/" + i["artist"] for i in a["items"]) + " %d" % a["itemTotal"]' 2>&1)"
  [ -n "$slots" ] && [ "$named" = "$slots" ] ||
    fail "tools" "vekcall --named SearchMedia" "named '$named', by slots '$slots'"
  named="$(vekcall --named KivMediaV2 ListAccountInfo | answer '",".join(x["login"] for x in a["accounts"])' 2>&1)"
  [ "$named" = "anna" ] || fail "tools" "vekcall --named ListAccountInfo" "logins '$named'"
  vekcall --named KivMediaV2 GetIndexingState >"$out/vekcall.named" 2>&1
  rc=$?
  [ "$rc" = 2 ] && grep -q "no named form" "$out/vekcall.named" ||
    fail "tools" "vekcall --named of a service without a contract" "exited $rc: $(cat "$out/vekcall.named")"
}
