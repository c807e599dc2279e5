#!/usr/bin/env python3
"""Compares two sets of page screenshots pixel by pixel.

    scripts/compare-screenshots.py [BEFORE] [AFTER] [--side-by-side DIR] [--diff DIR]
                                   [--tolerance LEVELS] [--noise-pixels COUNT]

BEFORE and AFTER are folders of <Type>-desktop.png / -compact.png / -narrow.png as
the CTest entry gui_screenshots writes them (defaults:
build/tests/gui/screenshots/before and build/tests/gui/screenshots).
For every picture of either folder it prints the number of pixels that
differ (ImageMagick's `compare -metric AE`, no fuzz) and the largest
difference of one colour channel (0 to 255), writes BEFORE | AFTER side by
side into DIR (default AFTER/side-by-side) and, for a picture that differs,
the difference picture into the --diff folder (default AFTER/diff).

Two runs of the same build under Xvfb (Mesa's software rasteriser) already
differ by up to 3 levels of a channel in a few scattered antialiased pixels
(at most about 130 of a page); a picture whose largest difference stays
within --tolerance (default 3 levels) in at most --noise-pixels pixels
(default 250, fewer than a one-pixel line across a compact card) counts as
the same ("noise"). Exits 1 when a picture differs by more or is missing on
one side. Needs ImageMagick
(`apt-get install imagemagick`).
"""

import argparse
import pathlib
import shutil
import subprocess
import sys


def differing_pixels(before, after, diff_file):
    """Pixels that differ between two pictures; None when their sizes differ."""
    result = subprocess.run(
        ["compare", "-metric", "AE", str(before), str(after), str(diff_file)],
        capture_output=True, text=True)
    # compare prints the metric on stderr; exit 0 same, 1 different, 2 error.
    if result.returncode == 2:
        return None
    return int(float(result.stderr.split()[0]))


def largest_difference(before, after):
    """The largest difference of one colour channel, in levels of 0 to 255."""
    result = subprocess.run(
        ["convert", str(before), str(after), "-compose", "difference", "-composite",
         "-depth", "8", "-format", "%[fx:round(255*maxima)]", "info:"],
        capture_output=True, text=True, check=True)
    return int(result.stdout.strip())


def side_by_side(before, after, target):
    # A grey bar of 8 px between the two pictures.
    subprocess.run(
        ["convert", str(before), "(", "-size", "8x1", "xc:#808080", ")", str(after),
         "-gravity", "center", "-background", "#808080", "+append", str(target)],
        check=True)


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    shots = root / "build" / "tests" / "gui" / "screenshots"
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before", nargs="?", type=pathlib.Path, default=shots / "before")
    parser.add_argument("after", nargs="?", type=pathlib.Path, default=shots)
    parser.add_argument("--side-by-side", type=pathlib.Path, dest="side_by_side")
    parser.add_argument("--diff", type=pathlib.Path)
    parser.add_argument("--tolerance", type=int, default=3,
                        help="largest channel difference (0-255) that counts as noise")
    parser.add_argument("--noise-pixels", type=int, default=250, dest="noise_pixels",
                        help="most differing pixels that count as noise")
    args = parser.parse_args()
    if not shutil.which("compare") or not shutil.which("convert"):
        sys.exit("ImageMagick is missing: apt-get install imagemagick")

    pairs_dir = args.side_by_side or args.after / "side-by-side"
    diff_dir = args.diff or args.after / "diff"
    pairs_dir.mkdir(parents=True, exist_ok=True)
    diff_dir.mkdir(parents=True, exist_ok=True)

    names = sorted({p.name for p in args.before.glob("*.png")} | {p.name for p in args.after.glob("*.png")})
    if not names:
        sys.exit(f"no pictures in {args.before} or {args.after}")
    failed = False
    for name in names:
        before, after = args.before / name, args.after / name
        if not before.exists() or not after.exists():
            print(f"{name:40} missing {'before' if not before.exists() else 'after'}")
            failed = True
            continue
        diff_file = diff_dir / name
        count = differing_pixels(before, after, diff_file)
        side_by_side(before, after, pairs_dir / name)
        if count == 0:
            diff_file.unlink(missing_ok=True)
            print(f"{name:40} identical")
        elif count is None:
            print(f"{name:40} size differs")
            failed = True
        else:
            levels = largest_difference(before, after)
            noise = levels <= args.tolerance and count <= args.noise_pixels
            verdict = "noise" if noise else "DIFFERS"
            print(f"{name:40} {verdict}: {count} pixels, at most {levels} levels")
            failed = failed or verdict == "DIFFERS"
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
