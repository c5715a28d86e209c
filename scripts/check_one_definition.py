#!/usr/bin/env python3
"""One class per name: fails when two different definitions share a name across the libraries.

Two unrelated classes of the same qualified name link without a word: their vtables and type
information are weak, so the linker keeps one of each and the other class's objects call into the
first one's functions. This check reads every object of the given static libraries and fails when

  - a weak vtable, type information or VTT has a different size in two objects, or a vtable points
    at different functions (its relocations differ), or
  - a strong symbol (function or data) is defined in two objects: the linker reports that only when
    a program happens to pull in both.

Usage: check_one_definition.py LIB.a...
"""
import collections
import concurrent.futures
import os
import re
import subprocess
import sys

# Weak class data that every object using the class may carry, and that must then be identical.
CLASS_DATA = re.compile(r"^_ZT[VIS]|^_ZTT")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def demangle(names):
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                         text=True).stdout.split("\n")
    return dict(zip(names, out))


def vtable_relocations(lib):
    """The vtable sections' relocations of each member of a library, in member order:
    [{mangled vtable: [(offset, target), ...]}, ...]."""
    members = []
    current = None
    # Only the lines that matter: a library's whole relocation listing runs to millions of lines.
    readelf = subprocess.Popen(["readelf", "-rW", lib], stdout=subprocess.PIPE)
    listing = subprocess.run(
        ["awk", r"/^File: /{print; next} /^Relocation section/{keep = ($0 ~ /rela\.data\.rel\.ro(\.local)?\._ZT[VT]/);"
                r" if (keep) print; next} keep"],
        stdin=readelf.stdout, check=False, capture_output=True, text=True, env={"LC_ALL": "C"}).stdout
    readelf.wait()
    for line in listing.splitlines():
        if line.startswith("File: "):
            members.append({})
            current = None
            continue
        m = re.match(r"^Relocation section '\.rela\.data\.rel\.ro(?:\.local)?\.(_ZT[VT]\S+)'", line)
        if m and members:
            current = members[-1].setdefault(m.group(1), [])
            continue
        if line.startswith("Relocation section"):
            current = None
            continue
        if current is not None:
            fields = line.split()
            if len(fields) >= 7 and re.fullmatch(r"[0-9a-f]+", fields[0]):
                current.append((int(fields[0], 16), " ".join(fields[4:])))
    return members


def main(libraries):
    weak = collections.defaultdict(list)    # name -> [(where, size, relocations)]
    strong = collections.defaultdict(list)  # name -> [where]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        listings = list(pool.map(lambda lib: (lib, vtable_relocations(lib),
                                              run("nm", "-S", "--defined-only", lib)), libraries))
    for lib, relocations, symbols in listings:
        index, where = -1, None
        for line in symbols.splitlines():
            if line.endswith(":") and " " not in line:
                index += 1
                where = f"{os.path.basename(lib)}({line[:-1]})"
                continue
            fields = line.split()
            if len(fields) != 4 or where is None:
                continue
            _, size, kind, name = fields
            if kind in "VW" and CLASS_DATA.match(name):
                table = relocations[index].get(name) if index < len(relocations) else None
                weak[name].append((where, int(size, 16), table))
            elif kind in "TDRB" and not name.startswith("_GLOBAL_"):
                strong[name].append(where)

    faults = []
    for name, copies in weak.items():
        sizes = {size for _, size, _ in copies}
        tables = {tuple(r) for _, _, r in copies if r is not None}
        if len(sizes) > 1 or len(tables) > 1:
            faults.append((name, [f"{w} (size {s})" for w, s, _ in copies]))
    for name, places in strong.items():
        if len(places) > 1:
            faults.append((name, places))

    names = demangle([n for n, _ in faults])
    for name, places in sorted(faults, key=lambda f: names[f[0]]):
        print(f"two definitions of {names[name]}:")
        for place in places:
            print(f"    {place}")
    if faults:
        print(f"{len(faults)} name(s) defined twice; give one of the classes or functions another name")
        return 1
    print(f"one definition per name in {len(libraries)} libraries")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
