"""Merges the per-script subsets of one font face into one WOFF2 file.

Usage: merge_font.py OUT.woff2 IN1.ttf IN2.ttf ...
The first input wins where subsets overlap (space, punctuation), so the
caller puts the Latin subset first.
"""
import logging
import sys

from fontTools import merge
from fontTools.ttLib import TTFont


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    out, inputs = sys.argv[1], sys.argv[2:]
    # The merger reports every glyph it renames on a clash; all of them are
    # the shared glyphs each subset carries, so the report is noise.
    logging.getLogger("fontTools.merge").setLevel(logging.ERROR)
    font = merge.Merger().merge(inputs)
    # The merger stamps the current time; keep the source's instead so that
    # the same inputs give the same bytes.
    source = TTFont(inputs[0], lazy=True)["head"]
    font["head"].created = source.created
    font["head"].modified = source.modified
    font.recalcTimestamp = False
    font.flavor = "woff2"
    font.save(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
