#!/usr/bin/env python3
"""Prepares the demo's own settings.ini before each demo run.

usage: demo_settings.py SETTINGS_FILE DOWNLOADS_FOLDER

The clipboard watcher is switched on every time, since the demo hands its
addresses over through the clipboard; a demo run that switched it off must
not leave the next one with an empty list. The output folder is set to
DOWNLOADS_FOLDER when the file names none. Every other line stays as the
program wrote it. Names are matched as the program matches them: without
regard to ASCII letter case, the first section and key of a name winning.
"""

import os
import sys
import tempfile


def section_of(line):
    text = line.strip()
    if text.startswith("[") and "]" in text:
        return text[1:text.index("]")].strip()
    return None


def key_of(line):
    if "=" not in line or line.lstrip().startswith((";", "#")):
        return None
    return line.split("=", 1)[0].strip()


def same(a, b):
    return a.encode("ascii", "replace").lower() == b.encode("ascii", "replace").lower()


def set_value(lines, section, key, value, only_if_missing=False):
    """Sets section/key in `lines` (without line ends) in place."""
    start = next((i for i, line in enumerate(lines) if section_of(line) is not None
                  and same(section_of(line), section)), None)
    if start is None:
        lines += ["[%s]" % section, "%s=%s" % (key, value)]
        return
    end = next((i for i in range(start + 1, len(lines)) if section_of(lines[i]) is not None), len(lines))
    for i in range(start + 1, end):
        name = key_of(lines[i])
        if name is not None and same(name, key):
            if not only_if_missing or not lines[i].split("=", 1)[1].strip():
                lines[i] = "%s=%s" % (key, value)
            return
    lines.insert(end, "%s=%s" % (key, value))


def prepare(path, downloads):
    text = ""
    if os.path.exists(path):
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
    newline = "\r\n" if "\r\n" in text else "\n"  # the file's own line ends
    lines = text.splitlines()
    set_value(lines, "Options", "OutputDirectory", downloads, only_if_missing=True)
    set_value(lines, "Copy", "Enable", "1")
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    # Written whole, then renamed: a demo stopped midway leaves the old file.
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".settings-")
    with os.fdopen(fd, "wb") as f:
        f.write((newline.join(lines) + newline).encode("utf-8", "surrogateescape"))
    os.replace(temp, path)


def main(argv):
    if len(argv) != 3:
        print("usage: demo_settings.py SETTINGS_FILE DOWNLOADS_FOLDER", file=sys.stderr)
        return 2
    prepare(argv[1], argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
