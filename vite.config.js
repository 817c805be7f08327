import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import { fileURLToPath } from 'node:url'

const uiRoot = fileURLToPath(new URL('./ui', import.meta.url))

export default defineConfig({
  root: uiRoot,
  plugins: [react()],
  build: {
    outDir: process.env.MERIDOT_UI_OUT || fileURLToPath(new URL('./dist', import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  test: {
    root: uiRoot,
    environment: 'jsdom',
    include: ['**/*.test.{js,jsx}'],
    setupFiles: ['./test/setup.js'],
  },
})
