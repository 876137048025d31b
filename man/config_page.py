#!/usr/bin/env python3
"""Writes velmor.cfg(5) from docs/CONFIG.md.

docs/CONFIG.md is the one description of VELMOR.CFG; the manual page is
made from it at build time, so the two cannot say different things. Only
the Markdown that page uses is understood: headings, paragraphs, bullet
lists, indented code blocks, tables and `code`, **bold** and *emphasis*.
A table becomes a list with its first column as the tag and the other
columns as "heading: value" lines, which reads well at any width.

Usage: config_page.py CONFIG.md velmor.cfg.5 VERSION
"""
import re
import sys


def escape(text):
    text = text.replace("\\", "\\e")
    return text


def inline(text):
    """Markdown inline marks into font changes; the rest escaped."""
    out = []
    pos = 0
    for m in re.finditer(r"`([^`]*)`", text):
        out.append(plain(text[pos:m.start()]))
        out.append("\\fB" + escape(m.group(1)).replace("-", "\\-") + "\\fR")
        pos = m.end()
    out.append(plain(text[pos:]))
    return "".join(out)


def plain(text):
    text = escape(text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", text)
    text = re.sub(r"(?<![\w*])\*(\w[\w ]*?\w|\w)\*(?![\w*])", r"\\fI\1\\fR", text)
    return text


def roff_line(line):
    """A text line as roff input: no control character at its start."""
    line = line.strip()
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def cells(row):
    """The cells of a table row; a | inside `code` stays in its cell."""
    parts, current, in_code = [], "", False
    for ch in row.strip().strip("|"):
        if ch == "`":
            in_code = not in_code
        if ch == "|" and not in_code:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    parts.append(current.strip())
    return parts


def convert(markdown, version):
    lines = markdown.split("\n")
    out = [
        '.TH VELMOR.CFG 5 "" "Velmor %s" "Velmor"' % version,
        ".SH NAME",
        "VELMOR.CFG \\- the configuration file of the Velmor mail processor",
        ".SH DESCRIPTION",
    ]
    i = 0
    paragraph = []

    def flush():
        if paragraph:
            out.append(".PP")
            out.extend(roff_line(inline(p)) for p in paragraph)
            paragraph.clear()

    while i < len(lines):
        line = lines[i]
        if line.startswith("# "):
            i += 1
            continue
        if line.startswith("## "):
            flush()
            out.append(".SH " + inline(line[3:].upper()))
            i += 1
            continue
        if line.startswith("### "):
            flush()
            out.append(".SS " + inline(line[4:]))
            i += 1
            continue
        if line.startswith("    ") and not paragraph:
            flush()
            out.extend([".PP", ".RS 4", ".nf"])
            while i < len(lines) and (lines[i].startswith("    ") or lines[i] == ""):
                if lines[i] == "" and (i + 1 >= len(lines) or not lines[i + 1].startswith("    ")):
                    break
                out.append(roff_line(escape(lines[i][4:])) if lines[i] else "")
                i += 1
            out.extend([".fi", ".RE"])
            continue
        if line.startswith("|"):
            flush()
            header = cells(line)
            i += 2  # the heading row and the |---| row
            while i < len(lines) and lines[i].startswith("|"):
                row = cells(lines[i])
                out.append(".TP")
                out.append(roff_line(inline(row[0])) or "\\&")
                details = []
                for name, value in zip(header[1:], row[1:]):
                    if value:
                        details.append(roff_line(inline(name) + ": " + inline(value)))
                out.append("\n.br\n".join(details) if details else "\\&")
                i += 1
            out.append(".PP")
            continue
        if line.startswith("- "):
            flush()
            item = [line[2:]]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and not lines[i].startswith("- "):
                item.append(lines[i].strip())
                i += 1
            out.append(".IP \\(bu 2")
            out.extend(roff_line(inline(p)) for p in item)
            continue
        if line.strip() == "":
            flush()
            i += 1
            continue
        paragraph.append(line)
        i += 1
    flush()
    out += [
        ".SH FILES",
        ".TP",
        "\\fB$VELMOR/VELMOR.CFG\\fR",
        "the configuration file (velmor \\fB\\-c\\fR names another)",
        ".TP",
        "\\fBshare/doc/velmor/examples/VELMOR.CFG\\fR",
        "a complete, commented sample for a Linux system with binkd",
        ".SH SEE ALSO",
        ".BR velmor (1),",
        ".BR vmrsetup (1)",
    ]
    # Blank lines are not roff; empty paragraphs are dropped.
    text = "\n".join(l for l in out if l != "")
    text = re.sub(r"\.PP\n(\.(?:PP|SH|SS|TP|IP)\b)", r"\1", text)
    return text + "\n"


def main():
    source, target, version = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(source, encoding="utf-8") as f:
        page = convert(f.read(), version)
    with open(target, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
