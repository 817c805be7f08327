import { afterEach, describe, expect, it } from 'vitest'
import { screen, waitFor } from '@testing-library/react'
import { CAD, EXPRESS, ME, json, navButton, renderApp, requestsTo, router, uninstallHost } from '../test/testing.jsx'
import { BAD_HISTORIES } from '../test/badHistories.js'

afterEach(() => uninstallHost())

const AT = new Date(2024, 2, 7, 9, 5).getTime()
const HISTORY = [
  { cad: CAD, address: 'Дмитров', score: 7.5, level: 'green', status_label: 'Норма', at: AT },
  { cad: '77:01:0001008:1013', address: '', score: null, level: '', status_label: 'Нет данных', at: new Date(2023, 2, 7, 9, 5).getTime() },
  { cad: '50:28:0010506:12', address: 'Химки', score: 0, level: 'warn', status_label: '', at: new Date(2024, 11, 31, 23, 59).getTime() },
]

function cadOf(req) {
  return decodeURIComponent(req.url.match(/parcel\/([^/]+)\/express$/)[1])
}

function start(history) {
  return renderApp({
    settings: history === undefined ? {} : { history },
    respond: router([['me', json(ME)], [/express$/, (req) => json({ ...EXPRESS, cadastral_number: cadOf(req) })]]),
    tab: 'История',
  })
}

function rows() {
  return [...document.querySelectorAll('.tbl tbody tr')].map((tr) => [...tr.children])
}

describe('HistoryScreen', () => {
  it.each([
    ['missing', undefined],
    ['empty', []],
  ])('shows the empty state for a %s history', async (_name, history) => {
    await start(history)
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('История проверок')
    expect(document.querySelector('.lead').textContent).toBe(
      'Хранится только на этом компьютере. Нажмите номер, чтобы открыть участок снова.',
    )
    const card = document.querySelector('.card.tbl-wrap')
    expect(card.innerHTML).toBe('<div class="empty">Пока пусто — проверьте первый участок</div>')
    expect(screen.queryByRole('button', { name: 'Очистить историю' })).toBeNull()
  })

  it('lists the entries in stored order with date, number, address, score and badge', async () => {
    await start(HISTORY)
    expect([...document.querySelectorAll('.tbl th')].map((th) => [th.textContent, th.className])).toEqual([
      ['Когда', ''], ['Кадастровый №', ''], ['Адрес', ''], ['Балл', 'num'], ['Статус', ''],
    ])
    const [first, second, third] = rows()
    expect(first.map((td) => td.textContent)).toEqual(['07.03, 09:05', CAD, 'Дмитров', '7,5', 'Норма'])
    expect(first.map((td) => td.className)).toEqual(['', 'cad', 'sel', 'num', ''])
    expect(first[3].innerHTML).toBe('<b>7,5</b>')
    expect(first[4].innerHTML).toBe('<span class="badge green"><span class="dot"></span>Норма</span>')
    expect(second.map((td) => td.textContent)).toEqual(['07.03, 09:05', '77:01:0001008:1013', '', '—', 'Нет данных'])
    expect(second[4].querySelector('.badge').className.trim()).toBe('badge')
    expect(third.map((td) => td.textContent)).toEqual(['31.12, 23:59', '50:28:0010506:12', 'Химки', '0', ''])
    expect(third[4].innerHTML).toBe('<span class="badge warn"><span class="dot"></span></span>')
    expect(screen.getByRole('button', { name: 'Очистить историю' }).className).toBe('btn sm danger')
  })

  it('shows all 300 entries of a full history', async () => {
    const history = Array.from({ length: 300 }, (_, i) => ({ ...HISTORY[0], cad: `50:04:0080501:${i + 1}` }))
    await start(history)
    expect(rows()).toHaveLength(300)
  })

  it('reopens a number on the check screen and moves it to the head after the check', async () => {
    const { user, host } = await start(HISTORY)
    await user.click(screen.getByText('50:28:0010506:12'))
    expect(screen.getByPlaceholderText(CAD).value).toBe('50:28:0010506:12')
    await screen.findByText('Можно покупать')
    expect(requestsTo(host, /express$/)).toHaveLength(1)
    await waitFor(() => expect(host.savedSettings?.history).toHaveLength(3))
    await user.click(navButton('История'))
    expect(rows().map((cells) => cells[1].textContent)).toEqual(['50:28:0010506:12', CAD, '77:01:0001008:1013'])
  })

  it('a new check heads the table at once, and a repeated number moves instead of adding a row', async () => {
    const { user } = await start(HISTORY)
    await user.click(navButton('Проверка участка'))
    await user.type(screen.getByPlaceholderText(CAD), '77:01:0001008:1013{Enter}')
    await screen.findByText('Можно покупать')
    await user.click(navButton('История'))
    await waitFor(() => expect(rows()[0][1].textContent).toBe('77:01:0001008:1013'))
    expect(rows().map((cells) => cells[1].textContent)).toEqual(['77:01:0001008:1013', CAD, '50:28:0010506:12'])
    expect(rows()[0].map((td) => td.textContent).slice(2)).toEqual([EXPRESS.address, '7,5', 'Низкий риск'])
  })

  it('clears the history without asking, in memory and in the store', async () => {
    const { user, host } = await start(HISTORY)
    await user.click(screen.getByRole('button', { name: 'Очистить историю' }))
    await screen.findByText('Пока пусто — проверьте первый участок')
    expect(document.querySelector('.tbl')).toBeNull()
    expect(screen.queryByRole('button', { name: 'Очистить историю' })).toBeNull()
    expect(host.savedSettings.history).toEqual([])
  })
})

describe('HistoryScreen with a damaged stored history', () => {
  it.each(BAD_HISTORIES)('%s: draws what it can, on every visit, and can clear it', async (_name, stored, drawn) => {
    const { user, host } = await start(stored)
    const visit = async () => {
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('История проверок')
      expect(rows().map((cells) => cells[1].textContent)).toEqual(drawn)
      for (const cells of rows()) {
        expect(cells).toHaveLength(5)
        expect(cells[0].textContent).toMatch(/^(\d\d\.\d\d, \d\d:\d\d)?$/)
        expect(cells[4].querySelector('.badge > .dot')).not.toBeNull()
      }
      if (drawn.length === 0) expect(screen.getByText('Пока пусто — проверьте первый участок')).toBeTruthy()
    }
    await visit()
    await user.click(navButton('Проверка'))
    await user.click(navButton('История'))
    await visit()
    const clear = screen.queryByRole('button', { name: 'Очистить историю' })
    expect(clear !== null).toBe(Array.isArray(stored) && stored.length > 0)
    if (clear) {
      await user.click(clear)
      await waitFor(() => expect(screen.getByText('Пока пусто — проверьте первый участок')).toBeTruthy())
      expect(host.savedSettings.history).toEqual([])
    }
  })

  it('draws an entry of odd kinds with an empty time, a dash and an uncoloured empty badge', async () => {
    await start([{ cad: CAD, address: { street: 'x' }, score: ['7'], level: ['green'], status_label: { t: 1 }, at: 'вчера' }])
    const [cells] = rows()
    expect(cells.map((cell) => cell.textContent)).toEqual(['', CAD, '', '—', ''])
    expect(cells[4].innerHTML).toBe('<span class="badge "><span class="dot"></span></span>')
  })

  it('a check adds its entry to a stored history that is not a list', async () => {
    const { user, host } = await start('broken')
    await user.click(navButton('Проверка'))
    await user.type(screen.getByPlaceholderText(CAD), `${CAD}{Enter}`)
    await screen.findByText(EXPRESS.score.verdict)
    await user.click(navButton('История'))
    // The entry is stored after the result is drawn, so it may reach the list after the visit began.
    await waitFor(() => expect(rows().map((cells) => cells[1].textContent)).toEqual([CAD]))
    expect(host.savedSettings.history.map((entry) => entry.cad)).toEqual([CAD])
  })
})
