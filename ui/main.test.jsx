// The start of the document's script: the hooks are in place before the render, and a render that
// fails to start is written into the title as such.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const start = vi.hoisted(() => ({ failure: null }))

vi.mock('react-dom/client', () => ({
  createRoot: () => ({
    render() {
      throw start.failure
    },
  }),
}))

beforeEach(() => {
  vi.resetModules()
  document.title = 'Meridot — Rovalis'
})

afterEach(() => {
  start.failure = null
})

describe('the start of the render', () => {
  it.each([
    [new TypeError('root is null'), 'RENDER: TypeError: root is null'],
    [new Error('ы'.repeat(200)), `RENDER: Error: ${'ы'.repeat(83)}`],
  ])('a start that throws %s tags the title RENDER', async (failure, title) => {
    start.failure = failure
    await import('./main.jsx')
    expect(document.title).toBe(title)
  })
})
