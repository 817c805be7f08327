import { afterEach, describe, expect, it } from 'vitest'
import { NO_RECORD_MESSAGE } from '../api/index.js'
import { screen, waitFor, within } from '@testing-library/react'
import { BASE, CAD, EXPRESS, ME, deferred, json, navButton, quiet, renderApp, requestsTo, router, uninstallHost } from '../test/testing.jsx'

afterEach(() => uninstallHost())

const EXPRESS_PATH = 'parcel/50%3A04%3A0080501%3A6165/express'
const PDF = new Uint8Array([0x25, 0x50, 0x44, 0x46, 0x2d, 0x31, 0x2e, 0x37, 0x00, 0xff])

function start({ ex = EXPRESS, routes = [], settings } = {}) {
  return renderApp({
    settings,
    respond: router([['me', json(ME)], [/express$/, typeof ex === 'function' ? ex : json(ex)], ...routes]),
  })
}

function field() {
  return screen.getByPlaceholderText(CAD)
}

function button(name) {
  return screen.getByRole('button', { name })
}

function checkButton() {
  return screen.findByRole('button', { name: 'Проверить' })
}

// A check ends when its button is back: the result is drawn first, the history is stored after it.
async function checkNumber(user, text, ex = EXPRESS) {
  await user.clear(field())
  await user.type(field(), `${text}{Enter}`)
  if (ex) await screen.findByText(ex.score?.verdict || ex.status_label || 'Участок')
  await checkButton()
}

function gauge() {
  return document.querySelector('.score .gauge')
}

function facts() {
  const list = document.querySelector('dl.kv')
  const terms = [...list.querySelectorAll('dt')].map((dt) => dt.textContent)
  const values = [...list.querySelectorAll('dd')].map((dd) => (dd.children.length ? dd.innerHTML : dd.textContent))
  return Object.fromEntries(terms.map((term, i) => [term, values[i]]))
}

describe('CheckScreen check', () => {
  it('sends a cleaned number, keeps the field as typed, draws the result and heads the history', async () => {
    const { user, host } = await start()
    expect(document.activeElement).toBe(field())
    expect(field().className).toBe('input cad')
    await checkNumber(user, ' 50;04;0080501;6165 ')
    expect(field().value).toBe(' 50;04;0080501;6165 ')
    const [req] = requestsTo(host, /express$/)
    expect(req.url).toBe(`${BASE}/api/public/v1/${EXPRESS_PATH}`)

    expect(gauge().className).toBe('gauge green')
    expect(gauge().style.getPropertyValue('--g-pct')).toBe('75')
    expect(gauge().textContent).toBe('7,5')
    expect(document.querySelector('.score .v').textContent).toBe('Можно покупать')
    expect(document.querySelector('.score .s').innerHTML).toBe('<span class="badge ok"><span class="dot"></span>Низкий риск</span>')
    expect(facts()).toEqual({
      'Кадастровый №': CAD,
      Адрес: EXPRESS.address,
      Площадь: '1\u00A0234,5 м²',
      Категория: EXPRESS.category,
      'Разрешённое использование': EXPRESS.permitted_use,
      'Кадастровая стоимость': '1\u00A0234\u00A0568 ₽',
      Границы: 'установлены',
      ЗОУИТ: 'нет',
      Паводок: 'нет данных о риске',
    })
    const risks = [...document.querySelectorAll('.risks li')]
    expect(risks.map((li) => li.className)).toEqual(['warn', 'info'])
    expect(risks[0].innerHTML).toBe(
      '<span class="ic">?</span><div><span class="t">Охранная зона ЛЭП</span><br><span class="d sel">Часть участка в зоне</span></div>',
    )
    expect(risks[1].querySelector('.ic').textContent).toBe('i')
    const bars = [...document.querySelectorAll('.bars .bar')]
    expect(bars.map((bar) => bar.textContent)).toEqual(['Право8', 'Экология3,5'])
    expect(bars.map((bar) => bar.querySelector('.fl').className)).toEqual(['fl green', 'fl red'])
    expect(bars.map((bar) => bar.querySelector('.fl').style.width)).toEqual(['80%', '35%'])

    await waitFor(() => expect(host.savedSettings?.history).toHaveLength(1))
    const [entry] = host.savedSettings.history
    expect(entry).toEqual({ cad: CAD, address: EXPRESS.address, score: 7.5, level: 'green', status_label: 'Низкий риск', at: entry.at })
    expect(Math.abs(entry.at - Date.now())).toBeLessThan(5000)
    await user.click(navButton('История'))
    expect(screen.getByText(CAD).tagName).toBe('TD')
  })

  it('accepts full-width semicolons and clicks on the button', async () => {
    const { user, host } = await start()
    await user.type(field(), '50；04；0080501；6165')
    await user.click(button('Проверить'))
    await screen.findByText('Можно покупать')
    expect(requestsTo(host, /express$/)[0].url).toContain(EXPRESS_PATH)
  })

  it.each([
    ['an empty field', ''],
    ['five digits in the third group', '50:04:080501:6165'.replace('080501', '08051')],
    ['letters', '50:04:0080501:616A'],
  ])('refuses %s without a request and keeps the result on screen', async (_name, text) => {
    const { user, host } = await start()
    await checkNumber(user, CAD)
    await user.clear(field())
    if (text) await user.type(field(), text)
    await user.click(button('Проверить'))
    expect(document.querySelector('.alert.err').textContent).toBe('Кадастровый номер вида 50:04:0080501:6165')
    expect(screen.getByText('Можно покупать')).toBeTruthy()
    expect(requestsTo(host, /express$/)).toHaveLength(1)
  })

  it('shows an API failure in the red box and drops the earlier result', async () => {
    let answer = json(EXPRESS)
    const { user } = await start({ ex: () => answer })
    await checkNumber(user, CAD)
    answer = json({ detail: '' }, 404)
    await checkNumber(user, CAD, null)
    await screen.findByText('Участок не найден в НСПД')
    expect(document.querySelector('.alert').className).toBe('alert err')
    expect(document.querySelector('.score')).toBeNull()
    expect(button('Проверить').disabled).toBe(false)
  })

  it('shows a spinner while checking and ignores a second Enter meanwhile', async () => {
    const answer = deferred()
    const { user, host } = await start({ ex: () => answer.promise })
    await user.type(field(), `${CAD}{Enter}`)
    expect(button('').innerHTML).toBe('<span class="spin"></span>')
    expect(document.querySelector('.btn.primary').disabled).toBe(true)
    await user.type(field(), '{Enter}')
    await waitFor(() => expect(requestsTo(host, /express$/)).toHaveLength(1))
    answer.resolve(json(EXPRESS))
    await screen.findByText('Можно покупать')
    expect((await checkButton()).disabled).toBe(false)
    expect(requestsTo(host, /express$/)).toHaveLength(1)
  })

  it('falls back to the number sent when the answer has no cadastral number', async () => {
    const { user, host } = await start({ ex: { ...EXPRESS, cadastral_number: undefined }, routes: [[/report\.pdf/, { body: PDF }]] })
    await checkNumber(user, ` ${CAD}`)
    expect(facts()['Кадастровый №']).toBe(CAD)
    await waitFor(() => expect(host.savedSettings?.history?.[0]?.cad).toBe(CAD))
    host.dialogAnswer = null
    await user.click(button('⬇ Полный отчёт PDF'))
    await waitFor(() => expect(host.dialogCalls).toHaveLength(1))
    expect(host.dialogCalls[0].defaultPath).toBe('Отчёт 50-04-0080501-6165.pdf')
  })
})

describe('CheckScreen result drawing', () => {
  it.each([
    [{ value: 10, level: 'yellow' }, 'ok', 'gauge yellow', '100', '10', 'badge ok'],
    [{ value: 12, level: 'red' }, 'fail', 'gauge red', '100', '12', 'badge fail'],
    [{ value: -2, level: 'red' }, '', 'gauge red', '0', '-2', 'badge red'],
    [undefined, 'warn', 'gauge warn', '0', '—', 'badge warn'],
    [{ value: null }, '', 'gauge gray', '0', '—', 'badge gray'],
  ])('score %j with status %j', async (score, status, gaugeClass, pct, text, badgeClass) => {
    const ex = { ...EXPRESS, score, status, status_label: 'Статус' }
    const { user } = await start({ ex })
    await user.type(field(), `${CAD}{Enter}`)
    await waitFor(() => expect(gauge()).not.toBeNull())
    expect(gauge().className).toBe(gaugeClass)
    expect(gauge().style.getPropertyValue('--g-pct')).toBe(pct)
    expect(gauge().textContent).toBe(text)
    expect(document.querySelector('.score .s .badge').className).toBe(badgeClass)
    expect(document.querySelector('.score .v').textContent).toBe(score?.verdict || 'Статус')
  })

  it('draws sub-scores 0, 0.1, 3.5 and 11 at 2, 2, 35 and 100 per cent', async () => {
    const subscores = [0, 0.1, 3.5, 11].map((value, i) => ({ key: `k${i}`, label: `L${i}`, value, level: 'yellow' }))
    const { user } = await start({ ex: { ...EXPRESS, subscores } })
    await checkNumber(user, CAD)
    const bars = [...document.querySelectorAll('.bar')]
    expect(bars.map((bar) => bar.querySelector('.fl').style.width)).toEqual(['2%', '2%', '35%', '100%'])
    expect(bars.map((bar) => bar.querySelector('.n').textContent)).toEqual(['0', '0,1', '3,5', '11'])
  })

  it('draws missing facts, warnings and the empty risk list', async () => {
    const ex = {
      cadastral_number: CAD, score: { value: 3, level: 'red', verdict: 'Плохо' }, status: 'fail', status_label: 'Риск',
      zouit_count: 3, flood_risk: true, has_boundaries: false, top_risks: [], subscores: [],
    }
    const { user } = await start({ ex })
    await checkNumber(user, CAD, ex)
    expect(facts()).toEqual({
      'Кадастровый №': CAD,
      Адрес: '—',
      Площадь: '—',
      Категория: '—',
      'Разрешённое использование': '—',
      'Кадастровая стоимость': '—',
      Границы: '<span class="badge warn">не установлены</span>',
      ЗОУИТ: '<span class="badge warn">3</span>',
      Паводок: '<span class="badge fail">риск</span>',
    })
    expect(screen.getByText('Критичных рисков не найдено').className).toBe('empty')
    expect(document.querySelector('.bars')).toBeNull()
  })

  it.each([
    // has_boundaries, zouit_count, Границы, ЗОУИТ
    [true, 3, 'установлены', '<span class="badge warn">3</span>'],
    [true, -1, 'установлены', '<span class="badge warn">-1</span>'],
    [false, 0, '<span class="badge warn">не установлены</span>', 'нет'],
    ['false', '0', 'установлены', 'нет'],
    ['true', '3', 'установлены', 'нет'],
    [1, true, 'установлены', 'нет'],
    [{}, [], 'установлены', 'нет'],
    [null, null, '<span class="badge warn">не установлены</span>', 'нет'],
    [undefined, undefined, '<span class="badge warn">не установлены</span>', 'нет'],
  ])('boundaries %j and zouit %j read as %s and %s', async (boundaries, zouit, boundariesText, zouitText) => {
    const ex = { ...EXPRESS, has_boundaries: boundaries, zouit_count: zouit }
    const { user } = await start({ ex })
    await checkNumber(user, CAD, ex)
    expect(facts()['Границы']).toBe(boundariesText)
    expect(facts()['ЗОУИТ']).toBe(zouitText)
  })
})

describe('CheckScreen full data', () => {
  it('shows every section with its summary and indented JSON, then stays disabled until the next check', async () => {
    const data = { egrn: { owner: 'Иванов', shares: [1, 2] }, zones: [1, 2, 3], note: 'x'.repeat(50), none: null }
    const { user, host } = await start({ routes: [[/^parcel\/[^/]+$/, json(data)]] })
    await checkNumber(user, CAD)
    await user.click(button('Полные данные'))
    await screen.findByText('Полные данные по модулям тарифа')
    const sections = [...document.querySelectorAll('details.tree')]
    expect(sections.map((d) => d.open)).toEqual([false, false, false, false])
    expect(sections.map((d) => d.querySelector('summary').textContent)).toEqual([
      'egrn2 полей',
      'zones3 эл.',
      `note${'x'.repeat(40)}`,
      'nonenull',
    ])
    expect(sections[0].querySelector('pre').textContent).toBe('{\n  "owner": "Иванов",\n  "shares": [\n    1,\n    2\n  ]\n}')
    expect(requestsTo(host, /^parcel\/[^/]+$/)[0].url).toBe(`${BASE}/api/public/v1/parcel/50%3A04%3A0080501%3A6165`)
    expect(button('Данные загружены').disabled).toBe(true)

    await checkNumber(user, CAD)
    expect(button('Полные данные').disabled).toBe(false)
    expect(document.querySelector('details.tree')).toBeNull()
  })

  it('lists sections and their members in the order of the answer, integer-like names included', async () => {
    const text = '{"egrn": {"b": 1, "10": 2, "2": 3}, "2024": [1], "zones": {}, "1": "один"}'
    const { user } = await start({ routes: [[/^parcel\/[^/]+$/, { status: 200, body: text }]] })
    await checkNumber(user, CAD)
    await user.click(button('Полные данные'))
    await screen.findByText('Полные данные по модулям тарифа')
    const sections = [...document.querySelectorAll('details.tree')]
    expect(sections.map((d) => d.querySelector('summary').firstChild.textContent)).toEqual(['egrn', '2024', 'zones', '1'])
    expect(sections[0].querySelector('pre').textContent).toBe('{\n  "b": 1,\n  "10": 2,\n  "2": 3\n}')
  })

  it.each([
    ['an HTML page', '<html><body>Вход в сеть</body></html>'],
    ['a JSON text', '"данные"'],
    ['a JSON list', '[1, 2]'],
    ['a JSON number', '5'],
  ])('reports full data answered with %s as a failure, and draws no sections', async (_name, body) => {
    const { user } = await start({ routes: [[/^parcel\/[^/]+$/, { status: 200, body }]] })
    await checkNumber(user, CAD)
    await user.click(button('Полные данные'))
    await screen.findByText(NO_RECORD_MESSAGE)
    expect(document.querySelector('details.tree')).toBeNull()
    expect(button('Полные данные').disabled).toBe(false)
    expect(screen.getByText('Можно покупать')).toBeTruthy()
  })

  it('keeps the button enabled after an empty answer and shows a failure in the red box', async () => {
    let answer = { status: 200, body: '' }
    const { user } = await start({ routes: [[/^parcel\/[^/]+$/, () => answer]] })
    await checkNumber(user, CAD)
    await user.click(button('Полные данные'))
    await waitFor(() => expect(button('Полные данные').disabled).toBe(false))
    expect(document.querySelector('details.tree')).toBeNull()
    answer = json({}, 403)
    await user.click(button('Полные данные'))
    await screen.findByText('Модуль не входит в ваш тариф')
    expect(screen.getByText('Можно покупать')).toBeTruthy()
  })
})

describe('CheckScreen PDF report', () => {
  function pdfRoute() {
    return [/report\.pdf/, { headers: { 'content-type': 'application/pdf' }, body: PDF }]
  }

  it('saves into the chosen path, remembers its folder, shows the notice and opens the file', async () => {
    const { user, host } = await start({ routes: [pdfRoute()], settings: { saveDir: 'C:\\Reports', withEgrn: true } })
    await checkNumber(user, CAD)
    host.dialogAnswer = 'D:\\Out\\a.pdf'
    await user.click(button('⬇ Полный отчёт PDF'))
    await screen.findByText('Сохранено: D:\\Out\\a.pdf')
    expect(document.querySelector('.alert.ok').className).toBe('alert ok sel')
    const [req] = requestsTo(host, /report\.pdf/)
    expect(req.url).toBe(`${BASE}/api/public/v1/parcel/50%3A04%3A0080501%3A6165/report.pdf?with_egrn=true`)
    expect(host.dialogCalls).toEqual([
      { defaultPath: 'C:\\Reports/Отчёт 50-04-0080501-6165.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] },
    ])
    expect(host.files.get('D:\\Out\\a.pdf')).toEqual(PDF)
    expect(host.savedSettings.saveDir).toBe('D:\\Out')
    // The notice comes before the file is opened; the button is back once the open has ended.
    await waitFor(() => expect(button('⬇ Полный отчёт PDF').disabled).toBe(false))
    expect(host.opened).toEqual(['D:\\Out\\a.pdf'])

    const storeWrites = () => host.calls.filter((c) => c.cmd === 'store.set' && c.args.key === 'saveDir').length
    expect(storeWrites()).toBe(1)
    host.dialogAnswer = 'D:\\Out\\b.pdf'
    await user.click(button('⬇ Полный отчёт PDF'))
    await screen.findByText('Сохранено: D:\\Out\\b.pdf')
    expect(host.dialogCalls[1].defaultPath).toBe('D:\\Out/Отчёт 50-04-0080501-6165.pdf')
    expect(storeWrites()).toBe(1)
  })

  it('offers the bare file name without a folder; a cancelled dialog writes and shows nothing', async () => {
    const { user, host } = await start({ routes: [pdfRoute()] })
    await checkNumber(user, CAD)
    host.dialogAnswer = null
    await user.click(button('⬇ Полный отчёт PDF'))
    await waitFor(() => expect(button('⬇ Полный отчёт PDF').disabled).toBe(false))
    expect(host.dialogCalls[0].defaultPath).toBe('Отчёт 50-04-0080501-6165.pdf')
    expect(requestsTo(host, /report\.pdf/)[0].url).toMatch(/with_egrn=false$/)
    expect(host.files.size).toBe(0)
    expect(document.querySelector('.alert')).toBeNull()
    expect(host.savedSettings?.saveDir).toBeUndefined()
  })

  it('ignores a failure to open the saved file', async () => {
    const { user, host } = await start({ routes: [pdfRoute()] })
    host.fail['opener.open_path'] = 'Not allowed to open path C:\\x\\a.pdf'
    await checkNumber(user, CAD)
    host.dialogAnswer = 'C:\\x\\a.pdf'
    await user.click(button('⬇ Полный отчёт PDF'))
    await screen.findByText('Сохранено: C:\\x\\a.pdf')
    await waitFor(() => expect(button('⬇ Полный отчёт PDF').disabled).toBe(false))
    expect(host.calls.filter((c) => c.cmd === 'opener.open_path')).toHaveLength(1)
    expect(document.querySelector('.alert.err')).toBeNull()
    expect(host.files.has('C:\\x\\a.pdf')).toBe(true)
  })

  it.each([
    ['a refused report', { routes: [[/report\.pdf/, json({ detail: 'Нет денег', error: 'x' }, 402)]] }, 'Нет денег'],
    ['a failing write', { routes: [pdfRoute()], fail: { 'fs.write_file': 'forbidden path: D:\\a.pdf' } }, 'forbidden path: D:\\a.pdf'],
  ])('shows %s in the red box without remembering a folder', async (_name, { routes, fail = {} }, text) => {
    const { user, host } = await start({ routes })
    Object.assign(host.fail, fail)
    await checkNumber(user, CAD)
    host.dialogAnswer = 'D:\\a.pdf'
    await user.click(button('⬇ Полный отчёт PDF'))
    await screen.findByText(text)
    expect(host.savedSettings?.saveDir).toBeUndefined()
    expect(document.querySelector('.alert.ok')).toBeNull()
    expect(button('⬇ Полный отчёт PDF').disabled).toBe(false)
  })

  it('stores the register-extract option from the checkbox', async () => {
    const { user, host } = await start({ routes: [pdfRoute()] })
    const box = screen.getByRole('checkbox')
    expect(box.closest('label').className).toBe('chk')
    expect(box.closest('label').textContent).toBe('с выпиской ЕГРН в PDF')
    await user.click(box)
    await waitFor(() => expect(box.checked).toBe(true))
    await waitFor(() => expect(host.savedSettings?.withEgrn).toBe(true))
    await checkNumber(user, CAD)
    host.dialogAnswer = null
    await user.click(button('⬇ Полный отчёт PDF'))
    await waitFor(() => expect(requestsTo(host, /report\.pdf/)).toHaveLength(1))
    expect(requestsTo(host, /report\.pdf/)[0].url).toMatch(/with_egrn=true$/)
  })

  it('shows each quick click on the box at once and stores the values in click order', async () => {
    const { user, host } = await start({ routes: [pdfRoute()] })
    const box = screen.getByRole('checkbox')
    const sets = () => host.calls.filter((c) => c.cmd === 'store.set' && c.args.key === 'withEgrn').map((c) => c.args.value)
    const saves = deferred()
    host.hold['store.save'] = saves.promise
    await user.click(box)
    expect(box.checked).toBe(true)
    await user.click(box)
    expect(box.checked).toBe(false)
    await user.click(box)
    expect(box.checked).toBe(true)
    saves.resolve()
    await waitFor(() => expect(sets()).toEqual([true, false, true]))
    await waitFor(() => expect(host.savedSettings.withEgrn).toBe(true))
    expect(box.checked).toBe(true)
    await checkNumber(user, CAD)
    host.dialogAnswer = null
    await user.click(button('⬇ Полный отчёт PDF'))
    await waitFor(() => expect(requestsTo(host, /report\.pdf/)).toHaveLength(1))
    expect(requestsTo(host, /report\.pdf/)[0].url).toMatch(/with_egrn=true$/)
  })
})

describe('CheckScreen monitoring', () => {
  it.each([
    ['the stored e-mail', { email: 'me@firm.ru' }, '"me@firm.ru"'],
    ['no e-mail', {}, 'null'],
  ])('sends %s and shows the notice', async (_name, settings, email) => {
    const { user, host } = await start({ settings, routes: [['monitor', json({ ok: true })]] })
    await checkNumber(user, CAD)
    await user.click(button('🔔 В мониторинг'))
    await screen.findByText('Участок поставлен на мониторинг — изменения придут на почту')
    const [req] = requestsTo(host, /^monitor$/)
    expect(req.method).toBe('POST')
    expect(req.body).toBe(`{"cad_num":"${CAD}","email":${email},"note":null}`)
  })

  it('shows a failure in the red box and keeps the button enabled', async () => {
    const { user } = await start({ routes: [['monitor', json({ error: 'Лимит мониторинга' }, 429)]] })
    await checkNumber(user, CAD)
    await user.click(button('🔔 В мониторинг'))
    await screen.findByText('Лимит мониторинга')
    expect(within(document.querySelector('.score').parentElement).getByRole('button', { name: '🔔 В мониторинг' }).disabled).toBe(false)
  })
})

describe('CheckScreen overlapping work', () => {
  it('still heads the history with a check that ends after the screen was left', async () => {
    const answer = deferred()
    const { user } = await start({ ex: () => answer.promise })
    await user.type(field(), `${CAD}{Enter}`)
    await user.click(navButton('История'))
    expect(screen.getByText('Пока пусто — проверьте первый участок')).toBeTruthy()
    answer.resolve(json(EXPRESS))
    await screen.findByText(CAD)
  })

  it.each([
    ['the data', json({ egrn: {} })],
    ['the failure', json({ detail: 'Модуль не подключён' }, 403)],
  ])('does not show %s of a load asked for an earlier result under a newer one', async (_name, answer) => {
    const data = deferred()
    const { user, host } = await start({ routes: [[/^parcel\/[^/]+$/, () => data.promise]] })
    await checkNumber(user, CAD)
    await user.click(button('Полные данные'))
    await checkNumber(user, CAD)
    await quiet(host)
    const drawn = document.querySelector('.main').innerHTML
    data.resolve(answer)
    await quiet(host)
    expect(document.querySelector('.main').innerHTML).toBe(drawn)
    expect(document.querySelector('details.tree')).toBeNull()
    expect(document.querySelector('.alert.err')).toBeNull()
    expect(button('Полные данные').disabled).toBe(false)
  })

  it('a load still running for an earlier result holds no button of the new one', async () => {
    const loads = []
    const { user, host } = await start({
      routes: [[/^parcel\/[^/]+$/, () => {
        const load = deferred()
        loads.push(load)
        return load.promise
      }]],
    })
    await checkNumber(user, CAD)
    await user.click(button('Полные данные'))
    await waitFor(() => expect(loads).toHaveLength(1))
    await checkNumber(user, CAD)
    const fresh = () => within(document.querySelector('.score').parentElement).getAllByRole('button')[1]
    expect(fresh().disabled).toBe(false)
    expect(fresh().textContent).toBe('Полные данные')

    await user.click(fresh())
    await waitFor(() => expect(loads).toHaveLength(2))
    expect(fresh().innerHTML).toBe('<span class="spin"></span>')
    loads[0].resolve(json({ old: {} }))
    await quiet(host)
    expect(fresh().innerHTML).toBe('<span class="spin"></span>')
    expect(fresh().disabled).toBe(true)
    loads[1].resolve(json({ egrn: {} }))
    await waitFor(() => expect(fresh().textContent).toBe('Данные загружены'))
    expect([...document.querySelectorAll('details.tree summary')].map((el) => el.firstChild.textContent)).toEqual(['egrn'])
  })
})
