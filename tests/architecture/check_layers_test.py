#!/usr/bin/python3
"""The layering check (scripts/check-layers.py) on small trees of its own: a tree that keeps its
order passes, each kind of wrong-way dependency fails with the file, the line and the rule, and so
does a src/ path in the docs or the README that does not exist."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("KESTRIN_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "..", "..")))
CHECK = os.path.join(SOURCE, "scripts", "check-layers.py")

ARCHITECTURE = """# The map

Prose may name folders (core, ui) without changing the order; only the block counts.

```layers
support
platform/speech   # a listed subfolder; platform itself holds no code
core
```
"""

# A tree that keeps the order: downward includes and links, includes beside the file, system
# headers, and comments that name a later library.
CLEAN = {
    "docs/architecture.md": ARCHITECTURE,
    "src/CMakeLists.txt": "add_subdirectory(support)\nadd_subdirectory(platform)\nadd_subdirectory(core)\n",
    "src/platform/CMakeLists.txt": "add_subdirectory(speech)\n",
    "src/support/CMakeLists.txt": "kestrin_library(kestrin_support\n  SOURCES\n    Task.cpp\n  PUBLIC_LIBS Qt6::Core)\n",
    "src/support/Task.h": "#pragma once\n#include <coroutine>\n",
    "src/support/Task.cpp": '#include "support/Task.h"\n',
    "src/platform/speech/CMakeLists.txt": (
        "kestrin_library(kestrin_platform_speech\n"
        "  SOURCES\n"
        "    Synthesizer.cpp\n"
        "  PUBLIC_LIBS kestrin_support  # kestrin_core uses this library, not the other way\n"
        "  PRIVATE_LIBS Qt6::TextToSpeech)\n"
    ),
    "src/platform/speech/SpeechSynthesizing.h": '#pragma once\n#include "support/Task.h"\n',
    "src/platform/speech/Synthesizer.h": '#pragma once\n#include "SpeechSynthesizing.h"\n#include <QString>\n',
    "src/platform/speech/Synthesizer.cpp": '#include "platform/speech/Synthesizer.h"\n',
    "src/core/CMakeLists.txt": (
        "find_package(Qt6 REQUIRED COMPONENTS Network)\n"
        "kestrin_library(kestrin_core\n"
        "  SOURCES\n"
        "    Speaker.cpp\n"
        "  PUBLIC_LIBS kestrin_support\n"
        "    kestrin_platform_speech Qt6::Network)\n"
        "target_link_libraries(kestrin_core PRIVATE kestrin_support)\n"
    ),
    "src/core/Speaker.h": '#pragma once\n#include "platform/speech/SpeechSynthesizing.h"\n#include <support/Task.h>\n',
    "src/core/Speaker.cpp": '#include "core/Speaker.h"\n#include "detail/Queue.h"\n',
    "src/core/detail/Queue.h": "#pragma once\n",
    # Paths the docs may name: a file, a folder, a file without its suffix, a pattern; a line
    # number or a full stop after one is not part of it.
    "README.md": "Speech is in src/platform/speech/ (src/platform/speech/Synthesizer.cpp:1).\n",
    "docs/speaker.md": "# Speaking (src/core/Speaker, src/platform/speech/Synth*)\n\nSee src/core/detail/Queue.h.\n",
}


def after(used, user):
    return f"({used} comes after {user} in docs/architecture.md)"


# name, files to add or replace, exit status, lines the output must hold.
CASES = [
    ("a tree that keeps its order", {}, 0, ["check-layers: the tree keeps the order in docs/architecture.md"]),
    (
        "a platform header includes an interface above it",
        {"src/platform/speech/Synthesizer.h": '#pragma once\n#include <QString>\n\n#include "core/Speaker.h"\n'},
        1,
        [f"src/platform/speech/Synthesizer.h:4: platform/speech may not include core/Speaker.h {after('core', 'platform/speech')}"],
    ),
    (
        "the lowest folder reaches up from a .c file, with angle brackets",
        {"src/support/Glue.c": "#include <stdio.h>\n  #  include <platform/speech/SpeechSynthesizing.h>\n"},
        1,
        [
            "src/support/Glue.c:2: support may not include platform/speech/SpeechSynthesizing.h "
            + after("platform/speech", "support")
        ],
    ),
    (
        "a library lists a later one among its own links",
        {
            "src/platform/speech/CMakeLists.txt": (
                "kestrin_library(kestrin_platform_speech\n"
                "  SOURCES\n"
                "    Synthesizer.cpp\n"
                "  PUBLIC_LIBS kestrin_support\n"
                "  PRIVATE_LIBS Qt6::TextToSpeech\n"
                "    kestrin_core)\n"
            )
        },
        1,
        [
            "src/platform/speech/CMakeLists.txt:6: kestrin_platform_speech (platform/speech) may not link "
            "kestrin_core " + after("core", "platform/speech")
        ],
    ),
    (
        "a later folder adds a link to an earlier folder's library",
        {
            "src/core/CMakeLists.txt": CLEAN["src/core/CMakeLists.txt"]
            + "\n# The speech library is configured first; link it here.\n"
            "target_link_libraries(kestrin_platform_speech PUBLIC kestrin_core)\n"
        },
        1,
        [
            "src/core/CMakeLists.txt:10: kestrin_platform_speech (platform/speech) may not link "
            "kestrin_core " + after("core", "platform/speech")
        ],
    ),
    (
        "a folder with code that the order does not list",
        {"src/voice/Cue.h": '#pragma once\n#include "support/Task.h"\n'},
        1,
        ["src/voice: holds code (src/voice/Cue.h) but is not in the order of layers (add it to docs/architecture.md)"],
    ),
    (
        "a library defined in a folder the order does not list",
        {"src/voice/CMakeLists.txt": "add_library(kestrin_voice INTERFACE)\n"},
        1,
        ["src/voice: holds code (src/voice/CMakeLists.txt) but is not in the order of layers (add it to docs/architecture.md)"],
    ),
    (
        "the docs and the README name src/ paths that do not exist",
        {
            "README.md": "Speech is in src/platform/speech/Voice.cpp:12, then src/platform/speaker.\n",
            "docs/speaker.md": "# Speaking (src/core/Speaker, src/core/Talker*)\n\nSee src/core/Queue.h.\n",
        },
        1,
        [
            "README.md:1: names src/platform/speech/Voice.cpp, which does not exist",
            "README.md:1: names src/platform/speaker, which does not exist",
            "docs/speaker.md:1: names src/core/Talker*, which does not exist",
            "docs/speaker.md:3: names src/core/Queue.h, which does not exist",
        ],
    ),
    (
        "no order to read",
        {"docs/architecture.md": "# The map\n\nNo block here.\n"},
        2,
        ["check-layers: docs/architecture.md: needs exactly one ```layers block (found 0)"],
    ),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, changes, status, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**CLEAN, **changes})
                run = subprocess.run(
                    [sys.executable, CHECK, "--root", root], capture_output=True, text=True, timeout=60
                )
                lines = (run.stdout + run.stderr).splitlines()
                self.assertEqual(run.returncode, status, "\n".join(lines))
                for line in expected:
                    self.assertTrue(any(l.startswith(line) for l in lines), f"{line!r} not in {lines}")
                violations = [l for l in lines if not l.startswith("check-layers:")]
                # A failing tree names exactly the broken rule; a clean one prints only its summary.
                self.assertEqual(violations, expected if status == 1 else [])


if __name__ == "__main__":
    unittest.main()
