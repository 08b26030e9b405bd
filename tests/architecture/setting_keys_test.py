#!/usr/bin/env python3
# Settings keys are spelt in one header: a second spelling can drift from the first, and then one
# side reads a key the other never writes (a finished onboarding shown again at every launch).
# Each key declared there, and each key below, must appear as a string literal in exactly one file
# under src/: that header.
import os
import re
import sys

HOME = "src/platform/system/SettingsKeys.h"

KEYS = {
    # Written by the onboarding view, read by the application delegate at launch.
    "hasCompletedKestrinOnboarding": HOME,
}


def main():
    root = os.environ.get("KESTRIN_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
    with open(os.path.join(root, HOME), encoding="utf-8") as f:
        declared = re.findall(r'DefaultsKey<[^>]+>\s+\w+\{\s*"([^"]+)"', f.read())
    if not declared:
        print(f"no key is declared in {HOME}")
        return 1
    keys = dict(KEYS)
    for key in declared:
        keys.setdefault(key, HOME)
    src = os.path.join(root, "src")
    found = {key: [] for key in keys}
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for key in keys:
                if f'"{key}"' in text:
                    found[key].append(os.path.relpath(path, root))
    failed = False
    for key, home in keys.items():
        if sorted(found[key]) != [home]:
            print(f'"{key}" is spelt in {sorted(found[key]) or "no file"}; expected only in {home}')
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
