#!/usr/bin/env python3
"""Checks the two ways a lambda's captures go wrong in src/'s coroutines.

  coroutine  a lambda with captures is never a coroutine (one whose return type is a Task): its
             frame reads the captures through the closure, which may be gone by the time it
             resumes. A member function, or a plain function taking the values as parameters,
             does the same work safely.
  co_await   a lambda with captures is never written inside a co_await expression: GCC 12
             destroys such a lambda twice, and with it what it holds (a text freed under its
             owner). It is made first, as a named variable, and handed on by name.

Prints one line per violation (file:line: rule: text) and exits 1; prints a summary and exits 0.
Usage: scripts/check-coroutine-lambdas.py [folder ...]   (default: src)
"""

import os
import re
import sys

SUFFIXES = (".h", ".hpp", ".cpp")
RAW_STRING = re.compile(r'R"([^()\\\s]{0,16})\(.*?\)\1"', re.S)
# A lambda introducer with something captured, its parameters and specifiers up to the body.
CAPTURING_LAMBDA = re.compile(
    r"(?<![\w\])>])\[(?P<captures>[^\[\]]*[^\s\[\]][^\[\]]*)\]\s*"
    r"(?:<[^<>]*>\s*)?"
    r"(?P<params>\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\))?\s*"
    r"(?P<specifiers>(?:(?:mutable|constexpr|consteval|static|noexcept(?:\([^()]*\))?)\s*)*)"
    r"(?:->\s*(?P<result>[^{;]*?))?\s*\{")
COROUTINE_RESULT = re.compile(r"^(?:kestrin::)?Task\s*<")


def blank(text):
    """The text with comments and literals replaced by spaces, line breaks kept."""
    def spaces(m):
        return re.sub(r"[^\n]", " ", m.group(0))
    text = RAW_STRING.sub(spaces, text)
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(spaces(re.match(r"(?s).*", text[i:j])))
            i = j
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + (c if j - i >= 2 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def statement_end(text, start):
    """The end of the statement that holds start: the first ';' (or unmatched '}') at its depth."""
    depth = 0
    for j in range(start, len(text)):
        c = text[j]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < 0:
                return j
        elif c == ";" and depth <= 0:
            return j
    return len(text)


def check(path, violations):
    with open(path, encoding="utf-8") as f:
        text = blank(f.read())
    line = lambda at: text.count("\n", 0, at) + 1
    for m in CAPTURING_LAMBDA.finditer(text):
        result = (m.group("result") or "").strip()
        if COROUTINE_RESULT.match(result):
            violations.append(f"{path}:{line(m.start())}: coroutine: [{m.group('captures').strip()}] ... -> {result}")
    for m in re.finditer(r"\bco_await\b", text):
        end = statement_end(text, m.end())
        for lam in CAPTURING_LAMBDA.finditer(text, m.end(), end):
            violations.append(f"{path}:{line(lam.start())}: co_await: [{lam.group('captures').strip()}] inside a co_await expression")


def main(argv):
    folders = argv[1:] or ["src"]
    violations, files = [], 0
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                if name.endswith(SUFFIXES):
                    files += 1
                    check(os.path.join(root, name), violations)
    for v in sorted(set(violations)):
        print(v)
    if violations:
        return 1
    print(f"coroutine lambdas: {files} files, no lambda with captures is a coroutine or inside a co_await")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
