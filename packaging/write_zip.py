#!/usr/bin/env python3
"""write_zip.py ZIP STAGE TOP [EPOCH]: a zip of every file under STAGE, inside the folder TOP.

The same files give the same bytes: entries sorted by path, each with the time EPOCH (seconds
since 1970, UTC; 1980-01-01 when not given, the earliest a zip can hold), mode 0644 or 0755
by whether the file is executable, and no extra fields (no access times, owners or
platform-specific attributes).
"""
import os
import sys
import time
import zipfile


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    target, stage, top = sys.argv[1:4]
    epoch = int(sys.argv[4]) if len(sys.argv) == 5 and sys.argv[4] else 315532800
    # A zip holds local times with two-second steps and nothing before 1980.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    names = []
    for folder, _, files in os.walk(stage):
        for name in files:
            names.append(os.path.relpath(os.path.join(folder, name), stage).replace(os.sep, "/"))
    names.sort()
    partial = target + ".part"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in names:
            path = os.path.join(stage, name)
            entry = zipfile.ZipInfo(f"{top}/{name}", date_time=stamp)
            entry.create_system = 3  # Unix, so that the mode below is read
            mode = 0o755 if os.access(path, os.X_OK) else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as content:
                archive.writestr(entry, content.read(), compresslevel=9)
    os.replace(partial, target)


if __name__ == "__main__":
    main()
