#!/usr/bin/python3
"""The coroutine guard (scripts/check-coroutine-lambdas.py) against a table of statements, each
checked two ways: the guard run over a folder that holds it must flag it or pass it, and the same
statement built with the project's compiler under AddressSanitizer must break or run clean. GCC 12
destroys twice what is made within the full expression of a statement that holds a co_await; the
table is what that means for the code in src/, and what the guard can and cannot see of it."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("KESTRIN_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "..", "..")))
GUARD = os.path.join(SOURCE, "scripts", "check-coroutine-lambdas.py")
CXX = os.environ.get("KESTRIN_CXX", "g++")

# What a row's statement does, and so what the guard must say of it.
BREAKS = "breaks"            # a double destruction: flagged
HARMLESS = "harmless"        # runs clean: not flagged
UNSEEN_TYPE = "unseen type"  # runs clean, but the guard cannot see the type it makes: flagged
UNSEEN_FAULT = "unseen fault"  # breaks, but the guard cannot see the type it makes: not flagged

# The types and functions the rows use, as a header of the folder the guard reads.
FIXTURE = r'''#pragma once
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <QString>
#include "support/Task.h"
using kestrin::Task;

struct Opts { std::string text; int n; };                  // an aggregate that owns a text
struct Labels { QString text; };
struct Nested { Opts opts; int n; };
enum class Mode { replace, append };
struct Range { int location; int length; };                // an aggregate of plain values
struct Marked { Range range; Mode mode; std::chrono::milliseconds wait; const char* name; };
struct Named {                                             // a class with a constructor
  Named(std::string t, int n) : text(std::move(t)), n(n) {}
  std::string text;
  int n;
};
using Later = Task<int>;

inline Task<int> one() { co_return 1; }
inline Task<int> takeOpts(Opts o) { co_return (int)o.text.size() + o.n; }
inline Task<int> takeOptsRef(const Opts& o) { co_return (int)o.text.size() + o.n; }
inline Task<int> takeNested(Nested o) { co_return (int)o.opts.text.size(); }
inline Task<int> takeLabels(Labels l) { co_return (int)l.text.size(); }
inline Task<int> takeRange(Range r) { co_return r.length; }
inline Task<int> takeMarked(Marked m) { co_return m.range.length; }
inline Task<int> takeNamed(Named o) { co_return (int)o.text.size(); }
inline Task<int> takeText(std::string s) { co_return (int)s.size(); }
inline Task<int> takeTextRef(const std::string& s) { co_return (int)s.size(); }
inline Task<int> takeQString(QString s) { co_return (int)s.size(); }
inline Task<int> takeOptional(std::optional<std::string> s) { co_return (int)s->size(); }
inline Task<int> takePair(std::pair<std::string, int> p) { co_return p.second; }
inline Task<int> takeArray(std::array<std::string, 2> a) { co_return (int)a[0].size(); }
inline Task<int> takeFunction(std::function<int()> f) { co_return f(); }
inline Task<Opts> makeOpts(std::string t) { co_return Opts{std::move(t), 1}; }
template <class F> Task<int> takeLambda(F f) { co_return f(); }
inline Opts plainOpts(std::string t) { return Opts{std::move(t), 1}; }
inline int count(const Opts& o) { return o.n; }
template <class F> int call(F f) { return f(); }

struct Rows {
  std::string text_ = std::string(40, 'x');  // long enough to live on the heap
  Task<int> run(int row);
};
'''

# (what the row shows, its verdict, the statements: `text`, `q`, `v`, `k` and `r` are at hand)
ROWS = [
    # aggregates that own something
    ("an aggregate built in braces as an argument", BREAKS, "r = co_await takeOpts(Opts{text, 1});"),
    ("an aggregate built in parentheses as an argument", BREAKS, "r = co_await takeOpts(Opts(text, 1));"),
    ("an aggregate with designated members", BREAKS, "r = co_await takeOpts(Opts{.text = text, .n = 1});"),
    ("an empty aggregate", BREAKS, "r = co_await takeOpts(Opts{});"),
    ("an aggregate bound to a reference", BREAKS, "r = co_await takeOptsRef(Opts{text, 1});"),
    ("an aggregate declared with a co_await in its braces", BREAKS, "Opts o{text, co_await one()};\nr = o.n;"),
    ("an aggregate declared with a co_await in = { }", BREAKS, "Opts o = {text, co_await one()};\nr = o.n;"),
    ("an aggregate declared with a co_await in parentheses", BREAKS, "Opts o(text, co_await one());\nr = o.n;"),
    ("an aggregate declared by auto", BREAKS, "auto o = Opts{text, co_await one()};\nr = o.n;"),
    ("an aggregate before the co_await", BREAKS, "r = count(Opts{text, 1}) + co_await one();"),
    ("an aggregate in a condition", BREAKS, "if (co_await takeOpts(Opts{text, 1}) > 0) r = 1;"),
    ("an aggregate handed to a member function", BREAKS,
     "std::vector<Opts> list;\nlist.push_back(Opts{text, co_await one()});\nr = (int)list.size();"),
    ("an aggregate holding an owning aggregate", BREAKS, "r = co_await takeNested(Nested{{text, 1}, 2});"),
    ("an aggregate holding a QString", BREAKS, "r = co_await takeLabels(Labels{q});"),
    ("a std::array of texts", BREAKS, "r = co_await takeArray(std::array<std::string, 2>{text, text});"),
    ("a braced list that builds an aggregate", BREAKS, "r = co_await takeOpts({text, 1});"),
    ("an empty braced list that builds an aggregate", UNSEEN_FAULT, "r = co_await takeOpts({});"),
    ("a braced list that builds a std::pair", UNSEEN_TYPE, "r = co_await takePair({text, 1});"),
    # what is not an aggregate, or owns nothing
    ("a class with a constructor, in parentheses", HARMLESS, "r = co_await takeNamed(Named(text, 1));"),
    ("a class with a constructor, in braces", HARMLESS, "r = co_await takeNamed(Named{text, 1});"),
    ("a class with a constructor, declared", HARMLESS, "Named o{text, co_await one()};\nr = o.n;"),
    ("a temporary std::string", HARMLESS, "r = co_await takeText(std::string(text));"),
    ("a temporary std::string in braces", HARMLESS, "r = co_await takeText(std::string{text});"),
    ("a std::string made by an operator", HARMLESS, 'r = co_await takeTextRef(text + "y");'),
    ("a temporary QString", HARMLESS, "r = co_await takeQString(QString(q));"),
    ("a QString made by an operator", HARMLESS, 'r = co_await takeQString(q + QStringLiteral("y"));'),
    ("a std::optional in braces", HARMLESS, "r = co_await takeOptional(std::optional<std::string>{text});"),
    ("a std::pair in braces", HARMLESS, "r = co_await takePair(std::pair<std::string, int>{text, 1});"),
    ("an aggregate of plain values", HARMLESS, "r = co_await takeRange(Range{1, 2});"),
    ("an aggregate of plain values declared", HARMLESS, "Range range{1, co_await one()};\nr = range.length;"),
    ("an aggregate of enums, durations, pointers and aggregates", HARMLESS,
     'r = co_await takeMarked(Marked{Range{1, 2}, Mode::append, std::chrono::milliseconds(5), "m"});'),
    ("an aggregate a function returns", HARMLESS, "r = co_await takeOpts(plainOpts(text));"),
    ("an aggregate a co_await returns", HARMLESS, "Opts o = co_await makeOpts(text);\nr = o.n;"),
    ("an aggregate made first and handed on by name", HARMLESS, "Opts o{text, 1};\nr = co_await takeOpts(o);"),
    ("an aggregate in the block before the co_await", HARMLESS,
     "if (k > 0) {\n  Opts o{text, 1};\n  r = o.n;\n}\nr += co_await one();"),
    ("an aggregate in a lambda body", HARMLESS,
     "r = co_await takeLambda([] { return count(Opts{std::string(40, 'y'), 1}); });"),
    ("a statement in a comment", HARMLESS, "// r = co_await takeOpts(Opts{text, 1});\nr = 1;"),
    # lambdas
    ("a lambda that copies a text", BREAKS, "r = co_await takeLambda([text] { return (int)text.size(); });"),
    ("a lambda that copies a QString", BREAKS, "r = co_await takeLambda([q] { return (int)q.size(); });"),
    ("a lambda that copies what it uses", BREAKS, "r = co_await takeLambda([=] { return (int)text.size(); });"),
    ("a lambda with an init capture holding brackets", BREAKS,
     "r = co_await takeLambda([t = v[0]] { return (int)t.size(); });"),
    ("a lambda that copies *this", BREAKS, "r = co_await takeLambda([*this] { return (int)text_.size(); });"),
    ("a lambda before the co_await", BREAKS, "r = call([text] { return (int)text.size(); }) + co_await one();"),
    ("a lambda made into a std::function", BREAKS,
     "r = co_await takeFunction([text] { return (int)text.size(); });"),
    ("a lambda that copies an int", UNSEEN_TYPE, "r = co_await takeLambda([k] { return k; });"),
    ("a lambda that refers to a text", HARMLESS, "r = co_await takeLambda([&text] { return (int)text.size(); });"),
    ("a lambda that refers to all", HARMLESS, "r = co_await takeLambda([&] { return (int)text.size(); });"),
    ("a lambda with a reference init capture", HARMLESS,
     "r = co_await takeLambda([&t = text] { return (int)t.size(); });"),
    ("a lambda that refers into a std::function", HARMLESS,
     "r = co_await takeFunction([&text] { return (int)text.size(); });"),
    ("a lambda that captures this", HARMLESS, "r = co_await takeLambda([this] { return (int)text_.size(); });"),
    ("a lambda made first and handed on by name", HARMLESS,
     "auto f = [text] { return (int)text.size(); };\nr = co_await takeLambda(f);"),
    ("a lambda without captures", HARMLESS, "r = co_await takeLambda([] { return 3; });"),
    # coroutine lambdas: the closure is gone when the lazy task starts
    ("a coroutine lambda with captures", BREAKS,
     "auto t = [text]() -> Task<int> { co_return (int)text.size(); }();\nr = co_await std::move(t);"),
    ("a coroutine lambda with captures, its task spelt by an alias", BREAKS,
     "auto t = [text]() -> Later { co_return (int)text.size(); }();\nr = co_await std::move(t);"),
    ("a coroutine lambda taking its values as parameters", HARMLESS,
     "auto t = [](std::string s) -> Later { co_return (int)s.size(); }(text);\nr = co_await std::move(t);"),
]

FLAGGED = {BREAKS: True, UNSEEN_TYPE: True, HARMLESS: False, UNSEEN_FAULT: False}
FAILS = {BREAKS: True, UNSEEN_FAULT: True, HARMLESS: False, UNSEEN_TYPE: False}


def row_source(statements, rows=None):
    """A file that defines Rows::run with the statements (or a switch over all rows)."""
    body = ["  std::string text = text_;", "  QString q = QString::fromStdString(text);",
            "  std::vector<std::string> v{text};", "  int k = 7;", "  int r = 0;"]
    if rows is None:
        body += ["  " + line for line in statements.splitlines()]
    else:
        body.append("  switch (row) {")
        for i, (_, _, statements) in enumerate(rows):
            body.append(f"    case {i}: {{")
            body += ["      " + line for line in statements.splitlines()]
            body.append("    } break;")
        body.append("  }")
    return ('#include "rows.h"\n\nTask<int> Rows::run(int row) {\n' + "\n".join(body) +
            "\n  co_return r + (row >= 0 ? 0 : k + (int)v.size() + (int)q.size());\n}\n")


class CheckCoroutineLambdas(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kestrin-coroutine-guard-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def guard(self, folder):
        return subprocess.run([sys.executable, GUARD, folder], capture_output=True, text=True, timeout=60)

    def test_guard_flags_what_breaks_and_nothing_else(self):
        for i, (what, verdict, statements) in enumerate(ROWS):
            with self.subTest(what):
                folder = os.path.join(self.dir, f"guard-{i}")
                os.makedirs(folder)
                with open(os.path.join(folder, "rows.h"), "w") as f:
                    f.write(FIXTURE)
                with open(os.path.join(folder, "rows.cpp"), "w") as f:
                    f.write(row_source(statements))
                run = self.guard(folder)
                self.assertIn(run.returncode, (0, 1), run.stderr)
                self.assertEqual(run.returncode == 1, FLAGGED[verdict], f"{verdict}: {statements}\n{run.stdout}")
                # A flagged row is reported in its own file, and nothing in the fixture is.
                if run.returncode == 1:
                    for line in run.stdout.splitlines():
                        self.assertRegex(line, r"rows\.cpp:\d+: (co_await|coroutine): ")

    def test_the_compiler_breaks_what_the_table_says(self):
        """Each row built with ASan and run alone: the verdicts are this compiler's, not a guess."""
        folder = os.path.join(self.dir, "build")
        os.makedirs(folder)
        with open(os.path.join(folder, "rows.h"), "w") as f:
            f.write(FIXTURE)
        with open(os.path.join(folder, "rows.cpp"), "w") as f:
            f.write(row_source(None, ROWS))
            f.write("\n#include <cstdio>\n#include <cstdlib>\n"
                    "static Rows rows;\nstatic Task<void> top(int row, int* out) { *out = co_await rows.run(row); }\n"
                    "int main(int, char** argv) {\n  int out = -1;\n  auto task = top(std::atoi(argv[1]), &out);\n"
                    "  auto awaiter = std::move(task).operator co_await();\n  awaiter.h.resume();\n"
                    "  std::printf(\"done %d\\n\", out);\n}\n")
        qt = subprocess.run(["pkg-config", "--cflags", "--libs", "Qt6Core"], capture_output=True, text=True)
        self.assertEqual(qt.returncode, 0, qt.stderr)
        binary = os.path.join(folder, "rows")
        build = subprocess.run([CXX, "-std=c++20", "-fPIC", "-g", "-O1", "-fsanitize=address",
                                "-I", os.path.join(SOURCE, "src"), "-I", folder, os.path.join(folder, "rows.cpp"),
                                "-o", binary] + qt.stdout.split(), capture_output=True, text=True, timeout=600)
        self.assertEqual(build.returncode, 0, build.stderr[-4000:])
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        for i, (what, verdict, statements) in enumerate(ROWS):
            with self.subTest(what):
                run = subprocess.run([binary, str(i)], capture_output=True, text=True, timeout=120, env=env)
                failed = "ERROR: AddressSanitizer" in run.stderr
                self.assertEqual(failed, FAILS[verdict], f"{verdict}: {statements}\n{run.stderr[:2000]}")
                if not failed:
                    self.assertEqual(run.returncode, 0, run.stderr[:2000])
                    self.assertRegex(run.stdout, r"done \d+")


if __name__ == "__main__":
    unittest.main()
