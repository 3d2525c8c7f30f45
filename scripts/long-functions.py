#!/usr/bin/env python3
# Lists C++ functions longer than a limit (80 lines by default), counted from
# the line where the signature starts to the closing brace, both included.
# Usage: scripts/long-functions.py [LIMIT] [FOLDER...]; exits 1 when any is
# found, so it can gate a review by hand. A brace scan, not
# a parser: it strips comments and literals, then takes a block as a
# function's body when its head ends in a parameter list and it does not sit
# inside another function (lambdas and local classes count with their
# function; a lambda at namespace scope is a function of its own). Generated sources (under a build folder) are not scanned.
import os
import re
import sys

CONTROL = {"if", "for", "while", "switch", "catch", "do", "else", "try"}
SKIP_DIRS = {"build", ".git", "third_party", "external"}


def strip(text):
    """Comments and string/char literals blanked, newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                i += 1  # a digit separator such as 1'000
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            j = i
            while True:  # preprocessor lines, with their continuations
                k = text.find("\n", j)
                k = n if k < 0 else k
                if k > 0 and text[k - 1] == "\\":
                    j = k + 1
                    continue
                break
            out.append("\n" * text.count("\n", i, k))
            i = k
        else:
            out.append(c)
            i += 1
    return "".join(out)


def is_function_head(head):
    head = head.strip()
    # A lambda at namespace scope (a registration run at load time, say) is
    # a function too.
    lam = re.search(r"=\s*\[[^\]]*\]\s*(\([^)]*\))?\s*(mutable\s*)?(->[^{]*)?$", head)
    if lam:
        return " ".join(head.split())[:100]
    if not head or "=" in head.split("(")[0] and not re.search(r"\boperator\b", head):
        return None
    # Trailing qualifiers, a trailing return type or a constructor's
    # initialiser list may follow the parameters.
    m = re.match(r"^(.*?\))\s*((const|override|final|noexcept|mutable|volatile|&|&&|->[^{]*|"
                 r"\s|:.*)*)$", head, re.S)
    if not m:
        return None
    words = re.findall(r"[A-Za-z_]\w*", head.split("(")[0])
    if not words or words[-1] in CONTROL or words[0] in {"namespace", "class", "struct", "enum",
                                                        "union", "return"}:
        return None
    return " ".join(head.split())[:100]


def scan(path, limit):
    text = strip(open(path, encoding="utf-8", errors="replace").read())
    found = []
    stack = []  # (kind, start line, name)
    last = 0  # where the current head starts
    line = 1
    head_line = 1
    for i, c in enumerate(text):
        if c == "\n":
            line += 1
        if c in ";{}":
            if c == "{":
                head = text[last:i]
                inside = any(k == "function" for k, _, _ in stack)
                name = None if inside else is_function_head(head)
                if name:
                    start = head_line
                    stack.append(("function", start, name))
                else:
                    stack.append(("block", line, None))
            elif c == "}":
                if stack:
                    kind, start, name = stack.pop()
                    if kind == "function" and line - start + 1 > limit:
                        found.append((path, start, line - start + 1, name))
            last = i + 1
            head_line = line
            continue
        if head_line < line and text[last:i + 1].strip() == "":
            head_line = line
        if not c.isspace() and text[last:i].strip() == "":
            head_line = line
    return found


def main():
    limit = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 80
    roots = [a for a in sys.argv[1:] if not a.isdigit()] or ["."]
    found = []
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
            for f in sorted(files):
                if f.endswith((".cpp", ".h", ".hpp", ".cc", ".c")):
                    found += scan(os.path.join(folder, f), limit)
    for path, start, length, name in found:
        print(f"{path}:{start}: {length} lines: {name}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
