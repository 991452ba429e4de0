#!/usr/bin/env python3
"""Checks that every include between the folders of src/ follows the
dependencies CMake declares.

Each library folder says what it links in its CMakeLists.txt
(`vorrel_subsystem(<name> DEPS ...)`, or `target_link_libraries(vorrel_<name>
...)`); a file may include headers of its own library and of the libraries it
depends on, directly or through others. Every `#include "<folder>/..."` that
names a file of another library outside that set is reported with the file,
the line, the include and the library it would need.

It prints the tiers the dependencies give (a library's tier is one above
the highest of the libraries it links) and checks them against the tier
line of README.md and CONTRIBUTING.md (the text after "lowest first:"), so
the guides say what the build files say.

    python3 scripts/layercheck.py [--root DIR]

Exit status 0 when every include is allowed and the guides' tier lines are
the real ones, 1 when not, 2 when the build files cannot be read.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
SUBSYSTEM = re.compile(r"vorrel_subsystem\(\s*([A-Za-z0-9_]+)([^)]*)\)", re.S)
ADD_LIBRARY = re.compile(r"add_library\(\s*vorrel_([A-Za-z0-9_]+)\b")
LINK = re.compile(r"target_link_libraries\(\s*vorrel_([A-Za-z0-9_]+)([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
COMMENT = re.compile(r"#[^\n]*")


def read_libraries(src):
    """Maps each library folder (relative to src/, '/'-separated) to its
    target name, and each target to the vorrel_ targets it links."""
    folders = {}
    deps = {}
    for directory, _, files in os.walk(src):
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(directory, "CMakeLists.txt"), encoding="utf-8") as f:
            text = COMMENT.sub("", f.read())
        folder = os.path.relpath(directory, src).replace(os.sep, "/")
        for name, rest in SUBSYSTEM.findall(text):
            target = "vorrel_" + name
            folders[folder] = target
            deps.setdefault(target, set()).update(re.findall(r"\bvorrel_[A-Za-z0-9_]+\b", rest))
        for name in ADD_LIBRARY.findall(text):
            target = "vorrel_" + name
            folders.setdefault(folder, target)
            deps.setdefault(target, set())
        for name, rest in LINK.findall(text):
            target = "vorrel_" + name
            if target in deps:
                deps[target].update(re.findall(r"\bvorrel_[A-Za-z0-9_]+\b", rest))
    for target in deps:
        deps[target].discard("vorrel_options")
        deps[target].discard(target)
    return folders, deps


def closure(deps):
    """Every target each target reaches through its dependencies."""
    reach = {}

    def visit(target, path):
        if target in reach:
            return reach[target]
        if target in path:
            return set()
        found = set()
        for d in deps.get(target, ()):
            found.add(d)
            found |= visit(d, path | {target})
        reach[target] = found
        return found

    for target in deps:
        visit(target, frozenset())
    return reach


def tiers(folders, deps):
    """The library folders by tier, lowest first: a library with no
    dependency among the libraries is tier 0, any other one tier above the
    highest of its dependencies."""
    names = {target: folder for folder, target in folders.items()}
    level = {}

    def visit(target, path):
        if target in level:
            return level[target]
        below = [d for d in deps.get(target, ()) if d in names and d not in path]
        level[target] = 1 + max((visit(d, path | {target}) for d in below), default=-1)
        return level[target]

    for target in names:
        visit(target, frozenset())
    rows = {}
    for target, n in level.items():
        rows.setdefault(n, []).append(names[target])
    return [sorted(rows[n]) for n in sorted(rows)]


def tier_line(rows):
    """The tiers as the guides write them: "a → {b, c} → d"."""
    return " → ".join(row[0] if len(row) == 1 else "{" + ", ".join(row) + "}" for row in rows)


TIER_TEXT = re.compile(r"lowest first:\s*\**([^;.*]+)")


def guide_problems(root, line):
    """The guides whose tier line is not `line` (a guide without one, or
    missing, is not checked)."""
    problems = []
    for guide in ("README.md", "CONTRIBUTING.md"):
        path = os.path.join(root, guide)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as f:
            m = TIER_TEXT.search(f.read())
        if not m:
            continue
        written = " ".join(m.group(1).split())
        if written != line:
            problems.append(f"{guide}: the tier line says \"{written}\", the build files give \"{line}\"")
    return problems


def owner(path, folders):
    """The library folder that holds a src/-relative path: the deepest
    folder with a library."""
    parts = path.split("/")[:-1]
    while parts:
        folder = "/".join(parts)
        if folder in folders:
            return folder
        parts.pop()
    return None


def main():
    parser = argparse.ArgumentParser(description="Checks includes against the CMake dependencies.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    src = os.path.join(os.path.abspath(args.root), "src")
    folders, deps = read_libraries(src)
    if not folders:
        print(f"layer check: no library folders found under {src}")
        return 2
    reach = closure(deps)

    problems = []
    files = 0
    includes = 0
    for directory, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(directory, name)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            home = owner(rel, folders)
            if home is None:
                continue
            files += 1
            home_target = folders[home]
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    included = m.group(1)
                    if not os.path.isfile(os.path.join(src, included)):
                        continue
                    includes += 1
                    there = owner(included, folders)
                    if there is None or there == home:
                        continue
                    need = folders[there]
                    if need == home_target or need in reach.get(home_target, ()):
                        continue
                    problems.append(f"src/{rel}:{number}: includes \"{included}\", but {home_target} "
                                    f"(src/{home}) does not depend on {need} (src/{there})")
    line = tier_line(tiers(folders, deps))
    print(f"layer check: tiers, lowest first: {line}")
    guides = guide_problems(os.path.abspath(args.root), line)
    for p in problems + guides:
        print(p)
    if guides and not problems:
        print(f"layer check: {len(guides)} guide(s) with a tier line that is not the real one")
        return 1
    if problems:
        print(f"layer check: {len(problems)} include(s) outside the declared dependencies "
              f"({files} files, {includes} includes between folders read)")
        return 1
    print(f"layer check: every include follows the declared dependencies "
          f"({files} files, {includes} includes read, {len(folders)} libraries)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
