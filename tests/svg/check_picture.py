#!/usr/bin/env python3
"""Checks a picture of pei-sim with the real tools a reader's viewer stands for.

    check_picture.py boot  --pei-sim P --xmllint X --rsvg-convert R --out DIR NAME [SCENARIO]
    check_picture.py sweep --pei-sim P --xmllint X --rsvg-convert R --out DIR NAME [SCENARIO]

It writes DIR/NAME.svg twice and requires the same bytes, has xmllint say
the document is well formed and rsvg-convert render it to DIR/NAME.png at
the size the document states. For a boot it then reads the PNG (zlib and
struct, no imaging library) and checks every task's span against the
boot's hardware trace (--trace, written by the same run): the task's bar
has ink wherever the trace says the task touched the hardware, and none
where the trace places other tasks well away from it. It looks at the
bars, not at text, whose shape depends on the fonts installed. Where on
the picture a time lies it reads from the axis the document publishes
(data-knots: the picosecond and x of each corner of the piecewise-linear
axis), and where a lane's bar lies from the lane (data-bar: its top and
bottom); what a task did and when comes from the trace alone.

Exit status 0 when every check holds, 1 otherwise, with each failure named.
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
import zlib

SVG = "{http://www.w3.org/2000/svg}"

# A pixel has ink when one of its channels is this dark: the bars' fills
# and the marks on them are, the white canvas, the lane stripes, the
# hatching of shortened time and the grid lines are not.
INK_BELOW = 160
# How far from a time's x a bar's ink may be found (anti-aliasing, the
# white cut marks across a bar that passes through shortened time).
REACH_PX = 2


class Failure(Exception):
    pass


def run(cmd, **kwargs):
    result = subprocess.run(cmd, capture_output=True, **kwargs)
    if result.returncode != 0:
        raise Failure("%s exited with %d:\n%s" % (" ".join(cmd), result.returncode,
                                                   result.stderr.decode(errors="replace")))
    return result


# --- PNG ----------------------------------------------------------------------

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """Width, height and rows of RGBA bytes of an 8-bit, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("%s is not a PNG file" % path)
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {6: 4, 2: 3}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise Failure("%s: PNG kind not read here (depth %d, colour type %d, interlace %d)"
                      % (path, depth, colour, interlace))
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            line = bytearray((x + y) & 0xFF for x, y in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                up_left = previous[i - channels] if i >= channels else 0
                line[i] = (line[i] + paeth(left, previous[i], up_left)) & 0xFF
        elif kind != 0:
            raise Failure("%s: unknown PNG row filter %d" % (path, kind))
        if channels == 3:
            rgba = bytearray()
            for i in range(0, stride, 3):
                rgba += line[i:i + 3] + b"\xff"
            rows.append(rgba)
        else:
            rows.append(line)
        previous = line
    return width, height, rows


def inked(rows, x, y):
    r, g, b, a = rows[y][4 * x:4 * x + 4]
    return a > 128 and min(r, g, b) < INK_BELOW


# --- the picture and the trace --------------------------------------------------

class Axis:
    """The piecewise-linear map the picture publishes, from ps to x."""

    def __init__(self, knots):
        self.knots = []
        for pair in knots.split():
            ps, x = pair.split(":")
            self.knots.append((int(ps), float(x)))
        for (p0, x0), (p1, x1) in zip(self.knots, self.knots[1:]):
            if p1 <= p0 or x1 < x0:
                raise Failure("the axis goes backwards between %s and %s" % ((p0, x0), (p1, x1)))

    def x(self, ps):
        if ps <= self.knots[0][0]:
            return self.knots[0][1]
        for (p0, x0), (p1, x1) in zip(self.knots, self.knots[1:]):
            if ps <= p1:
                return x0 + (x1 - x0) * (ps - p0) / (p1 - p0)
        return self.knots[-1][1]


def read_trace(path):
    """Times of the trace entries of each task, and the tasks in the order they ran."""
    times, order = {}, []
    with open(path) as f:
        for line in f:
            entry = json.loads(line)
            task = entry.get("task")
            if task is None or "seq" not in entry:
                continue
            if task not in times:
                times[task] = []
                order.append(task)
            times[task] += [entry["first_ps"], entry["last_ps"]]
    return times, order


def check_tasks(svg_path, png_rows, trace_path, end_ps):
    root = ET.parse(svg_path).getroot()
    axis_group = root.find(".//%sg[@id='axis']" % SVG)
    if axis_group is None:
        raise Failure("the picture has no axis")
    axis = Axis(axis_group.get("data-knots"))
    min_span = float(axis_group.get("data-min-span"))
    if axis.knots[0][0] != 0:
        raise Failure("the axis starts at %d ps, not at 0" % axis.knots[0][0])
    bars = {}
    for lane in root.iter(SVG + "g"):
        if lane.get("class") == "lane-task" and lane.get("data-ran") == "1":
            top, bottom = (float(v) for v in lane.get("data-bar").split())
            bars[lane.get("data-name")] = int((top + bottom) / 2)
    times, order = read_trace(trace_path)
    failures, checked = [], 0
    width = len(png_rows[0]) // 4
    for task in order:
        if task not in bars:
            failures.append("the trace has %s, the picture no lane for it" % task)
    for index, task in enumerate(order):
        if task not in bars:
            continue
        y = bars[task]
        # Ink wherever the task touched the hardware.
        # (Each pixel column once: a poll of thousands of reads is one place.)
        columns = {}
        for ps in times[task]:
            columns.setdefault(int(axis.x(ps)), ps)
        for column, ps in sorted(columns.items()):
            near = range(max(0, column - REACH_PX), min(width, column + REACH_PX + 2))
            checked += 1
            if not any(inked(png_rows, px, y) for px in near):
                failures.append("%s: no ink near x %d (the trace has it at %d ps) on its bar's row %d"
                                % (task, column, ps, y))
        # None where tasks that are not its neighbours touched it, away
        # from where its neighbours bound it.
        before = max(times[order[index - 1]]) if index > 0 else 0
        after = min(times[order[index + 1]]) if index + 1 < len(order) else end_ps
        low = axis.x(before) - min_span - 1
        high = max(axis.x(after), axis.x(min(times[task]))) + min_span + 1
        columns = {}
        for other in order[:max(0, index - 1)] + order[index + 2:]:
            for ps in times[other]:
                x = axis.x(ps)
                if not low - REACH_PX <= x <= high + REACH_PX:
                    columns.setdefault(int(round(x)), (other, ps))
        for column, (other, ps) in sorted(columns.items()):
            checked += 1
            if inked(png_rows, column, y):
                failures.append("%s: ink at x %d on its bar's row %d, where the trace has %s (%d ps)"
                                % (task, column, y, other, ps))
    return failures, checked


# --- main -----------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("kind", choices=["boot", "sweep"])
    parser.add_argument("--pei-sim", required=True)
    parser.add_argument("--xmllint", required=True)
    parser.add_argument("--rsvg-convert", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("name")
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    for tool in (args.xmllint, args.rsvg_convert):
        if not os.access(tool, os.X_OK):
            print("%s is missing: scripts/install-deps.sh installs it" % tool)
            return 1
    os.makedirs(args.out, exist_ok=True)
    base = os.path.join(args.out, args.name)
    svg, again, png, trace = base + ".svg", base + ".again.svg", base + ".png", base + ".trace.jsonl"
    scenario = [args.scenario] if args.scenario else []
    try:
        if args.kind == "boot":
            run([args.pei_sim, "run", *scenario, "--svg", svg, "--trace", trace])
            run([args.pei_sim, "run", *scenario, "--svg", again])
        else:
            run([args.pei_sim, "sweep", *scenario, "--svg", svg])
            run([args.pei_sim, "sweep", *scenario, "--svg", again])
        with open(svg, "rb") as a, open(again, "rb") as b:
            if a.read() != b.read():
                raise Failure("two runs of the same scenario wrote different pictures: %s, %s" % (svg, again))
        run([args.xmllint, "--noout", svg])
        run([args.rsvg_convert, "--format", "png", "--output", png, svg])
        root = ET.parse(svg).getroot()
        stated = (int(root.get("width")), int(root.get("height")))
        width, height, rows = read_png(png)
        if (width, height) != stated:
            raise Failure("rsvg-convert rendered %dx%d, the picture states %dx%d" % (width, height, *stated))
        print("%s: well formed, the same on a second run, rendered at %dx%d, %d bytes"
              % (svg, width, height, os.path.getsize(svg)))
        if args.kind == "boot":
            end_ps = 0
            with open(trace) as f:
                for line in f:
                    entry = json.loads(line)
                    end_ps = max(end_ps, entry.get("last_ps", 0))
            # The boot ends after its last access: the picture's axis says where.
            axis_end = int(root.find(".//%sg[@id='axis']" % SVG).get("data-knots").split()[-1].split(":")[0])
            if axis_end < end_ps:
                raise Failure("the axis ends at %d ps, before the trace's last access at %d ps" % (axis_end, end_ps))
            failures, checked = check_tasks(svg, rows, trace, axis_end)
            if failures:
                raise Failure("\n".join(failures))
            if checked == 0:
                print("%s: no task touched the hardware, no span to check" % png)
            else:
                print("%s: the task spans have ink where the trace has each task and none away from it "
                      "(%d pixel columns)" % (png, checked))
    except Failure as e:
        print("FAIL %s: %s" % (args.name, e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
