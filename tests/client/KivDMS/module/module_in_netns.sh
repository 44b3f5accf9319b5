#!/usr/bin/env bash
# Runs the module tests in a private network namespace with a veth pair
# (10.91.0.1 on kivm0, its peer 10.91.0.2) and lo: the UPnP stack needs an
# address that is not loopback, and SSDP stays inside. The tests add and
# remove the default route themselves.
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../netns_prelude.sh"
kiv_netns_enter KIV_IN_NETNS "$@"
kiv_netns_need ip curl
kiv_netns_veth kivm0 kivm1 10.91.0
exec env KIV_DMS_MODULE=1 "$@"
