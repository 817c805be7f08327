import { afterEach, describe, expect, it } from 'vitest'
import { screen, waitFor } from '@testing-library/react'
import { CAD, EXPRESS, ME, deferred, json, navButton, renderApp, requestsTo, quiet, router, uninstallHost } from '../test/testing.jsx'

afterEach(() => uninstallHost())

const numbers = (count) => Array.from({ length: count }, (_, i) => `50:04:0080501:${i + 1}`)

function start(express) {
  return renderApp({ respond: router([['me', json(ME)], [/express$/, express]]), tab: 'Пакет' })
}

function cadOf(req) {
  return decodeURIComponent(req.url.match(/parcel\/([^/]+)\/express$/)[1])
}

function runButton() {
  return document.querySelector('.btn.primary')
}

function exportButton() {
  return screen.getByRole('button', { name: '⬇ CSV для Excel' })
}

function tableRows() {
  return [...document.querySelectorAll('.tbl tbody tr')]
}

async function paste(user, text) {
  const area = screen.getByRole('textbox')
  await user.clear(area)
  await user.click(area)
  await user.paste(text)
}

describe('BatchScreen run', () => {
  it('checks ten numbers one at a time, goes on after failures and counts the answers', async () => {
    const waiting = []
    const { user, host } = await start(() => {
      const answer = deferred()
      waiting.push(answer)
      return answer.promise
    })
    expect(screen.getByRole('textbox').placeholder).toBe('50:04:0080501:6165\n50:28:0010506:12\n77:01:0001008:1013')
    await paste(user, numbers(10).join('\n'))
    expect(runButton().textContent).toBe('Проверить 10')
    expect(exportButton().disabled).toBe(true)
    await user.click(runButton())

    for (let i = 0; i < 10; i++) {
      await waitFor(() => expect(waiting).toHaveLength(i + 1))
      await quiet(host)
      expect(host.requests.filter((r) => /express$/.test(r.url))).toHaveLength(i + 1)
      expect(runButton().disabled).toBe(true)
      expect(runButton().innerHTML).toBe(`<span class="spin"></span> ${i}/10`)
      const failing = i === 2 || i === 6
      waiting[i].resolve(failing ? json({}, i === 2 ? 404 : 402) : json({ ...EXPRESS, cadastral_number: numbers(10)[i] }))
    }
    await waitFor(() => expect(runButton().textContent).toBe('Проверить 10'))
    expect(runButton().disabled).toBe(false)
    expect(requestsTo(host, /express$/).map(cadOf)).toEqual(numbers(10))
    expect(document.querySelector('.row.spread > .hint').textContent).toBe('готово 8 из 10')
    const failed = [...document.querySelectorAll('.tbl .badge.fail')].map((b) => b.textContent)
    expect(failed).toEqual(['Участок не найден в НСПД', 'Нужна оплата или закончилась квота'])
    expect(exportButton().disabled).toBe(false)
  })

  it('takes at most 50 numbers, with no word about the rest', async () => {
    const { user, host } = await start(json(EXPRESS))
    await paste(user, numbers(60).join(' '))
    expect(runButton().textContent).toBe('Проверить 50')
    await user.click(runButton())
    // Fifty checks one after another: more time than one answer gets.
    await waitFor(() => expect(runButton().textContent).toBe('Проверить 50'), { timeout: 15000 })
    expect(tableRows()).toHaveLength(50)
    expect(requestsTo(host, /express$/)).toHaveLength(50)
    expect(document.querySelector('.alert')).toBeNull()
  })

  it('says no number was found and leaves an earlier table in place', async () => {
    const { user, host } = await start(json(EXPRESS))
    await paste(user, `${CAD}, 77:01:0001008:1013`)
    await user.click(runButton())
    await waitFor(() => expect(document.querySelector('.row.spread > .hint').textContent).toBe('готово 2 из 2'))
    await paste(user, '50;04;0080501;6165 и ещё текст')
    expect(runButton().textContent).toBe('Проверить ')
    await user.click(runButton())
    const box = document.querySelector('.alert')
    expect(box.className).toBe('alert ok sel')
    expect(box.textContent).toBe('Не нашёл ни одного кадастрового номера')
    expect(tableRows()).toHaveLength(2)
    expect(requestsTo(host, /express$/)).toHaveLength(2)
  })

  it('leaves the export disabled when every request fails', async () => {
    const { user } = await start(json({}, 429))
    await paste(user, numbers(3).join(','))
    await user.click(runButton())
    await waitFor(() => expect(document.querySelectorAll('.tbl .badge.fail')).toHaveLength(3))
    expect(screen.getAllByText('Слишком часто — подождите')).toHaveLength(3)
    expect(document.querySelector('.row.spread > .hint').textContent).toBe('готово 0 из 3')
    expect(exportButton().disabled).toBe(true)
  })

  it('draws the rows: number, address or error or spinner, area, score, status and three risks', async () => {
    const slow = deferred()
    const ex = {
      ...EXPRESS,
      area: 25000,
      top_risks: ['Р1', 'Р2', 'Р3', 'Р4'].map((title) => ({ status: 'warn', title })),
    }
    const { user } = await start((req) => {
      const cad = cadOf(req)
      if (cad === numbers(3)[1]) return json({}, 404)
      if (cad === numbers(3)[2]) return slow.promise
      return json(ex)
    })
    await paste(user, numbers(3).join('\n'))
    await user.click(runButton())
    await waitFor(() => expect(document.querySelector('.tbl .badge.fail')).not.toBeNull())

    expect([...document.querySelectorAll('.tbl th')].map((th) => [th.textContent, th.className])).toEqual([
      ['Кадастровый №', ''], ['Адрес', ''], ['Площадь', 'num'], ['Балл', 'num'], ['Статус', ''], ['Риски', ''],
    ])
    const [done, failed, pending] = tableRows().map((tr) => [...tr.children])
    expect(done.map((td) => td.className)).toEqual(['cad', 'sel', 'num', 'num', '', 'sel'])
    expect(done.map((td) => td.textContent)).toEqual([
      numbers(3)[0], EXPRESS.address, '25\u00A0000', '7,5', 'Низкий риск', 'Р1 · Р2 · Р3',
    ])
    expect(done[3].innerHTML).toBe('<b>7,5</b>')
    expect(done[4].innerHTML).toBe('<span class="badge ok"><span class="dot"></span>Низкий риск</span>')
    expect(failed[1].innerHTML).toBe('<span class="badge fail">Участок не найден в НСПД</span>')
    expect(failed.slice(2).map((td) => td.textContent)).toEqual(['', '', '', ''])
    expect(pending[1].innerHTML).toBe('<span class="spin"></span>')
    slow.resolve(json({ ...ex, status: '', score: { value: null, level: 'yellow' }, area: null, top_risks: [] }))
    await waitFor(() => expect(runButton().textContent).toBe('Проверить 3'))
    const last = [...tableRows()[2].children]
    expect(last.map((td) => td.textContent).slice(2)).toEqual(['', '', 'Низкий риск', ''])
    expect(last[4].querySelector('.badge').className).toBe('badge yellow')
  })

  it('opens a clicked number on the check screen, and the run left behind goes on', async () => {
    const second = deferred()
    const { user, host } = await start((req) => (cadOf(req) === numbers(3)[1] ? second.promise : json(EXPRESS)))
    await paste(user, numbers(3).join(' '))
    await user.click(runButton())
    await waitFor(() => expect(requestsTo(host, /express$/)).toHaveLength(2))
    await user.click(screen.getByText(numbers(3)[0]))
    expect(screen.getByRole('heading', { name: 'Проверка участка' })).toBeTruthy()
    expect(screen.getByPlaceholderText(CAD).value).toBe(numbers(3)[0])
    await waitFor(() => expect(requestsTo(host, /express$/)).toHaveLength(3))
    // The third number is asked for only after the user has left.
    expect(requestsTo(host, /express$/).map(cadOf)).toEqual([numbers(3)[0], numbers(3)[1], numbers(3)[0]])
    second.resolve(json(EXPRESS))
    await waitFor(() => expect(requestsTo(host, /express$/)).toHaveLength(4))
    expect(cadOf(requestsTo(host, /express$/)[3])).toBe(numbers(3)[2])
    await user.click(navButton('Пакет'))
    expect(screen.getByRole('textbox').value).toBe('')
    expect(document.querySelector('.tbl')).toBeNull()
  })
})

describe('BatchScreen CSV export', () => {
  it('writes the exact file text and shows where it went; a cancelled dialog does nothing', async () => {
    const answers = {
      [numbers(3)[0]]: json({
        address: 'ул. "Лесная", 1; корп. 2', area: 1234.5, category: 'Земли с/х', permitted_use: 'ЛПХ',
        cadastral_value: 980000, score: { value: 7.5 }, status_label: 'Норма', zouit_count: 0, flood_risk: false,
        top_risks: [{ title: 'А' }, { title: 'Б' }, { title: 'В' }, { title: 'Г' }],
      }),
      [numbers(3)[1]]: json({}, 404),
      [numbers(3)[2]]: json({ score: null, area: null, flood_risk: true, zouit_count: 2 }),
    }
    const { user, host } = await start((req) => answers[cadOf(req)])
    await paste(user, numbers(3).join('\n'))
    await user.click(runButton())
    await waitFor(() => expect(runButton().textContent).toBe('Проверить 3'))

    host.dialogAnswer = null
    await user.click(exportButton())
    await waitFor(() => expect(host.dialogCalls).toHaveLength(1))
    expect(host.dialogCalls[0]).toEqual({ defaultPath: 'Пакетная проверка.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] })
    await quiet(host)
    expect(host.files.size).toBe(0)
    expect(document.querySelector('.alert')).toBeNull()

    host.dialogAnswer = 'C:\\Users\\u\\Documents\\batch.csv'
    await user.click(exportButton())
    await screen.findByText('Сохранено: C:\\Users\\u\\Documents\\batch.csv')
    const bytes = host.files.get('C:\\Users\\u\\Documents\\batch.csv')
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf])
    const text = new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes)
    expect(text).toBe(
      '\uFEFF"Кадастровый номер";"Адрес";"Площадь м2";"Категория";"ВРИ";"Кад. стоимость";"Балл";"Статус";"ЗОУИТ";"Паводок";"Риски";"Ошибка"\r\n' +
        '"50:04:0080501:1";"ул. ""Лесная"", 1; корп. 2";"1234.5";"Земли с/х";"ЛПХ";"980000";"7.5";"Норма";"0";"";"А | Б | В | Г";""\r\n' +
        '"50:04:0080501:2";"";"";"";"";"";"";"";"";"";"";"Участок не найден в НСПД"\r\n' +
        '"50:04:0080501:3";"";"";"";"";"";"";"";"2";"да";"";""',
    )
    expect(host.opened).toEqual([])
  })
})
