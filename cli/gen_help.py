#!/usr/bin/env python3
"""gen_help.py - writes cli/help_text.h, the text of "ktcrypt CMD --help",
from the blocks of docs/ktcrypt.md that are marked for it, so that the
manual and the help say the same:

    <!-- help dgst -->            (several names: the block goes to each)
    Usage: `ktcrypt dgst -md4|-md5|-sha1 [--tag] [FILE...]`

    A paragraph: wrapped to 79 columns.

    - `-md4`, `-md5`, `-sha1`: an option and what it does, in two columns
    <!-- end help -->

pandoc leaves the markers out of the manual page. In a usage line of a block
for several commands, "enc|dec" stands for the one whose help it is.

    gen_help.py MANUAL HEADER           write HEADER
    gen_help.py --check MANUAL HEADER   exit 1 when HEADER is not what it
                                        would write (cmake --build BUILD
                                        --target ktcrypt_help renews it)
"""
import re
import sys
from typing import Dict, List, NamedTuple, NoReturn, Optional, Tuple


class Paragraph(NamedTuple):
    """A paragraph of a help block: a "usage" line, "text", or a "list" of
    [option, what it does] items."""
    kind: str
    text: str = ""
    items: List[List[str]] = []

WIDTH = 79
OPTION_COLUMN = 22  # where an option's text starts, unless the option is longer

START = re.compile(r"^<!-- help ([a-z ]+) -->$")
END = "<!-- end help -->"


def fail(message: str) -> NoReturn:
    sys.exit("gen_help.py: " + message)


def plain(text: str) -> str:
    """Markdown's inline code and escapes, as plain text."""
    if "**" in text or "](" in text:
        fail("only `code` and \\-escapes are taken in a help block: " + text)
    return re.sub(r"\\([\[\]\\*_`|])", r"\1", text.replace("`", ""))


def fill(words: List[str], first: str, rest: str) -> List[str]:
    """Greedy fill of |words| to WIDTH columns; returns lines."""
    lines, line = [], first
    fresh = True
    for w in words:
        if not fresh and len(line) + 1 + len(w) > WIDTH:
            lines.append(line)
            line, fresh = rest, True
        line = line + w if fresh else line + " " + w
        fresh = False
    lines.append(line)
    return lines


def usage_groups(text: str) -> List[str]:
    """The words of a usage line, a bracketed or parenthesised group kept whole."""
    groups, word, depth = [], "", 0
    for c in text:
        if c in "[(":
            depth += 1
        elif c in "])":
            depth -= 1
        if c == " " and depth == 0:
            if word:
                groups.append(word)
            word = ""
        else:
            word += c
    if word:
        groups.append(word)
    return groups


def render(paragraphs: List[Paragraph], command: str, commands: List[str]) -> List[str]:
    out: List[str] = []
    for kind, text, items in paragraphs:
        if out:
            out.append("")
        if kind == "usage":
            words = usage_groups(plain(text))
            if len(words) < 2 or words[0] != "ktcrypt":
                fail("a usage line starts with 'ktcrypt COMMAND': " + text)
            if words[1] == "|".join(commands):
                words[1] = command
            if words[1] != command:
                fail("the usage line of %s names %s" % (command, words[1]))
            head = "usage: ktcrypt %s " % command
            out += fill(words[2:], head, " " * len(head)) if words[2:] else [head.rstrip()]
        elif kind == "text":
            out += fill(plain(text).split(), "", "")
        else:  # a list of options
            for option, what in items:
                option = "  " + plain(option)
                words = plain(what).split()
                if len(option) + 2 > OPTION_COLUMN:
                    out.append(option)
                    out += fill(words, " " * OPTION_COLUMN, " " * OPTION_COLUMN)
                else:
                    out += fill(words, option.ljust(OPTION_COLUMN), " " * OPTION_COLUMN)
    return out


def paragraphs_of(lines: List[str], where: str) -> List[Paragraph]:
    """A block's lines as (kind, content) paragraphs: "usage", "text" or
    "list" (of [option, what it does])."""
    out: List[Paragraph] = []
    chunk: List[str] = []
    for line in lines + [""]:
        if line.strip():
            chunk.append(line)
            continue
        if not chunk:
            continue
        if chunk[0].startswith("Usage: "):
            out.append(Paragraph("usage", " ".join(l.strip() for l in chunk)[len("Usage: "):]))
        elif chunk[0].startswith("- "):
            items: List[List[str]] = []
            for l in chunk:
                if l.startswith("- "):
                    m = re.match(r"^- (.*?): (.*)$", l)
                    if not m:
                        fail("%s: an option item is '- `OPTION`: what it does': %s" % (where, l))
                    items.append([m.group(1), m.group(2)])
                else:
                    items[-1][1] += " " + l.strip()
            out.append(Paragraph("list", items=items))
        else:
            out.append(Paragraph("text", " ".join(l.strip() for l in chunk)))
        chunk = []
    return out


def parse(manual: str) -> Dict[str, List[str]]:
    """{command: [lines of help]} in the order of the manual's blocks."""
    helps: Dict[str, List[str]] = {}
    block: Optional[Tuple[List[str], List[str], str]] = None
    for number, raw in enumerate(open(manual, encoding="utf-8"), 1):
        line = raw.rstrip("\n")
        m = START.match(line)
        if m:
            if block is not None:
                fail("%s:%d: a help block inside another" % (manual, number))
            block = (m.group(1).split(), [], "%s:%d" % (manual, number))
        elif line == END:
            if block is None:
                fail("%s:%d: an end without a help block" % (manual, number))
            commands, lines, where = block
            paragraphs = paragraphs_of(lines, where)
            for c in commands:
                if helps.get(c):
                    helps[c].append("")
                helps.setdefault(c, []).extend(render(paragraphs, c, commands))
            block = None
        elif block is not None:
            block[1].append(line)
    if block is not None:
        fail("%s: a help block without its end" % block[2])
    return helps


def c_string(lines: List[str]) -> str:
    out = []
    for line in lines:
        escaped = line.replace("\\", "\\\\").replace('"', '\\"')
        out.append('    "%s\\n"' % escaped)
    return "\n".join(out)


def header(helps: Dict[str, List[str]]) -> str:
    parts = [
        "// help_text.h - what \"ktcrypt CMD --help\" prints: made by cli/gen_help.py",
        "// from the help blocks of docs/ktcrypt.md; do not edit (cmake --build BUILD",
        "// --target ktcrypt_help writes it again, the cli_help_text test compares).",
        "#ifndef KTCRYPT_HELP_TEXT_H",
        "#define KTCRYPT_HELP_TEXT_H",
        "",
        "namespace ktcrypt {",
        "",
    ]
    for command, lines in helps.items():
        name = "kHelp" + command[0].upper() + command[1:]
        parts.append("constexpr char %s[] =" % name)
        parts.append(c_string(lines) + ";")
        parts.append("")
    parts += ["}  // namespace ktcrypt", "", "#endif  // KTCRYPT_HELP_TEXT_H", ""]
    return "\n".join(parts)


def main(argv: List[str]) -> None:
    check = len(argv) == 4 and argv[1] == "--check"
    if len(argv) != 3 and not check:
        sys.exit(__doc__)
    manual, target = argv[-2], argv[-1]
    text = header(parse(manual))
    if check:
        try:
            current = open(target, encoding="utf-8").read()
        except OSError as e:
            fail("cannot read %s: %s" % (target, e.strerror))
        if current != text:
            fail("%s is out of date with %s: cmake --build BUILD --target ktcrypt_help" % (target, manual))
        return
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
