# Checks of how the media server pages a library container for a player.
# Sourced by acceptance.sh with the other checks.

# A player's pages are the slices of the whole listing: after a write in the
# library (so that no listing is kept), All Songs and All Photos are each
# browsed first at StartingIndex 1 with RequestedCount 2, then whole, then in
# pages of 2 to the end and at the edges (the last child, the count, beyond
# it): every page holds the whole listing's entries at its positions, element
# for element, with TotalMatches the whole count.
check_dlna_pages_are_slices() {
  local location container title id got
  location="$(on_player python3 "$here/upnp_player.py" discover 6 2>&1 | grep -m 1 '^http://10\.77\.0\.1:' | cut -f 1)"
  [ -n "$location" ] || { fail "DLNA" "pages" "no server found"; return; }
  id="$(vekcall KivMediaV2 SearchMedia '["anna", "mediaType=audio", "title", "", "title", 0, 1]' | answer 'a[4][0][0]' 2>&1)"
  title="$(vekcall KivMediaV2 SearchMedia '["anna", "mediaType=audio", "title", "", "title", 0, 1]' | answer 'a[4][0][1]' 2>&1)"
  [ -n "$id" ] && [ -n "$title" ] || { fail "DLNA" "pages" "no song in the library: $id"; return; }
  for container in "Audio:All Songs" "Photo:All Photos"; do
    local top="${container%%:*}"
    local name="${container#*:}" oid
    oid="$(child_id "$location" "$(child_id "$location" 0 "$top")" "$name")"
    [ -n "$oid" ] || { fail "DLNA" "pages" "no $name container"; continue; }
    # A write, and the same title back: the kept listings go.
    for t in "$title (paged)" "$title"; do
      vekcall KivMediaV2 SetMediaAttributes "[\"anna\", [\"$id\"], [[\"title\", \"$t\"]]]" | grep -q '^{"code":0,' ||
        { fail "DLNA" "pages" "the library did not rename $id"; return; }
    done
    sleep 0.5 # the write's notice reaches the media server
    got="$(on_player timeout 60 python3 - "$here" "$location" "$oid" <<'PY' 2>&1
import sys
import xml.etree.ElementTree as ET
sys.path.insert(0, sys.argv[1])
import upnp_player as p
control = p.description(sys.argv[2])[1]
oid = sys.argv[3]

def page(start, count):
    didl, total = p.soap_browse(control, oid, start, count)
    return [ET.tostring(e) for e in didl], total

first, first_total = page(1, 2)
whole, total = page(0, 0)
problems = []
if total != len(whole) or first_total != total:
    problems.append("TotalMatches %d and %d for %d children" % (first_total, total, len(whole)))
if first != whole[1:3]:
    problems.append("the first page at 1 is not the whole listing's children 1 and 2")
starts = list(range(0, total + 2, 2)) + [max(total - 1, 0), total, total + 5]
for start in starts:
    entries, got = page(start, 2)
    if got != total or entries != whole[start:start + 2]:
        problems.append("the page at %d (%d entries, TotalMatches %d) is not that slice" % (start, len(entries), got))
print("; ".join(problems) if problems else "ok %d children, %d pages" % (total, len(starts) + 2))
PY
)"
    case "$got" in
      ok*) echo "pages of $name: ${got#ok }" ;;
      *) fail "DLNA" "pages" "$name: $got" ;;
    esac
  done
}
