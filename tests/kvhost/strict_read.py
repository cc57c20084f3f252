#!/usr/bin/env python3
"""strict_read.py FILE...

Reads each export kvhost wrote with the strictest reader of its format and prints the names in
it, one line each: FILE, a tab, the name as a Python literal. The format comes from the
extension: .otio (JSON: no control characters in strings, no duplicate keys, no NaN, every
string encodable as UTF-8, so no lone surrogates), .fcpxml and .mlt (XML by expat: well-formed
or an error), .edl (UTF-8 throughout; one line for every line break any reader may split on;
every line a title, a frame code mode, an event, a comment or blank).
Exits 1 with the problem on stderr at the first file that does not hold."""
import json
import re
import sys
import xml.etree.ElementTree as ET


def fail(path, message):
    sys.stderr.write("%s: %s\n" % (path, message))
    sys.exit(1)


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key")
    return dict(pairs)


def refuse_constant(name):
    raise ValueError("not JSON: %s" % name)


def json_names(value, names):
    if isinstance(value, dict):
        for k, v in value.items():
            k.encode("utf-8")
            if k == "name" and isinstance(v, str):
                names.append(v)
            json_names(v, names)
    elif isinstance(value, list):
        for v in value:
            json_names(v, names)
    elif isinstance(value, str):
        value.encode("utf-8")


EDL_LINE = re.compile(
    r"^(TITLE: .*|FCM: (NON-)?DROP FRAME|\d{3}  \S+ +(V|A|A2|AA|B|AA/V|A/V) +C +"
    r"( \d\d:\d\d:\d\d:\d\d){4}|\* .*|)$")


def read(path):
    names = []
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".otio"):
        value = json.loads(data.decode("utf-8"), object_pairs_hook=no_duplicates,
                           parse_constant=refuse_constant, strict=True)
        json_names(value, names)
    elif path.endswith(".fcpxml") or path.endswith(".mlt"):
        root = ET.fromstring(data)
        for el in root.iter():
            if el.get("name") is not None:
                names.append(el.get("name"))
            if el.tag == "property" and el.get("name") in ("kdenlive:clipname", "title"):
                names.append(el.text or "")
    elif path.endswith(".edl"):
        text = data.decode("utf-8")
        lines = text.split("\n")
        if lines[-1] != "" or text.splitlines() != lines[:-1]:
            fail(path, "a line break other than a newline, or no newline at the end")
        for line in lines[:-1]:
            if not EDL_LINE.match(line):
                fail(path, "not a line of an EDL: %r" % line)
            if line.startswith("TITLE: ") or line.startswith("* FROM CLIP NAME: "):
                names.append(line.split(": ", 1)[1])
    else:
        fail(path, "unknown kind of file")
    for name in names:
        print("%s\t%r" % (path, name))


def main():
    for path in sys.argv[1:]:
        try:
            read(path)
        except (ValueError, UnicodeError, ET.ParseError) as e:
            fail(path, "%s: %s" % (type(e).__name__, e))


main()
