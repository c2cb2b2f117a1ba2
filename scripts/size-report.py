#!/usr/bin/env python3
"""What takes the space in a linked library, read from GNU ld's map file.

    scripts/size-report.py LINK.map [--members]

Sums the bytes of the input sections kept in each output section (.text,
.rdata, .eh_frame, ...) by the library they came from: ours (the project's
objects and layer archives), libstdc++, libyaml, libgcc, the mingw C runtime
and winpthread (and the import tables and resources). --members lists the biggest .text contributors per archive
member instead. The plugin's link writes its map beside the DLL
(build/win32/eligibility/azp-be-qor-queue-eligibility-link.map).
"""
import re
import sys
from collections import defaultdict

SECTIONS = (".text", ".rdata", ".eh_frame", ".data", ".bss")


def library_of(path):
    name = path.rsplit("/", 1)[-1]
    archive = re.match(r"(lib[^(]*\.a)\(", name)
    archive = archive.group(1) if archive else name
    if archive.startswith("libqe_") or archive.endswith(".obj") or archive.endswith(".o") \
            and "/CMakeFiles/" in path:
        return "ours"
    if archive.startswith(("libstdc++", "libsupc++")):
        return "libstdc++"
    if archive == "libyaml.a":
        return "libyaml"
    if archive.startswith("libgcc"):
        return "libgcc"
    if archive.startswith("libwinpthread") or archive.startswith("libpthread"):
        return "winpthread"
    if archive.startswith(("libmingw", "libmsvcrt", "libmoldname")) or archive in (
            "dllcrt2.o", "crt2.o", "crtbegin.o", "crtend.o"):
        return "mingw crt"
    if archive.endswith(".res"):
        return "resource"
    if archive == "dll stuff" or archive in ("libkernel32.a", "libuser32.a", "libadvapi32.a"):
        return "imports"
    return "other (" + archive + ")"


def read_map(path):
    """Yields (output section, input section, size, source file) for kept input sections."""
    with open(path, errors="replace") as lines:
        text = lines.read()
    start = text.find("Linker script and memory map")
    if start < 0:
        sys.exit(f"{path}: no memory map (was it written with -Wl,-Map?)")
    output = None
    pending = None
    for line in text[start:].splitlines():
        top = re.match(r"^(\.[\w.$]+|/DISCARD/)\s", line) or re.match(r"^(\.[\w.$]+)$", line)
        if top:
            output = top.group(1)
            pending = None
            continue
        if pending is not None:
            row = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if row:
                yield output, pending, int(row.group(2), 16), row.group(3).strip()
            pending = None
            continue
        row = re.match(r"^ (\.[\w.$~+-]+|COMMON)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if row:
            yield output, row.group(1), int(row.group(3), 16), row.group(4).strip()
            continue
        alone = re.match(r"^ (\.[\w.$~+-]+|COMMON)$", line)
        if alone:
            pending = alone.group(1)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    totals = defaultdict(lambda: defaultdict(int))
    members = defaultdict(int)
    for output, _, size, source in read_map(sys.argv[1]):
        if output in (None, "/DISCARD/") or size == 0:
            continue
        if output.startswith(".debug") or output.startswith(".zdebug"):
            key = "debug"
        else:
            key = output if output in SECTIONS else "other"
        library = library_of(source)
        totals[library][key] += size
        if key == ".text":
            members[(library, source.rsplit("/", 1)[-1])] += size
    if "--members" in sys.argv[2:]:
        for (library, member), size in sorted(members.items(), key=lambda item: -item[1])[:40]:
            print(f"{size:>9}  {library:<11} {member}")
        return
    # total: what the stripped library holds; debug: what the debug file holds besides.
    columns = SECTIONS + ("other",)
    width = max([len(name) for name in totals] + [12]) + 1
    print(f"{'library':<{width}}" + "".join(f"{c:>11}" for c in columns) +
          f"{'total':>11}{'debug':>11}")
    grand = defaultdict(int)
    for library in sorted(totals, key=lambda name: -totals[name][".text"]):
        row = totals[library]
        for column in columns + ("debug",):
            grand[column] += row[column]
        print(f"{library:<{width}}" + "".join(f"{row[c]:>11}" for c in columns) +
              f"{sum(row[c] for c in columns):>11}{row['debug']:>11}")
    print(f"{'all':<{width}}" + "".join(f"{grand[c]:>11}" for c in columns) +
          f"{sum(grand[c] for c in columns):>11}{grand['debug']:>11}")


if __name__ == "__main__":
    main()
