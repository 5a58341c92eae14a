#!/usr/bin/env python3
"""Checks that every folder under src/ includes only what its layer allows.

- base/      base/ only
- command/   base/ and command/
- an area    its own headers, base/, command/, and the public headers of the
             areas its CMake file declares as DEPS (tess_add_area PUBLIC_HEADERS)
- shell/     base/, command/, context/ and its own headers
- app/       anything (the executables)

The areas' dependencies and public headers come from the manifest the build
writes (include-rules.json). A relative include that climbs out of its folder
("../x.h") is refused everywhere. Exit status 1 lists every refused line.

  check_includes.py --src SRC_DIR --rules BUILD/include-rules.json
"""
import argparse
import json
import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.S)
SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".cpp", ".cc", ".cxx", ".c", ".inc", ".ipp")

# Layers with fixed rules; every other folder is an area.
FIXED = {
    "base": {"base"},
    "command": {"base", "command"},
    "shell": {"base", "command", "context", "shell"},
}


def includes_of(text):
    # Block comments may hold example code; line comments never start with '#'.
    text = BLOCK_COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    for m in INCLUDE.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        yield line, m.group(1), m.group(2).strip()


def allowed_text(folder, rules):
    if folder in FIXED:
        return ", ".join(sorted(f + "/" for f in FIXED[folder]))
    parts = [folder + "/", "base/", "command/"]
    for dep in rules.get(folder, {}).get("deps", []):
        for h in rules.get(dep, {}).get("public", []):
            parts.append(dep + "/" + h)
    return ", ".join(parts)


def verdict(folder, target, rest, rules):
    """None when `folder` may include `target/rest`, else the reason."""
    if folder == "app" or target == folder:
        return None
    if folder in FIXED:
        return None if target in FIXED[folder] else "refused"
    if target in ("base", "command"):
        return None
    area = rules.get(folder)
    if area is None:
        return "refused"
    if target not in area.get("deps", []):
        return "refused"
    if rest not in rules.get(target, {}).get("public", []):
        return "refused"
    return None


def check(src, rules):
    src = os.path.abspath(src)
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    problems = []
    checked = 0
    for folder in folders:
        if folder not in FIXED and folder != "app" and folder not in rules:
            # Not configured in this build (TESS_AREAS): nothing to compare with.
            continue
        for root, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(root, name)
                rel = os.path.relpath(path, src)
                checked += 1
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for line, kind, inc in includes_of(text):
                    where = "src/%s:%d" % (rel, line)
                    if ".." in inc.replace("\\", "/").split("/"):
                        problems.append("%s: #include %s%s%s climbs out of its folder"
                                        % (where, kind, inc, '"' if kind == '"' else ">"))
                        continue
                    if kind == '"' and os.path.exists(os.path.join(root, inc)):
                        continue  # next to the including file: its own folder
                    first, _, rest = inc.partition("/")
                    if not rest or first not in folders:
                        continue  # a system or library header, or a generated one
                    if verdict(folder, first, rest, rules) is not None:
                        problems.append("%s: %s/ may not include %s (allowed: %s)"
                                        % (where, folder, inc, allowed_text(folder, rules)))
    return problems, checked


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--src", required=True)
    p.add_argument("--rules", required=True)
    a = p.parse_args(argv)
    with open(a.rules, encoding="utf-8") as f:
        rules = json.load(f)["areas"]
    for name, area in sorted(rules.items()):
        for h in area.get("public", []):
            if not os.path.isfile(os.path.join(a.src, name, h)):
                print("src/%s/CMakeLists.txt: public header %s does not exist" % (name, h))
                return 1
    problems, checked = check(a.src, rules)
    for line in problems:
        print(line)
    if problems:
        print("%d forbidden include(s) in %d files" % (len(problems), checked))
        return 1
    print("includes follow the layers: %d files checked" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
