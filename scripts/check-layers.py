#!/usr/bin/env python3
"""Checks that src/ keeps the order of layers in docs/architecture.md and that the docs name only
src/ paths that exist.

Each folder of src/ may include and link only itself and the folders listed before it. The order
is the fenced ```layers block of docs/architecture.md, one folder (relative to src/) per line.
Four rules:
  includes  an #include of a header in another listed folder must point at or before the
            including file's folder;
  links     a kestrin_* library, placed in the folder whose CMakeLists.txt defines it, may link
            only libraries defined at or before it (kestrin_library's PUBLIC_LIBS/PRIVATE_LIBS and
            target_link_libraries on it, wherever that call is written);
  folders   a folder that holds code must be in the order;
  docs      a src/ path named in docs/*.md or README.md must exist: a file or folder, a file name
            without its suffix (src/core/stores/PrivateFile for its .h and .cpp), or a pattern with
            * that matches something.
Prints one line per violation and exits 1; prints a summary and exits 0 when the tree keeps it;
exits 2 when the order itself cannot be read.
"""

import argparse
import glob
import os
import re
import sys

ARCHITECTURE = "docs/architecture.md"
CODE_SUFFIXES = (".h", ".hpp", ".cpp", ".c")

LAYERS_BLOCK = re.compile(r"^```layers[ \t]*\n(.*?)^```", re.M | re.S)
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^">]+)[">]', re.M)
CMAKE_CALL = re.compile(r"\b(kestrin_library|add_library|target_link_libraries)[ \t]*\(", re.I)
KESTRIN_NAME = re.compile(r"\bkestrin_\w+")
CMAKE_ARG = re.compile(r'"(?:[^"\\]|\\.)*"|[^\s()"]+')
# A path under src/ as the docs write it: up to the first character no path of ours has (a line
# number's colon, a comma, a bracket, a quote), less a full stop that ends the sentence.
DOC_SRC_PATH = re.compile(r"(?<![\w/.-])src/[\w./*-]*[\w*/]")


class OrderError(Exception):
    pass


def read_order(root):
    path = os.path.join(root, ARCHITECTURE)
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise OrderError(f"{ARCHITECTURE}: cannot read the order of layers ({e.strerror})")
    blocks = LAYERS_BLOCK.findall(text)
    if len(blocks) != 1:
        raise OrderError(f"{ARCHITECTURE}: needs exactly one ```layers block (found {len(blocks)})")
    order = []
    for line in blocks[0].splitlines():
        folder = line.split("#", 1)[0].strip().strip("/")
        if not folder:
            continue
        if folder in order:
            raise OrderError(f"{ARCHITECTURE}: {folder} is listed twice in the order of layers")
        order.append(folder)
    if not order:
        raise OrderError(f"{ARCHITECTURE}: the ```layers block lists no folder")
    return order


class Layers:
    def __init__(self, order):
        self.order = order
        self.rank = {folder: i for i, folder in enumerate(order)}
        # Longest first, so platform/speech wins over a listed platform.
        self.by_length = sorted(order, key=len, reverse=True)

    def folder_of(self, rel):
        """The listed folder that holds rel (a path relative to src/), or None."""
        for folder in self.by_length:
            if rel == folder or rel.startswith(folder + "/"):
                return folder
        return None

    def allowed(self, user, used):
        return self.rank[used] <= self.rank[user]


def strip_cmake_comments(text):
    """Blanks # comments (outside quotes), keeping every newline so line numbers stay right."""
    out = []
    in_quote = False
    in_comment = False
    i = 0
    while i < len(text):
        c = text[i]
        if in_comment:
            if c == "\n":
                in_comment = False
                out.append(c)
            else:
                out.append(" ")
        elif c == '"':
            in_quote = not in_quote
            out.append(c)
        elif c == "\\" and in_quote and i + 1 < len(text):
            out.append(text[i : i + 2])
            i += 1
        elif c == "#" and not in_quote:
            in_comment = True
            out.append(" ")
        else:
            out.append(c)
        i += 1
    return "".join(out)


def cmake_calls(text):
    """Yields (command, [(argument, line)]) for the commands the link rule reads."""
    text = strip_cmake_comments(text)
    for m in CMAKE_CALL.finditer(text):
        depth = 1
        i = m.end()
        while i < len(text) and depth:
            if text[i] == "(":
                depth += 1
            elif text[i] == ")":
                depth -= 1
            i += 1
        body_start = m.end()
        line = text.count("\n", 0, body_start) + 1
        args = []
        pos = body_start
        for a in CMAKE_ARG.finditer(text, body_start, i - 1):
            line += text.count("\n", pos, a.start())
            pos = a.start()
            args.append((a.group(0).strip('"'), line))
        yield m.group(1).lower(), args


def walk_src(src):
    """(CMakeLists paths, code paths) under src/, sorted, as paths relative to src/."""
    cmake, code = [], []
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        rel_dir = os.path.relpath(dirpath, src)
        rel_dir = "" if rel_dir == "." else rel_dir.replace(os.sep, "/")
        for name in sorted(filenames):
            rel = f"{rel_dir}/{name}" if rel_dir else name
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                cmake.append(rel)
            elif name.endswith(CODE_SUFFIXES):
                code.append(rel)
    return cmake, code


def doc_files(root):
    """README.md and the Markdown files of docs/, as paths relative to root, sorted."""
    found = ["README.md"] if os.path.isfile(os.path.join(root, "README.md")) else []
    docs = os.path.join(root, "docs")
    for dirpath, dirnames, filenames in os.walk(docs):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(".md"):
                found.append(os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/"))
    return found


def names_something(root, named):
    path = os.path.join(root, named.rstrip("/"))
    if "*" in named:
        return bool(glob.glob(path))
    return os.path.exists(path) or bool(glob.glob(glob.escape(path) + ".*"))


def missing_doc_paths(root):
    """How many src/ paths the docs name, and (doc, line, path) for each that does not exist."""
    named, missing = 0, []
    for doc in doc_files(root):
        with open(os.path.join(root, doc), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in DOC_SRC_PATH.finditer(text):
            named += 1
            if not names_something(root, m.group(0)):
                missing.append((doc, text.count("\n", 0, m.start()) + 1, m.group(0)))
    return named, missing


def check(root):
    """The violations (one line each) and a summary of what was read."""
    layers = Layers(read_order(root))
    src = os.path.join(root, "src")
    cmake_files, code_files = walk_src(src)
    violations = []

    def after(used, user):
        return f"({used} comes after {user} in {ARCHITECTURE})"

    # Folders: everything that holds code is in the order.
    unlisted = {}
    for rel in code_files:
        if layers.folder_of(rel) is None:
            unlisted.setdefault(os.path.dirname(rel), rel)

    # Includes.
    include_count = 0
    for rel in code_files:
        user = layers.folder_of(rel)
        if user is None:
            continue
        with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        here = os.path.dirname(rel)
        for m in INCLUDE.finditer(text):
            quote, target = m.group(1), m.group(2).strip()
            # The compiler looks beside the including file first for a quoted include.
            beside = os.path.normpath(os.path.join(here, target)).replace(os.sep, "/")
            if quote == '"' and not beside.startswith("../") and os.path.isfile(os.path.join(src, beside)):
                resolved = beside
            else:
                resolved = os.path.normpath(target).replace(os.sep, "/")
                if quote == "<" and not os.path.isfile(os.path.join(src, resolved)):
                    continue  # a system or third-party header
            used = layers.folder_of(resolved)
            if used is None or used == user:
                continue
            include_count += 1
            if not layers.allowed(user, used):
                line = text.count("\n", 0, m.start()) + 1
                violations.append(
                    f"src/{rel}:{line}: {user} may not include {resolved} {after(used, user)}"
                )

    # Links: first where each library is defined, then every link made to it.
    defined = {}
    links = []
    for rel in cmake_files:
        with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        here = os.path.dirname(rel)
        for command, args in cmake_calls(text):
            if not args or not KESTRIN_NAME.fullmatch(args[0][0]):
                continue
            target = args[0][0]
            if command in ("kestrin_library", "add_library"):
                folder = layers.folder_of(here) if here else None
                defined[target] = (folder, rel, args[0][1])
                if folder is None:
                    unlisted.setdefault(here, rel)
                if command == "kestrin_library":
                    section = None
                    for word, line in args[1:]:
                        if word in ("SOURCES", "PUBLIC_LIBS", "PRIVATE_LIBS"):
                            section = word
                        elif section in ("PUBLIC_LIBS", "PRIVATE_LIBS"):
                            for name in KESTRIN_NAME.findall(word):
                                links.append((target, name, rel, line))
            else:
                for word, line in args[1:]:
                    for name in KESTRIN_NAME.findall(word):
                        links.append((target, name, rel, line))

    link_count = 0
    for target, name, rel, line in links:
        if target not in defined or name not in defined:
            continue  # not one of src's libraries (an imported or test target)
        user, used = defined[target][0], defined[name][0]
        if user is None or used is None or user == used:
            continue
        link_count += 1
        if not layers.allowed(user, used):
            violations.append(
                f"src/{rel}:{line}: {target} ({user}) may not link {name} {after(used, user)}"
            )

    for folder, example in sorted(unlisted.items()):
        shown = f"src/{folder}" if folder else "src"
        violations.append(
            f"{shown}: holds code (src/{example}) but is not in the order of layers "
            f"(add it to {ARCHITECTURE})"
        )

    named, missing = missing_doc_paths(root)
    for doc, line, path in missing:
        violations.append(f"{doc}:{line}: names {path}, which does not exist")

    summary = (
        f"{len(layers.order)} layers, {len(code_files)} files, {include_count} includes and "
        f"{link_count} links across folders; {named} src/ paths named in the docs"
    )
    return violations, summary


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="the tree to check (default: this repository)")
    args = parser.parse_args(argv)
    try:
        violations, summary = check(args.root)
    except OrderError as e:
        print(f"check-layers: {e}", file=sys.stderr)
        return 2
    for v in violations:
        print(v)
    if violations:
        print(f"check-layers: {len(violations)} violation(s) of the order in {ARCHITECTURE} or of the docs' paths; {summary}")
        return 1
    print(f"check-layers: the tree keeps the order in {ARCHITECTURE} ({summary})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
