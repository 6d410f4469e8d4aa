#!/usr/bin/env python3
"""chart.py - turns the JSON output of ktbcrypt_bench into an SVG bar chart
of the ratio of ktbcrypt to its fastest peer, and prints the same figures as
a Markdown table, for one build or several side by side.

    ktbcrypt_bench --benchmark_out=bench.json --benchmark_out_format=json
    bench/chart.py bench.json docs/bench.svg                  # one build
    bench/chart.py docs/bench.svg x86-64=a.json,b.json i686=c.json,d.json

Each BUILD=FILE,... names a build and the runs that make it up (the bench's
plain run and its run with OpenSSL's AES-NI masked); bench/run.sh makes them.

Benchmarks are named PRIMITIVE/IMPLEMENTATION/SIZE; implementations whose
names start with "ktbcrypt" are ours, every other one is a peer. No plotting
library is needed: the SVG is written by hand.
"""
import json
import os
import sys
from collections import OrderedDict
from xml.sax.saxutils import escape

OURS = "ktbcrypt"
# One ramp per build, one shade per size, light to dark.
COLOURS = [["#9ecae1", "#4292c6", "#08519c"], ["#fdae6b", "#f16913", "#a63603"],
           ["#a1d99b", "#41ab5d", "#006d2c"]]


def load(paths):
    """Returns {(primitive, impl): {size: bytes_per_second}} in run order,
    over one or more JSON files."""
    results = OrderedDict()
    for path in paths:
        with open(path) as f:
            load_into(results, json.load(f))
    return results


def load_into(results, data):
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration" or "bytes_per_second" not in b:
            continue
        parts = b["name"].split("/")
        if len(parts) < 3:
            continue
        primitive, impl, size = parts[0], parts[1], int(parts[2])
        results.setdefault((primitive, impl), {})[size] = float(b["bytes_per_second"])


def ratios(results):
    """Rows of (label, {size: (ratio, ours, peer name, peer speed)})."""
    rows = []
    for (primitive, impl), speeds in results.items():
        if not impl.startswith(OURS):
            continue
        cells = {}
        for size, ours in speeds.items():
            peers = [(v[size], p) for (q, p), v in results.items()
                     if q == primitive and not p.startswith(OURS) and size in v]
            if not peers:
                continue
            best, peer = max(peers)
            cells[size] = (ours / best, ours, peer, best)
        if cells:
            variant = impl[len(OURS):].lstrip("-")
            rows.append((primitive + (" (" + variant + ")" if variant else ""), cells))
    return rows


def size_label(size):
    return "%d KiB" % (size // 1024) if size >= 1024 and size % 1024 == 0 else "%d B" % size


def merge(builds):
    """[(build, rows)] -> (labels in order, {label: {(build, size): cell}}, columns)."""
    labels, cells, columns = [], {}, []
    for build, rows in builds:
        sizes = sorted({s for _, c in rows for s in c})
        columns += [(build, s) for s in sizes]
        for label, row in rows:
            if label not in cells:
                labels.append(label)
                cells[label] = {}
            for size, cell in row.items():
                cells[label][(build, size)] = cell
    return labels, cells, columns


def column_label(column, many_builds):
    build, size = column
    return (build + " " if many_builds else "") + size_label(size)


def svg(labels, cells, columns, builds):
    many = len(builds) > 1
    bar, gap, label_w, plot_w, top = 9, 8, 210, 560, 70
    row_h = bar * len(columns) + gap
    height = top + row_h * len(labels) + 40
    width = label_w + plot_w + 170
    top_ratio = max([1.25] + [c[0] for row in cells.values() for c in row.values()]) * 1.08
    x = lambda r: label_w + plot_w * r / top_ratio
    colour = lambda col: COLOURS[builds.index(col[0]) % len(COLOURS)][
        [c for c in columns if c[0] == col[0]].index(col) % 3]
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="11">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="22" font-size="15" font-weight="bold">ktbcrypt throughput '
           'relative to the fastest installed peer</text>' % label_w,
           '<text x="%d" y="40" fill="#555">ratio of bytes per second; 1 = as fast as '
           'the fastest of OpenSSL (EVP and low-level), nettle and libgcrypt</text>' % label_w]
    # Legend.
    for i, column in enumerate(columns):
        lx = label_w + i * (105 if many else 90)
        out.append('<rect x="%d" y="50" width="12" height="10" fill="%s"/>' % (lx, colour(column)))
        out.append('<text x="%d" y="59">%s</text>' % (lx + 16, escape(column_label(column, many))))
    # Grid lines every 0.25, the 1.0 line dashed and darker.
    step = 0.25
    r = 0.0
    while r <= top_ratio:
        gx = x(r)
        style = 'stroke="#333" stroke-dasharray="4,3"' if abs(r - 1) < 1e-9 else 'stroke="#ddd"'
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" %s/>'
                   % (gx, top - 4, gx, height - 34, style))
        out.append('<text x="%.1f" y="%d" text-anchor="middle" fill="#555">%s</text>'
                   % (gx, height - 20, ("%.2f" % r).rstrip("0").rstrip(".")))
        r += step
    for n, label in enumerate(labels):
        y0 = top + n * row_h
        out.append('<text x="%d" y="%d" text-anchor="end">%s</text>'
                   % (label_w - 8, y0 + row_h / 2 + 2, escape(label)))
        for i, column in enumerate(columns):
            if column not in cells[label]:
                continue
            ratio, ours, peer, best = cells[label][column]
            y = y0 + i * bar
            out.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s">'
                       '<title>%s, %s: %.1f MB/s, %s %.1f MB/s</title></rect>'
                       % (label_w, y, max(x(ratio) - label_w, 0.5), bar - 1, colour(column),
                          escape(label), escape(column_label(column, True)), ours / 1e6,
                          escape(peer), best / 1e6))
            out.append('<text x="%.1f" y="%d" font-size="8" fill="#333">%.2f vs %s</text>'
                       % (x(ratio) + 3, y + bar - 2, ratio, escape(peer)))
    out.append('</svg>')
    return "\n".join(out) + "\n"


def table(labels, cells, columns, many):
    lines = ["| primitive | " + " | ".join(column_label(c, many) for c in columns) + " |",
             "|---|" + "---|" * len(columns)]
    for label in labels:
        row = ["%.2f (%s)" % (cells[label][c][0], cells[label][c][2]) if c in cells[label] else "-"
               for c in columns]
        lines.append("| " + label + " | " + " | ".join(row) + " |")
    return "\n".join(lines)


def main(argv):
    if len(argv) == 3 and argv[1].endswith(".json"):  # chart.py BENCH.json OUT.svg
        out_path, build_args = argv[2], [("", argv[1])]
    elif len(argv) >= 3 and all("=" in a for a in argv[2:]):
        out_path, build_args = argv[1], [a.split("=", 1) for a in argv[2:]]
    else:
        sys.stderr.write("usage: chart.py BENCH.json OUT.svg\n"
                         "       chart.py OUT.svg BUILD=FILE[,FILE...] [BUILD=FILE[,FILE...]...]\n")
        return 2
    builds = []
    for build, files in build_args:
        rows = ratios(load(files.split(",")))
        if not rows:
            sys.stderr.write("chart.py: no ktbcrypt results with peers in %s\n" % files)
            return 1
        builds.append((build, rows))
    labels, cells, columns = merge(builds)
    names = [b for b, _ in builds]
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    with open(out_path, "w") as f:
        f.write(svg(labels, cells, columns, names))
    print(table(labels, cells, columns, len(names) > 1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
