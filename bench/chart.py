#!/usr/bin/env python3
"""chart.py - turns the JSON output of ktbcrypt_bench into an SVG bar chart
of the ratio of ktbcrypt to its fastest peer, and prints the same figures as
a Markdown table.

    ktbcrypt_bench --benchmark_out=bench.json --benchmark_out_format=json
    bench/chart.py bench.json docs/bench.svg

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
COLOURS = ["#9ecae1", "#4292c6", "#08519c"]  # one per size, light to dark


def load(path):
    """Returns {(primitive, impl): {size: bytes_per_second}} in run order."""
    with open(path) as f:
        data = json.load(f)
    results = OrderedDict()
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration" or "bytes_per_second" not in b:
            continue
        parts = b["name"].split("/")
        if len(parts) < 3:
            continue
        primitive, impl, size = parts[0], parts[1], int(parts[2])
        results.setdefault((primitive, impl), {})[size] = float(b["bytes_per_second"])
    return results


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


def svg(rows, sizes):
    bar, gap, label_w, plot_w, top = 9, 8, 190, 560, 70
    row_h = bar * len(sizes) + gap
    height = top + row_h * len(rows) + 40
    width = label_w + plot_w + 160
    top_ratio = max([1.25] + [c[0] for _, cells in rows for c in cells.values()]) * 1.08
    x = lambda r: label_w + plot_w * r / top_ratio
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="11">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="22" font-size="15" font-weight="bold">ktbcrypt throughput '
           'relative to the fastest installed peer</text>' % label_w,
           '<text x="%d" y="40" fill="#555">ratio of bytes per second; 1 = as fast as '
           'the fastest of OpenSSL (EVP and low-level), nettle and libgcrypt</text>' % label_w]
    # Legend.
    for i, size in enumerate(sizes):
        lx = label_w + i * 90
        out.append('<rect x="%d" y="50" width="12" height="10" fill="%s"/>' % (lx, COLOURS[i % 3]))
        out.append('<text x="%d" y="59">%s</text>' % (lx + 16, size_label(size)))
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
    for n, (label, cells) in enumerate(rows):
        y0 = top + n * row_h
        out.append('<text x="%d" y="%d" text-anchor="end">%s</text>'
                   % (label_w - 8, y0 + row_h / 2 + 2, escape(label)))
        for i, size in enumerate(sizes):
            if size not in cells:
                continue
            ratio, ours, peer, best = cells[size]
            y = y0 + i * bar
            out.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s">'
                       '<title>%s at %s: %.1f MB/s, %s %.1f MB/s</title></rect>'
                       % (label_w, y, max(x(ratio) - label_w, 0.5), bar - 1, COLOURS[i % 3],
                          escape(label), size_label(size), ours / 1e6, escape(peer), best / 1e6))
            out.append('<text x="%.1f" y="%d" font-size="8" fill="#333">%.2f vs %s</text>'
                       % (x(ratio) + 3, y + bar - 2, ratio, escape(peer)))
    out.append('</svg>')
    return "\n".join(out) + "\n"


def table(rows, sizes):
    lines = ["| primitive | " + " | ".join(size_label(s) for s in sizes) + " |",
             "|---|" + "---|" * len(sizes)]
    for label, cells in rows:
        row = ["%.2f (%s)" % (cells[s][0], cells[s][2]) if s in cells else "-" for s in sizes]
        lines.append("| " + label + " | " + " | ".join(row) + " |")
    return "\n".join(lines)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: chart.py BENCH.json OUT.svg\n")
        return 2
    rows = ratios(load(argv[1]))
    if not rows:
        sys.stderr.write("chart.py: no ktbcrypt results with peers in %s\n" % argv[1])
        return 1
    sizes = sorted({s for _, cells in rows for s in cells})
    os.makedirs(os.path.dirname(os.path.abspath(argv[2])), exist_ok=True)
    with open(argv[2], "w") as f:
        f.write(svg(rows, sizes))
    print(table(rows, sizes))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
