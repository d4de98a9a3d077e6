#!/usr/bin/env python3
"""Checks that the expand tool prints the impls that the compiler receives.

    expand_check.py WORK EXPAND FILE -- RUSTC FLAG...

Both sides go through the same compiler's expansion (`-Zunpretty=expanded`, on
stable through RUSTC_BOOTSTRAP=1), so that macros inside the impls (such as
`debug_assert!`) expand alike and the pretty printer lays both out alike:
  compiler  FILE itself, with the derive running in the compiler;
  tool      the impls that `EXPAND --raw FILE` prints, as a file of their own.
From each expansion it takes every `unsafe impl ... zarn::Viradedi ... { }`
block, in order, and compares them as token sequences: comments and white
space are left out, punctuation counts one character at a time (the printer
writes attribute paths as `clippy :: forget_copy` or `clippy::forget_copy`
depending on the spacing its input tokens had), literals and identifiers
count as written. Impls written by hand in FILE are expanded as well and taken
out of the compiler's list.

WORK receives the expansions, the extracted impls (compiler.impls.rs,
tool.impls.rs) and, on a difference, a diff of the two through rustfmt.
Exit status 0 when the impls agree, 1 otherwise; messages on standard output.
"""

import difflib
import os
import subprocess
import sys


class LexFailure(Exception):
    pass


def is_ident_start(c):
    return c == "_" or c.isalpha()


def is_ident_char(c):
    return c == "_" or c.isalnum()


def skip_block_comment(text, i):
    """Index after the (nested) block comment that starts at i."""
    depth = 0
    n = len(text)
    while i < n:
        if text.startswith("/*", i):
            depth += 1
            i += 2
        elif text.startswith("*/", i):
            depth -= 1
            i += 2
            if depth == 0:
                return i
        else:
            i += 1
    raise LexFailure("unterminated block comment")


def quoted_end(text, i, quote):
    """Index after the quoted literal whose opening quote is at i."""
    n = len(text)
    i += 1
    while i < n:
        c = text[i]
        if c == "\\":
            i += 2
            continue
        if c == quote:
            return i + 1
        i += 1
    raise LexFailure("unterminated literal")


def raw_string_end(text, i):
    """Index after the raw string whose `r` is at i (`r#*"..."#*`), or None."""
    j = i + 1
    while j < len(text) and text[j] == "#":
        j += 1
    if j >= len(text) or text[j] != '"':
        return None
    close = '"' + "#" * (j - i - 1)
    end = text.find(close, j + 1)
    if end < 0:
        raise LexFailure("unterminated raw string")
    return end + len(close)


def prefixed_literal_end(text, i):
    """Index after the literal with a prefix (b"..", b'.', br"..", c"..",
    cr"..", r"..") that starts at i, or None when none starts there."""
    for prefix in ("br", "cr", "r", "b", "c"):
        if not text.startswith(prefix, i):
            continue
        j = i + len(prefix)
        end = None
        if prefix.endswith("r"):
            end = raw_string_end(text, j - 1)
        elif j < len(text) and (text[j] == '"' or (text[j] == "'" and prefix == "b")):
            end = quoted_end(text, j, text[j])
        if end is not None:
            return suffix_end(text, end)
    return None


def suffix_end(text, i):
    while i < len(text) and is_ident_char(text[i]):
        i += 1
    return i


def is_doc_comment(body):
    if body.startswith("//"):
        return (body.startswith("///") and not body.startswith("////")) or body.startswith("//!")
    return (body.startswith("/**") and not body.startswith("/***") and body != "/**/") or body.startswith("/*!")


def tokens(text, dropped=None):
    """The tokens of Rust source text as (kind, text, offset) triples.

    kind is "ident", "lifetime", "literal", "doc" or "punct" (one character).
    Comments other than doc comments are dropped; their (start, end) offsets
    go to `dropped` when given."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
            continue
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            body = text[i:end]
            if is_doc_comment(body):
                out.append(("doc", body.rstrip(), i))
            elif dropped is not None:
                dropped.append((i, end))
            i = end
            continue
        if text.startswith("/*", i):
            end = skip_block_comment(text, i)
            body = text[i:end]
            if is_doc_comment(body):
                out.append(("doc", body, i))
            elif dropped is not None:
                dropped.append((i, end))
            i = end
            continue
        end = prefixed_literal_end(text, i)
        if end is not None:
            out.append(("literal", text[i:end], i))
            i = end
            continue
        if c == '"':
            end = suffix_end(text, quoted_end(text, i, '"'))
            out.append(("literal", text[i:end], i))
            i = end
            continue
        if c == "'":
            # A character literal, or a lifetime or label.
            if i + 1 < n and text[i + 1] == "\\":
                end = suffix_end(text, quoted_end(text, i, "'"))
                out.append(("literal", text[i:end], i))
                i = end
                continue
            if i + 2 < n and text[i + 2] == "'":
                end = suffix_end(text, i + 3)
                out.append(("literal", text[i:end], i))
                i = end
                continue
            j = i + 1
            if j + 1 < n and text.startswith("r#", j):
                j += 2
            end = suffix_end(text, j)
            if end == j:
                raise LexFailure("stray quote at offset %d" % i)
            out.append(("lifetime", text[i:end], i))
            i = end
            continue
        if c.isdigit():
            j = i
            while j < n:
                if is_ident_char(text[j]):
                    j += 1
                elif text[j] == "." and j + 1 < n and text[j + 1].isdigit():
                    j += 1
                elif text[j] in "+-" and text[j - 1] in "eE" and not text[i:j].lower().startswith("0x"):
                    j += 1
                else:
                    break
            out.append(("literal", text[i:j], i))
            i = j
            continue
        if is_ident_start(c):
            j = i
            if text.startswith("r#", i) and i + 2 < n and is_ident_start(text[i + 2]):
                j += 2
            end = suffix_end(text, j)
            out.append(("ident", text[i:end], i))
            i = end
            continue
        out.append(("punct", c, i))
        i += 1
    return out


OPEN = {"(": ")", "[": "]", "{": "}"}


def matches(toks):
    """For every opening delimiter index, the index of its closing one."""
    pairs = {}
    stack = []
    for k, (kind, t, _) in enumerate(toks):
        if kind != "punct":
            continue
        if t in OPEN:
            stack.append(k)
        elif t in ")]}":
            if not stack or OPEN[toks[stack[-1]][1]] != t:
                raise LexFailure("unbalanced %r at offset %d" % (t, toks[k][2]))
            pairs[stack.pop()] = k
    if stack:
        raise LexFailure("unclosed %r at offset %d" % (toks[stack[-1]][1], toks[stack[-1]][2]))
    return pairs


def is_punct(tok, c):
    return tok[0] == "punct" and tok[1] == c


def names_viradedi(path):
    """Whether a trait path's tokens hold `zarn :: Viradedi`."""
    for k in range(len(path) - 3):
        if (path[k][:2] == ("ident", "zarn") and is_punct(path[k + 1], ":") and is_punct(path[k + 2], ":")
                and path[k + 3][:2] == ("ident", "Viradedi")):
            return True
    return False


def impl_blocks(text, skip_macro_rules=False):
    """Every `unsafe impl` of `zarn::Viradedi` in text, in order, as
    (token list, source text of the block, header text)."""
    toks = tokens(text)
    pairs = matches(toks)
    found = []
    k = 0
    while k < len(toks):
        tok = toks[k]
        if (skip_macro_rules and tok[:2] == ("ident", "macro_rules") and k + 3 < len(toks)
                and is_punct(toks[k + 1], "!") and toks[k + 3][0] == "punct" and toks[k + 3][1] in OPEN):
            k = pairs[k + 3] + 1
            continue
        if not (tok[:2] == ("ident", "unsafe") and k + 1 < len(toks) and toks[k + 1][:2] == ("ident", "impl")):
            k += 1
            continue
        # Walk the header tree by tree: groups are stepped over whole, angle
        # brackets are counted (`->` and `=>` are no brackets), and the body is
        # the first brace group outside angle brackets. The trait path runs
        # from the end of the impl's generics to `for`.
        j = k + 2
        angle = 0
        trait_start = None if j < len(toks) and is_punct(toks[j], "<") else j
        trait_end = None
        body = None
        while j < len(toks):
            t = toks[j]
            if t[0] == "punct" and t[1] in OPEN:
                if t[1] == "{" and angle == 0:
                    body = j
                    break
                j = pairs[j] + 1
                continue
            if is_punct(t, ";") and angle == 0:
                break
            if is_punct(t, "<"):
                angle += 1
            elif is_punct(t, ">") and not (is_punct(toks[j - 1], "-") or is_punct(toks[j - 1], "=")):
                angle -= 1
                if angle == 0 and trait_start is None:
                    trait_start = j + 1
            elif t[:2] == ("ident", "for") and angle == 0 and trait_end is None:
                trait_end = j
            j += 1
        if (body is not None and trait_start is not None and trait_end is not None
                and names_viradedi(toks[trait_start:trait_end])):
            end = pairs[body]
            found.append(([(kind, t) for kind, t, _ in toks[k:end + 1]], text[tok[2]:toks[end][2] + 1],
                          " ".join(text[tok[2]:toks[body][2]].split())))
            k = end + 1
        else:
            # Not one of them; impls nested in its body are still looked at.
            k += 2
    return found


def strip_comments(block):
    """Source text of a block without its non-doc comments (which the compiler
    copies from the source file wherever their position falls)."""
    dropped = []
    tokens(block, dropped)
    out = []
    last = 0
    for start, end in dropped:
        out.append(block[last:start])
        last = end
    out.append(block[last:])
    return "".join(out)


# Errors that name resolution reports after expansion: a file of impls alone
# names types and traits that it does not define. The expansion is printed
# all the same.
UNRESOLVED = {"E0404", "E0405", "E0412", "E0422", "E0423", "E0425", "E0432", "E0433", "E0531", "E0532",
              "E0573", "E0574"}


def expand(rustc_cmd, path, work, log, standalone=False):
    """The expansion of the file at path. With standalone, names that do not
    resolve are accepted."""
    env = dict(os.environ, RUSTC_BOOTSTRAP="1")
    run = subprocess.run(rustc_cmd + ["-Zunpretty=expanded", path], cwd=work, env=env, capture_output=True,
                         text=True)
    log.write(run.stderr)
    if run.returncode == 0:
        return run.stdout
    errors = [line for line in run.stderr.splitlines()
              if line.startswith("error") and not line.startswith("error: aborting due to")]
    if standalone and run.stdout and errors and all(
            line.startswith("error[") and line[6:11] in UNRESOLVED and line[11:13] == "]:" for line in errors):
        return run.stdout
    raise RuntimeError("rustc -Zunpretty=expanded %s failed (exit %d)" % (path, run.returncode))


def rustfmt(path):
    run = subprocess.run(["rustfmt", "--edition", "2021", "--emit", "stdout", "--quiet", path],
                         capture_output=True, text=True)
    return run.stdout if run.returncode == 0 and run.stdout else None


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def check(work, expand_tool, source, rustc_cmd, log):
    with open(source, encoding="utf-8") as f:
        source_text = f.read()

    compiler_blocks = impl_blocks(expand(rustc_cmd, source, work, log))

    tool = subprocess.run([expand_tool, "--raw", source], capture_output=True, text=True)
    log.write(tool.stderr)
    if tool.returncode != 0:
        print("expand --raw %s failed (exit %d)" % (source, tool.returncode))
        return False
    tool_file = os.path.join(work, "tool.rs")
    write(tool_file, tool.stdout)
    tool_blocks = impl_blocks(expand(rustc_cmd, tool_file, work, log, standalone=True))

    # Impls written by hand in the source reach the compiler's list as well.
    hand = impl_blocks(source_text, skip_macro_rules=True)
    if hand:
        hand_file = os.path.join(work, "hand_written.rs")
        write(hand_file, "\n".join(text for _, text, _ in hand) + "\n")
        for toks, _, _ in impl_blocks(expand(rustc_cmd, hand_file, work, log, standalone=True)):
            for k, (ctoks, _, _) in enumerate(compiler_blocks):
                if ctoks == toks:
                    del compiler_blocks[k]
                    break
            else:
                print("a hand-written impl is missing from the compiler's expansion")
                return False

    sides = {}
    for side, blocks in (("compiler", compiler_blocks), ("tool", tool_blocks)):
        path = os.path.join(work, side + ".impls.rs")
        write(path, "".join(strip_comments(text) + "\n" for _, text, _ in blocks))
        sides[side] = path

    same = len(compiler_blocks) == len(tool_blocks) and all(
        c[0] == t[0] for c, t in zip(compiler_blocks, tool_blocks))
    if same:
        print("%d impl(s) agree" % len(tool_blocks))
        return True

    print("the compiler received %d impl(s), the expand tool printed %d:" % (len(compiler_blocks), len(tool_blocks)))
    headers = difflib.SequenceMatcher(None, [b[2] for b in compiler_blocks], [b[2] for b in tool_blocks],
                                      autojunk=False)
    end = [("", "<end>")]
    for op, c1, c2, t1, t2 in headers.get_opcodes():
        if op == "equal":
            for k in range(c2 - c1):
                ctoks, ttoks = compiler_blocks[c1 + k][0], tool_blocks[t1 + k][0]
                print("  = %d/%d: %s" % (c1 + k + 1, t1 + k + 1, compiler_blocks[c1 + k][2]))
                if ctoks != ttoks:
                    at = next(i for i, (x, y) in enumerate(zip(ctoks + end, ttoks + end)) if x != y)
                    print("    differs at token %d: compiler %r, expand tool %r" % (
                        at, (ctoks + end)[at][1], (ttoks + end)[at][1]))
            continue
        for k in range(c1, c2):
            print("  - compiler %d only: %s" % (k + 1, compiler_blocks[k][2]))
        for k in range(t1, t2):
            print("  + expand tool %d only: %s" % (k + 1, tool_blocks[k][2]))
    left, right = rustfmt(sides["compiler"]), rustfmt(sides["tool"])
    if left is None or right is None:
        # Not formattable: one token per line.
        left = "".join(t + "\n" for toks, _, _ in compiler_blocks for _, t in toks + [("", "")])
        right = "".join(t + "\n" for toks, _, _ in tool_blocks for _, t in toks + [("", "")])
    diff = "".join(difflib.unified_diff(left.splitlines(True), right.splitlines(True), "compiler", "expand tool"))
    write(os.path.join(work, "impls.diff"), diff)
    sys.stdout.write(diff)
    return False


def main(argv):
    if len(argv) < 6 or argv[4] != "--":
        sys.stderr.write("usage: expand_check.py WORK EXPAND FILE -- RUSTC FLAG...\n")
        return 2
    work, expand_tool, source = argv[1:4]
    rustc_cmd = argv[5:]
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "rustc.log"), "w", encoding="utf-8") as log:
        try:
            ok = check(work, expand_tool, source, rustc_cmd, log)
        except (LexFailure, RuntimeError, OSError, UnicodeDecodeError) as e:
            print("%s: %s" % (source, e))
            ok = False
    if not ok:
        with open(os.path.join(work, "rustc.log"), encoding="utf-8") as log:
            sys.stdout.write(log.read())
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
