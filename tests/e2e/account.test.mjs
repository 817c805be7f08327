// The account and quota screen after connecting with an existing key on the key tab.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { nav, startWithStandIn, stopWithStandIn, waitFor } from './harness.mjs'
import { LIVE_KEY } from './standin.mjs'

let api
let app

// The key is sent and stored trimmed.
before(async () => ({ api, app } = await startWithStandIn('account', { key: `  ${LIVE_KEY} ` })))
after(() => stopWithStandIn({ api, app }))

function screen() {
  return app.js(`
    const all = (s, root = document) => [...root.querySelectorAll(s)]
    const kv = all('dl.kv')[0]
    const dt = all('dt', kv).map((e) => e.textContent)
    const dd = all('dd', kv).map((e) => e.textContent)
    return {
      key: dt.map((t, i) => [t, dd[i]]),
      tierBadge: kv.querySelector('.badge')?.className,
      modules: all('ul.risks li').map((li) => [li.className, li.querySelector('.ic').textContent,
        li.querySelector('.t').textContent, getComputedStyle(li.querySelector('.t')).opacity]),
      tariffs: all('table.tbl tbody tr').map((tr) => [...tr.cells].map((td) => td.textContent)
        .concat(getComputedStyle(tr.cells[0]).fontWeight, tr.querySelector('.badge')?.className ?? '')),
    }`)
}

test('the key card lists owner, tariff, price, counters; modules; tariffs with the own row marked', { timeout: 60000 }, async () => {
  const [me] = api.matching('GET', '/me')
  assert.equal(me.headers['x-api-key'], LIVE_KEY)
  await app.waitText('.foot', 'ООО «Тестовый партнёр»Профиосталось в месяце: 1488')

  await nav(app, 'Аккаунт и квота')
  await app.waitText('.main h1', 'Аккаунт и квота')
  await app.el('table.tbl tbody tr')
  const tariffs = api.matching('GET', '/tariffs')
  assert.equal(tariffs.length, 1)
  assert.equal(tariffs[0].headers['x-api-key'], undefined)

  const s = await screen()
  assert.deepEqual(s.key, [
    ['Владелец', 'ООО «Тестовый партнёр»'],
    ['Ключ', 'rv_live_e2e…'],
    ['Тариф', 'Профи'],
    ['Цена в год', '120\u00a0000 ₽'],
    ['Активен', 'да'],
    ['Выдан', '2026-01-15T10:00:00'],
    ['Лимит в месяц', '1500'],
    ['Израсходовано', '12'],
    ['Осталось', '1488'],
    ['overage', 'true'],
  ])
  assert.equal(s.tierBadge, 'badge ok')
  assert.deepEqual(s.modules, [
    ['ok', '✓', 'Экспресс-скрининг', '1'],
    ['ok', '✓', 'Выписка ЕГРН', '1'],
    ['info', '–', 'ЗОУИТ подробно', '0.55'],
  ])
  assert.deepEqual(s.tariffs, [
    ['Старт', '—', '100', 'Экспресс-скрининг', '400', ''],
    ['Профи ваш', '120\u00a0000', '1500', 'Экспресс-скрининг · Выписка ЕГРН', '700', 'badge ok'],
    ['Корпоративный', '480\u00a0000,5', '—', 'Экспресс-скрининг · Выписка ЕГРН · gkn', '400', ''],
  ])
  await app.shot('account')
})

test('"Обновить" asks for the account and the tariffs again', { timeout: 30000 }, async () => {
  const before = { me: api.matching('GET', '/me').length, tariffs: api.matching('GET', '/tariffs').length }
  await app.click('Обновить')
  await waitFor(
    () => api.matching('GET', '/me').length === before.me + 1 && api.matching('GET', '/tariffs').length === before.tariffs + 1,
    { message: 'one more account and one more tariff request' },
  )
})
