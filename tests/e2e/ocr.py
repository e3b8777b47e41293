"""Reading the program's window as a person does, from its pixels: for the Windows program under
Wine, whose widgets no accessibility bus on the Linux side can list.

Tesseract (Debian's tesseract-ocr with its Spanish data) reads the dark theme's text reliably once
the capture is turned into dark text on a light ground and enlarged three times; the words come
back with their boxes, so a step can also click what it read. Text on a filled or outlined button
is only found once the capture is also cut to black and white, which loses the muted texts, so
both readings are made and their lines kept side by side.
"""
import os
import subprocess
import tempfile
from collections import namedtuple

SCALE = 3
# How each reading turns the capture into dark text on a light ground (ImageMagick options).
READINGS = (["-negate"], ["-threshold", "50%", "-negate"])

# One line of text with its box in screen coordinates.
Line = namedtuple("Line", "text x y width height")


def _tsv_lines(tsv, origin_x, origin_y):
    """Words of tesseract's TSV output joined into lines, boxes scaled back to the screen."""
    lines = {}
    rows = tsv.splitlines()
    for row in rows[1:]:
        fields = row.split("\t")
        if len(fields) < 12 or fields[0] != "5" or not fields[11].strip():
            continue
        key = (int(fields[2]), int(fields[3]), int(fields[4]))  # block, paragraph, line
        left, top, width, height = (int(value) for value in fields[6:10])
        lines.setdefault(key, []).append((left, top, width, height, fields[11]))
    found = []
    for words in lines.values():
        words.sort()
        left = min(word[0] for word in words)
        top = min(word[1] for word in words)
        right = max(word[0] + word[2] for word in words)
        bottom = max(word[1] + word[3] for word in words)
        found.append(Line(" ".join(word[4] for word in words),
                          origin_x + left // SCALE, origin_y + top // SCALE,
                          (right - left) // SCALE, (bottom - top) // SCALE))
    found.sort(key=lambda line: (line.y, line.x))
    return found


def read_lines(shot, origin_x=0, origin_y=0):
    """The lines of text in `shot` (an x11_session.Screenshot), each with its box on the screen;
    `origin_*` is where the shot's top-left corner is on the screen. The first reading's lines
    come first, top to bottom, then the second's."""
    found = []
    with tempfile.TemporaryDirectory(prefix="orvanta-ocr-") as work:
        raw = os.path.join(work, "shot.png")
        prepared = os.path.join(work, "prepared.png")
        shot.write_png(raw)
        for reading in READINGS:
            subprocess.run(["convert", raw, "-colorspace", "Gray", "-resize", f"{SCALE * 100}%",
                            *reading, prepared], check=True, timeout=30)
            result = subprocess.run(["tesseract", prepared, "-", "-l", "spa", "--psm", "3",
                                     "tsv"], check=True, timeout=60, capture_output=True,
                                    text=True)
            found += _tsv_lines(result.stdout, origin_x, origin_y)
    return found
