#!/usr/bin/env python3
"""Writes an XML file without its comments and the white space between tags,
so that the readable manifest in resources/ costs the stub few bytes.

Usage: compact_xml.py INPUT OUTPUT
"""
import re
import sys


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as source:
        text = source.read()
    text = re.sub(r"<!--.*?-->", "", text, flags=re.S)
    text = re.sub(r">\s+<", "><", text).strip()
    with open(argv[2], "w", encoding="utf-8", newline="") as target:
        target.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
