#!/usr/bin/env bash
# Validates XMLTV guide files against the XMLTV DTD; with --count FILE first,
# also prints "programmes N" with the number of programme elements of FILE.
set -u
. "$(dirname "$0")/../../../support/ci_skip.sh"
dtd=/usr/share/xmltv/xmltv.dtd
command -v xmllint >/dev/null || kiv_cannot_run "xmllint is not installed (libxml2-utils)"
[ -f "$dtd" ] || kiv_cannot_run "$dtd is missing (xmltv-util)"
if [ "${1:-}" = "--count" ]; then
  echo "programmes $(xmllint --xpath 'count(//programme)' "$2")"
  shift 2
fi
status=0
for f in "$@"; do
  xmllint --noout --dtdvalid "$dtd" "$f" || status=1
done
exit $status
