#!/usr/bin/env python3
"""Renders every wiring picture with rsvg-convert, as a reader's viewer would, and checks the
result: the renderer reports nothing, the picture has the size it claims, nothing is drawn in
its outer margin, and every glyph lands inside the box the tool laid its label out in (so the
tool's overlap checks hold for real fonts, not only for its estimates).

Exit 77 (skipped) when rsvg-convert is missing, except on CI, where that is a failure."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# The shared reader is imported from the source tree, which is no place for a bytecode cache.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "png"))
from read_png import decode_png  # noqa: E402

SVG_NS = "http://www.w3.org/2000/svg"
MARGIN = 4  # pixels along each edge that must stay blank
SKIP = 77


def ink(rows, bpp):
    """Yields (x, y) of every pixel that is not opaque white."""
    white = b"\xff" * bpp
    blank = white * (len(rows[0]) // bpp) if rows else b""
    for y, row in enumerate(rows):
        if row == blank:
            continue
        for x in range(len(row) // bpp):
            if row[bpp * x:bpp * x + bpp] != white:
                yield x, y


def render(svg_path, png_path):
    result = subprocess.run(["rsvg-convert", "-o", png_path, svg_path],
                            capture_output=True, text=True)
    problems = []
    if result.returncode != 0:
        problems.append(f"rsvg-convert exited {result.returncode}")
    if result.stderr.strip():
        problems.append(f"rsvg-convert said: {result.stderr.strip()}")
    return problems


def text_only(svg_path, out_path):
    """The same picture with nothing but its background and its texts."""
    ET.register_namespace("", SVG_NS)
    tree = ET.parse(svg_path)
    root = tree.getroot()
    group = root.find(f"{{{SVG_NS}}}g")
    for child in list(group):
        if child.tag != f"{{{SVG_NS}}}text":
            group.remove(child)
    tree.write(out_path, encoding="UTF-8", xml_declaration=True)


def read_labels(path):
    labels = []
    with open(path, encoding="utf-8") as table:
        for line in table:
            x, y, w, h, text = line.rstrip("\n").split("\t", 4)
            labels.append((float(x), float(y), float(w), float(h), text))
    return labels


def check_picture(svg_path, labels_path, work):
    problems = []
    name = os.path.basename(svg_path)
    root = ET.parse(svg_path).getroot()
    width, height = int(root.get("width")), int(root.get("height"))
    texts = root.findall(f".//{{{SVG_NS}}}text")
    labels = read_labels(labels_path)
    if len(texts) != len(labels):
        problems.append(f"{len(texts)} texts but {len(labels)} label boxes")

    for x, y, w, h, text in labels:
        if x < MARGIN or y < MARGIN or x + w > width - MARGIN or y + h > height - MARGIN:
            problems.append(f"label {text!r} box ({x}, {y}, {w} x {h}) leaves the {width} x {height} canvas")

    png = os.path.join(work, name + ".png")
    problems += render(svg_path, png)
    if problems:
        return problems
    with open(png, "rb") as f:
        png_width, png_height, bpp, rows = decode_png(f.read())
    if (png_width, png_height) != (width, height):
        problems.append(f"rendered {png_width} x {png_height}, declared {width} x {height}")
    drawn = 0
    for x, y in ink(rows, bpp):
        drawn += 1
        if x < MARGIN or y < MARGIN or x >= png_width - MARGIN or y >= png_height - MARGIN:
            problems.append(f"ink at ({x}, {y}) in the blank margin")
            break
    if drawn < png_width * png_height // 100:
        problems.append(f"only {drawn} pixels drawn: the picture is all but empty")

    texts_svg = os.path.join(work, name + ".texts.svg")
    text_only(svg_path, texts_svg)
    texts_png = texts_svg + ".png"
    problems += render(texts_svg, texts_png)
    if problems:
        return problems
    with open(texts_png, "rb") as f:
        _, _, bpp, rows = decode_png(f.read())
    # A pixel may carry ink if it touches a label box (anti-aliasing reaches one pixel out).
    allowed = bytearray(width * height)
    for x, y, w, h, _ in labels:
        for row in range(max(0, int(y) - 1), min(height, int(y + h) + 2)):
            left, right = max(0, int(x) - 1), min(width, int(x + w) + 2)
            allowed[row * width + left:row * width + right] = b"\x01" * (right - left)
    stray = [(x, y) for x, y in ink(rows, bpp) if not allowed[y * width + x]]
    if stray:
        x, y = stray[0]
        near = min(labels, key=lambda l: abs(l[0] + l[2] / 2 - x) + abs(l[1] + l[3] / 2 - y))
        problems.append(f"{len(stray)} glyph pixels outside every label box, first at ({x}, {y}), "
                        f"near label {near[4]!r}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--svg-dir", required=True)
    parser.add_argument("--labels-dir", required=True)
    parser.add_argument("--keep", help="folder to keep the rendered PNGs in")
    args = parser.parse_args()

    if shutil.which("rsvg-convert") is None:
        if os.environ.get("CI"):
            print("rsvg-convert is missing on CI: install librsvg2-bin "
                  "(scripts/packages/host-wiring.txt)", file=sys.stderr)
            return 1
        print("SKIP: rsvg-convert not found; install librsvg2-bin to render the wiring pictures")
        return SKIP

    svgs = sorted(f for f in os.listdir(args.svg_dir) if f.endswith(".svg"))
    if not svgs:
        print(f"no pictures in {args.svg_dir}", file=sys.stderr)
        return 1
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        work = args.keep or scratch
        os.makedirs(work, exist_ok=True)
        for svg in svgs:
            labels = os.path.join(args.labels_dir, svg[:-len(".svg")] + ".tsv")
            problems = check_picture(os.path.join(args.svg_dir, svg), labels, work)
            for problem in problems:
                print(f"{svg}: {problem}", file=sys.stderr)
            print(f"{svg}: {'FAILED' if problems else 'renders cleanly, every label in its box'}")
            failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
