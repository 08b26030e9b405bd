#!/usr/bin/env python3
"""Checks the two ways temporaries and lambdas go wrong in src/'s coroutines.

  coroutine  a lambda with captures is never a coroutine (one whose result type is a Task, or an
             alias of one): its frame reads the captures through the closure, which may be gone
             by the time it resumes. A member function, or a plain function taking the values as
             parameters, does the same work safely.
  co_await   GCC 12 destroys twice every aggregate temporary made within the full expression of
             a statement that holds a co_await, and with it what the aggregate owns (a text freed
             under its owner). Two kinds are made there:
               - a lambda that copies what it captures ([text], [=], [t = v[0]], [*this]); one
                 that only refers ([&text], [&], [this]) owns nothing and is left alone;
               - an aggregate (a struct without constructors) that owns something, whether
                 written Opts{...}, Opts(...), a declaration Opts o{...}, or a braced list
                 {a, b} whose type is not named.
             Such a value is made first, in a statement of its own, and handed on by name.
             Temporaries of classes with constructors (std::string, QString, std::optional) and
             aggregates of plain values (ints, enums, durations, pointers) are not affected.

The guard reads the types' definitions in the folders it checks: a struct defined elsewhere is
taken to be a class with constructors, and a member of a type it does not know to be plain is
taken to own something. It cannot see the types of captured variables, so a lambda that copies
an int is flagged too, nor the type an empty {} builds, which it leaves alone: that is how a
default std::stop_token is handed on (write Opts{} for an aggregate).

Prints one line per violation (file:line: rule: text) and exits 1; prints a summary and exits 0.
Usage: scripts/check-coroutine-lambdas.py [folder ...]   (default: src)
"""

import os
import re
import sys

SUFFIXES = (".h", ".hpp", ".cpp")
RAW_STRING = re.compile(r'R"([^()\\\s]{0,16})\(.*?\)\1"', re.S)
OPENERS, CLOSERS = "([{", ")]}"
KEYWORDS_BEFORE_VALUE = {"return", "co_return", "co_yield", "co_await", "throw", "case", "else", "do"}
LAMBDA_SPECIFIER = re.compile(r"(?:mutable|constexpr|consteval|static|noexcept)\b")
# Member types whose destruction does nothing (besides pointers, references, enums and aggregates
# of these, which the guard works out).
PLAIN_TYPES = {
    "bool", "char", "wchar_t", "char8_t", "char16_t", "char32_t", "short", "int", "long",
    "unsigned", "signed", "float", "double", "size_t", "ptrdiff_t", "intptr_t", "uintptr_t",
    "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t",
    "qint8", "qint16", "qint32", "qint64", "quint8", "quint16", "quint32", "quint64", "qreal",
    "qsizetype", "pid_t", "uid_t", "QPoint", "QPointF", "QSize", "QSizeF", "QRect", "QRectF",
    "QChar", "duration", "time_point", "milliseconds", "microseconds", "nanoseconds", "seconds",
    "minutes", "hours", "nullptr_t", "byte",
}
# Standard templates that are plain when their arguments are.
PLAIN_WRAPPERS = {"optional", "array", "pair", "tuple", "span", "atomic"}
# Templates that are plain whatever their arguments.
PLAIN_TEMPLATES = {"coroutine_handle", "QFlags", "duration", "time_point"}
STD_AGGREGATES = {"array"}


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


def closing(text, at):
    """The index of the bracket that closes the one at `at` (len(text) if none)."""
    depth = 0
    for j in range(at, len(text)):
        if text[j] in OPENERS:
            depth += 1
        elif text[j] in CLOSERS:
            depth -= 1
            if depth == 0:
                return j
    return len(text)


def opening(text, at):
    """The index of the bracket that opens the one closed at `at` (-1 if none)."""
    depth = 0
    for j in range(at, -1, -1):
        if text[j] in CLOSERS:
            depth += 1
        elif text[j] in OPENERS:
            depth -= 1
            if depth == 0:
                return j
    return -1


def angle_end(text, at):
    """The index after the template argument list that opens at `at`, or `at` if there is none."""
    depth = 0
    for j in range(at, len(text)):
        c = text[j]
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
            if depth == 0:
                return j + 1
        elif c in ";{}" or (c in "()" and depth == 0):
            return at
    return at


def skip_space(text, i):
    while i < len(text) and text[i].isspace():
        i += 1
    return i


def word_before(text, i):
    """The identifier that ends just before i (spaces skipped), or ''."""
    j = i
    while j > 0 and text[j - 1].isspace():
        j -= 1
    k = j
    while k > 0 and (text[k - 1].isalnum() or text[k - 1] == "_"):
        k -= 1
    return text[k:j]


def char_before(text, i):
    j = i
    while j > 0 and text[j - 1].isspace():
        j -= 1
    return text[j - 1] if j > 0 else ""


def split_top(text, sep=","):
    """The parts of text between top-level separators."""
    parts, depth, start = [], 0, 0
    for j, c in enumerate(text):
        if c in OPENERS or c == "<":
            depth += 1
        elif c in CLOSERS or c == ">":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(text[start:j])
            start = j + 1
    parts.append(text[start:])
    return [p.strip() for p in parts if p.strip()]


class Lambda:
    def __init__(self, start, captures, result, body, end):
        self.start, self.captures, self.result, self.body, self.end = start, captures, result, body, end

    def copies(self):
        """The captures that copy a value into the closure."""
        copied = []
        for capture in split_top(self.captures):
            if capture.startswith("&") or capture == "this":
                continue
            copied.append(capture)
        return copied


def lambda_at(text, at):
    """The lambda whose introducer opens at `at`, or None if the bracket is something else."""
    if text.startswith("[[", at) or char_before(text, at) == "[":
        return None  # an attribute
    before = char_before(text, at)
    if before.isalnum() or before == "_":
        if word_before(text, at) not in KEYWORDS_BEFORE_VALUE:
            return None  # a subscript
    elif before in ")]>":
        return None
    close = closing(text, at)
    i = skip_space(text, close + 1)
    if text.startswith("<", i):
        i = skip_space(text, angle_end(text, i))
    if text.startswith("(", i):
        i = skip_space(text, closing(text, i) + 1)
    while True:
        m = LAMBDA_SPECIFIER.match(text, i)
        if not m:
            break
        i = skip_space(text, m.end())
        if text.startswith("(", i):
            i = skip_space(text, closing(text, i) + 1)
    result = ""
    if text.startswith("->", i):
        j = i + 2
        while j < len(text) and text[j] not in "{;":
            if text[j] == "<":
                after = angle_end(text, j)
                if after == j:
                    return None  # an unmatched '<': not a type
                j = after
            else:
                j += 1
        result = text[i + 2:j].strip()
        i = j
    if not text.startswith("{", i):
        return None
    return Lambda(at, text[at + 1:close].strip(), result, i, closing(text, i))


def lambdas(text, start=0, end=None):
    end = len(text) if end is None else end
    at = text.find("[", start, end)
    while at >= 0:
        lam = lambda_at(text, at)
        if lam:
            yield lam
        at = text.find("[", at + 1, end)


class Types:
    """What the checked folders define: coroutine aliases, enums and aggregates."""

    STRUCT = re.compile(r"\b(struct|class)\s+(?:\[\[[^\]]*\]\]\s*)?(?:\w+::)*(\w+)\s*(?:final\s*)?(:[^{;()]*)?\{")

    def __init__(self, texts):
        self.coroutine_aliases = {"Task"}
        self.enums = set()
        self.aggregates = {}  # name -> list of (bases, member types)
        for text in texts:
            self._read(text)
        changed = True
        while changed:  # aliases of aliases
            changed = False
            for text in texts:
                for m in re.finditer(r"\busing\s+(\w+)\s*=\s*(?:typename\s+)?([\w:]+)\s*[<;]", text):
                    if m.group(2).split("::")[-1] in self.coroutine_aliases and m.group(1) not in self.coroutine_aliases:
                        self.coroutine_aliases.add(m.group(1))
                        changed = True
                for m in re.finditer(r"\btypedef\s+([\w:]+)\s*<[^;]*>\s*(\w+)\s*;", text):
                    if m.group(1).split("::")[-1] in self.coroutine_aliases and m.group(2) not in self.coroutine_aliases:
                        self.coroutine_aliases.add(m.group(2))
                        changed = True
        self._owning = {}

    def _read(self, text):
        for m in re.finditer(r"\benum\s+(?:class\s+|struct\s+)?(\w+)", text):
            self.enums.add(m.group(1))
        for m in self.STRUCT.finditer(text):
            if word_before(text, m.start()) == "enum":
                continue
            kind, name, bases = m.group(1), m.group(2), (m.group(3) or "")[1:]
            body_start = m.end() - 1
            body = text[body_start + 1:closing(text, body_start)]
            top = self._top_level(body)
            if re.search(r"(?<![~\w])" + name + r"\s*\(", top) or re.search(r"\busing\s+[\w:]+::" + r"(\w+)::\1\s*;", top):
                continue  # a constructor
            if re.search(r"\bvirtual\b", top) or re.search(r"\b(private|protected)\s*:", top):
                continue
            if kind == "class" and not re.match(r"\s*public\s*:", top):
                continue
            if re.search(r"\b(virtual|private|protected)\b", bases):
                continue
            if re.search(r"~\s*" + name + r"\s*\(", top):
                members = ["~"]  # a destructor of its own
            else:
                members = self._member_types(top)
            base_names = [re.sub(r"\bpublic\b", "", b).strip() for b in split_top(bases)]
            self.aggregates.setdefault(name, []).append((base_names, members))

    @staticmethod
    def _top_level(body):
        """The body with what nested braces hold blanked out."""
        out, depth = [], 0
        for c in body:
            if c == "}":
                depth -= 1
            out.append(c if depth == 0 or c == "\n" else " ")
            if c == "{":
                depth += 1
        return "".join(out)

    @staticmethod
    def _member_types(top):
        types = []
        for decl in top.split(";"):
            decl = re.sub(r"\b(public|private|protected)\s*:", "", decl).strip()
            decl = re.sub(r"\[\[[^\]]*\]\]", "", decl).strip()
            if not decl or re.match(r"(using|typedef|friend|static|enum|struct|class|union|template|namespace)\b", decl):
                continue
            head = re.split(r"[={]", decl, maxsplit=1)[0]
            if "(" in re.sub(r"<[^<>]*(?:<[^<>]*>[^<>]*)*>", "", head):
                continue  # a member function
            names = re.sub(r"\s*(?:\[[^\]]*\]\s*)*$", "", head.strip())  # drop array bounds
            m = re.match(r"(.*?)(\w+)$", names, re.S)
            if m:
                types.append(m.group(1).strip())
        return types

    def is_plain(self, type_text, seen=()):
        """Whether destroying a value of the type does nothing, as far as the guard can tell."""
        t = re.sub(r"\b(const|volatile|mutable|inline|constexpr|typename|struct|class|enum)\b", "", type_text).strip()
        outer = re.sub(r"<.*>", "", t, flags=re.S)
        if "*" in outer or "&" in outer:
            return True  # a pointer or a reference
        m = re.fullmatch(r"((?:\w+\s+)*)((?:\w+::)*)(\w+)\s*(?:<(.*)>)?", t, re.S)
        if not m:
            return False
        words, scope, name, arguments = m.group(1).split(), m.group(2), m.group(3), m.group(4)
        if "chrono::" in scope:
            return True
        if arguments is not None:
            return name in PLAIN_TEMPLATES or name in PLAIN_WRAPPERS and all(
                re.fullmatch(r"\d+", a) or self.is_plain(a, seen) for a in split_top(arguments))
        if words:
            return all(w in PLAIN_TYPES for w in words + [name])
        if name in PLAIN_TYPES or name in self.enums:
            return True
        return name in self.aggregates and name not in seen and not self.owns(name, seen)

    def owns(self, name, seen=()):
        """Whether the aggregate `name` (any of that name) owns something: its destructor does work."""
        if name not in self.aggregates:
            return False
        if name in self._owning:
            return self._owning[name]
        seen = tuple(seen) + (name,)
        owning = False
        for bases, members in self.aggregates[name]:
            if "~" in members or any(not self.is_plain(b, seen) for b in bases) or any(not self.is_plain(t, seen) for t in members):
                owning = True
        self._owning[name] = owning
        return owning

    def owning_aggregate(self, name, arguments):
        """Whether Name or Name<arguments> is an aggregate that owns something."""
        if name in STD_AGGREGATES:
            return arguments is not None and not all(self.is_plain(a) for a in split_top(arguments)[:1])
        return self.owns(name)


def opens_block(text, open_):
    """Whether the '{' at `open_` opens a block (a statement of its own), not a braced value or a lambda."""
    before = char_before(text, open_)
    if before in ";{}:" or before == "" or word_before(text, open_) in ("else", "try", "do"):
        return True
    if before == ")":
        paren = opening(text, text.rindex(")", 0, open_))
        return word_before(text, paren) in ("if", "for", "while", "switch", "catch")
    return False


def statement_end(text, start):
    """The end of the statement that begins at start: its ';', its block or an unmatched bracket."""
    depth = 0
    for j in range(start, len(text)):
        c = text[j]
        if c == "{" and depth == 0 and j > start and opens_block(text, j):
            return j
        if c in OPENERS:
            depth += 1
        elif c in CLOSERS:
            depth -= 1
            if depth < 0:
                return j
        elif c == ";" and depth == 0:
            return j
    return len(text)


def ends_block(text, close):
    """Whether the '}' at `close` ends a block (a statement of its own)."""
    open_ = opening(text, close)
    return open_ < 0 or opens_block(text, open_)


def braced_value(text, open_):
    """Whether the '{' at `open_` begins a value (Name{...}, = {...}, f({...})), not a body or a block."""
    if re.search(r"->\s*(?:\w+::)*\w+\s*(?:<[^;{}]*>)?\s*$", text[:open_]):
        return False  # after a trailing result type: a body
    before = char_before(text, open_)
    if before in "(,=":
        return True
    if before.isalnum() or before == "_":
        return word_before(text, open_) not in ("else", "try", "do", "const", "noexcept", "override",
                                                "final", "mutable", "volatile")
    return before == ">"


def statement_start(text, at):
    """The start of the statement that holds `at`."""
    j = at - 1
    while j >= 0:
        c = text[j]
        if c == ";":
            return j + 1
        if c == "}":
            if ends_block(text, j):
                return j + 1
            j = opening(text, j)
        elif c in ")]":
            j = opening(text, j)
        elif c == "{" and not braced_value(text, j):
            return j + 1
        elif c in "([{":
            pass  # a condition's parenthesis: the statement goes on before it
        j -= 1
    return 0


def check(path, text, types, violations):
    line = lambda at: text.count("\n", 0, at) + 1
    for lam in lambdas(text):
        if not lam.captures:
            continue
        result = re.sub(r"<.*", "", lam.result).strip().split("::")[-1].strip()
        if result in types.coroutine_aliases:
            violations.append(f"{path}:{line(lam.start)}: coroutine: [{lam.captures}] ... -> {lam.result}")
    statements = set()
    for m in re.finditer(r"\bco_await\b", text):
        if word_before(text, m.start()) == "operator":
            continue
        start = statement_start(text, m.start())
        statements.add((start, statement_end(text, start)))
    for start, end in sorted(statements):
        check_statement(path, text, start, end, types, violations, line)


TYPE_NAME = re.compile(r"(?<![\w~.>:])(?:\w+::)*(\w+)\s*")


def check_statement(path, text, start, end, types, violations, line):
    found = {}  # line -> violation: one a line
    # Lambda bodies are statements of their own: only the closures are made here.
    bodies = []
    for lam in lambdas(text, start, end):
        if any(a <= lam.start < b for a, b in bodies):
            continue
        bodies.append((lam.body, lam.end + 1))
        if lam.copies():
            found.setdefault(line(lam.start), f"[{lam.captures}] copies into a lambda made in a co_await's statement")
    outside = lambda i: not any(a <= i < b for a, b in bodies)
    # Name{...}, Name(...), Name<...>{...}, Name name{...}, Name name(...), Name name = {...}
    for m in TYPE_NAME.finditer(text, start, end):
        if not outside(m.start()) or word_before(text, m.start()) in ("struct", "class", "new"):
            continue
        name, i, arguments = m.group(1), m.end(), None
        if text.startswith("<", i):
            after = angle_end(text, i)
            if after == i:
                continue
            arguments = text[i + 1:after - 1]
            i = skip_space(text, after)
        declared = re.compile(r"(\w+)\s*(?:=\s*)?(?=[{(])").match(text, i, end)
        if declared and declared.group(1) not in KEYWORDS_BEFORE_VALUE:
            i = declared.end()
        if i >= end or text[i] not in "{(" or not types.owning_aggregate(name, arguments):
            continue
        shown = " ".join(text[m.start():min(closing(text, i) + 1, end)].split())
        found.setdefault(line(m.start()), f"{shown[:60]} makes an aggregate that owns something in a co_await's statement")
    # A braced list that names no type: {a, b} as an argument or an initialiser.
    for i in range(start, end):
        if text[i] == "{" and outside(i) and (char_before(text, i) in "(,=" or word_before(text, i) in ("return", "co_return")):
            close = closing(text, i)
            if text[i + 1:close].strip():
                shown = " ".join(text[i:close + 1].split())
                found.setdefault(line(i), f"{shown[:60]} is a braced list of no named type in a co_await's statement")
    for at, what in found.items():
        violations.append(f"{path}:{at}: co_await: {what}")


def main(argv):
    folders = argv[1:] or ["src"]
    files = {}
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                if name.endswith(SUFFIXES):
                    path = os.path.join(root, name)
                    with open(path, encoding="utf-8") as f:
                        files[path] = blank(f.read())
    types = Types(list(files.values()))
    violations = []
    for path, text in files.items():
        check(path, text, types, violations)
    for v in sorted(set(violations)):
        print(v)
    if violations:
        return 1
    print(f"coroutine lambdas: {len(files)} files, no lambda with captures is a coroutine, and no "
          f"copying lambda or owning aggregate is made in a co_await's statement")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
