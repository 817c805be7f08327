import { StrictMode } from 'react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { App } from './App.jsx'
import { NAV_ITEMS } from './nav.js'
import {
  BASE,
  CAD,
  EXPRESS,
  KEY,
  ME,
  deferred,
  installHost,
  json,
  navButton,
  quiet,
  renderApp,
  requestsTo,
  router,
  settle,
  uninstallHost,
} from '../test/testing.jsx'

afterEach(() => {
  vi.useRealTimers()
  uninstallHost()
})

function foot() {
  return document.querySelector('.side .foot')
}

function navButtons() {
  return within(screen.getByRole('navigation')).getAllByRole('button')
}

describe('App start', () => {
  it('shows the loading line, then the locked connection screen on a first start', async () => {
    const host = installHost({})
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    )
    expect(document.querySelector('.empty').textContent).toBe('Загрузка…')
    expect(document.querySelector('.app')).toBeNull()

    await screen.findByRole('heading', { name: 'Подключение к API' })
    const buttons = navButtons()
    expect(buttons.map((b) => b.textContent)).toEqual(NAV_ITEMS.map((item) => item.ico + item.label))
    expect(buttons.map((b) => b.className)).toEqual(['', '', '', '', 'active'])
    expect(buttons.map((b) => b.disabled)).toEqual([true, true, true, true, false])
    expect(foot().textContent).toBe('Введите API-ключ в настройках')
    expect(screen.getByRole('button', { name: 'Пробный доступ' }).className).toBe('active')
    expect(host.requests).toEqual([])
    expect(host.settings.fingerprint).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4/)
    // one load, making one installation identifier, though strict mode runs the root's effects twice
    const commands = host.calls.map((call) => call.cmd)
    expect(commands.filter((cmd) => cmd === 'credentials.get_api_key')).toHaveLength(1)
    expect(commands.filter((cmd) => cmd === 'store.set')).toHaveLength(1)
  })

  it('draws the brand and the main area around the screen', async () => {
    await renderApp({ respond: router([['me', json(ME)]]) })
    expect(document.querySelector('.app > aside.side > .brand > img.brand-logo').getAttribute('src')).toBe(
      '/rv-logo.png',
    )
    expect(screen.getByAltText('Rovalis')).toBeTruthy()
    expect(document.querySelector('.brand-sub').textContent).toBe('Meridot · десктоп')
    expect(document.querySelector('.app > main.main h1').textContent).toBe('Проверка участка')
  })

  it('with a stored key opens the check screen and shows the account in the foot', async () => {
    const { host } = await renderApp({ respond: router([['me', json(ME)]]) })
    expect(screen.getByRole('heading', { name: 'Проверка участка' })).toBeTruthy()
    expect(navButtons().every((b) => !b.disabled)).toBe(true)
    expect(navButtons()[0].className).toBe('active')
    await waitFor(() => expect(foot().querySelector('b').textContent).toBe(ME.partner))
    expect(foot().textContent).toBe('ООО «Ромашка»Профиосталось в месяце: 1480')
    expect(foot().querySelector('.pill').textContent).toBe('Профи')
    const [req] = requestsTo(host, /^me$/)
    expect(req.url).toBe(`${BASE}/api/public/v1/me`)
    expect(req.headers['x-api-key']).toBe(KEY)
    // one account request even though strict mode runs effects twice
    expect(requestsTo(host, /^me$/)).toHaveLength(1)
  })

  it('keeps the navigation unlocked for a stored key that the API rejects', async () => {
    const { user, host } = await renderApp({ respond: router([['me', json({ detail: 'bad key' }, 401)]]) })
    await quiet(host)
    expect(foot().textContent).toBe('Ключ проверяется…')
    expect(navButtons().every((b) => !b.disabled)).toBe(true)
    await user.click(navButton('Аккаунт'))
    expect(screen.getByText('Данные аккаунта недоступны — проверьте ключ в настройках')).toBeTruthy()
    await user.click(navButton('История'))
    expect(screen.getByRole('heading', { name: 'История проверок' })).toBeTruthy()
  })
})

describe('App foot', () => {
  it.each([
    ['tier without tier_title', { partner: 'ИП Петров', tier: 'basic', left_month: 0 }, 'ИП Петровbasicосталось в месяце: 0'],
    ['empty tier_title', { partner: 'ИП Петров', tier: 'basic', tier_title: '' }, 'ИП Петровbasic'],
    ['left_month as text', { partner: 'П', tier_title: 'Т', left_month: '12' }, 'ПТ'],
    ['left_month null', { partner: 'П', tier_title: 'Т', left_month: null }, 'ПТ'],
  ])('%s', async (_name, me, text) => {
    await renderApp({ respond: router([['me', json(me)]]) })
    await waitFor(() => expect(foot().textContent).toBe(text))
  })
})

describe('App navigation', () => {
  it('drops a screen state when another entry is chosen; clicking the active entry changes nothing', async () => {
    const { user, host } = await renderApp({ respond: router([['me', json(ME)], [/express$/, json(EXPRESS)]]) })
    await user.type(screen.getByPlaceholderText(CAD), `${CAD}{Enter}`)
    await screen.findByText('Можно покупать')
    await user.click(navButton('Проверка участка'))
    expect(screen.getByText('Можно покупать')).toBeTruthy()
    await user.click(navButton('Пакет'))
    await user.click(navButton('Проверка участка'))
    expect(screen.queryByText('Можно покупать')).toBeNull()
    expect(screen.getByPlaceholderText(CAD).value).toBe('')
    expect(requestsTo(host, /express$/)).toHaveLength(1)
  })

  it('opens a number from the history with exactly one check, and not again on a later return', async () => {
    const entry = { cad: CAD, address: 'адрес', score: 5, level: 'yellow', status_label: 'Внимание', at: 1 }
    const { user, host } = await renderApp({
      settings: { history: [entry] },
      respond: router([['me', json(ME)], [/express$/, json(EXPRESS)]]),
      tab: 'История',
    })
    await user.click(screen.getByText(CAD))
    expect(screen.getByRole('heading', { name: 'Проверка участка' })).toBeTruthy()
    expect(screen.getByPlaceholderText(CAD).value).toBe(CAD)
    await screen.findByText('Можно покупать')
    await quiet(host)
    expect(requestsTo(host, /express$/)).toHaveLength(1)

    await user.click(navButton('История'))
    await user.click(navButton('Проверка участка'))
    expect(screen.getByPlaceholderText(CAD).value).toBe('')
    await quiet(host)
    expect(requestsTo(host, /express$/)).toHaveLength(1)
  })
})

describe('App settings in memory', () => {
  const OTHER = 'http://127.0.0.1:8088'

  async function typeAddress(user, address) {
    await user.click(screen.getByText('Адрес сервера'))
    const baseInput = screen.getByLabelText('Base URL')
    await user.clear(baseInput)
    await user.type(baseInput, address)
  }

  // The two ways the connection screen stores an address with a key: the action up to its last click,
  // the message of its success and the key it stores.
  const CONNECTS = [
    [
      'a key check',
      async (user) => {
        const keyInput = screen.getByLabelText('API-ключ (X-Api-Key)')
        await user.clear(keyInput)
        await user.type(keyInput, 'rv_new')
        await user.click(screen.getByRole('button', { name: 'Проверить и сохранить' }))
      },
      /Ключ принят/,
      'rv_new',
    ],
    [
      'a trial activation',
      async (user) => {
        await user.click(screen.getByRole('button', { name: 'Пробный доступ' }))
        await user.type(screen.getByLabelText('Рабочая почта'), 'a@b.c')
        await user.click(screen.getByRole('button', { name: 'Получить код' }))
        await user.type(await screen.findByLabelText('Код из письма'), '5555')
        await user.click(screen.getByRole('button', { name: 'Активировать' }))
      },
      'Пробный доступ активирован',
      'rv_trial',
    ],
  ]
  const CONNECT_ROUTES = [
    ['me', json(ME)],
    [/express$/, json(EXPRESS)],
    ['trial/register', json({})],
    ['trial/verify', json({ api_key: 'rv_trial' })],
  ]
  const meRequests = (host) => requestsTo(host, /^me$/).map((req) => [req.url, req.headers['x-api-key']])

  it.each(CONNECTS)('after %s, the new address goes only with the new key, then in every request', async (_way, connect, done, newKey) => {
    const { user, host } = await renderApp({ respond: router(CONNECT_ROUTES), tab: 'Настройки' })
    await typeAddress(user, OTHER)
    // While protected storage takes the key, the root renders with whatever memory holds then.
    const keyStored = deferred()
    host.hold['credentials.set_api_key'] = keyStored.promise
    await connect(user)
    await quiet(host)
    keyStored.resolve()
    await screen.findByText(done)
    await quiet(host)
    const checked = newKey === 'rv_new' ? [[`${OTHER}/api/public/v1/me`, newKey]] : []
    expect(meRequests(host)).toEqual([
      [`${BASE}/api/public/v1/me`, KEY],
      ...checked,
      [`${OTHER}/api/public/v1/me`, newKey],
    ])
    expect(host.requests.filter((req) => req.url.startsWith(OTHER) && req.headers['x-api-key'] === KEY)).toEqual([])
    expect(host.apiKey).toBe(newKey)
    expect(host.savedSettings.base).toBe(OTHER)

    await user.click(navButton('Проверка участка'))
    await user.type(screen.getByPlaceholderText(CAD), `${CAD}{Enter}`)
    await screen.findByText('Можно покупать')
    const [express] = requestsTo(host, /express$/)
    expect(express.url.startsWith(`${OTHER}/api/public/v1/parcel/`)).toBe(true)
    expect(express.headers['x-api-key']).toBe(newKey)
  })

  it.each(CONNECTS)('after %s whose key protected storage refuses, the next start keeps the old pair', async (_way, connect, done, newKey) => {
    const first = await renderApp({ respond: router(CONNECT_ROUTES), tab: 'Настройки' })
    first.host.fail['credentials.set_api_key'] = 'Secret Service is not available'
    await typeAddress(first.user, OTHER)
    await connect(first.user)
    await screen.findByText(done)
    await quiet(first.host)
    // In force for this run all the same.
    expect(meRequests(first.host).at(-1)).toEqual([`${OTHER}/api/public/v1/me`, newKey])
    expect(first.host.settings.base).toBeUndefined()
    cleanup()

    const next = await renderApp({ settings: first.host.settings, apiKey: first.host.apiKey, respond: router(CONNECT_ROUTES) })
    await quiet(next.host)
    expect(meRequests(next.host)).toEqual([[`${BASE}/api/public/v1/me`, KEY]])
  })

  it('shows the account of the key in force when an older answer arrives late', async () => {
    const late = deferred()
    const respond = router([
      ['me', (req) => (req.headers['x-api-key'] === KEY ? late.promise : json({ ...ME, partner: 'Новый владелец' }))],
    ])
    const { user, host } = await renderApp({ respond, tab: 'Настройки' })
    const keyInput = screen.getByLabelText('API-ключ (X-Api-Key)')
    await user.clear(keyInput)
    await user.type(keyInput, 'rv_second')
    await user.click(screen.getByRole('button', { name: 'Проверить и сохранить' }))
    await waitFor(() => expect(foot().querySelector('b')?.textContent).toBe('Новый владелец'))

    late.resolve(json({ ...ME, partner: 'Старый владелец' }))
    await quiet(host)
    expect(foot().querySelector('b').textContent).toBe('Новый владелец')
  })
})

describe('App unlocking', () => {
  // Fake timers: events go through fireEvent, since the library's async wrapper waits on a real timer.
  async function connectOnFirstStart({ clickSettingsFirst }) {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const host = installHost({ respond: router([['me', json(ME)]]) })
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    )
    await settle()
    if (clickSettingsFirst) fireEvent.click(navButton('Настройки'))
    fireEvent.click(screen.getByRole('button', { name: 'У меня есть ключ' }))
    fireEvent.change(screen.getByLabelText('API-ключ (X-Api-Key)'), { target: { value: KEY } })
    fireEvent.click(screen.getByRole('button', { name: 'Проверить и сохранить' }))
    await settle()
    return host
  }

  it('brings the check screen at once when a key is stored on a first start', async () => {
    const host = await connectOnFirstStart({ clickSettingsFirst: false })
    expect(screen.getByRole('heading', { name: 'Проверка участка' })).toBeTruthy()
    expect(host.apiKey).toBe(KEY)
    expect(navButtons().every((b) => !b.disabled)).toBe(true)
  })

  it('keeps the connection screen until the delay when "Настройки" was chosen before', async () => {
    await connectOnFirstStart({ clickSettingsFirst: true })
    expect(screen.getByText(/^Ключ принят: ООО «Ромашка», тариф «Профи»$/)).toBeTruthy()
    await act(() => vi.advanceTimersByTimeAsync(499))
    expect(screen.getByRole('heading', { name: 'Подключение к API' })).toBeTruthy()
    await act(() => vi.advanceTimersByTimeAsync(1))
    expect(screen.getByRole('heading', { name: 'Проверка участка' })).toBeTruthy()
  })

  it.each([
    ['another entry', 'История', 'История проверок'],
    ['the entry of the screen it opened', 'Аккаунт', 'Аккаунт и квота'],
  ])('still switches to the check screen after the delay when the user has chosen %s', async (_name, label, title) => {
    await connectOnFirstStart({ clickSettingsFirst: true })
    await act(() => vi.advanceTimersByTimeAsync(200))
    fireEvent.click(navButton(label))
    expect(screen.getByRole('heading', { level: 1, name: title })).toBeTruthy()
    await act(() => vi.advanceTimersByTimeAsync(299))
    expect(screen.getByRole('heading', { level: 1, name: title })).toBeTruthy()
    await act(() => vi.advanceTimersByTimeAsync(1))
    expect(screen.getByRole('heading', { level: 1, name: 'Проверка участка' })).toBeTruthy()
  })

  it('clears a pending switch when the root itself goes away', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    installHost({ respond: router([['me', json(ME)]]) })
    const { unmount } = render(
      <StrictMode>
        <App />
      </StrictMode>,
    )
    await settle()
    fireEvent.click(navButton('Настройки'))
    fireEvent.click(screen.getByRole('button', { name: 'У меня есть ключ' }))
    fireEvent.change(screen.getByLabelText('API-ключ (X-Api-Key)'), { target: { value: KEY } })
    fireEvent.click(screen.getByRole('button', { name: 'Проверить и сохранить' }))
    await settle()
    expect(screen.getByText(/^Ключ принят/)).toBeTruthy()
    const pending = vi.getTimerCount()
    expect(pending).toBeGreaterThan(0)
    unmount()
    expect(vi.getTimerCount()).toBe(pending - 1)
  })
})
