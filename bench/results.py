#!/usr/bin/env python3
"""results.py - the benchmark's results kept per CPU model: one Markdown file
per CPU in bench/results/, and docs/benchmarks.md's tables that set every CPU
side by side.

    bench/results.py record DIR [--pinned N] BUILD=FILE[,FILE...] ...
    bench/results.py docs DOC DIR
    bench/results.py summary DOC DIR SIZE

record: this CPU's file in DIR (named from /proc/cpuinfo: vendor, model name,
family and model), with the CPU, the flags that matter, the date, compiler and
library versions (from the JSON context that ktbcrypt_bench writes) and the
ratio table of each build (the same figures as chart.py's). A build that this
run did not measure keeps its section from the file's last run; the files of
other CPUs are never touched. Prints the file's path.

docs: rewrites the part of DOC between the two marker lines with one table per
build, a column per CPU and size, from every file in DIR (newest run first).

summary: the same block of DOC (the README) with one table at one SIZE ("16 KiB"):
a row per primitive, a column per build and CPU.

bench/run.sh runs both after its runs.
"""
import json
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chart  # noqa: E402  (the ratios, as the chart draws them)

BEGIN = "<!-- bench/results.py: begin -->"
END = "<!-- bench/results.py: end -->"
# The CPU features that decide a path in the library or its peers.
FLAGS = ["sse2", "ssse3", "sse4_1", "avx", "avx2", "bmi2", "aes", "pclmulqdq", "vaes", "vpclmulqdq",
         "sha_ni", "avx512f", "avx512bw", "avx512vl"]
SIZES_OF_BENCH = [64, 1024, 16384]


def cpu_info(path="/proc/cpuinfo"):
    """The first processor's vendor, model name, family, model, stepping and flags."""
    info = {}
    with open(path) as f:
        for line in f:
            if not line.strip():
                if info:
                    break
                continue
            key, _, value = line.partition(":")
            info[key.strip()] = value.strip()
    return {"vendor": info.get("vendor_id", "unknown"), "name": info.get("model name", "unknown"),
            "family": int(info.get("cpu family", "0")), "model": int(info.get("model", "0")),
            "stepping": info.get("stepping", "?"), "flags": set(info.get("flags", "").split())}


def slug(cpu):
    name = re.sub(r"[^a-z0-9]+", "-", cpu["name"].lower()).strip("-")
    return "%s-family-%02xh-model-%02xh" % (name, cpu["family"], cpu["model"])


def cpu_lines(cpu, pinned):
    present = [f for f in FLAGS if f in cpu["flags"]]
    absent = [f for f in FLAGS if f not in cpu["flags"]]
    return ["| | |", "|---|---|",
            "| CPU | %s (%s, family %d = %02Xh, model %d = %02Xh, stepping %s) |"
            % (cpu["name"], cpu["vendor"], cpu["family"], cpu["family"], cpu["model"], cpu["model"],
               cpu["stepping"]),
            "| Flags that matter | %s; not present: %s |" % (" ".join(present) or "-", " ".join(absent) or "-"),
            "| Source | `bench/run.sh`%s |" % (", each build pinned to CPU %s" % pinned if pinned else "")]


def context_of(files):
    for path in files:
        with open(path) as f:
            context = json.load(f).get("context", {})
        if context:
            return context
    return {}


def build_section(build, files):
    context = context_of(files)
    rows = chart.ratios(chart.load(files))
    sizes = sorted({s for _, cells in rows for s in cells})
    libraries = ", ".join(context[k] if context[k].lower().startswith(k) else "%s %s" % (k, context[k])
                          for k in ("openssl", "nettle", "libgcrypt") if k in context)
    lines = ["## " + build, "",
             "Measured %s; %s; %s." % (context.get("date", "at an unknown date"),
                                        context.get("compiler", "unknown compiler"), libraries or "no peers"),
             "",
             "| primitive | " + " | ".join(chart.size_label(s) for s in sizes) + " |",
             "|---|" + "---|" * len(sizes)]
    for label, cells in rows:
        lines.append("| " + label + " | " + " | ".join(
            "%.2f (%s)" % (cells[s][0], cells[s][2]) if s in cells else "-" for s in sizes) + " |")
    return "\n".join(lines) + "\n"


def split_sections(text):
    """A result file's text -> (head, [(build, section text)])."""
    parts = re.split(r"^(?=## )", text, flags=re.M)
    head, sections = parts[0], []
    for part in parts[1:]:
        build = part.splitlines()[0][3:].strip()
        sections.append((build, part.rstrip("\n") + "\n"))
    return head, sections


def record(argv):
    pinned = None
    if len(argv) >= 2 and argv[1] == "--pinned":
        pinned, argv = argv[2], argv[:1] + argv[3:]
    if len(argv) < 2 or not all("=" in a for a in argv[1:]):
        sys.stderr.write("usage: results.py record DIR [--pinned N] BUILD=FILE[,FILE...] ...\n")
        return 2
    out_dir = argv[0]
    cpu = cpu_info()
    path = os.path.join(out_dir, slug(cpu) + ".md")
    sections = []
    if os.path.exists(path):
        with open(path) as f:
            sections = split_sections(f.read())[1]
    for arg in argv[1:]:
        build, files = arg.split("=", 1)
        new = build_section(build, files.split(","))
        sections = [(b, s) for b, s in sections if b != build] + [(build, new)]
    order = {"x86-64": 0, "i686": 1}
    sections.sort(key=lambda bs: order.get(bs[0], 2))
    head = ["# %s, family %02Xh model %02Xh" % (cpu["name"], cpu["family"], cpu["model"]), ""]
    head += cpu_lines(cpu, pinned)
    head += ["", "Each cell is ktbcrypt's throughput divided by the fastest peer's at that size (the peer in "
             "brackets); above 1, ktbcrypt is faster. Written by `bench/results.py record`.", ""]
    os.makedirs(out_dir, exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(head) + "\n" + "\n".join(s for _, s in sections))
    print(path)
    return 0


def parse_result(path):
    """A result file -> (short CPU name, newest date, {build: {label: [cells]}}, {build: sizes})."""
    with open(path) as f:
        text = f.read()
    head, sections = split_sections(text)
    title = head.splitlines()[0].lstrip("# ").strip() if head.strip() else os.path.basename(path)
    m = re.search(r"family ([0-9A-Fa-f]+h)(?: model ([0-9A-Fa-f]+h))?", title)
    short = ("family " + m.group(1) + (" model " + m.group(2) if m.group(2) else "")) if m else title
    dates, tables, sizes = [], {}, {}
    for build, section in sections:
        d = re.search(r"^Measured (\S+)", section, flags=re.M)
        if d:
            dates.append(d.group(1).rstrip(";"))
        rows = [l for l in section.splitlines() if l.startswith("| ")]
        if not rows:
            continue
        sizes[build] = [c.strip() for c in rows[0].strip("|").split("|")[1:]]
        tables[build] = {}
        for row in rows[1:]:
            cells = [c.strip() for c in row.strip("|").split("|")]
            tables[build][cells[0]] = cells[1:]
    return short, max(dates) if dates else "", tables, sizes


def docs(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: results.py docs DOC DIR\n")
        return 2
    doc, out_dir = argv
    results = load_results(out_dir)
    out = []
    builds = []
    for r in results:
        builds += [b for b in r[2] if b not in builds]
    for build in builds:
        have = [r for r in results if build in r[2]]
        out += ["### " + build, "",
                "CPUs: " + "; ".join("%s ([%s](../bench/results/%s), %s)" % (r[0], r[4], r[4], r[1][:10] or "?")
                                     for r in have) + ".", ""]
        header, labels = ["primitive"], []
        for r in have:
            header += ["%s %s" % (r[0].replace("family ", "").split(" model")[0], s) for s in r[3][build]]
            labels += [l for l in r[2][build] if l not in labels]
        out += ["| " + " | ".join(header) + " |", "|---|" + "---|" * (len(header) - 1)]
        for label in labels:
            row = [label]
            for r in have:
                row += r[2][build].get(label, ["-"] * len(r[3][build]))
            out.append("| " + " | ".join(row) + " |")
        out.append("")
    return replace_block(doc, out)


def load_results(out_dir):
    """Every CPU's file in DIR, parsed, the newest run first."""
    files = sorted(os.path.join(out_dir, n) for n in os.listdir(out_dir) if n.endswith(".md"))
    return sorted((parse_result(p) + (os.path.basename(p),) for p in files), key=lambda r: r[1], reverse=True)


def replace_block(doc, lines):
    with open(doc) as f:
        text = f.read()
    if BEGIN not in text or END not in text:
        sys.stderr.write("results.py: %s has no %s ... %s block\n" % (doc, BEGIN, END))
        return 1
    before, rest = text.split(BEGIN, 1)
    after = rest.split(END, 1)[1]
    with open(doc, "w") as f:
        f.write(before + "\n".join([BEGIN, ""] + lines + [END]) + after)
    return 0


def summary(argv):
    """One table at one size: a row per primitive, a column per build and CPU."""
    if len(argv) != 3:
        sys.stderr.write("usage: results.py summary DOC DIR SIZE\n")
        return 2
    doc, out_dir, size = argv
    results = load_results(out_dir)
    link = os.path.relpath(out_dir, os.path.dirname(os.path.abspath(doc)) or ".")
    columns, labels = [], []
    for build in ("x86-64", "i686"):
        for r in results:
            if build in r[2] and size in r[3][build]:
                columns.append((build, r, r[3][build].index(size)))
                labels += [l for l in r[2][build] if l not in labels]
    header = ["primitive at " + size] + ["%s, %s" % (b, r[0].split(" model")[0]) for b, r, _ in columns]
    out = ["CPUs: " + "; ".join("%s ([%s](%s/%s), %s)" % (r[0], r[4], link, r[4], r[1][:10] or "?")
                                for r in results) + ".", "",
           "| " + " | ".join(header) + " |", "|---|" + "---|" * (len(header) - 1)]
    for label in labels:
        row = [label] + [r[2][b].get(label, ["-"] * (i + 1))[i] for b, r, i in columns]
        out.append("| " + " | ".join(row) + " |")
    out.append("")
    return replace_block(doc, out)


def main(argv):
    if len(argv) >= 2 and argv[1] == "record":
        return record(argv[2:])
    if len(argv) >= 2 and argv[1] == "docs":
        return docs(argv[2:])
    if len(argv) >= 2 and argv[1] == "summary":
        return summary(argv[2:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
