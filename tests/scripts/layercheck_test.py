#!/usr/bin/env python3
"""The include check over a small tree of libraries: what each library may
include follows its declared dependencies through every level, and a
missing one is named with the file, line, include and library; the tiers
the dependencies give are printed, and a guide whose tier line differs
fails the check."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "layercheck.py")


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


class LayerCheck(unittest.TestCase):
    def run_on(self, files):
        with tempfile.TemporaryDirectory() as root:
            # base <- mid <- top; audio/mixer sits in a subfolder of a folder
            # without a library of its own.
            tree = {
                "src/base/CMakeLists.txt": "vorrel_subsystem(base)\n",
                "src/mid/CMakeLists.txt": "# vorrel_subsystem(old DEPS vorrel_top)\nvorrel_subsystem(mid DEPS vorrel_base)\n",
                "src/top/CMakeLists.txt": "vorrel_subsystem(top DEPS vorrel_mid dep::zlib)\n",
                "src/audio/CMakeLists.txt": "vorrel_add_children()\n",
                "src/audio/mixer/CMakeLists.txt": "vorrel_subsystem(audio_mixer DEPS vorrel_base)\n",
                "src/app/CMakeLists.txt": "add_library(vorrel_app STATIC Main.cpp)\n"
                "target_link_libraries(vorrel_app PUBLIC vorrel_options vorrel_top)\n",
                "src/base/Base.h": "",
                "src/mid/Mid.h": "",
                "src/top/Top.h": "",
                "src/audio/mixer/Mixer.h": "",
            }
            tree.update(files)
            for path, text in tree.items():
                write(root, path, text)
            done = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_allowed_includes_pass(self):
        cases = {
            "own folder and a dependency": ("src/mid/Mid.cpp", '#include "mid/Mid.h"\n#include "base/Base.h"\n'),
            "a dependency of a dependency": ("src/top/Top.cpp", '#include "base/Base.h"\n'),
            "a library in a subfolder": ("src/audio/mixer/Mix.cpp", '#include "audio/mixer/Mixer.h"\n#include "base/Base.h"\n'),
            "app through target_link_libraries": ("src/app/Main.cpp", '#include "top/Top.h"\n#include "base/Base.h"\n'),
            "system, relative and unknown headers": ("src/base/Base.cpp", '#include <vector>\n#include "Base.h"\n#include "gone/Gone.h"\n'),
        }
        for what, (path, text) in cases.items():
            with self.subTest(what):
                rc, out = self.run_on({path: text})
                self.assertEqual(rc, 0, out)
                self.assertIn("every include follows", out)

    def test_includes_outside_the_dependencies_are_named(self):
        rc, out = self.run_on({
            "src/base/Base.cpp": '#include "base/Base.h"\n#include "mid/Mid.h"\n',
            # The commented-out line of mid's CMakeLists.txt declares nothing.
            "src/mid/Mid.cpp": '// up\n#include "top/Top.h"\n',
            "src/top/Top.cpp": '#include "audio/mixer/Mixer.h"\n',
        })
        self.assertEqual(rc, 1, out)
        self.assertIn('src/base/Base.cpp:2: includes "mid/Mid.h", but vorrel_base (src/base) does not depend on '
                      "vorrel_mid (src/mid)", out)
        self.assertIn('src/mid/Mid.cpp:2: includes "top/Top.h"', out)
        self.assertIn("does not depend on vorrel_audio_mixer (src/audio/mixer)", out)
        self.assertIn("layer check: 3 include(s) outside", out)

    def test_the_tiers_are_printed_and_the_guides_tier_lines_checked(self):
        real = "base → {audio/mixer, mid} → top → app"
        cases = {
            "no guides": ({}, 0, []),
            "guides with the real line": ({
                "README.md": "Tiers, lowest first: base → {audio/mixer,\nmid} → top → app; more.\n",
                "CONTRIBUTING.md": "The folders stand in tiers, lowest first:\n\n**base → {audio/mixer, mid} →\ntop → app**\n",
            }, 0, []),
            "a guide without a tier line": ({"README.md": "# A game engine\n"}, 0, []),
            "a line that leaves a library out": ({
                "README.md": "Tiers, lowest first: base → mid → top → app; more.\n",
            }, 1, ['README.md: the tier line says "base → mid → top → app", the build files give "' + real + '"']),
            "a line in another order": ({
                "CONTRIBUTING.md": "lowest first:\n\n**base → mid → {audio/mixer, top} → app**\n",
            }, 1, ["CONTRIBUTING.md: the tier line says"]),
        }
        for what, (guides, code, lines) in cases.items():
            with self.subTest(what):
                rc, out = self.run_on(guides)
                self.assertEqual(rc, code, out)
                self.assertIn("layer check: tiers, lowest first: " + real, out)
                for line in lines:
                    self.assertIn(line, out)

    def test_a_tree_without_libraries_is_an_error(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "src"))
            done = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
            self.assertEqual(done.returncode, 2, done.stdout)


if __name__ == "__main__":
    unittest.main()
