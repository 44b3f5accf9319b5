#!/usr/bin/env python3
"""The OS-service rule of layering_check.py on a small tree of planted files:
each case is one file, the services it should be blamed for (none: allowed)."""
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


if __name__ == "__main__":
    unittest.main()
