#!/usr/bin/python3
"""Writes the UI's own font: Noto Sans CJK SC (Regular and Bold) cut down to the characters the
interface's texts use, as WOFF2 files the page loads from the app scheme.

Why: a page that draws its Chinese text from the system's Noto Sans CJK maps the whole
collection (~20 MiB a weight) and touches pages all over it, one glyph at a time; the web
process then holds ~14 MiB of font file at rest. The cut-down faces hold the same glyphs the
interface shows in a few hundred KiB. Text from outside the interface (prompts, file names,
the gateway's messages) falls back to the system's fonts as before, character by character.

Run it after a change that adds characters to the interface's texts (the unit test
ui/common/uiFont.test.ts says when): it needs python3-fonttools and python3-brotli, and the
fonts-noto-cjk package's collections. The output is deterministic for the same inputs.

    /usr/bin/python3 scripts/ui-font.py
"""

import os
import re
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UI = os.path.join(ROOT, 'ui')
OUT = os.path.join(UI, 'common', 'fonts')
SOURCES = {
    'regular': '/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc',
    'bold': '/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc',
}
FAMILY = 'Brushwell UI'
# Printable ASCII, Latin-1's letters and signs, general punctuation, CJK symbols and
# punctuation, full-width forms: text the user types next to the interface's own.
RANGES = [(0x20, 0x7E), (0xA0, 0xFF), (0x2010, 0x2027), (0x2030, 0x203A), (0x3000, 0x303F), (0xFF01, 0xFF5E)]
# The same rule as ui/common/uiFont.test.ts: every source file of the interface, not tests.
SOURCE_FILE = re.compile(r'\.(ts|tsx|css|html)$')


def interface_characters():
    chars = set()
    for directory, dirs, files in os.walk(UI):
        dirs[:] = [d for d in dirs if d not in ('test', 'fonts')]
        for name in files:
            if not SOURCE_FILE.search(name) or '.test.' in name:
                continue
            with open(os.path.join(directory, name), encoding='utf-8') as f:
                chars.update(c for c in f.read() if ord(c) >= 0x80)
    return chars


def sc_face(collection_path):
    collection = TTCollection(collection_path)
    for font in collection.fonts:
        if font['name'].getDebugName(1) == 'Noto Sans CJK SC':
            return font
    sys.exit(f'{collection_path}: no Noto Sans CJK SC face')


def main():
    wanted = interface_characters()
    for low, high in RANGES:
        wanted.update(chr(c) for c in range(low, high + 1))
    os.makedirs(OUT, exist_ok=True)
    for weight, path in SOURCES.items():
        font = sc_face(path)
        options = subset.Options()
        options.flavor = 'woff2'
        options.name_IDs = [0, 13, 14]  # the copyright notice and the licence stay
        options.notdef_outline = True
        subsetter = subset.Subsetter(options)
        subsetter.populate(unicodes=[ord(c) for c in wanted])
        subsetter.subset(font)
        # A modified font carries its own name (the licence asks it); its copyright notice and
        # licence stay as they were.
        name = font['name']
        style = 'Bold' if weight == 'bold' else 'Regular'
        name.setName(FAMILY, 1, 3, 1, 0x409)
        name.setName(style, 2, 3, 1, 0x409)
        name.setName(f'{FAMILY} {style}', 4, 3, 1, 0x409)
        name.setName(f'BrushwellUI-{style}', 6, 3, 1, 0x409)
        font.flavor = 'woff2'
        target = os.path.join(OUT, f'ui-{weight}.woff2')
        font.save(target, reorderTables=False)
        print(f'{target}: {os.path.getsize(target)} bytes')
    covered = ''.join(sorted(wanted))
    with open(os.path.join(OUT, 'characters.txt'), 'w', encoding='utf-8') as f:
        f.write(covered + '\n')
    print(f'{len(wanted)} characters')


if __name__ == '__main__':
    main()
