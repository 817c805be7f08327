// The batch screen: ten numbers of which two fail, the progress, and the CSV export through the real
// save dialog, compared byte for byte with the expected table.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { nav, readSettings, startWithStandIn, stopWithStandIn, waitFor } from './harness.mjs'
import { CAD, LIVE_KEY } from './standin.mjs'
import webdriver from 'selenium-webdriver'

const { Key } = webdriver

const EXPECTED_CSV = readFileSync(new URL('./fixtures/batch.csv', import.meta.url))
// Ten distinct numbers in this order, with a repeat and a piece that is no number.
const INPUT = [
  CAD.green,
  `${CAD.yellow}, ${CAD.red};${CAD.noScore} ${CAD.notFound} abc ${CAD.fourRisks}`,
  `${CAD.top},${CAD.noQuota}  ${CAD.zero}`,
  `${CAD.plain} ${CAD.green}`,
].join('\n')
const ORDER = [
  CAD.green,
  CAD.yellow,
  CAD.red,
  CAD.noScore,
  CAD.notFound,
  CAD.fourRisks,
  CAD.top,
  CAD.noQuota,
  CAD.zero,
  CAD.plain,
]

let api
let profile
let app

before(async () => ({ api, profile, app } = await startWithStandIn('batch', { key: LIVE_KEY })))
after(() => stopWithStandIn({ api, app }))

const runButton = () => app.el('.main .card .row.spread .row button.btn.primary')

test('ten numbers, two failures: progress one by one, "готово 8 из 10", red badges', { timeout: 90000 }, async () => {
  await nav(app, 'Пакет / сравнение')
  await app.waitText('.main h1', 'Пакетная проверка')
  const area = await app.el('textarea.input')
  // Line breaks are typed as the Enter key.
  await area.sendKeys(...INPUT.split('\n').flatMap((line, i) => (i ? [Key.ENTER, line] : [line])))
  assert.equal(await area.getAttribute('value'), INPUT)
  await app.waitText('.main .card .row.spread .row button.btn.primary', 'Проверить 10')

  api.clear()
  api.state.expressDelayMs = 150
  await (await runButton()).click()
  // Watch the button until the run ends.
  const seen = []
  await waitFor(
    async () => {
      const [text, disabled] = await app.js(
        `const b = document.querySelector('.main .card .row.spread .row button.btn.primary'); return [b.textContent, b.disabled]`,
      )
      if (seen.at(-1)?.text !== text) seen.push({ text, disabled })
      return text === 'Проверить 10'
    },
    { timeout: 30000, interval: 20, message: 'the run to end' },
  )
  api.state.expressDelayMs = 0
  const during = seen.slice(0, -1)
  assert.ok(during.length >= 5, `progress seen: ${JSON.stringify(seen)}`)
  const counts = during.map(({ text, disabled }) => {
    assert.match(text, /^ \d+\/10$/)
    assert.equal(disabled, true)
    return Number(text.trim().split('/')[0])
  })
  assert.deepEqual(counts, [...counts].sort((a, b) => a - b))
  assert.ok(counts.at(-1) <= 9)

  // One request at a time, in the list's order.
  const express = api.requests.filter((r) => r.path.endsWith('/express'))
  assert.deepEqual(
    express.map((r) => decodeURIComponent(r.path).split('/')[5]),
    ORDER,
  )
  for (let i = 1; i < express.length; i++) {
    assert.ok(express[i].startedAt >= express[i - 1].endedAt, `request ${i} overlapped the one before`)
  }

  await app.waitText('.main .hint', 'готово 8 из 10')
  const rows = await app.js(`return [...document.querySelectorAll('table.tbl tbody tr')].map((tr) =>
    [...tr.cells].map((td) => td.textContent).concat(tr.cells[1].querySelector('.badge')?.className ?? ''))`)
  assert.deepEqual(
    rows.map((r) => r[0]),
    ORDER,
  )
  const failed = rows.filter((r) => r[6] === 'badge fail').map((r) => [r[0], r[1]])
  assert.deepEqual(failed, [
    [CAD.notFound, 'Участок не найден в НСПД'],
    [CAD.noQuota, 'Квота на месяц исчерпана'],
  ])
  const byCad = Object.fromEntries(rows.map((r) => [r[0], r.slice(1, 6)]))
  assert.deepEqual(byCad[CAD.yellow], ['Московская обл., СНТ "Берёзка", уч. 12', '25\u00a0000', '5,5', 'Есть замечания', 'ЗОУИТ · Границы не установлены'])
  assert.deepEqual(byCad[CAD.fourRisks].slice(3), ['Есть замечания', 'Арест · Обременение · ЗОУИТ'])
  assert.deepEqual(byCad[CAD.noScore], ['', '', '', 'Нет данных', ''])
  assert.deepEqual(byCad[CAD.zero].slice(1, 3), ['10\u00a0000', '0'])
  assert.equal(await (await app.byText('⬇ CSV для Excel')).isEnabled(), true)
  await app.shot('batch')
})

test('the CSV export writes the expected table through the save dialog', { timeout: 60000 }, async () => {
  const path = join(profile.documents, 'batch-export.csv')
  await app.click('⬇ CSV для Excel')
  await app.answerSaveDialog(path)
  await app.waitText('.main .alert.ok', `Сохранено: ${path}`)
  const written = readFileSync(path)
  assert.equal(written.toString('utf8'), EXPECTED_CSV.toString('utf8'))
  assert.ok(written.equals(EXPECTED_CSV))
  // Batch checks add nothing to the history.
  assert.deepEqual(readSettings(profile).history ?? [], [])
})
