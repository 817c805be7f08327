import { afterEach, describe, expect, it } from 'vitest'
import { screen, waitFor } from '@testing-library/react'
import { BASE, KEY, ME, deferred, json, navButton, renderApp, requestsTo, quiet, router, uninstallHost } from '../test/testing.jsx'

afterEach(() => uninstallHost())

const CATALOG = {
  tiers: {
    free: { title: 'Бесплатный', price_year: 0, monthly_limit: 0, modules: ['express', 'unknown'] },
    pro: { title: 'Профи', price_year: 120000, monthly_limit: 1500, modules: ['express', 'egrn'], modules_titles: ['Экспресс-скрининг', 'Выписка'] },
    corp: { title: 'Корпоративный', price_year: 1234567.5, monthly_limit: null, modules_titles: [], modules: ['express'] },
    partner: { title: 'Партнёр' },
  },
  modules: { express: 'Экспресс', egrn: 'ЕГРН' },
}

// With accountFirst the tab opens only once the root's account answer is drawn in the foot, so the
// screen asks for the catalogue once on mount and once more per refresh.
async function start({ me = ME, catalog = CATALOG, accountFirst = false } = {}) {
  const opened = await renderApp({
    respond: router([
      ['me', typeof me === 'function' ? me : json(me)],
      ['tariffs', typeof catalog === 'function' ? catalog : json(catalog)],
    ]),
    tab: accountFirst ? undefined : 'Аккаунт',
  })
  if (accountFirst) {
    await waitFor(() => expect(document.querySelector('.side .foot b')).not.toBeNull())
    await opened.user.click(navButton('Аккаунт'))
  }
  return opened
}

function keyList() {
  const list = document.querySelector('dl.kv.sel')
  const terms = [...list.querySelectorAll('dt')].map((dt) => dt.textContent)
  const values = [...list.querySelectorAll('dd')].map((dd) => (dd.children.length ? dd.innerHTML : dd.textContent))
  return terms.map((term, i) => [term, values[i]])
}

function tariffRows() {
  return [...document.querySelectorAll('.tbl tbody tr')]
}

async function tableShown() {
  await waitFor(() => expect(document.querySelector('.tbl')).not.toBeNull())
}

describe('AccountScreen without an account', () => {
  it('shows only the heading, the lead and the unavailable card', async () => {
    const { host } = await start({ me: () => json({}, 401) })
    await quiet(host)
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Аккаунт и квота')
    expect(document.querySelector('.lead').textContent).toBe('Тариф, подключённые модули и расход. Запрос квоту не тратит.')
    expect(document.querySelector('.main').querySelectorAll('.card')).toHaveLength(1)
    expect(document.querySelector('.card').innerHTML).toBe(
      '<div class="empty">Данные аккаунта недоступны — проверьте ключ в настройках</div>',
    )
    expect(screen.queryByRole('button', { name: 'Обновить' })).toBeNull()
  })
})

describe('AccountScreen order of members', () => {
  it('draws tiers and quota counters in the order of the answer, integer-like names included', async () => {
    const me = '{"partner": "П", "tier": "2", "modules": [], "z_last": 1, "10": 5, "used_month": 2, "3": "x"}'
    const catalog = '{"tiers": {"pro": {"title": "Профи"}, "10": {"title": "Десять"}, "2": {"title": "Два"}}, "modules": {}}'
    await start({ me: () => ({ status: 200, body: me }), catalog: () => ({ status: 200, body: catalog }) })
    await tableShown()
    expect(keyList().slice(6)).toEqual([
      ['z_last', '1'],
      ['10', '5'],
      ['Израсходовано', '2'],
      ['3', 'x'],
    ])
    expect(tariffRows().map((row) => row.cells[0].firstChild.textContent)).toEqual(['Профи', 'Десять', 'Два'])
    expect(tariffRows()[2].style.fontWeight).toBe('700')
  })
})

describe('AccountScreen key card', () => {
  it('lists the key fields and the counters as sent, skipping null, lists, objects and note', async () => {
    const me = {
      partner: 'ООО «Ромашка»', prefix: 'rv_ab12', tier: 'pro', tier_title: 'Профи', price_year: 120000.5,
      active: true, created: '2024-05-01T10:00:00Z', note: 'внутренняя заметка', monthly_limit: 1500,
      used_month: 20, left_month: null, trial: false, balance: '100', history: [1], limits: { a: 1 }, bonus: 3,
      modules: ME.modules,
    }
    await start({ me })
    await waitFor(() => expect(document.querySelector('dl.kv')).not.toBeNull())
    expect(keyList()).toEqual([
      ['Владелец', 'ООО «Ромашка»'],
      ['Ключ', 'rv_ab12'],
      ['Тариф', '<span class="badge ok">Профи</span>'],
      ['Цена в год', '120\u00A0000,5 ₽'],
      ['Активен', 'да'],
      ['Выдан', '2024-05-01T10:00:00Z'],
      ['Лимит в месяц', '1500'],
      ['Израсходовано', '20'],
      ['trial', 'false'],
      ['Баланс', '100'],
      ['bonus', '3'],
    ])
    expect(document.body.textContent).not.toContain('внутренняя заметка')
  })

  it('shows a free price, an inactive key and the tier id for an empty tier_title', async () => {
    await start({ me: { ...ME, price_year: 0, active: false, tier_title: '' } })
    await waitFor(() => expect(document.querySelector('dl.kv')).not.toBeNull())
    const fields = Object.fromEntries(keyList())
    expect(fields['Цена в год']).toBe('бесплатно')
    expect(fields['Активен']).toBe('<span class="badge fail">нет</span>')
    expect(fields['Тариф']).toBe('<span class="badge ok">pro</span>')
  })

  it('lists the modules, enabled ones first class, others dimmed', async () => {
    await start()
    await waitFor(() => expect(document.querySelector('.risks')).not.toBeNull())
    const items = [...document.querySelectorAll('.risks li')]
    expect(items.map((li) => li.outerHTML)).toEqual([
      '<li class="ok"><span class="ic">✓</span><span class="t">Экспресс</span></li>',
      '<li class="info"><span class="ic">–</span><span class="t" style="opacity: 0.55;">ЕГРН</span></li>',
    ])
  })

  it('draws the key card when the account has no module list', async () => {
    // eslint-disable-next-line no-unused-vars -- the account without its module list
    const { modules: _modules, ...me } = ME
    await start({ me })
    await waitFor(() => expect(document.querySelector('dl.kv')).not.toBeNull())
    expect(document.querySelectorAll('.risks li')).toHaveLength(0)
    await tableShown()
  })
})

describe('AccountScreen tariffs', () => {
  it('draws the catalogue in answer order and marks the own tariff', async () => {
    const { host } = await start({ accountFirst: true })
    await tableShown()
    expect([...document.querySelectorAll('.tbl th')].map((th) => [th.textContent, th.className])).toEqual([
      ['Тариф', ''], ['₽ / год', 'num'], ['Запросов в месяц', 'num'], ['Модули', ''],
    ])
    const cells = tariffRows().map((tr) => [...tr.children].map((td) => td.textContent))
    expect(cells).toEqual([
      ['Бесплатный', '—', '0', 'Экспресс · unknown'],
      ['Профи ваш', '120\u00A0000', '1500', 'Экспресс-скрининг · Выписка'],
      ['Корпоративный', '1\u00A0234\u00A0567,5', '—', ''],
      ['Партнёр', '—', '—', ''],
    ])
    const own = tariffRows()[1]
    expect(own.style.fontWeight).toBe('700')
    expect(own.children[0].innerHTML).toBe('Профи <span class="badge ok">ваш</span>')
    expect(tariffRows()[0].style.fontWeight).toBe('')
    expect([...tariffRows()[0].children].map((td) => td.className)).toEqual(['', 'num', 'num', 'sel'])
    expect(document.querySelector('.tbl-wrap > .tbl')).not.toBeNull()
    expect(screen.getByText('Смена тарифа и пополнение — в кабинете партнёра на сайте.').className).toBe('hint')
    const [req] = requestsTo(host, /^tariffs$/)
    expect(req.url).toBe(`${BASE}/api/public/v1/tariffs`)
    expect(req.headers['x-api-key']).toBeUndefined()
    expect(requestsTo(host, /^tariffs$/)).toHaveLength(1)
  })

  it('marks no row when the account tier is not in the catalogue', async () => {
    await start({ me: { ...ME, tier: 'gold' } })
    await tableShown()
    expect(screen.queryByText('ваш')).toBeNull()
    expect(tariffRows().map((tr) => tr.style.fontWeight)).toEqual(['', '', '', ''])
  })

  it('draws no tariffs card for a catalogue without tiers, and keeps the rest', async () => {
    const { host } = await start({ catalog: { modules: {} }, accountFirst: true })
    await waitFor(() => expect(requestsTo(host, /^tariffs$/)).toHaveLength(1))
    await quiet(host)
    expect(document.querySelector('.tbl')).toBeNull()
    expect(document.querySelector('dl.kv')).not.toBeNull()
  })

  it('refreshes the account on "Обновить", asks for the catalogue again and updates the foot', async () => {
    let partner = 'Первый'
    let limit = 100
    const { user, host } = await start({
      me: () => json({ ...ME, partner, left_month: 7 }),
      catalog: () => json({ tiers: { pro: { title: 'Профи', monthly_limit: limit } } }),
      accountFirst: true,
    })
    await tableShown()
    expect(tariffRows()[0].children[2].textContent).toBe('100')
    partner = 'Второй'
    limit = 200
    await user.click(screen.getByRole('button', { name: 'Обновить' }))
    await waitFor(() => expect(document.querySelector('dl.kv dd').textContent).toBe('Второй'))
    await waitFor(() => expect(tariffRows()[0].children[2].textContent).toBe('200'))
    expect(document.querySelector('.side .foot b').textContent).toBe('Второй')
    const me = requestsTo(host, /^me$/)
    expect(me).toHaveLength(2)
    expect(me[1].headers['x-api-key']).toBe(KEY)
    expect(requestsTo(host, /^tariffs$/)).toHaveLength(2)
  })

  it('keeps the old account when a refresh fails', async () => {
    let fail = false
    const { user, host } = await start({ me: () => (fail ? json({}, 500) : json(ME)) })
    await tableShown()
    fail = true
    await user.click(screen.getByRole('button', { name: 'Обновить' }))
    await waitFor(() => expect(requestsTo(host, /^me$/)).toHaveLength(2))
    await quiet(host)
    expect(document.querySelector('dl.kv dd').textContent).toBe(ME.partner)
    expect(tariffRows()).toHaveLength(4)
    expect(document.querySelector('.alert')).toBeNull()
  })

  it('keeps the table it has when the catalogue asked for after a refresh fails', async () => {
    let refreshed = false
    const { user, host } = await start({
      me: () => json(refreshed ? { ...ME, partner: 'ИП Петров' } : ME),
      catalog: () => (refreshed ? json({}, 500) : json(CATALOG)),
      accountFirst: true,
    })
    await tableShown()
    refreshed = true
    await user.click(screen.getByRole('button', { name: 'Обновить' }))
    await waitFor(() => expect(document.querySelector('dl.kv dd').textContent).toBe('ИП Петров'))
    await waitFor(() => expect(requestsTo(host, /^tariffs$/)).toHaveLength(2))
    await quiet(host)
    expect(tariffRows().map((row) => row.cells[0].firstChild.textContent)).toEqual([
      'Бесплатный', 'Профи', 'Корпоративный', 'Партнёр',
    ])
    expect(document.querySelector('.alert')).toBeNull()
  })

  it('asks for the catalogue again when the root answer arrives after the screen was opened', async () => {
    const late = deferred()
    const { host } = await start({ me: () => late.promise })
    await waitFor(() => expect(requestsTo(host, /^tariffs$/)).toHaveLength(1))
    expect(document.querySelector('.tbl')).toBeNull()
    late.resolve(json(ME))
    await tableShown()
    await waitFor(() => expect(requestsTo(host, /^tariffs$/)).toHaveLength(2))
  })
})
