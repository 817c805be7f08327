import { StrictMode } from 'react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { App } from './App.jsx'
import { BASE, KEY, ME, deferred, installHost, json, renderApp, requestsTo, router, settle, uninstallHost } from '../test/testing.jsx'

afterEach(() => {
  vi.useRealTimers()
  uninstallHost()
})

// Requests outside the API's address are refused as the host's URL scope would.
function scoped(routes) {
  const inner = router(routes)
  return async (req) => {
    if (!req.url.startsWith(`${BASE}/`)) throw `url not allowed on the configured scope: ${req.url}`
    return inner(req)
  }
}

function button(name) {
  return screen.getByRole('button', { name })
}

function alertBox() {
  return document.querySelector('.login .alert')
}

async function firstStart(routes = []) {
  return renderApp({ apiKey: null, respond: scoped(routes) })
}

async function openSettings(routes = [], settings) {
  return renderApp({ settings, respond: scoped([['me', json(ME)], ...routes]), tab: 'Настройки' })
}

describe('ConnectionScreen layout', () => {
  it('opens the trial tab on a first start, with the server box folded', async () => {
    await firstStart()
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Подключение к API')
    expect(document.querySelector('.login > img.login-logo').getAttribute('src')).toBe('/rv-logo.png')
    expect(document.querySelector('.login .lead').textContent).toBe(
      'Приложение работает через API «Meridot». Войдите по ключу, попробуйте бесплатно или зарегистрируйтесь.',
    )
    expect(button('Пробный доступ').className).toBe('active')
    expect(screen.getByLabelText('Рабочая почта').value).toBe('')
    const box = document.querySelector('details.card')
    expect(box.open).toBe(false)
    expect(box.querySelector('summary').textContent).toBe('Адрес сервера')
    expect(screen.getByLabelText('Base URL').value).toBe(BASE)
    expect(box.querySelector('.hint').textContent).toBe(
      'По умолчанию — api.rovalis.ru. Менять нужно только для тестового стенда.',
    )
  })

  it('opens the key tab with the stored key masked, and the stored e-mail and address', async () => {
    const other = 'https://api.rovalis.ru/'
    await openSettings([], { email: 'me@firm.ru', base: other })
    expect(button('У меня есть ключ').className).toBe('active')
    const keyInput = screen.getByLabelText('API-ключ (X-Api-Key)')
    expect(keyInput.type).toBe('password')
    expect(keyInput.value).toBe(KEY)
    expect(screen.getByLabelText('Base URL').value).toBe(other)
    expect(await screen.findByText('Сейчас: ООО «Ромашка» · Профи')).toBeTruthy()
  })

  it.each([
    [{ partner: 'ИП Сидоров', tier: 'basic' }, 'Сейчас: ИП Сидоров · '],
    [{ partner: 'ИП Сидоров', tier: 'basic', tier_title: 'Базовый' }, 'Сейчас: ИП Сидоров · Базовый'],
  ])('shows the current key as partner and tier_title only: %j', async (me, text) => {
    await renderApp({ respond: router([['me', json(me)]]), tab: 'Настройки' })
    await waitFor(() => expect(document.querySelector('.row.spread .hint').textContent).toBe(text))
  })

  it('switching tabs clears the message and keeps typed values', async () => {
    const { user } = await firstStart([['trial/register', json({ detail: 'Слишком много' }, 429)]])
    await user.type(screen.getByLabelText('Рабочая почта'), 'a@b.c')
    await user.click(button('Получить код'))
    await screen.findByText('Слишком много')
    await user.click(button('Регистрация'))
    expect(alertBox()).toBeNull()
    expect(screen.getByLabelText('Рабочая почта').value).toBe('a@b.c')
    await user.type(screen.getByLabelText('Организация или ИП'), 'ООО')
    await user.click(button('Пробный доступ'))
    await user.click(button('Регистрация'))
    expect(screen.getByLabelText('Организация или ИП').value).toBe('ООО')
  })
})

describe('ConnectionScreen key check', () => {
  it('keeps the button disabled for a key of spaces; sends and stores a key trimmed', async () => {
    const { user, host } = await firstStart([['me', json(ME)]])
    await user.click(button('У меня есть ключ'))
    const keyInput = screen.getByLabelText('API-ключ (X-Api-Key)')
    await user.type(keyInput, '   ')
    expect(button('Проверить и сохранить').disabled).toBe(true)
    await user.type(keyInput, ' rv_live  ')
    await user.click(button('Проверить и сохранить'))
    await screen.findByRole('heading', { name: 'Проверка участка' })
    const [req] = requestsTo(host, /^me$/)
    expect(req.headers['x-api-key']).toBe('rv_live')
    expect(host.apiKey).toBe('rv_live')
    expect(host.savedSettings.base).toBe(BASE)
    expect(host.savedSettings.key).toBeUndefined()
  })

  it('shows a rejected key in the red box and stores nothing', async () => {
    const { user, host } = await firstStart([['me', json({}, 401)]])
    await user.click(button('У меня есть ключ'))
    await user.type(screen.getByLabelText('API-ключ (X-Api-Key)'), 'rv_bad')
    await user.click(button('Проверить и сохранить'))
    await screen.findByText('Ключ не принят — проверьте API-ключ')
    expect(alertBox().className).toBe('alert err')
    expect(host.apiKey).toBeNull()
    expect(host.savedSettings).toBeNull()
    expect(button('Проверить и сохранить').disabled).toBe(false)
  })

  it('puts "Нет связи с сервером: " before a failure that is no API error, and keeps the address unsaved', async () => {
    const { user, host } = await openSettings()
    await user.click(screen.getByText('Адрес сервера'))
    await user.clear(screen.getByLabelText('Base URL'))
    await user.click(button('Проверить и сохранить'))
    await screen.findByText(
      'Нет связи с сервером: url not allowed on the configured scope: http://localhost:3000/api/public/v1/me',
    )
    expect(host.savedSettings).toBeNull()
  })

  it('shows a spinner in the disabled button while busy; the tabs stay usable and show the late message', async () => {
    const answer = deferred()
    const { user } = await firstStart([['me', () => answer.promise]])
    await user.click(button('У меня есть ключ'))
    await user.type(screen.getByLabelText('API-ключ (X-Api-Key)'), 'rv_x')
    const check = button('Проверить и сохранить')
    await user.click(check)
    expect(check.disabled).toBe(true)
    expect(check.innerHTML).toBe('<span class="spin"></span>')
    await user.click(button('Регистрация'))
    expect(button('Регистрация').className).toBe('active')
    answer.resolve(json({}, 500))
    await screen.findByText('Сервер недоступен, попробуйте позже')
    expect(button('Регистрация').className).toBe('active')
    await user.click(button('У меня есть ключ'))
    expect(alertBox()).toBeNull()
    expect(button('Проверить и сохранить').disabled).toBe(false)
  })
})

describe('ConnectionScreen trial', () => {
  it('requests a code for a trimmed e-mail and the fingerprint, then activates with a trimmed code', async () => {
    const { user, host } = await firstStart([
      ['trial/register', json({ ok: true })],
      ['trial/verify', json({ token: 'rv_trial_token' })],
      ['me', json(ME)],
    ])
    const email = screen.getByLabelText('Рабочая почта')
    await user.type(email, 'a@bc')
    expect(button('Получить код').disabled).toBe(true)
    await user.clear(email)
    await user.type(email, '  a@b.c ')
    await user.click(button('Получить код'))
    await screen.findByText('Код отправлен на почту — введите его ниже')
    expect(alertBox().className).toBe('alert ok')
    const [register] = requestsTo(host, /^trial\/register$/)
    expect(register.body).toBe(`{"email":"a@b.c","fingerprint":"${host.settings.fingerprint}"}`)
    expect(register.headers['x-api-key']).toBeUndefined()
    expect(host.savedSettings.email).toBe('a@b.c')
    expect(screen.getByLabelText('Рабочая почта').disabled).toBe(true)

    const code = screen.getByLabelText('Код из письма')
    expect(code.className).toBe('input cad')
    expect(code.placeholder).toBe('000000')
    await user.type(code, '123')
    expect(button('Активировать').disabled).toBe(true)
    await user.type(code, '4 ')
    await user.click(button('Другая почта'))
    expect(screen.getByLabelText('Рабочая почта').disabled).toBe(false)
    expect(screen.getByText('Код отправлен на почту — введите его ниже')).toBeTruthy()
    expect(screen.queryByLabelText('Код из письма')).toBeNull()
    await user.click(button('Получить код'))
    await waitFor(() => expect(screen.getByLabelText('Код из письма').value).toBe('1234 '))
    await user.click(button('Активировать'))
    await screen.findByRole('heading', { name: 'Проверка участка' })
    expect(requestsTo(host, /^trial\/verify$/)[0].body).toBe('{"email":"a@b.c","code":"1234"}')
    expect(host.apiKey).toBe('rv_trial_token')
  })

  it.each([
    [{ ok: true }, 'Error: Сервер не вернул ключ: {"ok":true}'],
    [null, 'Error: Сервер не вернул ключ: null'],
    [{ detail: 'x'.repeat(300) }, `Error: Сервер не вернул ключ: ${`{"detail":"${'x'.repeat(300)}`.slice(0, 200)}`],
  ])('reports an activation answer without a key: %j', async (answer, text) => {
    const { user, host } = await firstStart([
      ['trial/register', json({})],
      ['trial/verify', answer === null ? { status: 200, body: '' } : json(answer)],
    ])
    await user.type(screen.getByLabelText('Рабочая почта'), 'a@b.c')
    await user.click(button('Получить код'))
    await user.type(await screen.findByLabelText('Код из письма'), '0000')
    await user.click(button('Активировать'))
    await waitFor(() => expect(alertBox().textContent).toBe(text))
    expect(alertBox().className).toBe('alert err')
    expect(host.apiKey).toBeNull()
  })

  it('shows a failure of the code request as its own text', async () => {
    const { user } = await firstStart()
    await user.click(screen.getByText('Адрес сервера'))
    await user.clear(screen.getByLabelText('Base URL'))
    await user.type(screen.getByLabelText('Base URL'), 'https://evil.example')
    await user.type(screen.getByLabelText('Рабочая почта'), 'a@b.c')
    await user.click(button('Получить код'))
    await screen.findByText('url not allowed on the configured scope: https://evil.example/api/public/v1/trial/register')
  })

  it('stores the address and the received key, fills the key tab and opens the check screen 600 ms later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const host = installHost({
      apiKey: KEY,
      respond: router([['me', json(ME)], ['trial/register', json({})], ['trial/verify', json({ api_key: 'rv_a', token: 'rv_t' })]]),
    })
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    )
    await settle()
    fireEvent.click(screen.getByRole('button', { name: /Настройки/ }))
    fireEvent.click(button('Пробный доступ'))
    fireEvent.change(screen.getByLabelText('Рабочая почта'), { target: { value: 'a@b.c' } })
    fireEvent.click(button('Получить код'))
    await settle()
    fireEvent.change(screen.getByLabelText('Код из письма'), { target: { value: '5555' } })
    fireEvent.click(button('Активировать'))
    await settle()
    expect(screen.getByText('Пробный доступ активирован')).toBeTruthy()
    expect(host.apiKey).toBe('rv_a')
    expect(host.savedSettings.base).toBe(BASE)
    fireEvent.click(button('У меня есть ключ'))
    expect(screen.getByLabelText('API-ключ (X-Api-Key)').value).toBe('rv_a')
    await act(() => vi.advanceTimersByTimeAsync(599))
    expect(screen.getByRole('heading', { name: 'Подключение к API' })).toBeTruthy()
    await act(() => vi.advanceTimersByTimeAsync(1))
    expect(screen.getByRole('heading', { name: 'Проверка участка' })).toBeTruthy()
  })
})

describe('ConnectionScreen registration', () => {
  async function fillRegistration(user, { org = 'ООО «Ромашка»', inn = '7707083893', email = 'a@b.c', phone = '+7 900' } = {}) {
    await user.click(button('Регистрация'))
    if (org) await user.type(screen.getByLabelText('Организация или ИП'), org)
    if (inn) await user.type(screen.getByLabelText('ИНН'), inn)
    if (email) await user.type(screen.getByLabelText('Рабочая почта'), email)
    if (phone) await user.type(screen.getByLabelText('Телефон'), phone)
  }

  it('keeps only digits in the INN and enables the button for 10 or 12 digits only', async () => {
    const { user } = await firstStart()
    await fillRegistration(user, { inn: '' })
    const inn = screen.getByLabelText('ИНН')
    expect(inn.inputMode).toBe('numeric')
    expect(screen.getByLabelText('Телефон').inputMode).toBe('tel')
    await user.type(inn, '77-07 o8 3893')
    expect(inn.value).toBe('770783893')
    expect(button('Зарегистрироваться').disabled).toBe(true)
    await user.type(inn, '3')
    expect(button('Зарегистрироваться').disabled).toBe(false)
    await user.type(inn, '0')
    expect(button('Зарегистрироваться').disabled).toBe(true)
    await user.type(inn, '1')
    expect(button('Зарегистрироваться').disabled).toBe(false)
  })

  it.each([
    ['an organisation of 2 characters', { org: ' ОО ' }],
    ['a phone of 5 characters', { phone: ' 12345 ' }],
    ['an e-mail without a dot after the at sign', { email: 'a@bc' }],
  ])('keeps the button disabled for %s', async (_name, values) => {
    const { user } = await firstStart()
    await fillRegistration(user, values)
    expect(button('Зарегистрироваться').disabled).toBe(true)
  })

  it('sends the trimmed form in order, stores the e-mail and shows the server message', async () => {
    const { user, host } = await firstStart([['register', json({ message: 'Счёт отправлен' })]])
    await fillRegistration(user, { org: ' ООО «Ромашка» ', phone: ' +7 900 ', email: ' a@b.c ' })
    await user.click(button('Зарегистрироваться'))
    await screen.findByText('Счёт отправлен')
    const [req] = requestsTo(host, /^register$/)
    expect(req.body).toBe('{"partner":"ООО «Ромашка»","email":"a@b.c","inn":"7707083893","phone":"+7 900"}')
    expect(req.headers['content-type']).toBe('application/json')
    expect(host.savedSettings.email).toBe('a@b.c')
    expect(host.apiKey).toBeNull()
    expect(button('Регистрация').className).toBe('active')
  })

  it('shows its own confirmation when the answer has no message', async () => {
    const { user } = await firstStart([['register', json({ message: '' })]])
    await fillRegistration(user)
    await user.click(button('Зарегистрироваться'))
    await screen.findByText(
      'Заявка на регистрацию принята. На почту придёт счёт на 10 ₽ для подтверждения компании, после оплаты — ключ доступа. Затем войдите на вкладке «У меня есть ключ».',
    )
  })
})
