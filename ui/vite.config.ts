import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Each browser test file drives a chromium of its own, more than one core's work while its
// tests run: a file for every two cores keeps the machine busy without its tests waiting for
// the CPU, as they do with a file for every core. VITEST_MAX_WORKERS still decides when set.
const k_files_at_once = Math.max(1, Math.floor(availableParallelism() / 2));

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
    maxWorkers: k_files_at_once,
    environment: 'node',
  },
});
