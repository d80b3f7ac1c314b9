// The interface's texts draw from a cut-down font (fonts/, written by scripts/ui-font.py). A text
// with a character the font lacks still shows, from the system's font, but maps that whole
// collection into the page again: this says which characters to add and how.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

// The tests run from the repository's root.
const uiDir = join(process.cwd(), 'ui');

/** The same rule as scripts/ui-font.py: every source file of the interface, not tests. */
function interfaceCharacters(dir: string, into = new Set<string>()): Set<string> {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) {
      if (entry.name !== 'test' && entry.name !== 'fonts') interfaceCharacters(join(dir, entry.name), into);
    } else if (/\.(ts|tsx|css|html)$/.test(entry.name) && !entry.name.includes('.test.')) {
      for (const c of readFileSync(join(dir, entry.name), 'utf8')) if (c.codePointAt(0)! >= 0x80) into.add(c);
    }
  }
  return into;
}

describe('the interface font', () => {
  it('covers every character of the interface texts', () => {
    const covered = new Set(readFileSync(join(uiDir, 'common/fonts/characters.txt'), 'utf8'));
    const missing = [...interfaceCharacters(uiDir)].filter((c) => !covered.has(c));
    expect(missing, 'run `/usr/bin/python3 scripts/ui-font.py` and commit ui/common/fonts/').toEqual([]);
  });
});
