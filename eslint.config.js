// ESLint over the UI (TypeScript), the end-to-end tests and the benchmark scripts. The
// plugins come from the tools/lint workspace (see its index.js for why).
import { createNodeResolver, globals, importX, js, tseslint } from 'brushwell-lint';

// The UI's layers, lowest first: each may import only from the layers before it. The
// three screen folders share one layer and never import one another.
const NATIVE = 'ui/native';
const GATEWAY = 'ui/gateway';
const COMMON = 'ui/common';
const SCREENS = ['ui/studio', 'ui/results', 'ui/account'];
const SHELL = 'ui/shell';

const screenZones = SCREENS.map((screen) => ({
  target: screen,
  from: SCREENS.filter((other) => other !== screen),
  message: 'A screen folder does not import another; what two screens share belongs in ui/common or ui/gateway.',
}));

const lowerLayerZones = (above) => [
  { target: NATIVE, from: [GATEWAY, COMMON, ...SCREENS, ...above], message: 'ui/native is the lowest layer.' },
  { target: GATEWAY, from: [COMMON, ...SCREENS, ...above], message: 'ui/gateway imports only ui/native.' },
  { target: COMMON, from: [...SCREENS, ...above], message: 'ui/common imports only ui/gateway and ui/native.' },
];

const UI_FILES = ['ui/**/*.{ts,tsx}'];
// Tests may mount a screen inside the real shell, as the person sees it, so the shell is
// open to them; the screen folders stay closed to each other.
const UI_TEST_FILES = ['ui/**/*.test.{ts,tsx}', 'ui/**/test/**/*.{ts,tsx}'];

export default tseslint.config(
  { ignores: ['dist/**', 'build/**', 'node_modules/**', 'tools/**', '.run/**'] },

  {
    files: [...UI_FILES, 'e2e/**/*.mjs', 'bench/**/*.mjs', 'scripts/**/*.mjs', '*.js', '*.ts'],
    extends: [js.configs.recommended],
    linterOptions: { reportUnusedDisableDirectives: 'error' },
  },

  {
    files: [...UI_FILES, 'vite.config.ts'],
    extends: [tseslint.configs.recommended],
    languageOptions: {
      globals: { ...globals.browser },
    },
    rules: {
      // Unused names are errors, except a leading underscore marks one kept on purpose
      // (a parameter a signature needs, a member left out of a rest spread).
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true, caughtErrors: 'none' },
      ],
    },
  },

  {
    files: UI_FILES,
    plugins: { 'import-x': importX },
    settings: {
      'import-x/extensions': ['.ts', '.tsx', '.js', '.mjs'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.mjs'] })],
    },
    rules: {
      'import-x/no-cycle': 'error',
      'import-x/no-self-import': 'error',
      'import-x/no-restricted-paths': [
        'error',
        {
          zones: [
            ...screenZones,
            ...lowerLayerZones([SHELL]),
            ...SCREENS.map((screen) => ({ target: screen, from: SHELL, message: 'Only ui/shell composes the screens.' })),
          ],
        },
      ],
    },
  },

  {
    files: UI_TEST_FILES,
    rules: {
      'import-x/no-restricted-paths': ['error', { zones: [...screenZones, ...lowerLayerZones([])] }],
    },
  },

  {
    files: ['e2e/**/*.mjs', 'bench/**/*.mjs', 'scripts/**/*.mjs', '*.js'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.node },
    },
  },
);
