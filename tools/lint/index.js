// The lint plugins, loaded from this package so that they resolve `typescript` to the
// 5.x compiler beside them (the parser needs its JavaScript API, which the project's own
// native 7.x compiler does not ship), while the project keeps building with 7.x.
export { default as js } from '@eslint/js';
export { default as globals } from 'globals';
export { createNodeResolver, importX } from 'eslint-plugin-import-x';
export { default as tseslint } from 'typescript-eslint';
