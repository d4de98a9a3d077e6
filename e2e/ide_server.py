#!/usr/bin/env python3
"""Drives the IDE's procedural-macro server (rust-analyzer-proc-macro-srv of a
toolchain) over its JSON protocol, the way the IDE does, and checks that it
expands the derive from the library that cargo reported:

  - every derive of e2e/expand/{unit,wrap,manual_enum}.rs: the server's output
    must be, token for token, what the expand tool prints for it (which the
    suite checks against the tokens the compiler receives);
  - every top-level derive of e2e/fail/lifetimes_many.rs answers the compile error that
    the case lists;
  - e2e/fail/union_manual.rs answers an error that ends in the panic text that
    the case lists.

Usage: ide_server.py SERVER LIBRARY E2E_DIR EXPAND_TOOL
Prints one line per check; exits 1 when one fails.
"""

import json
import os
import re
import subprocess
import sys

NO_SUFFIX = 4294967295
PUNCT = set("!#$%&'*+,-./:;<=>?@^|~")
OPEN = {"(": 1, "{": 2, "[": 3}
CLOSE = {")": "(", "}": "{", "]": "["}


# A tree is ("group", delimiter, [trees]), ("ident", text, raw),
# ("punct", char, joint) or ("literal", kind, text, suffix).

def lex(source):
    """The token trees of Rust source, for the forms the cases use."""
    stack = [[]]
    opens = []
    i, n = 0, len(source)
    ident_start = re.compile(r"[A-Za-z_\u0080-\U0010ffff]")
    ident_char = re.compile(r"[A-Za-z0-9_\u0080-\U0010ffff]")
    while i < n:
        c = source[i]
        if c.isspace():
            i += 1
        elif source.startswith("//", i):
            while i < n and source[i] != "\n":
                i += 1
        elif source.startswith("/*", i):
            i = source.index("*/", i) + 2
        elif c in OPEN:
            opens.append(c)
            stack.append([])
            i += 1
        elif c in CLOSE:
            if not opens or opens.pop() != CLOSE[c]:
                raise ValueError("unbalanced %r at %d" % (c, i))
            children = stack.pop()
            stack[-1].append(("group", OPEN[CLOSE[c]], children))
            i += 1
        elif c == '"' or (c in "br" and re.match(r'(b|r|br)#*"', source[i:])):
            m = re.match(r'(b?)(r?)(#*)"', source[i:])
            prefix, raw, hashes = m.group(1), m.group(2), m.group(3)
            j = i + len(m.group(0))
            if raw:
                end = source.index('"' + hashes, j)
                text = source[j:end]
                j = end + 1 + len(hashes)
            else:
                k = j
                while source[k] != '"':
                    k += 2 if source[k] == "\\" else 1
                text = source[j:k]
                j = k + 1
            kind = {("", ""): 5, ("", "r"): 6, ("b", ""): 7, ("b", "r"): 8}[(prefix, raw)]
            if raw:
                kind |= len(hashes) << 8
            s = re.match(r"[A-Za-z_][A-Za-z0-9_]*", source[j:])
            suffix = s.group(0) if s else None
            j += len(suffix or "")
            stack[-1].append(("literal", kind, text, suffix))
            i = j
        elif c == "'":
            if i + 2 < n and ident_start.match(source[i + 1]) and source[i + 2] != "'":
                stack[-1].append(("punct", "'", True))
                i += 1
            else:
                k = i + 1
                while source[k] != "'":
                    k += 2 if source[k] == "\\" else 1
                stack[-1].append(("literal", 2, source[i + 1:k], None))
                i = k + 1
        elif c.isdigit():
            m = re.match(r"[0-9][0-9A-Za-z_]*(\.[0-9][0-9_]*)?([eE][+-]?[0-9_]+)?", source[i:])
            word = m.group(0)
            num = re.match(r"(0x[0-9A-Fa-f_]+|0[ob][0-9_]+|[0-9][0-9_]*(\.[0-9_]*)?([eE][+-]?[0-9_]+)?)", word)
            text = num.group(0)
            kind = 4 if ("." in text or re.search(r"[eE]", text) and not text.startswith("0x")) else 3
            stack[-1].append(("literal", kind, text, word[len(text):] or None))
            i += len(word)
        elif ident_start.match(c):
            raw = source.startswith("r#", i) and i + 2 < n and ident_start.match(source[i + 2])
            j = i + 2 if raw else i
            k = j
            while k < n and ident_char.match(source[k]):
                k += 1
            stack[-1].append(("ident", source[j:k], bool(raw)))
            i = k
        elif c in PUNCT:
            joint = i + 1 < n and source[i + 1] in PUNCT
            stack[-1].append(("punct", c, joint))
            i += 1
        else:
            raise ValueError("cannot lex %r at %d" % (c, i))
    if opens:
        raise ValueError("unclosed %r" % opens[-1])
    return stack[0]


def texts(trees):
    """The tokens as texts, groups as their delimiters around their insides."""
    out = []
    for t in trees:
        if t[0] == "group":
            o, c = {0: ("", ""), 1: ("(", ")"), 2: ("{", "}"), 3: ("[", "]")}[t[1]]
            if o:
                out.append(o)
            out.extend(texts(t[2]))
            if c:
                out.append(c)
        elif t[0] == "ident":
            out.append(("r#" if t[2] else "") + t[1])
        elif t[0] == "punct":
            out.append(t[1])
        else:
            out.append(literal_text(t))
    return out


def literal_text(t):
    kind, hashes = t[1] & 0xFF, t[1] >> 8
    h = "#" * hashes
    body = {1: "b'%s'", 2: "'%s'", 5: '"%s"', 6: "r" + h + '"%s"' + h, 7: 'b"%s"',
            8: "br" + h + '"%s"' + h, 9: 'c"%s"', 10: "cr" + h + '"%s"' + h}.get(kind, "%s")
    return body % t[2] + (t[3] or "")


def encode(trees):
    """The server's flat tree: subtrees numbered breadth-first."""
    flat = {"subtree": [], "literal": [], "punct": [], "ident": [], "token_tree": [], "text": []}
    span = [0]

    def next_span():
        span[0] += 1
        return span[0]

    def text_index(s):
        flat["text"].append(s)
        return len(flat["text"]) - 1

    subtrees = [None]
    queue = [(0, 0, trees, 0, 0)]
    while queue:
        index, delimiter, children, open_span, close_span = queue.pop(0)
        first = len(flat["token_tree"])
        for t in children:
            if t[0] == "group":
                sub = len(subtrees)
                subtrees.append(None)
                queue.append((sub, t[1], t[2], next_span(), next_span()))
                flat["token_tree"].append(sub << 2 | 0)
            elif t[0] == "literal":
                suffix = NO_SUFFIX if t[3] is None else text_index(t[3])
                flat["literal"].extend([next_span(), text_index(t[2]), t[1], suffix])
                flat["token_tree"].append((len(flat["literal"]) // 4 - 1) << 2 | 1)
            elif t[0] == "punct":
                flat["punct"].extend([next_span(), ord(t[1]), 1 if t[2] else 0])
                flat["token_tree"].append((len(flat["punct"]) // 3 - 1) << 2 | 2)
            else:
                flat["ident"].extend([next_span(), text_index(t[1]), 1 if t[2] else 0])
                flat["token_tree"].append((len(flat["ident"]) // 3 - 1) << 2 | 3)
        subtrees[index] = [open_span, close_span, delimiter, first, len(flat["token_tree"])]
    for s in subtrees:
        flat["subtree"].extend(s)
    return flat


def decode(flat):
    def chunk(name, width):
        values = flat[name]
        return [values[k:k + width] for k in range(0, len(values), width)]

    subtrees = chunk("subtree", 5)
    literals, puncts, idents = chunk("literal", 4), chunk("punct", 3), chunk("ident", 3)
    text = flat["text"]

    def children(index):
        _, _, _, first, end = subtrees[index]
        out = []
        for packed in flat["token_tree"][first:end]:
            i, tag = packed >> 2, packed & 3
            if tag == 0:
                out.append(("group", subtrees[i][2], children(i)))
            elif tag == 1:
                l = literals[i]
                out.append(("literal", l[2], text[l[1]], None if l[3] == NO_SUFFIX else text[l[3]]))
            elif tag == 2:
                p = puncts[i]
                out.append(("punct", chr(p[1]), p[2] == 1))
            else:
                d = idents[i]
                out.append(("ident", text[d[1]], d[2] == 1))
        return out

    return children(0)


def derive_items(trees):
    """(start, end, input) of every `#[derive(Viradedi)]` item at the top level:
    the tokens from the attribute to the item's end, and the item without the
    attribute, as the compiler hands it to the derive."""
    found = []
    i = 0
    while i + 1 < len(trees):
        t, g = trees[i], trees[i + 1]
        if (t == ("punct", "#", False) and g[0] == "group" and g[1] == 3
                and texts(g[2]) == ["derive", "(", "Viradedi", ")"]):
            j = i + 2
            while j < len(trees):
                u = trees[j]
                if u[0] == "punct" and u[1] == ";":
                    break
                if u[0] == "group" and u[1] == 2 and not (
                        j > 0 and trees[j - 1][0] == "punct" and trees[j - 1][1] == "#"):
                    break
                j += 1
            found.append((i, j + 1, trees[i + 2:j + 1]))
            i = j + 1
        else:
            i += 1
    return found


class Server:
    def __init__(self, path):
        env = dict(os.environ, RUST_ANALYZER_INTERNALS_DO_NOT_USE="this is unstable")
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=env, text=True)

    def ask(self, request):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("the server closed its output")
        return json.loads(line)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def expand(server, library, trees):
    reply = server.ask({"ExpandMacro": {
        "lib": library, "env": [], "current_dir": None, "macro_name": "Viradedi",
        "attributes": None, "has_global_spans": {"def_site": 0, "call_site": 0, "mixed_site": 0},
        "macro_body": encode(trees)}})["ExpandMacro"]
    if "Ok" in reply:
        return decode(reply["Ok"]), None
    return None, reply.get("Err")


def main():
    server_path, library, e2e, expand_tool = sys.argv[1:5]
    library = os.path.abspath(library)
    failures = []

    def check(name, ok, detail=""):
        print("%s %s%s" % ("ok  " if ok else "FAIL", name, "" if ok else ": " + detail))
        if not ok:
            failures.append(name)

    server = Server(server_path)
    version = server.ask({"ApiVersionCheck": {}})
    check("api version", "ApiVersionCheck" in version, json.dumps(version))
    listed = server.ask({"ListMacros": {"dylib_path": library}})
    check("list macros", listed == {"ListMacros": {"Ok": [["Viradedi", "CustomDerive"]]}},
          json.dumps(listed))

    for name in ["unit", "wrap", "manual_enum"]:
        path = os.path.join(e2e, "expand", name + ".rs")
        tool = subprocess.run([expand_tool, "--raw", path], stdout=subprocess.PIPE, text=True)
        want, got, problem = texts(lex(tool.stdout)), [], ""
        if tool.returncode != 0 or not want:
            problem = "the expand tool printed no impls (exit %d)" % tool.returncode
        for _, _, item in derive_items(lex(open(path).read())):
            output, error = expand(server, library, item)
            if output is None:
                problem = "derive refused: %s" % error
                break
            got += texts(output)
        if not problem and want != got:
            k = next((k for k in range(min(len(want), len(got))) if want[k] != got[k]),
                     min(len(want), len(got)))
            problem = "differs at token %d: expected %s, got %s" % (
                k, " ".join(want[k:k + 12]), " ".join(got[k:k + 12]))
        check("expand/%s" % name, not problem, problem)

    def listed_diagnostics(path, kind):
        return [l.split(kind, 1)[1].strip() for l in open(path) if "//~ " + kind in l]

    path = os.path.join(e2e, "fail", "lifetimes_many.rs")
    messages = [m.split(": ", 1)[1] for m in listed_diagnostics(path, "ERROR")]
    items = derive_items(lex(open(path).read()))
    got = []
    for _, _, item in items:
        output, error = expand(server, library, item)
        got.append(texts(output) if output is not None else ["Err", str(error)])
    # `::` is two punctuation tokens.
    want = [[":", ":", "core", ":", ":", "compile_error", "!", "{", '"%s"' % m, "}"]
            for m in messages]
    # The last case is written by a macro, out of the top level's sight.
    want = want[:len(items)]
    check("fail/lifetimes_many", len(items) >= 1 and got == want,
          "expected %s, got %s" % (want, got))

    path = os.path.join(e2e, "fail", "union_manual.rs")
    tail = listed_diagnostics(path, "HELP")[0]
    tail = tail[len("... "):] if tail.startswith("... ") else tail
    (_, _, item), = derive_items(lex(open(path).read()))
    output, error = expand(server, library, item)
    check("fail/union_manual", output is None and isinstance(error, str) and error.endswith(tail),
          "expected an error ending in %r, got %r" % (tail, error if output is None else texts(output)))

    server.close()
    print("%d failed" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
