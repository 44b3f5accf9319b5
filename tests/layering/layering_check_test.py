#!/usr/bin/env python3
"""Rules of layering_check.py on small trees of planted files: the OS-service
rule (each case one file, the services it should be blamed for; none:
allowed) and the media library's floors (each case one file, the headers it
should be blamed for including from above)."""
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import layering_check  # noqa: E402

CASES = (
    # (file, text, services blamed: the start of each row's name)
    ("client/KivDMS/a.cpp", "#include <ifaddrs.h>\nint n = getifaddrs(&list);\n", ["adapters"]),
    ("client/KivStats/b.cpp", "pid_t pid = ::fork();\n", ["program starts"]),
    ("common/upnp/c.cpp", "ssize_t n = splice(in, nullptr, out, nullptr, 4096, 0);\n", ["sends from a file"]),
    ("tools/vekcall/d.cpp", "std::ifstream in(\"/proc/net/tcp\");\n", ["the owner of a connection"]),
    ("common/vekDll/e.h", "#include <systemd/sd-bus.h>\n#include <execinfo.h>\n", ["crash signals", "idle time"]),
    # The platform itself, and the folders a row allows.
    ("common/platform/IpHelper_linux.cpp", "#include <ifaddrs.h>\n", []),
    ("client/KivPVR/f.cpp", "int fd = inotify_init1(IN_CLOEXEC);\n", []),
    ("client/KivCleaner/g.cpp", "#include <spawn.h>\n", []),
    # Not a use: a list's splice, a name in a comment, sockets and poll, and
    # code outside the product.
    ("client/KivMedia/h.cpp", "m_lru.splice(m_lru.end(), m_lru, at);\n// fork() here once\n/* getifaddrs() */\n"
                              "#include <poll.h>\nint fd = eventfd(0, 0);\n", []),
    ("tests/common/platform/i_test.cpp", "#include <ifaddrs.h>\n", []),
    ("client/KivPVR/j.cpp", "#include <ifaddrs.h>\n", ["adapters"]),
)


class OsServiceRule(unittest.TestCase):
    def test_each_planted_file_is_blamed_for_its_services_only(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            for name, text, _ in CASES:
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            offences = layering_check.os_call_offences(root, root / "build")
            for name, _, blamed in CASES:
                with self.subTest(file=name):
                    mine = [o for o in offences if o.startswith(name + " uses ")]
                    found = sorted(o[len(name) + len(" uses "):] for o in mine)
                    self.assertEqual(len(found), len(blamed), mine)
                    for line, service in zip(found, sorted(blamed)):
                        self.assertTrue(line.startswith(service), line)


# Headers on each floor of the library, for the files below to include.
FLOOR_HEADERS = (
    "client/KivMedia/store/include/kiv/store/TextCuts.h",
    "client/KivMedia/store/model/include/kiv/store/CUser.h",
    "client/KivMedia/indexing/include/kiv/indexing/ScanListener.h",
    "client/KivMedia/search/include/kiv/search/CBinaryTree.h",
    "client/KivMedia/search/SearchCacheVariants.h",
    "client/KivMedia/service/include/kiv/service/CVekCtl.h",
)
FLOOR_CASES = (
    # (file, its includes, the includes blamed)
    ("client/KivMedia/store/a.cpp", ["kiv/store/TextCuts.h", "kiv/store/CUser.h", "kiv/service/CVekCtl.h"],
     ["kiv/store/CUser.h", "kiv/service/CVekCtl.h"]),
    ("client/KivMedia/store/include/kiv/store/b.h", ["kiv/search/CBinaryTree.h"], ["kiv/search/CBinaryTree.h"]),
    ("client/KivMedia/store/model/c.cpp", ["kiv/store/TextCuts.h", "kiv/store/CUser.h", "kiv/indexing/ScanListener.h"],
     ["kiv/indexing/ScanListener.h"]),
    ("client/KivMedia/indexing/d.cpp", ["kiv/store/CUser.h", "kiv/search/CBinaryTree.h"], ["kiv/search/CBinaryTree.h"]),
    ("client/KivMedia/search/e.cpp", ["kiv/indexing/ScanListener.h", "SearchCacheVariants.h", "kiv/service/CVekCtl.h"],
     ["kiv/service/CVekCtl.h"]),
    ("client/KivMedia/service/f.cpp", ["kiv/search/CBinaryTree.h", "kiv/store/TextCuts.h", "kiv/service/CVekCtl.h"], []),
    # Only the library's own files stand on its floors.
    ("tests/client/KivMedia/store/g_test.cpp", ["kiv/service/CVekCtl.h"], []),
)


class MediaFloorRule(unittest.TestCase):
    def test_each_planted_file_is_blamed_for_its_includes_from_above_only(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            for name in FLOOR_HEADERS:
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text("#pragma once\n")
            for name, includes, _ in FLOOR_CASES:
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text("".join(f'#include "{i}"\n' for i in includes))
            offences = layering_check.media_floor_offences(root, root / "build")
            for name, _, blamed in FLOOR_CASES:
                with self.subTest(file=name):
                    mine = [o for o in offences if o.startswith(name + " includes ")]
                    found = sorted(i.split(" (")[0] for o in mine for i in o.split(": ", 1)[1].split(", "))
                    self.assertEqual(found, sorted(blamed), mine)

    def test_a_target_is_blamed_for_links_to_a_floor_above_its_own(self):
        folders = {"store": "client/KivMedia/store", "model": "client/KivMedia/store/model",
                   "search": "client/KivMedia/search", "satellite": "client/KivMedia/service",
                   "other": "client/KivDMS/core"}
        links = {"store": {"search", "other"}, "model": {"store"}, "search": {"model", "store"},
                 "satellite": {"search", "model"}, "other": {"satellite"}}
        offences = layering_check.media_link_offences(links, folders)
        self.assertEqual([o.split(" (")[0] + " > " + o.split(" links ")[1].split(" (")[0] for o in offences],
                         ["store > search"])


if __name__ == "__main__":
    unittest.main()
