#!/usr/bin/env python3
"""Lists the member pointers to components that are not references.

A class that keeps a pointer to a component it does not own keeps it in a
reference (framework/core/ComponentRef.h: TComponentRef, TComponentRefList
or a class of its own derived from TComponentRefBase), which clears itself
when the component goes. This script reads the headers and sources under
source/, works out which classes are components (derive from TComponent,
through any chain of bases) and which interfaces components implement, and
lists every data member that is a plain pointer to one of them, or a
container of such pointers, unless scripts/component-refs-allow.txt names
it (a pointer to what the class owns, to its parent or owner, or one that a
reference of the class covers; each line says why).

    scripts/check-component-refs.py [--all]

Prints each member found as "file:line: Class::Member (type)" and exits 1
when any is not allowed; --all prints the allowed ones too.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "source")
ALLOW = os.path.join(ROOT, "scripts", "component-refs-allow.txt")

CLASS_RE = re.compile(r"^\s*(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)(?:\s+final)?\s*:\s*([^{;]*)\{?\s*$")
CLASS_OPEN_RE = re.compile(r"^\s*(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)(?:\s+final)?\s*(?::[^;{]*)?\{")
BASE_RE = re.compile(r"(?:public|protected|private|virtual|\s)*([\w:]+(?:<[^>]*>)?)")
# A data member: a type naming a pointer (or a container of pointers), then
# the member's name, then an initialiser or the end of the declaration.
MEMBER_RE = re.compile(
    r"^\s*(?:mutable\s+|static\s+inline\s+|inline\s+)?(?:const\s+)?"
    r"(?P<type>[\w:]+(?:<.*>)?\s*\*?)\s*(?:const\s*)?(?P<name>F\w+)\s*(?:=[^;]*|\{[^;]*\})?;")
POINTER_ARG_RE = re.compile(r"(?:const\s+)?([\w:]+)\s*\*")


def short(name):
    return name.split("::")[-1].split("<")[0].strip()


def read_sources():
    files = []
    for folder, _, names in os.walk(SOURCE):
        for n in names:
            if n.endswith((".h", ".cpp")):
                files.append(os.path.join(folder, n))
    return sorted(files)


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def class_bases(files):
    bases = {}
    for path in files:
        text = strip_comments(open(path, encoding="utf-8").read())
        # Declarations spanning lines are joined up to their brace.
        for m in re.finditer(
                r"(?:^|\n)\s*(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?((?:\w+::)*\w+)(?:\s+final)?\s*:(?!:)\s*([^{;()]*)\{",
                text):
            names = [short(b) for b in BASE_RE.findall(m.group(2).replace("\n", " ")) if b.strip()]
            names = [n for n in names if n not in ("public", "protected", "private", "virtual")]
            bases.setdefault(m.group(1).split("::")[-1], set()).update(names)
    return bases


def derived_from(bases, root):
    found = {root}
    changed = True
    while changed:
        changed = False
        for cls, parents in bases.items():
            if cls not in found and parents & found:
                found.add(cls)
                changed = True
    return found


def interfaces_of(bases, components):
    # Every other base of a component class: interfaces a component
    # implements (a pointer to one may point to a component).
    interfaces = set()
    for cls in components:
        for b in bases.get(cls, ()):
            if b not in components:
                interfaces.add(b)
    # Bases that are themselves framework objects are not interfaces.
    objects = derived_from(bases, "TObject")
    return {i for i in interfaces if i not in objects and i.startswith("I")}


def members(files, targets):
    """Yields (path, line number, class, member, type) of pointer members."""
    for path in files:
        raw = open(path, encoding="utf-8").read()
        text = strip_comments(raw)
        lines = text.split("\n")
        # The classes open at each line, by brace depth.
        stack = []
        depth = 0
        pending = None
        for number, line in enumerate(lines, 1):
            m = re.match(r"^\s*(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?((?:\w+::)*\w+)\b(?!\s*;)", line)
            if m and "(" not in line[: line.find("{") if "{" in line else len(line)]:
                pending = m.group(1).split("::")[-1]
            opened = line.count("{")
            closed = line.count("}")
            if pending is not None and opened > 0:
                stack.append((pending, depth + 1))
                pending = None
            elif pending is not None and line.rstrip().endswith(";"):
                pending = None
            depth_before = depth
            depth += opened - closed
            while stack and depth < stack[-1][1]:
                stack.pop()
            if not stack or depth_before != stack[-1][1] or opened != closed:
                continue
            mm = MEMBER_RE.match(line)
            if not mm or "(" in mm.group("type"):
                continue
            type_text = mm.group("type")
            pointed = [short(p) for p in POINTER_ARG_RE.findall(type_text)]
            if not pointed and type_text.strip().endswith("*"):
                pointed = [short(type_text.rstrip("* "))]
            hits = [p for p in pointed if p in targets]
            if hits:
                yield path, number, stack[-1][0], mm.group("name"), type_text.strip()


def main():
    show_all = "--all" in sys.argv[1:]
    files = read_sources()
    bases = class_bases(files)
    components = derived_from(bases, "TComponent")
    targets = components | interfaces_of(bases, components)
    allowed = {}
    if os.path.exists(ALLOW):
        for line in open(ALLOW, encoding="utf-8"):
            line = line.split("#", 1)[0].strip()
            if line:
                key, _, why = line.partition(" ")
                allowed[key] = why.strip()
    found = 0
    for path, number, cls, name, type_text in members(files, targets):
        key = f"{cls}::{name}"
        where = f"{os.path.relpath(path, ROOT)}:{number}: {key} ({type_text})"
        if key in allowed:
            if show_all:
                print(f"{where}  allowed: {allowed[key]}")
            continue
        print(where)
        found += 1
    if found:
        print(f"{found} member pointer(s) to components outside a reference", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
