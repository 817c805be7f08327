// Answers whose fields come in the wrong JSON kind, and express answers that are no record at all:
// each costs at most its own cell, never the frame or the navigation.
import { afterEach, describe, expect, it } from 'vitest'
import { screen, waitFor, within } from '@testing-library/react'
import { NO_RECORD_MESSAGE } from '../api/index.js'
import { CAD, EXPRESS, ME, json, renderApp, requestsTo, quiet, router, uninstallHost, goTo, withValue } from '../test/testing.jsx'

afterEach(() => uninstallHost())

const CATALOG = {
  tiers: {
    free: { title: 'Бесплатный', price_year: 0, monthly_limit: 0, modules: ['express', 'egrn'] },
    pro: { title: 'Профи', price_year: 120000, monthly_limit: 1500, modules_titles: ['Экспресс', 'Выписка'] },
  },
  modules: { express: 'Экспресс', egrn: 'ЕГРН' },
}

const BAD_VALUES = [
  ['an object', { text: { deeper: ['x'] } }],
  ['a list', ['x', { y: 1 }]],
  ['a number', 12345.5],
  ['null', null],
  ['a very long text', 'д'.repeat(20000)],
]


function cases(paths) {
  return paths.flatMap((path) => BAD_VALUES.map(([kind, value]) => [path, kind, value]))
}



function frameIntact() {
  expect(within(screen.getByRole('navigation')).getAllByRole('button')).toHaveLength(5)
  expect(document.querySelector('.side .foot')).not.toBeNull()
  expect(document.querySelector('main.main > .alert.err')).toBeNull()
  expect(document.title).not.toMatch(/^(ERR|REJ|RENDER):/)
}

// Bodies of a success that carry no record: a captive portal, a proxy, an empty answer.
const NO_RECORD_BODIES = [
  ['an empty body', ''],
  ['an HTML page', '<!doctype html><html><body>Вход в сеть</body></html>'],
  ['a JSON text', '"ok"'],
  ['a JSON list', '[{"cadastral_number":"50:04:0080501:6165"}]'],
  ['a JSON number', '1'],
  ['JSON null', 'null'],
  ['JSON true', 'true'],
]

const EXPRESS_FIELDS = [
  'cadastral_number', 'address', 'area', 'category', 'permitted_use', 'cadastral_value', 'has_boundaries',
  'zouit_count', 'flood_risk', 'score', 'score.value', 'score.level', 'score.verdict', 'status', 'status_label',
  'top_risks', 'top_risks.0', 'top_risks.0.status', 'top_risks.0.title', 'top_risks.0.detail', 'subscores',
  'subscores.0', 'subscores.0.key', 'subscores.0.label', 'subscores.0.value', 'subscores.0.level',
]

describe('an express answer with a field of the wrong kind', () => {
  it.each(cases(EXPRESS_FIELDS))('%s as %s: check, history and batch are drawn', async (path, _kind, value) => {
    const ex = withValue(EXPRESS, path, value)
    const { user, host } = await renderApp({ respond: router([['me', json(ME)], [/express$/, json(ex)]]) })
    const field = screen.getByPlaceholderText(CAD)
    await user.type(field, `${CAD}{Enter}`)
    await waitFor(() => expect(document.querySelector('dl.kv')).not.toBeNull())
    expect(document.querySelectorAll('dl.kv dt')).toHaveLength(9)
    expect(screen.getByRole('heading', { name: 'Ключевые риски' })).toBeTruthy()
    expect(screen.getByRole('button', { name: '🔔 В мониторинг' })).toBeTruthy()
    expect(document.querySelector('.alert.err')).toBeNull()
    frameIntact()

    await waitFor(() => expect(host.savedSettings?.history).toHaveLength(1))
    const [entry] = host.savedSettings.history
    expect(Object.keys(entry)).toEqual(['cad', 'address', 'score', 'level', 'status_label', 'at'])
    for (const name of ['cad', 'address', 'level', 'status_label']) expect(typeof entry[name]).toBe('string')
    expect(entry.score === null || ['number', 'string'].includes(typeof entry.score)).toBe(true)

    await goTo(user, 'История', 'История проверок')
    expect(document.querySelectorAll('.tbl tbody tr')).toHaveLength(1)
    frameIntact()

    await goTo(user, 'Пакет', 'Пакетная проверка')
    await user.click(screen.getByRole('textbox'))
    await user.paste(CAD)
    await user.click(document.querySelector('.btn.primary'))
    await waitFor(() => expect(document.querySelector('.row.spread > .hint').textContent).toBe('готово 1 из 1'))
    expect(document.querySelector('.tbl .spin')).toBeNull()
    frameIntact()

    await goTo(user, 'Проверка', 'Проверка участка')
  })
})

describe('an express answer with an address nested 20 000 deep', () => {
  it('draws a dash and stores an empty address', async () => {
    const depth = 20000
    const nested = '{"a":'.repeat(depth) + '"x"' + '}'.repeat(depth)
    const body = JSON.stringify({ ...EXPRESS, address: 0 }).replace('"address":0', `"address":${nested}`)
    const { user, host } = await renderApp({ respond: router([['me', json(ME)], [/express$/, { status: 200, body }]]) })
    await user.type(screen.getByPlaceholderText(CAD), `${CAD}{Enter}`)
    await waitFor(() => expect(document.querySelector('dl.kv')).not.toBeNull())
    expect(document.querySelectorAll('dl.kv dd')[1].textContent).toBe('—')
    await waitFor(() => expect(host.savedSettings?.history).toHaveLength(1))
    expect(host.savedSettings.history[0].address).toBe('')
    expect(JSON.stringify(host.savedSettings).length).toBeLessThan(1000)
    frameIntact()
  })
})

const ME_FIELDS = [
  'partner', 'prefix', 'tier', 'tier_title', 'price_year', 'active', 'created', 'left_month', 'monthly_limit',
  'modules', 'modules.0', 'modules.0.key', 'modules.0.title', 'modules.0.enabled',
]
const CATALOG_FIELDS = [
  'tiers.pro', 'tiers.pro.title', 'tiers.pro.price_year', 'tiers.pro.monthly_limit', 'tiers.pro.modules_titles',
  'tiers.pro.modules_titles.0', 'tiers.free.modules', 'tiers.free.modules.0', 'modules', 'modules.express',
]

async function accountRound(user, host) {
  await waitFor(() => expect(requestsTo(host, /^me$/)).toHaveLength(1))
  await quiet(host)
  frameIntact()
  await goTo(user, 'Аккаунт', 'Аккаунт и квота')
  frameIntact()
  await goTo(user, 'Настройки', 'Подключение к API')
  expect(screen.getByRole('button', { name: 'Проверить и сохранить' })).toBeTruthy()
  frameIntact()
  await goTo(user, 'Проверка', 'Проверка участка')
}

describe('an account or catalogue answer with a field of the wrong kind', () => {
  it.each(cases(ME_FIELDS))('account %s as %s: frame, account and connection screens are drawn', async (path, _kind, value) => {
    const { user, host } = await renderApp({
      respond: router([['me', json(withValue(ME, path, value))], ['tariffs', json(CATALOG)]]),
    })
    await accountRound(user, host)
    await goTo(user, 'Аккаунт', 'Аккаунт и квота')
    await waitFor(() => expect(document.querySelectorAll('.tbl tbody tr')).toHaveLength(2))
    expect(screen.getByRole('heading', { name: 'Модули' })).toBeTruthy()
  })

  it.each(NO_RECORD_BODIES)('an account answer that is %s counts as no account', async (_kind, body) => {
    const { user, host } = await renderApp({
      respond: router([['me', { status: 200, body }], ['tariffs', json(CATALOG)]]),
    })
    await accountRound(user, host)
    expect(document.querySelector('.side .foot').textContent).toBe('Ключ проверяется…')
    await goTo(user, 'Аккаунт', 'Аккаунт и квота')
    expect(screen.getByText('Данные аккаунта недоступны — проверьте ключ в настройках')).toBeTruthy()
  })

  it.each(NO_RECORD_BODIES)('a key check answered with %s fails and stores nothing', async (_kind, body) => {
    const { user, host } = await renderApp({
      apiKey: null,
      respond: router([['me', { status: 200, body }]]),
    })
    await user.click(screen.getByRole('button', { name: 'У меня есть ключ' }))
    await user.type(screen.getByPlaceholderText('rv_…'), 'rv_new')
    await user.click(screen.getByRole('button', { name: 'Проверить и сохранить' }))
    await waitFor(() => expect(document.querySelector('.alert.err')?.textContent).toBe(NO_RECORD_MESSAGE))
    expect(host.apiKey).toBeNull()
    expect(within(screen.getByRole('navigation')).getAllByRole('button').filter((b) => b.disabled)).toHaveLength(4)
  })

  it.each(cases(CATALOG_FIELDS))('catalogue %s as %s: the rest of the table is drawn', async (path, _kind, value) => {
    const { user } = await renderApp({
      respond: router([['me', json(ME)], ['tariffs', json(withValue(CATALOG, path, value))]]),
    })
    await goTo(user, 'Аккаунт', 'Аккаунт и квота')
    await waitFor(() => expect(document.querySelectorAll('.tbl tbody tr').length).toBeGreaterThan(0))
    expect(document.querySelector('.tbl tbody tr').textContent).toContain('Бесплатный')
    frameIntact()
    await goTo(user, 'Проверка', 'Проверка участка')
  })
})

describe('an express success that is not a JSON object', () => {
  it.each(NO_RECORD_BODIES)('%s: the check shows a failure and adds no history entry', async (_name, body) => {
    const { user, host } = await renderApp({
      settings: { history: [] },
      respond: router([['me', json(ME)], [/express$/, { status: 200, body }]]),
    })
    await user.type(screen.getByPlaceholderText(CAD), `${CAD}{Enter}`)
    await waitFor(() => expect(document.querySelector('.alert.err')?.textContent).toBe(NO_RECORD_MESSAGE))
    expect(document.querySelector('.score')).toBeNull()
    expect(screen.getByRole('button', { name: 'Проверить' }).disabled).toBe(false)
    expect(host.calls.filter((c) => c.cmd === 'store.set' && c.args.key === 'history')).toEqual([])
    await goTo(user, 'История', 'История проверок')
    expect(screen.getByText('Пока пусто — проверьте первый участок')).toBeTruthy()
    frameIntact()
  })

  it.each(NO_RECORD_BODIES)('%s: the batch row fails and the run goes on to its end', async (_name, body) => {
    const cads = ['50:04:0080501:1', '50:04:0080501:2', '50:04:0080501:3']
    const { user, host } = await renderApp({
      respond: router([
        ['me', json(ME)],
        [/:2\/express$|%3A2\/express$/, { status: 200, body }],
        [/express$/, json(EXPRESS)],
      ]),
      tab: 'Пакет',
    })
    await user.click(screen.getByRole('textbox'))
    await user.paste(cads.join('\n'))
    await user.click(document.querySelector('.btn.primary'))
    await waitFor(() => expect(document.querySelector('.btn.primary').textContent).toBe('Проверить 3'))
    expect(requestsTo(host, /express$/)).toHaveLength(3)
    expect(document.querySelector('.row.spread > .hint').textContent).toBe('готово 2 из 3')
    const rows = [...document.querySelectorAll('.tbl tbody tr')]
    expect(rows[1].querySelector('.badge.fail').textContent).toBe(NO_RECORD_MESSAGE)
    expect(document.querySelector('.tbl .spin')).toBeNull()
    frameIntact()
  })
})
