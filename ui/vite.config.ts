import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The page runs under a strict content policy on a custom scheme: one module script,
// one style sheet, nothing inline (no module preload polyfill, no inlined assets).
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: 'es2022',
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.ts', 'tests/browser/**/*.test.ts'],
    testTimeout: 20_000,
    environment: 'node',
  },
});
