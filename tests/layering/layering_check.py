#!/usr/bin/env python3
"""The tree's layering, from the configured build and the sources.

Links: CMake's --graphviz output of the configured build tree gives each
target's direct links (PUBLIC, PRIVATE and INTERFACE alike); the list that the
configure step writes gives each target's source folder. Within common/,
platform links only platform, foundation only platform and foundation, the
streamer only those and itself; nothing in common/ links a target in client/.

Includes: no source or header outside the media library (client/KivMedia, its
mirrors tests/client/KivMedia and bench/client/KivMedia, and the fuzz targets
built against it) includes a header that lies in client/KivMedia. Tests that
run a module beside the real media library in one process (the folders named
in LIBRARY_BESIDE) are the one exception: they drive the library as its host
does, with its own classes.

Floors of the media library: client/KivMedia stands in the floors of
MEDIA_FLOORS, the store lowest. A source or header of one floor includes
headers of its own floor and the floors below it only, and a target whose
folder lies in one links the library's targets of that floor and below only.

Operating system: the platform layer (common/platform) owns the OS services
it maps, listed in PLATFORM_SERVICES with what marks a direct use of each (a
system header or a call). The product's other code (common/, client/, tools/)
reaches them through the platform's headers; the folders a row names may use
them directly, for the reason given. Sockets, poll, eventfd, files, dlopen and
the other POSIX calls are not the platform's alone: modules use them directly
where they need them. Tests, benchmarks and fuzz targets may stage and check
anything.

Usage: layering_check.py SOURCE_DIR BUILD_DIR CMAKE_COMMAND. Every offending
edge and file is printed; the exit status is 1 when there is one.
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

MEDIA = "client/KivMedia"
MEDIA_MIRRORS = (MEDIA, "tests/" + MEDIA, "bench/" + MEDIA)
# Tests of a module against the real media library, hosted in the test.
LIBRARY_BESIDE = ("tests/client/KivPVR/library", "tests/client/KivStats/library",
                  "tests/client/StreamerEngine/Plugins/TunerCapture/library")
# The media library's floors, lowest first; a folder belongs to the longest
# one that holds it.
MEDIA_FLOORS = (MEDIA + "/store", MEDIA + "/store/model", MEDIA + "/indexing", MEDIA + "/search",
                MEDIA + "/service", MEDIA + "/module")
SOURCE_SUFFIXES = {".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".c", ".cc", ".cpp", ".cxx"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)

# What each layer of common/ may link within common/; other folders of common/
# are not ordered among themselves here.
ALLOWED_IN_COMMON = {
    "common/platform": ("common/platform",),
    "common/foundation": ("common/platform", "common/foundation"),
    "common/streamer": ("common/platform", "common/foundation", "common/streamer"),
}

# The OS services that the platform maps: (service, marks of a direct use,
# {folder outside the platform that may use it directly: why}).
PLATFORM_SERVICES = (
    ("program starts (Spawn.h)",
     (r"#\s*include\s*<spawn\.h>", r"\bposix_spawnp?\s*\(",
      r"(?<![\w.>])(?:::)?(?:v?fork|execv|execve|execvp|execvpe|execl|execlp|execle|fexecve)\s*\("),
     {"client/KivCleaner": "links no library of the system, the platform included",
      "client/KivMediaService": "starts the launcher as the stored user: the user is switched between fork and exec"}),
    ("file change notices (ChangeNotify.h, RegistryChange.h)",
     (r"#\s*include\s*<sys/inotify\.h>", r"\binotify_\w+\s*\("),
     {"client/KivPVR": "the recorder watches its one recording folder, with a settle timer of its own"}),
    ("address change notices (AddressChange.h)",
     (r"#\s*include\s*<linux/(?:rt)?netlink\.h>", r"\bNETLINK_ROUTE\b"), {}),
    ("adapters and hardware addresses (IpHelper.h)",
     (r"#\s*include\s*<(?:ifaddrs|net/if_arp)\.h>", r"\bgetifaddrs\s*\(", r"\bSIOCGIFHWADDR\b"), {}),
    ("crash signals and dumps (CrashSignals.h)",
     (r"#\s*include\s*<(?:execinfo|ucontext)\.h>", r"\bsigaltstack\s*\(", r"\bbacktrace(?:_symbols\w*)?\s*\("), {}),
    ("idle time, standby and the keyboard (IdleSource.h, Power.h, Keyboard.h)",
     (r"#\s*include\s*<(?:systemd/sd-bus\.h|X11/)", r"\bsd_bus_\w+\s*\("), {}),
    ("timers that wake the machine (WakeTimer.h)", (r"\bCLOCK_(?:REALTIME|BOOTTIME)_ALARM\b",), {}),
    ("sends from a file without SIGPIPE (Socket.h)",
     (r"#\s*include\s*<sys/sendfile\.h>", r"(?<![\w.>:])(?:::)?(?:sendfile|splice)\s*\("), {}),
    ("the owner of a connection (TcpPeer.h)", (r"/proc/net/tcp",), {}),
    ("the settings store and SQLite's process settings (Registry.h, SqliteProcess.h)",
     (r"\bregistry\.db\b", r"\bsqlite3_config\s*\("), {}),
)
PRODUCT = ("common", "client", "tools")
PLATFORM = "common/platform"
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


def layer_of(folder):
    for layer in ALLOWED_IN_COMMON:
        if under(folder, layer):
            return layer
    return None


def link_graph(build, cmake):
    """(name -> links) for every target in the graph."""
    with tempfile.TemporaryDirectory() as tmp:
        dot = Path(tmp) / "g.dot"
        run = subprocess.run([cmake, "--graphviz=" + str(dot), str(build)], capture_output=True, text=True,
                             timeout=300)
        if run.returncode != 0 or not dot.is_file():
            sys.exit("cmake --graphviz failed:\n" + run.stdout + run.stderr)
        text = dot.read_text()
    names = dict(re.findall(r'^\s*"(node\d+)" \[ label = "([^"]*)"', text, re.M))
    links = {}
    for source, target in re.findall(r'^\s*"(node\d+)" -> "(node\d+)"', text, re.M):
        links.setdefault(names[source], set()).add(names[target])
    for name in names.values():
        links.setdefault(name, set())
    return links


def target_folders(build):
    listing = build / "tests" / "layering" / "target_folders.tsv"
    if not listing.is_file():
        sys.exit(f"{listing} is missing: the configure step writes it")
    folders = {}
    for line in listing.read_text().splitlines():
        name, _, folder = line.partition("\t")
        folders[name] = folder
    return folders


def link_offences(links, folders):
    offences = []
    for name in sorted(links):
        folder = folders.get(name)
        if folder is None or not under(folder, "common"):
            continue
        layer = layer_of(folder)
        for linked in sorted(links[name]):
            there = folders.get(linked)
            if there is None:
                continue  # imported: a system library
            if under(there, "client"):
                offences.append(f"{name} ({folder}) links {linked} ({there}): common/ links client/")
            elif layer and under(there, "common") and not any(under(there, a) for a in ALLOWED_IN_COMMON[layer]):
                offences.append(f"{name} ({folder}) links {linked} ({there}): {layer} links a layer above it")
    return offences


def media_floor(path):
    """The rank in MEDIA_FLOORS of the floor that holds path; None outside them."""
    ranks = [rank for rank, floor in enumerate(MEDIA_FLOORS) if under(path, floor)]
    return max(ranks, key=lambda rank: len(MEDIA_FLOORS[rank])) if ranks else None


def media_link_offences(links, folders):
    """Links of the library's targets to targets of a floor above their own."""
    offences = []
    for name in sorted(links):
        rank = media_floor(folders.get(name, ""))
        if rank is None:
            continue
        for linked in sorted(links[name]):
            there = media_floor(folders.get(linked, ""))
            if there is not None and there > rank:
                offences.append(f"{name} ({folders[name]}) links {linked} ({folders[linked]}): "
                                f"{MEDIA_FLOORS[rank]} links the floor {MEDIA_FLOORS[there]} above it")
    return offences


def write_listing(build, links, folders):
    """Each library target's folder and direct links, for a reader of the graph."""
    path = build / "tests" / "layering" / "target_links.txt"
    with path.open("w") as out:
        for name in sorted(links, key=lambda n: (folders.get(n, "~"), n)):
            if name in folders and (under(folders[name], "common") or under(folders[name], "client")):
                out.write(f"{folders[name]}\t{name}\t{' '.join(sorted(links[name]))}\n")
    return path


def source_files(root, build):
    skip = {build.resolve()}
    for folder, dirs, files in os.walk(root):
        here = Path(folder)
        # Build trees (this one and any other inside the source tree) and
        # hidden folders hold no sources of the project.
        dirs[:] = [d for d in dirs if not d.startswith(".") and (here / d).resolve() not in skip
                   and not (here / d / "CMakeCache.txt").exists()]
        for name in files:
            if Path(name).suffix in SOURCE_SUFFIXES:
                yield here / name


def header_index(files, root):
    """Include name ('kiv/store/X.h') -> the headers in include/ folders that answer to it."""
    index = {}
    for path in files:
        parts = path.relative_to(root).parts
        for i, part in enumerate(parts[:-1]):
            if part == "include":
                index.setdefault("/".join(parts[i + 1:]), []).append("/".join(parts))
    return index


def assignments(script):
    values = {}
    for name, value in re.findall(r"^\s*(\w+)=(\S+)\s*$", script, re.M):
        values[name] = value.strip("'\"")
    return values


def expand(text, values, depth=0):
    """Shell text with the script's plain assignments put in; anything else becomes '*'."""
    def one(match):
        name = match.group(1) or match.group(2)
        value = values.get(name)
        if value is None or "$(" in value or "`" in value or depth > 5:
            return "*"
        return expand(value, values, depth + 1)
    return re.sub(r"\$\{(\w+)\}|\$(\w+)", one, text)


def fuzz_builds(root, folders):
    """(built against the media library, the fuzz/ files it compiles) for each fuzz target's build."""
    fuzz = root / "fuzz"
    builds = []
    cmake_file = fuzz / "CMakeLists.txt"
    if cmake_file.is_file():
        text = cmake_file.read_text()
        sources = {name: set(re.findall(r"([\w.-]+\.(?:cpp|cc|c))", body))
                   for name, body in re.findall(r"add_executable\(\s*(\w+)([^)]*)\)", text)}
        for name, body in re.findall(r"target_link_libraries\(\s*(\w+)([^)]*)\)", text):
            builds.append((any(under(folders.get(lib, ""), MEDIA) for lib in body.split()), sources.get(name, set())))
    for script_path in sorted(fuzz.glob("*.sh")):
        script = script_path.read_text()
        values = assignments(script)
        written = re.findall(r"fuzz/([\w${}.*-]+\.(?:cpp|cc|c|h))", script)
        # Seeds read from tests/client/KivMedia make no media build.
        media = bool(re.search(r"(?<!tests/)(?<!bench/)client/KivMedia\b", script))
        builds.append((media, {p.name for w in written for p in fuzz.glob(expand(w, values))}))
    # Each build takes the fuzz/ headers its files include.
    for _, files in builds:
        pending = list(files)
        while pending:
            path = fuzz / pending.pop()
            if not path.is_file():
                continue
            for included in INCLUDE.findall(path.read_text(errors="replace")):
                if "/" not in included and (fuzz / included).is_file() and included not in files:
                    files.add(included)
                    pending.append(included)
    return builds


def media_fuzz_files(root, folders):
    """The fuzz/ files that only fuzz targets built against the media library compile."""
    builds = fuzz_builds(root, folders)
    media = set().union(*[files for is_media, files in builds if is_media])
    others = set().union(*[files for is_media, files in builds if not is_media])
    return {"fuzz/" + name for name in media - others}


def includes_of(path, root, index):
    """(include name, the files of the tree that answer to it) for each include of path."""
    for included in INCLUDE.findall(path.read_text(errors="replace")):
        answers = list(index.get(included, []))
        beside = (path.parent / included).resolve()
        if beside.is_file() and beside.is_relative_to(root):
            answers.append(beside.relative_to(root).as_posix())
        yield included, answers


def include_offences(root, build, folders):
    files = list(source_files(root, build))
    index = header_index(files, root)
    exempt = media_fuzz_files(root, folders)
    offences = []
    for path in sorted(files):
        rel = path.relative_to(root).as_posix()
        if any(under(rel, m) for m in MEDIA_MIRRORS + LIBRARY_BESIDE) or rel in exempt:
            continue
        found = []
        for included, answers in includes_of(path, root, index):
            inside = [a for a in answers if under(a, MEDIA)]
            if inside:
                found.append(f"{included} ({inside[0]})")
        if found:
            offences.append(f"{rel} includes " + ", ".join(found))
    return offences


def media_floor_offences(root, build):
    """Includes, inside the media library, of a header that lies on a floor above the including file's."""
    files = list(source_files(root, build))
    index = header_index(files, root)
    offences = []
    for path in sorted(files):
        rel = path.relative_to(root).as_posix()
        rank = media_floor(rel)
        if rank is None:
            continue
        found = []
        for included, answers in includes_of(path, root, index):
            ranks = [r for r in (media_floor(a) for a in answers) if r is not None]
            if ranks and min(ranks) > rank:
                found.append(f"{included} ({MEDIA_FLOORS[min(ranks)]})")
        if found:
            offences.append(f"{rel} includes from above {MEDIA_FLOORS[rank]}: " + ", ".join(found))
    return offences


def os_call_offences(root, build):
    """Direct uses of the platform's OS services outside it, by PLATFORM_SERVICES."""
    compiled = [(name, [re.compile(m) for m in marks], allowed) for name, marks, allowed in PLATFORM_SERVICES]
    offences = []
    for path in sorted(source_files(root, build)):
        rel = path.relative_to(root).as_posix()
        if not any(under(rel, p) for p in PRODUCT) or under(rel, PLATFORM):
            continue
        code = COMMENT.sub(" ", path.read_text(errors="replace"))
        for name, marks, allowed in compiled:
            if any(under(rel, folder) for folder in allowed):
                continue
            found = sorted({m.group(0).strip() for mark in marks for m in mark.finditer(code)})
            if found:
                offences.append(f"{rel} uses {name} directly: " + ", ".join(found))
    return offences


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    root, build, cmake = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve(), sys.argv[3]
    # The graph run configures the tree again, which writes the folder list anew.
    links = link_graph(build, cmake)
    folders = target_folders(build)
    listing = write_listing(build, links, folders)
    print(f"Links of the {len(links)} targets of the graph: {listing}")
    found = (("Links against the layers", link_offences(links, folders)),
             ("Files outside the media library that include its headers", include_offences(root, build, folders)),
             ("Links of the media library's floors upwards", media_link_offences(links, folders)),
             ("Includes of the media library's floors from above", media_floor_offences(root, build)),
             ("Uses of the platform's OS services outside it", os_call_offences(root, build)))
    for title, offences in found:
        print(f"{title}: {len(offences)}")
        for line in offences:
            print("  " + line)
    return 1 if any(offences for _, offences in found) else 0


if __name__ == "__main__":
    sys.exit(main())
