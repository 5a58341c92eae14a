#!/usr/bin/env python3
"""The include check over small trees: each case adds one include to a tree
that passes and expects the check to pass or to name the refused line."""
import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402

RULES = {
    "areas": {
        "accounts": {"deps": [], "public": ["guard.h"]},
        "ipam": {"deps": ["accounts"], "public": []},
        "memory": {"deps": [], "public": []},
        "context": {"deps": [], "public": []},
    }
}

# A tree that follows the layers.
BASE_TREE = {
    "base/json.h": "#pragma once\n#include <string>\n",
    "command/registry.h": '#pragma once\n#include "base/json.h"\n',
    "accounts/guard.h": '#pragma once\n#include "base/json.h"\n',
    "accounts/store.h": "#pragma once\n",
    "accounts/store.cpp": '#include "accounts/store.h"\n#include "command/registry.h"\n',
    "ipam/db.h": "#pragma once\n",
    "ipam/commands.cpp": ('#include "ipam/db.h"\n#include "db.h"\n#include "accounts/guard.h"\n'
                          '#include "command/registry.h"\n#include <nlohmann/json.hpp>\n'),
    "memory/store.cpp": '#include "memory/store.h"\n',
    "memory/store.h": "#pragma once\n",
    "context/assets.h": "#pragma once\n",
    "shell/core.cpp": '#include "context/assets.h"\n#include "command/registry.h"\n',
    "shell/gtk/tray.cpp": '#include "shell/core.h"\n#include "gtk/gtk.h"\n',
    "shell/core.h": "#pragma once\n",
    "app/main.cpp": '#include "ipam/db.h"\n#include "shell/core.h"\n#include "accounts/store.h"\n',
}


def run_check(extra=None, rules=RULES):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        files = dict(BASE_TREE)
        for path, line in (extra or {}).items():
            files[path] = files.get(path, "") + line + "\n"
        for path, text in files.items():
            full = os.path.join(src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        rules_file = os.path.join(tmp, "include-rules.json")
        with open(rules_file, "w", encoding="utf-8") as f:
            json.dump(rules, f)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_includes.main(["--src", src, "--rules", rules_file])
        return code, out.getvalue()


class IncludeCheck(unittest.TestCase):
    def test_layered_tree_passes(self):
        code, out = run_check()
        self.assertEqual(code, 0, out)
        self.assertIn("14 files checked", out)

    def test_refused_includes(self):
        cases = [
            # (file, added line, text the report must hold)
            ("ipam/commands.cpp", '#include "accounts/store.h"', "src/ipam/commands.cpp:6: ipam/ may not include accounts/store.h"),
            ("memory/store.cpp", '#include "accounts/guard.h"', "src/memory/store.cpp:2: memory/ may not include accounts/guard.h"),
            ("ipam/db.h", '#include "app/main.h"', "src/ipam/db.h:2: ipam/ may not include app/main.h"),
            ("ipam/db.h", '#include "shell/core.h"', "ipam/ may not include shell/core.h"),
            ("memory/store.h", '#include <ipam/db.h>', "memory/ may not include ipam/db.h"),
            ("memory/store.h", '  #  include "ipam/db.h"', "memory/ may not include ipam/db.h"),
            ("shell/core.cpp", '#include "accounts/guard.h"', "shell/ may not include accounts/guard.h"),
            ("shell/gtk/tray.cpp", '#include "app/main.h"', "shell/ may not include app/main.h"),
            ("command/registry.h", '#include "accounts/guard.h"', "command/ may not include accounts/guard.h"),
            ("base/json.h", '#include "command/registry.h"', "base/ may not include command/registry.h"),
            ("context/assets.h", '#include "shell/core.h"', "context/ may not include shell/core.h"),
            ("ipam/commands.cpp", '#include "../accounts/store.h"', "climbs out of its folder"),
            ("shell/gtk/tray.cpp", '#include "../../app/main.h"', "climbs out of its folder"),
        ]
        for path, line, expected in cases:
            with self.subTest(path=path, line=line):
                code, out = run_check({path: line})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertIn("1 forbidden include(s)", out)

    def test_allowed_includes(self):
        cases = [
            ("memory/store.cpp", '// #include "accounts/store.h"'),
            ("memory/store.cpp", '/* an example:\n#include "accounts/store.h"\n*/'),
            ("memory/store.cpp", '#include <memory>'),
            ("memory/store.cpp", '#include "cl100k_digest.h"'),
            ("shell/gtk/tray.cpp", '#include "context/assets.h"'),
            ("app/main.cpp", '#include "memory/store.h"'),
            ("accounts/store.cpp", '#include "accounts/guard.h"'),
        ]
        for path, line in cases:
            with self.subTest(path=path, line=line):
                code, out = run_check({path: line})
                self.assertEqual(code, 0, out)

    def test_dependency_without_public_headers_exposes_nothing(self):
        rules = json.loads(json.dumps(RULES))
        rules["areas"]["memory"]["deps"] = ["ipam"]
        code, out = run_check({"memory/store.cpp": '#include "ipam/db.h"'}, rules)
        self.assertEqual(code, 1, out)
        self.assertIn("memory/ may not include ipam/db.h", out)

    def test_missing_public_header_is_reported(self):
        rules = json.loads(json.dumps(RULES))
        rules["areas"]["accounts"]["public"] = ["guard.h", "gone.h"]
        code, out = run_check(rules=rules)
        self.assertEqual(code, 1, out)
        self.assertIn("public header gone.h does not exist", out)

    def test_area_outside_the_build_is_skipped(self):
        rules = json.loads(json.dumps(RULES))
        del rules["areas"]["memory"]
        code, out = run_check({"memory/store.cpp": '#include "ipam/db.h"'}, rules)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
