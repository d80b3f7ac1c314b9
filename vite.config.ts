import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Build-time settings arrive from CMake through the environment.
const gatewayBaseUrl = process.env.BRUSHWELL_GATEWAY_URL ?? 'http://127.0.0.1:8787';

export default defineConfig({
  root: 'ui',
  base: '/',
  plugins: [react()],
  define: {
    __BRUSHWELL_GATEWAY_URL__: JSON.stringify(gatewayBaseUrl),
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // The files are embedded into the executable; inlining keeps their count small.
    assetsInlineLimit: 16384,
    modulePreload: { polyfill: false },
    target: 'safari16',
  },
  test: {
    root: '.',
    include: ['ui/**/*.test.{ts,tsx}'],
    environment: 'jsdom',
    setupFiles: ['ui/test/setup.ts'],
  },
});
