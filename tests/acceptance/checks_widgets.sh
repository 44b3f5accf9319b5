# Checks of the widget that ships with the system, as a DLNA player meets it.
# Sourced by acceptance.sh with the other checks.

# Browse $2 on the control URL $1 with curl's own SOAP request; one line per
# child: kind, id, title and the first res URL, tab-separated.
widget_browse() {
  on_player curl -s --max-time 30 -H 'Content-Type: text/xml; charset="utf-8"' \
    -H 'SOAPACTION: "urn:schemas-upnp-org:service:ContentDirectory:1#Browse"' --data-binary @- "$1" <<EOF |
<?xml version="1.0" encoding="utf-8"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>$(printf %s "$2" | sed 's/&/\&amp;/g; s/</\&lt;/g')</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>
EOF
    python3 -c 'import sys, xml.etree.ElementTree as T
result = T.fromstring(sys.stdin.read()).find(".//Result")
if result is None: sys.exit(1)
ns = {"d": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/", "dc": "http://purl.org/dc/elements/1.1/"}
for e in T.fromstring(result.text or "<d/>"):
    kind = e.tag.split("}")[1]
    res = e.find("d:res", ns)
    print("\t".join([kind, e.get("id"), e.findtext("dc:title", "", ns), "" if res is None else (res.text or "")]))'
}
# The id of the child of kind $3 titled $4 in the listing $1 ($2 names it for a failure).
widget_child() {
  printf '%s\n' "$1" | awk -F '\t' -v kind="$3" -v title="$4" '$1 == kind && $3 == title { print $2; exit }'
}

# The shipped widget "Widget tour" in bin/Zumlets is listed by the widget
# runtime, and a player finds its menu under Photo: its two pages, the
# pictures of the first (each fetched whole as a JPEG), its sub-page and its
# action, the pages reached through a URL parameter up to the last, which
# links nowhere, and the stream page.
check_shipped_widget() {
  local control photo tour pictures slides one listing url got title bin="$build/bin"
  # The README's widget commands as they stand: the list, and the tour's first page.
  got="$("$bin/vekcall" ZumletManager getZumlets 2>&1)"
  printf '%s' "$got" | grep -q '"code":0,.*"tour"' || fail "widgets" "the README's getZumlets" "answered: ${got:0:300}"
  got="$("$bin/vekcall" ZumletManager getZumletContent '["anna", "tour", "/"]' 2>&1)"
  printf '%s' "$got" | grep -q '"code":0,' || fail "widgets" "the README's getZumletContent" "answered: ${got:0:300}"
  vekcall ZumletManager getZumlets | answer '"\n".join(w[0] + " " + w[1] for w in a)' 2>&1 | grep -qx 'tour Widget tour' ||
    { fail "widgets" "the widget list" "getZumlets answered: $(vekcall ZumletManager getZumlets 2>&1 | head -c 300)"; return; }
  control="$(content_directory_control)" || { fail "widgets" "the tour" "no server found"; return; }
  photo="$(widget_child "$(widget_browse "$control" 0)" root container Photo)"
  # The media server adds the widgets' menus once the runtime's list is on the bus.
  for _ in $(seq 1 20); do
    tour="$(widget_child "$(widget_browse "$control" "$photo")" Photo container "Widget tour")"
    [ -n "$tour" ] && break
    sleep 0.5
  done
  [ -n "$tour" ] || { fail "widgets" "the tour" "Photo ($photo) has no Widget tour: $(widget_browse "$control" "$photo")"; return; }
  listing="$(widget_browse "$control" "$tour")"
  pictures="$(widget_child "$listing" tour container Pictures)"
  slides="$(widget_child "$listing" tour container "Slide show")"
  [ -n "$pictures" ] && [ -n "$slides" ] || { fail "widgets" "the tour" "its menu listed: $listing"; return; }

  listing="$(widget_browse "$control" "$pictures")"
  printf '%s\n' "$listing" >"$out/widget-pictures"
  [ "$(printf '%s\n' "$listing" | cut -f 1,3 | tr '\t\n' '=;')" = \
    "item=Test pattern;item=Colour bars;item=Mandelbrot;container=One at a time;container=About this widget;" ] ||
    { fail "widgets" "Pictures" "listed: $listing"; return; }
  while IFS="$(printf '\t')" read -r _ _ title url; do
    got="$(on_player curl -s --max-time 20 -o "$out/widget-picture.jpg" -w '%{http_code} %{content_type}' "$url" 2>&1)"
    [ "$got" = "200 image/jpeg" ] && [ "$(head -c 2 "$out/widget-picture.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] &&
      ffprobe -v error "$out/widget-picture.jpg" ||
      fail "widgets" "Pictures" "$title ($url) answered '$got', not a JPEG"
  done < <(printf '%s\n' "$listing" | grep '^item')

  one="$(widget_child "$listing" Pictures container "One at a time")"
  listing="$(widget_browse "$control" "$one")"
  [ "$(printf '%s\n' "$listing" | cut -f 1,3 | tr '\t\n' '=;')" = "item=Test pattern - 1 of 3;container=Next: Colour bars;" ] ||
    fail "widgets" "One at a time" "listed: $listing"
  listing="$(widget_browse "$control" "$(widget_child "$listing" "One at a time" container "Next: Colour bars")")"
  [ "$(printf '%s\n' "$listing" | cut -f 1,3 | tr '\t\n' '=;')" = "item=Colour bars - 2 of 3;container=Next: Mandelbrot;" ] ||
    fail "widgets" "Next: Colour bars" "listed: $listing"
  # The last page links nowhere: a player that walks the whole tree ends.
  listing="$(widget_browse "$control" "$(widget_child "$listing" "Next: Colour bars" container "Next: Mandelbrot")")"
  [ "$(printf '%s\n' "$listing" | cut -f 1,3 | tr '\t\n' '=;')" = "item=Mandelbrot - 3 of 3;" ] ||
    fail "widgets" "Next: Mandelbrot" "listed: $listing"

  listing="$(widget_browse "$control" "$slides")"
  [ "$(printf '%s\n' "$listing" | cut -f 1,3 | tr '\t\n' '=;')" = "item=Test pattern;item=Colour bars;item=Mandelbrot;" ] ||
    fail "widgets" "Slide show" "listed: $listing"
  url="$(printf '%s\n' "$listing" | awk -F '\t' '$3 == "Mandelbrot" { print $4; exit }')"
  got="$(on_player curl -s --max-time 20 -o /dev/null -w '%{http_code} %{content_type}' "$url" 2>&1)"
  [ "$got" = "200 image/jpeg" ] || fail "widgets" "Slide show" "Mandelbrot ($url) answered '$got'"
  echo "shipped widget: menu, 3 pictures fetched, paged sub-pages and the stream page"
}
