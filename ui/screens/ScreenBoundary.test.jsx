// A screen that fails to render costs only the main area: the frame stays and a navigation choice
// draws the screen afresh.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { screen, within } from '@testing-library/react'
import { ME, json, navButton, renderApp, router, uninstallHost } from '../test/testing.jsx'

const broken = vi.hoisted(() => ({ on: false, failure: null }))

vi.mock('./HistoryScreen.jsx', async (importOriginal) => {
  const real = await importOriginal()
  function HistoryScreen(props) {
    if (broken.on) throw broken.failure
    return real.HistoryScreen(props)
  }
  return { ...real, HistoryScreen, default: HistoryScreen }
})

afterEach(() => {
  broken.on = false
  uninstallHost()
})

function mainAlert() {
  return document.querySelector('main.main > .alert.err')
}

describe('a screen whose render fails', () => {
  it.each([
    ['an error', new TypeError('entry is null'), 'TypeError: entry is null'],
    ['a text', 'сломано', 'сломано'],
    ['null', null, 'null'],
    ['a long message', new Error('x'.repeat(200)), `Error: ${'x'.repeat(200)}`],
    ['an error without a message', new RangeError(''), 'RangeError'],
  ])('throwing %s shows it in the main area, writes it into the title as uncaught and leaves the frame', async (_name, failure, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { user } = await renderApp({ respond: router([['me', json(ME)]]) })
    broken.on = true
    broken.failure = failure
    await user.click(navButton('История'))
    expect(mainAlert().textContent).toBe(text)
    // What the "error" hook writes for the same failure uncaught: the web view's error event carries
    // the thrown value in text as its message.
    expect(document.title).toBe(`ERR: ${text.slice(0, 90)}`)
    const nav = within(screen.getByRole('navigation')).getAllByRole('button')
    expect(nav.map((b) => b.className)).toEqual(['', '', 'active', '', ''])
    expect(nav.every((b) => !b.disabled)).toBe(true)
    expect(document.querySelector('.side .foot')).not.toBeNull()

    // Another entry draws its screen; the failed one, chosen again once it can draw, is drawn afresh.
    await user.click(navButton('Проверка'))
    expect(screen.getByRole('heading', { level: 1, name: 'Проверка участка' })).toBeTruthy()
    expect(mainAlert()).toBeNull()
    await user.click(navButton('История'))
    expect(mainAlert().textContent).toBe(text)
    broken.on = false
    await user.click(navButton('История'))
    expect(mainAlert()).toBeNull()
    expect(screen.getByRole('heading', { level: 1, name: 'История проверок' })).toBeTruthy()
  })
})
