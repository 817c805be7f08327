import { describe, expect, it } from 'vitest'
import { act, renderHook } from '@testing-library/react'
import { useAction } from './useAction.js'

function deferred() {
  let resolve
  let reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// The hook over a log of what happened, in order; `busy` is logged as the render saw it.
function setUp() {
  const log = []
  const hook = renderHook(() => {
    const action = useAction({ begin: () => log.push('begin'), fail: (failure) => log.push(`fail ${failure.message}`) })
    log.push(`render busy=${action.busy}`)
    return action
  })
  return { log, hook }
}

describe('useAction', () => {
  it.each([
    ['success', (answer) => answer.resolve(), ['begin', 'action', 'render busy=true', 'render busy=false']],
    ['failure', (answer) => answer.reject(new Error('нет')), ['begin', 'action', 'render busy=true', 'fail нет', 'render busy=false']],
  ])('%s: busy and begin before the action, busy cleared at the end', async (_name, end, expected) => {
    const { log, hook } = setUp()
    const answer = deferred()
    log.length = 0
    let running
    await act(async () => {
      running = hook.result.current.run(async () => {
        log.push('action')
        await answer.promise
      })
    })
    expect(hook.result.current.running()).toBe(true)
    await act(async () => {
      end(answer)
      await running
    })
    expect(log).toEqual(expected)
    expect(hook.result.current.running()).toBe(false)
  })

  it('tells at once that a run is under way and lets a run replace the failure handler', async () => {
    const { log, hook } = setUp()
    let running
    act(() => {
      running = hook.result.current.run(() => Promise.reject(new Error('x')), {
        onFailure: (failure) => log.push(`own ${failure.message}`),
      })
      expect(hook.result.current.running()).toBe(true)
    })
    await act(() => running)
    expect(log).toContain('own x')
    expect(log).not.toContain('fail x')
  })

  it('keeps the busy state of a later labelled run when an earlier one ends after it started', async () => {
    const { hook } = setUp()
    const first = deferred()
    const second = deferred()
    let firstRun
    let secondRun
    act(() => {
      firstRun = hook.result.current.run(() => first.promise, { label: 'first' })
    })
    expect(hook.result.current.busy).toBe('first')
    act(() => {
      secondRun = hook.result.current.run(() => second.promise, { label: 'second' })
    })
    expect(hook.result.current.busy).toBe('second')
    await act(async () => {
      first.resolve()
      await firstRun
    })
    expect(hook.result.current.busy).toBe('second')
    expect(hook.result.current.running()).toBe(true)
    await act(async () => {
      second.resolve()
      await secondRun
    })
    expect(hook.result.current.busy).toBe(false)
    expect(hook.result.current.running()).toBe(false)
  })
})
