// One user's way through the program in one profile: trial access against the stand-in, a plot check
// and its history, full data, monitoring and the PDF report through the real save dialog, then closing
// the window and starting again. The steps build on one another and run in order.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import webdriver from 'selenium-webdriver'
import { launch, nav, readSettings, setServerAddress, startWithStandIn, stopWithStandIn, waitFor } from './harness.mjs'
import { CAD, PREFIX, REPORT_PDF, TRIAL_CODE, TRIAL_KEY } from './standin.mjs'

const { Key } = webdriver
const EMAIL = 'ivan@firma.ru'
const GREEN_PATH = `${PREFIX}/parcel/50%3A04%3A0080501%3A6165`
const FINGERPRINT = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/
const LOG_LINE = /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[^\]\n]+\]\[(INFO|WARN|ERROR)\] /

let api
let profile
let app

before(async () => ({ api, profile, app } = await startWithStandIn('journey', { env: { TZ: 'Asia/Vladivostok' } })))
after(() => stopWithStandIn({ api, app }))

// The headers every API request carries from the host's HTTP service.
function assertHostHeaders(rec) {
  assert.equal(rec.headers.origin, 'meridot://localhost', `origin of ${rec.url}`)
  assert.equal(rec.headers.accept, rec.path.endsWith('.pdf') ? 'application/pdf' : 'application/json')
  assert.ok(rec.headers['user-agent'], `user-agent of ${rec.url}`)
}

function waitRequests(method, path, count = 1) {
  return waitFor(() => api.matching(method, path).length >= count && api.matching(method, path), {
    message: `${count} × ${method} ${path}`,
  })
}

test('trial access: a code is requested and activated; the key goes to the key store only', { timeout: 60000 }, async () => {
  await app.waitText('.tabs button.active', 'Пробный доступ')
  await setServerAddress(app, api.base)
  await app.typeInto(await app.el('.card input[placeholder="name@company.ru"]'), `  ${EMAIL} `)
  await app.click('Получить код')
  await app.waitText('.alert', 'Код отправлен на почту — введите его ниже')
  await app.shot('trial-code')

  const [register] = api.matching('POST', '/trial/register')
  const { fingerprint } = readSettings(profile)
  assert.match(fingerprint, FINGERPRINT)
  assert.equal(register.body, JSON.stringify({ email: EMAIL, fingerprint }))
  assert.equal(register.headers['content-type'], 'application/json')
  assert.equal(register.headers['x-api-key'], undefined)
  assertHostHeaders(register)

  // A wrong code: the server's text in the red box, nothing stored.
  const code = await app.el('input.cad')
  await app.typeInto(code, '0000')
  await app.click('Активировать')
  await app.waitText('.alert.err', 'Неверный код')
  assert.equal(await app.textOf('.foot'), 'Введите API-ключ в настройках')

  await app.typeInto(code, ` ${TRIAL_CODE} `)
  await app.watch()
  await app.click('Активировать')
  await app.waitText('.main h1', 'Проверка участка', { timeout: 15000 })
  await app.quiet() // the delayed hand-over to the check tab has run
  const verify = api.matching('POST', '/trial/verify')
  assert.deepEqual(
    verify.map((r) => r.body),
    [JSON.stringify({ email: EMAIL, code: '0000' }), JSON.stringify({ email: EMAIL, code: TRIAL_CODE })],
  )
  assert.ok(verify.every((r) => r.headers['x-api-key'] === undefined))

  // The root asks for the account with the new key and base and shows it in the foot.
  const [me] = await waitRequests('GET', '/me')
  assert.equal(me.headers['x-api-key'], TRIAL_KEY)
  assertHostHeaders(me)
  await app.waitText('.foot', 'Пробный доступПробныйосталось в месяце: 50')

  const stored = await app.call('credentials.get_api_key')
  assert.deepEqual({ status: stored.status, key: JSON.parse(stored.text) }, { status: 200, key: TRIAL_KEY })
  const settings = await waitFor(() => {
    const s = readSettings(profile)
    return s.base === api.base && s.email === EMAIL && s
  }, { message: 'base and email in settings.json' })
  assert.equal(settings.key, undefined)
  assert.ok(!readFileSync(profile.settingsFile, 'utf8').includes(TRIAL_KEY), 'the key is not in settings.json')
})

async function result() {
  return app.js(`
    const q = (s) => document.querySelector(s)
    const all = (s) => [...document.querySelectorAll(s)]
    const dt = all('dl.kv dt').map((e) => e.textContent)
    const dd = all('dl.kv dd').map((e) => e.textContent)
    return {
      gauge: q('.gauge')?.className, pct: q('.gauge')?.style.getPropertyValue('--g-pct'),
      figure: q('.gauge b')?.textContent, verdict: q('.score .v')?.textContent,
      badge: [q('.score .s .badge')?.className, q('.score .s .badge')?.textContent],
      facts: Object.fromEntries(dt.map((t, i) => [t, dd[i]])),
      risks: all('ul.risks li').map((li) => [li.className, li.querySelector('.ic').textContent,
        li.querySelector('.t').textContent, li.querySelector('.d').textContent]),
      bars: all('.bars .bar').map((b) => [b.firstElementChild.textContent, b.querySelector('.fl').className,
        b.querySelector('.fl').style.width, b.querySelector('.n').textContent]),
    }`)
}

test('check a green plot: gauge, facts, risks, sub-scores; history at once; reopening runs one request', { timeout: 60000 }, async () => {
  const input = await app.el('input.input.cad')
  // A number that fails the pattern sends nothing.
  await app.typeInto(input, '50:04:08051:6165')
  await input.sendKeys(Key.ENTER)
  await app.waitText('.alert.err', 'Кадастровый номер вида 50:04:0080501:6165')
  assert.equal(api.requests.filter((r) => r.path.includes('/parcel/')).length, 0)

  // The API's refusal shows its message; no result is drawn.
  await app.typeInto(input, CAD.tooOften)
  await input.sendKeys(Key.ENTER)
  await app.waitText('.alert.err', 'Слишком часто — подождите')
  assert.equal(await app.textOf('.gauge'), null)

  // Semicolons and spaces are cleaned for the request; the field keeps what was typed.
  await app.typeInto(input, ' 50;04;0080501;6165 ')
  await input.sendKeys(Key.ENTER)
  await app.waitText('.gauge b', '8,5')
  assert.equal(await input.getAttribute('value'), ' 50;04;0080501;6165 ')
  const express = api.requests.filter((r) => r.path === `${GREEN_PATH}/express`)
  assert.equal(express.length, 1)
  assert.equal(express[0].headers['x-api-key'], TRIAL_KEY)
  assert.equal(express[0].headers['content-type'], undefined)
  assertHostHeaders(express[0])

  const r = await result()
  assert.deepEqual(
    { gauge: r.gauge, pct: r.pct, figure: r.figure, verdict: r.verdict, badge: r.badge },
    {
      gauge: 'gauge green',
      pct: '85',
      figure: '8,5',
      verdict: 'Можно брать в работу',
      badge: ['badge ok', 'Низкий риск'],
    },
  )
  assert.deepEqual(r.facts, {
    'Кадастровый №': CAD.green,
    Адрес: 'Московская обл., г. Раменское, ул. Полевая, уч. 12',
    Площадь: '1\u00a0234,5 м²',
    Категория: 'Земли населённых пунктов',
    'Разрешённое использование': 'Для индивидуального жилищного строительства',
    'Кадастровая стоимость': '1\u00a0543\u00a0211 ₽',
    Границы: 'установлены',
    ЗОУИТ: 'нет',
    Паводок: 'нет данных о риске',
  })
  assert.deepEqual(r.risks, [
    ['ok', '✓', 'Границы установлены', 'Координаты внесены в ЕГРН'],
    ['info', 'i', 'Рядом ЛЭП', 'Охранная зона в 120 м от участка'],
  ])
  assert.deepEqual(r.bars, [
    ['Право', 'fl green', '90%', '9'],
    ['Экология', 'fl green', '75%', '7,5'],
    ['Инфраструктура', 'fl yellow', '62.5%', '6,25'],
  ])

  await nav(app, 'История')
  await app.waitText('.main h1', 'История проверок')
  const rows = await app.js(`return [...document.querySelectorAll('table.tbl tbody tr')].map((tr) =>
    [...tr.cells].map((td) => td.textContent).concat(tr.cells[4].querySelector('.badge').className))`)
  assert.equal(rows.length, 1)
  const [when, cad, address, score, status, badge] = rows[0]
  assert.match(when, /^\d\d\.\d\d, \d\d:\d\d$/)
  assert.deepEqual(
    [cad, address, score, status, badge],
    [CAD.green, 'Московская обл., г. Раменское, ул. Полевая, уч. 12', '8,5', 'Низкий риск', 'badge green'],
  )
  await app.shot('history')

  const before = api.requests.length
  await app.watch()
  await (await app.el('table.tbl td.cad')).click()
  await app.waitText('.gauge b', '8,5')
  assert.equal(await (await app.el('input.input.cad')).getAttribute('value'), CAD.green)
  await app.quiet() // a repeated check would have been answered by now
  const since = api.requests.slice(before)
  assert.deepEqual(
    since.map((q) => `${q.method} ${q.path}`),
    [`GET ${GREEN_PATH}/express`],
  )
  await app.shot('check')
})

test('full data, monitoring with the stored e-mail, and the PDF report through the save dialog', { timeout: 90000 }, async () => {
  await app.click('Полные данные')
  await app.byText('Данные загружены')
  assert.equal(await (await app.byText('Данные загружены')).isEnabled(), false)
  const [parcel] = api.matching('GET', `/parcel/${CAD.green}`)
  assert.equal(parcel.path, GREEN_PATH)
  assert.equal(parcel.headers['x-api-key'], TRIAL_KEY)
  const sections = await app.js(`return [...document.querySelectorAll('details.tree summary')].map((s) => s.textContent)`)
  assert.deepEqual(sections, ['egrn2 полей', 'zouit0 эл.', 'owner_typeфизическое лицо'])

  await app.click('🔔 В мониторинг')
  await app.waitText('.alert.ok', 'Участок поставлен на мониторинг — изменения придут на почту')
  const [monitor] = api.matching('POST', '/monitor')
  assert.equal(monitor.body, JSON.stringify({ cad_num: CAD.green, email: EMAIL, note: null }))
  assert.equal(monitor.headers['content-type'], 'application/json')
  assert.equal(monitor.headers['x-api-key'], TRIAL_KEY)

  // The register extract option is a stored setting, sent with the report request.
  await (await app.el('label.chk input[type=checkbox]')).click()
  await waitFor(() => readSettings(profile).withEgrn === true, { message: 'withEgrn in settings.json' })

  const reports = join(profile.documents, 'Reports')
  mkdirSync(reports)
  const first = join(reports, 'first.pdf')
  await app.click('⬇ Полный отчёт PDF')
  await app.answerSaveDialog(first)
  await app.waitText('.alert.ok', `Сохранено: ${first}`)
  const [pdf] = api.matching('GET', `/parcel/${CAD.green}/report.pdf`)
  assert.equal(pdf.url, `${GREEN_PATH}/report.pdf?with_egrn=true`)
  assert.equal(pdf.headers['x-api-key'], TRIAL_KEY)
  assertHostHeaders(pdf)
  assert.ok(readFileSync(first).equals(REPORT_PDF), 'the saved file holds the served bytes')
  await waitFor(() => readSettings(profile).saveDir === reports, { message: 'saveDir in settings.json' })
  const opened = await waitFor(() => existsSync(profile.opened) && readFileSync(profile.opened, 'utf8'), {
    message: 'the default PDF application to be started',
  })
  assert.equal(opened, `${first}\n`)
  await app.shot('report-saved')

  // The next dialog opens in the remembered folder with the proposed name.
  const proposed = join(reports, 'Отчёт 50-04-0080501-6165.pdf')
  await app.click('⬇ Полный отчёт PDF')
  await app.answerSaveDialog(null)
  await app.waitText('.alert.ok', `Сохранено: ${proposed}`)
  assert.ok(readFileSync(proposed).equals(REPORT_PDF))

  // Cancelling writes nothing and shows nothing.
  await app.click('⬇ Полный отчёт PDF')
  await app.cancelSaveDialog()
  await app.byText('⬇ Полный отчёт PDF')
  await waitFor(async () => (await app.textOf('.alert')) === null, { message: 'no message after cancelling' })
  assert.equal(readSettings(profile).saveDir, reports)
})

test('closing the window ends the program with 0; the next start has the settings, history and key', { timeout: 90000 }, async () => {
  assert.equal(await app.closeWindow(), 0)
  const saved = readSettings(profile)
  assert.equal(saved.key, undefined)
  assert.deepEqual(
    {
      base: saved.base,
      email: saved.email,
      saveDir: saved.saveDir,
      withEgrn: saved.withEgrn,
      history: saved.history.map((h) => h.cad),
    },
    { base: api.base, email: EMAIL, saveDir: join(profile.documents, 'Reports'), withEgrn: true, history: [CAD.green] },
  )
  assert.deepEqual(Object.keys(saved.history[0]), ['address', 'at', 'cad', 'level', 'score', 'status_label'])

  api.clear()
  app = await launch(profile)
  await app.waitText('.main h1', 'Проверка участка', { timeout: 15000 })
  const [me] = await waitRequests('GET', '/me')
  assert.equal(me.headers['x-api-key'], TRIAL_KEY)
  await app.waitText('.foot', 'Пробный доступПробныйосталось в месяце: 50')
  assert.equal(await (await app.el('label.chk input')).isSelected(), true)
  await nav(app, 'История')
  await app.waitText('table.tbl tbody tr td.cad', CAD.green)

  const log = readFileSync(profile.logFile, 'utf8')
  const lines = log.split('\n').filter((l) => l.startsWith('['))
  assert.ok(lines.length > 0, 'the log has lines')
  for (const line of lines) assert.match(line, LOG_LINE)
  assert.ok(log.endsWith('\n'))
  assert.ok(!log.includes(TRIAL_KEY), 'the key is never logged')
  // The program runs ten hours east of UTC; its log still writes UTC.
  const [, y, mo, d, h, mi, sec] = lines.at(-1).match(/^\[(\d+)-(\d+)-(\d+)\]\[(\d+):(\d+):(\d+)\]/).map(Number)
  const written = Date.UTC(y, mo - 1, d, h, mi, sec)
  assert.ok(Math.abs(Date.now() - written) < 5 * 60 * 1000, `${lines.at(-1)} is not the UTC time of now`)
  // Each line also went to standard output.
  const stdout = readFileSync(app.stdoutFile, 'utf8')
  assert.ok(stdout.split('\n').some((l) => LOG_LINE.test(l) && log.includes(l)))
})
