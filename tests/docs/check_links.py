#!/usr/bin/env python3
"""Every relative link and picture of the documentation leads to a file or
folder that is there, inside the documentation's own tree (so that the tree
still holds when installed or copied elsewhere).

    check_links.py ROOT

ROOT holds README.md and docs/: a clone, or the installed
share/doc/quorvin. Exit status 1 names each broken link."""

import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")


def links(path):
    """(line number, target) of each link outside code."""
    fence = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("```"):
                fence = not fence
                continue
            if fence or line.startswith("    "):
                continue
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                yield number, target


def main():
    root = os.path.realpath(sys.argv[1])
    pages = [os.path.join(root, "README.md")]
    for folder, _, files in os.walk(os.path.join(root, "docs")):
        pages += [os.path.join(folder, f) for f in sorted(files) if f.endswith(".md")]
    broken, checked = [], 0
    for page in pages:
        if not os.path.isfile(page):
            broken.append(f"{page}: missing")
            continue
        for number, target in links(page):
            if re.match(r"[a-z]+:", target) or target.startswith("#"):
                continue  # an address, or a place in the same page
            checked += 1
            resolved = os.path.realpath(os.path.join(os.path.dirname(page), target.split("#")[0]))
            where = f"{os.path.relpath(page, root)}:{number}: {target}"
            if not os.path.exists(resolved):
                broken.append(f"{where}: no such file")
            elif os.path.commonpath([root, resolved]) != root:
                broken.append(f"{where}: outside the documentation's tree")
    for line in broken:
        print(line)
    print(f"{checked} links in {len(pages)} pages, {len(broken)} broken")
    return 1 if broken or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
