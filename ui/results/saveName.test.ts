import { describe, expect, it } from 'vitest';
import { bareSaveName, extensionForType, SAVE_NAME_MAX_BYTES } from './saveName';

const bytes = (text: string) => new TextEncoder().encode(text).length;

describe('bareSaveName', () => {
  // The host's reduction (host/tests/files_test.cpp) has the same table.
  it.each([
    ['fox.png', 'fox.png'],
    ['结果 #1.png', '结果 #1.png'],
    ['../escape.txt', 'escape.txt'],
    ['../.bash_aliases', 'bash_aliases'],
    ['~/tilde.txt', 'tilde.txt'],
    ['/etc/cron.d/job', 'job'],
    ['C:\\Users\\ann\\..\\x.png', 'x.png'],
    ['a/b\\c/d.png', 'd.png'],
    ['~~..~ .hidden', 'hidden'],
    ['  spaced.png  ', 'spaced.png'],
    ['evil\u202egnp.exe', 'evilgnp.exe'],
    ['\u2066a\u2069\u200fb\u061c.png', 'ab.png'],
    ['line\nbreak\t\u0000\u007f\u0085.png', 'linebreak.png'],
    ['..', ''],
    ['~', ''],
    ['dir/', ''],
    ['/', ''],
    ['. . .', ''],
    ['\u202e', ''],
    ['', ''],
  ])('%j → %j', (proposed, bare) => {
    expect(bareSaveName(proposed)).toBe(bare);
  });

  it('caps the name in UTF-8 bytes between characters, keeping a short extension', () => {
    const long = bareSaveName(`${'图'.repeat(150)}.png`);
    expect(long).toBe(`${'图'.repeat(65)}.png`);
    expect(bytes(long)).toBeLessThanOrEqual(SAVE_NAME_MAX_BYTES);
    expect(bareSaveName('a'.repeat(300))).toBe('a'.repeat(200));
    // An extension too long to be one is cut with the rest.
    expect(bareSaveName(`x.${'e'.repeat(250)}`)).toBe(`x.${'e'.repeat(198)}`);
    // A lone surrogate (not UTF-8 at all) stands as U+FFFD.
    expect(bareSaveName('a\ud800b.png')).toBe('a\ufffdb.png');
  });
});

describe('extensionForType', () => {
  it.each([
    ['image/png', 'png'],
    ['IMAGE/JPEG; q=1', 'jpg'],
    ['video/webm', 'webm'],
    ['audio/wav', 'wav'],
    ['application/json', 'json'],
    ['application/x-unknown', 'bin'],
    ['', 'bin'],
    [undefined, 'bin'],
    ['toString', 'bin'],
  ])('%j → %j', (type, extension) => {
    expect(extensionForType(type)).toBe(extension);
  });
});
