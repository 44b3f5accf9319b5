#!/usr/bin/env python3
"""The Settings table (docs/settings.md) against the defaults in the code.

Every setting is listed once, and every literal default the table gives is
the one the code falls back to at each place that reads the setting. The
places are named below by file and pattern (group 1: the default as the code
writes it: a number, a string literal, an expression of numbers, or a
constant that is looked up in the sources). A place that no longer matches
fails too, so a moved reader is found again rather than silently dropped.
"""
import ast
import operator
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])

# setting -> the places that read it with their fall-back value.
READERS = {
    # The table gives the level the logs use. The preferences' own reading of
    # an unset value is 0 on purpose: the debug box then shows unchecked.
    "LogLevel": [
        ("common/foundation/CBBLog.cpp", r"int level = (\w+);\s*try \{\s*DWORD value = 0;\s*if \(readRegistryDWORD\([^;]*L\"LogLevel\""),
    ],
    "vek.listenAddress": [
        ("common/foundation/ListenAddress.cpp", r"L\"vek.listenAddress\", value\) \|\| value.empty\(\)\)\s*return (\w+);"),
    ],
    "vek.directory.port": [("common/vekDll/include/kiv/vek/VekDirectoryContract.h", r"kVekDirectoryPort = (\d+);")],
    "vek.multicastGroup": [("common/vekDirectory/DirectoryAnnouncer.cpp", r"kDefaultGroup = (\"[^\"]*\");")],
    "service.unitFolder": [
        ("client/KivMediaService/ServiceUnit.cpp", r"kDefaultFolder\[\] = (\"[^\"]*\");"),
        ("client/KivCleaner/CleanerPlaces.cpp", r"L?\"service.unitFolder\"[^;]*\)[^;]*\s*(?:\S+\s*=\s*[^;]*;\s*else\s*)?places.unitFolder = (\"[^\"]*\");"),
    ],
    "searchCacheMaxEntries": [("client/KivMedia/search/CSearchCache.cpp", r"settingOr\(L\"searchCacheMaxEntries\", (\w+)\)")],
    "searchCacheMaxBytes": [("client/KivMedia/search/CSearchCache.cpp", r"settingOr\(L\"searchCacheMaxBytes\", (\w+)\)")],
    "maxUsers": [
        ("client/KivMedia/service/CKivMediaAppAccounts.cpp", r"L\"maxUsers\", value\)\) value = (\d+);"),
        ("client/KivMedia/store/model/include/kiv/store/CKivMediaApp.h", r"m_maxUsers\{(\d+)\};"),
    ],
    "apikey": [
        ("client/KivLauncher/webapi/WebInterface.cpp", r"kDefaultApiKey = (L\"[^\"]*\");"),
        ("client/KivDMS/core/RemoteApi.cpp", r"kDefaultApiKey = (L\"[^\"]*\");"),
    ],
    "kiv.portal.url": [("client/KivLauncher/app/KivLauncher.cpp", r"kDefaultPortal = (\"[^\"]*\");")],
    "EnableWebcams": [
        ("client/StreamerEngine/Plugins/TunerCapture/CDeviceManager.cpp",
         r"DWORD value = (\d+);\s*if \(!readRegistryDWORD\([^;]*L\"EnableWebcams\", value\)\)\s*return true;"),
    ],
    "lang": [("client/KivLauncher/LanguageManager.cpp", r"kDefaultLocale = (L\"[^\"]*\");")],
    "guide.grabber": [("client/KivTVXML/GuideGrabber.cpp", r"(kNullGuideFetcher)\);\s*return kNullGuideFetcher;")],
    "dms.manufacturerURL": [("client/KivDMS/upnp/UpnpDevice.cpp", r"setting\(L\"dms.manufacturerURL\", (\w+)\)")],
    "dms.compliesWithURL": [("client/KivDMS/upnp/UpnpDevice.cpp", r"setting\(L\"dms.compliesWithURL\", (\w+)\)")],
    "Speed": [("client/KivStreamerProxy/StreamProxyManager.cpp", r"readDwordSetting\(L\"Speed\", (\w+),")],
    "MeasuredSpeed": [
        ("client/KivStreamerProxy/StreamProxyManager.cpp", r"L\"MeasuredSpeed\", 0, INT32_MAX\)\);\s*if \(speed < 1\)\s*speed = (\w+);"),
    ],
    "mmsport": [("client/KivStreamerProxy/StreamProxyManager.cpp", r"readDwordSetting\(L\"mmsport\", (\w+),")],
    "rtspport": [("client/KivStreamerProxy/StreamProxyManager.cpp", r"readDwordSetting\(L\"rtspport\", (\w+),")],
    "udpport": [("client/KivStreamerProxy/StreamProxyManager.cpp", r"readDwordSetting\(L\"udpport\", (\w+),")],
    "Version": [("common/foundation/ProductVersionSetting.cpp", r"kDefaultProductVersion = (L\"[^\"]*\");")],
    "InstallName": [("client/VekClient/include/kiv/vekclient/ServiceLink.h", r"installName\{(L\"[^\"]*\")\};")],
    "httpsink.listenAddress": [
        ("client/StreamerEngine/Plugins/HttpSink/HttpSinkPlugin.cpp",
         r"std::wstring value = (L\"[^\"]*\");\s*readRegistryString\([^;]*L\"httpsink.listenAddress\""),
    ],
    "OutputRaw": [
        ("client/StreamerEngine/Plugins/TunerCapture/include/kiv/tunercapture/PredefinedTunerPlugin.h", r"int m_outputRaw\{(\d+)\};"),
        ("client/StreamerEngine/Plugins/TvControlSource/include/kiv/tvcontrolsource/TvControlSourcePlugin.h", r"m_outputRaw\{(\d+)\};"),
    ],
    "BackingFileCount": [("common/platform/capture/include/kiv/platform/capture/StreamBufferSettings.h", r"backingFileCount\{(\d+)\};")],
    "BackingFileSeconds": [("common/platform/capture/include/kiv/platform/capture/StreamBufferSettings.h", r"backingFileSeconds\{(\d+)\};")],
}

SOURCES = None


def sources():
    global SOURCES
    if SOURCES is None:
        SOURCES = []
        for top in ("client", "common"):
            for path in (ROOT / top).rglob("*"):
                if path.suffix in (".cpp", ".h") and path.is_file():
                    SOURCES.append(path.read_text(errors="replace"))
    return SOURCES


OPS = {ast.Mult: operator.mul, ast.Add: operator.add, ast.Sub: operator.sub, ast.LShift: operator.lshift}


def arithmetic(node):
    if isinstance(node, ast.Expression):
        return arithmetic(node.body)
    if isinstance(node, ast.Constant) and isinstance(node.value, int):
        return node.value
    if isinstance(node, ast.BinOp) and type(node.op) in OPS:
        return OPS[type(node.op)](arithmetic(node.left), arithmetic(node.right))
    raise ValueError("not arithmetic")


def value_of(expr, near="", depth=0):
    """The text of a default as the code writes it: a literal, an expression,
    or a named constant (looked up in the reader's own file first)."""
    expr = expr.strip()
    string = re.fullmatch(r'L?"([^"]*)"', expr)
    if string:
        return string.group(1)
    try:
        return str(arithmetic(ast.parse(re.sub(r"\b(0[xX][0-9A-Fa-f]+|\d+)[uUlL]+\b", r"\1", expr), mode="eval")))
    except (SyntaxError, ValueError):
        pass
    if depth > 3 or not re.fullmatch(r"\w+", expr):
        raise LookupError(expr)
    found = set()
    definition = re.compile(r"\b" + re.escape(expr) + r"\s*(?:\[\])?\s*(?:=\s*([^;,{}]+)[;,]|\{([^}]*)\})")
    for texts in ([near], sources()):
        for text in texts:
            for m in definition.finditer(text):
                found.add(value_of(m.group(1) or m.group(2), text, depth + 1))
        if found:
            break
    if len(found) != 1:
        raise LookupError("%s has %s definitions" % (expr, "no" if not found else "several: " + ", ".join(sorted(found))))
    return found.pop()


def table():
    section = (ROOT / "docs" / "settings.md").read_text()
    rows = []
    for line in section.splitlines():
        if not line.startswith("| `"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split(" | ")]
        names = re.findall(r"`([^`]+)`", cells[0])
        rows.append((names, cells[1], cells[2]))
    return rows


def main():
    failures = []
    listed = {}
    for names, key, default in table():
        # "a, b, c" under several names: one default each, in order.
        literals = [d.strip().strip("`") for d in default.split(",")]
        for i, name in enumerate(names):
            if name in listed:
                failures.append("%s is listed twice (defaults %r and %r)" % (name, listed[name], default))
            listed[name] = default
            if name not in READERS:
                continue
            expected = literals[i] if len(literals) == len(names) else literals[0]
            for path, pattern in READERS[name]:
                text = (ROOT / path).read_text(errors="replace")
                m = re.search(pattern, text)
                if not m:
                    failures.append("%s: the reader in %s is not where this check looks (pattern %s)" % (name, path, pattern))
                    continue
                try:
                    code = value_of(m.group(1), text)
                except LookupError as e:
                    failures.append("%s: the default in %s cannot be read: %s" % (name, path, e))
                    continue
                if code != expected:
                    failures.append("%s: docs/settings.md says %r, %s falls back to %r" % (name, expected, path, code))
                else:
                    print("ok %-24s %-28s %s" % (name, expected, path))
    for name in READERS:
        if name not in listed:
            failures.append("%s is read by the code but missing from the table of docs/settings.md" % name)
    for f in failures:
        print("FAIL " + f)
    print("%d settings listed, %d defaults compared with the code" % (len(listed), sum(len(v) for v in READERS.values())))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
