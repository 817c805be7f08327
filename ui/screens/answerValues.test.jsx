// How the screens read numbers and flags that the API may send as texts or in other kinds: one value
// at a time through the real client, from the check to the history, the batch table and its CSV
// file, and the account.
import { afterEach, describe, expect, it } from 'vitest'
import { screen, waitFor } from '@testing-library/react'
import { CAD, EXPRESS, ME, json, renderApp, router, uninstallHost, goTo, withValue } from '../test/testing.jsx'

afterEach(() => uninstallHost())

const nb = (text) => text.replaceAll('_', '\u00A0')


const CATALOG = {
  tiers: { pro: { title: 'Профи', price_year: 120000, monthly_limit: 1500, modules_titles: ['Экспресс'] } },
  modules: { express: 'Экспресс' },
}



function cellsOfFirstRow() {
  return [...document.querySelector('.tbl tbody tr').querySelectorAll('td')].map((cell) => cell.textContent)
}

function definition(label) {
  const term = [...document.querySelectorAll('dl.kv dt')].find((dt) => dt.textContent === label)
  return term.nextElementSibling
}

async function check(user) {
  await user.type(screen.getByPlaceholderText(CAD), `${CAD}{Enter}`)
  await waitFor(() => expect(document.querySelector('dl.kv')).not.toBeNull())
}

// The fields of the second line of a CSV file written by the batch screen.
function csvRow(bytes) {
  const lines = new TextDecoder().decode(bytes).replace(/^\uFEFF/, '').split('\r\n')
  return lines[1].slice(1, -1).split('";"')
}

describe('a number that arrives as a text, as a number or in another kind', () => {
  // The value goes into the score's value, the first sub-score's value, the area and both prices.
  it.each([
    // value, score figure, gauge, bar width, bar figure, batch area, batch score, CSV field,
    // history entry's score, history row, key card price, tariff price
    ['7.5', '7,5', 75, '75%', '7,5', '7,5', '7,5', '7.5', '7.5', '7,5', '7,5 ₽', '7,5'],
    ['7', '7', 70, '70%', '7', '7', '7', '7', '7', '7', '7 ₽', '7'],
    [7.5, '7,5', 75, '75%', '7,5', '7,5', '7,5', '7.5', 7.5, '7,5', '7,5 ₽', '7,5'],
    [0, '0', 0, '2%', '0', '0', '0', '0', 0, '0', 'бесплатно', '—'],
    ['120000', '120000', 100, '100%', '120000', nb('120_000'), '120000', '120000', '120000', '120000', nb('120_000 ₽'), nb('120_000')],
    ['abc', 'abc', 0, '2%', 'abc', 'не число', 'abc', 'abc', 'abc', 'abc', 'не число ₽', 'не число'],
    ['', '', 0, '2%', '', 'не число', '', '', '', '', 'бесплатно', '—'],
    [{}, '—', 0, '2%', '—', '', '', '', null, '—', 'бесплатно', '—'],
    [[], '—', 0, '2%', '—', '', '', '', null, '—', 'бесплатно', '—'],
    [null, '—', 0, '2%', '—', '', '', '', null, '—', 'бесплатно', '—'],
    [undefined, '—', 0, '2%', '—', '', '', '', null, '—', 'бесплатно', '—'],
  ])('%j: %j, gauge %d, bar %s', async (value, figure, gauge, bar, barFigure, area, batchScore, csv, entryScore, row, price, tariffPrice) => {
    let ex = EXPRESS
    for (const path of ['score.value', 'subscores.0.value', 'area']) ex = withValue(ex, path, value)
    const me = withValue(ME, 'price_year', value)
    const catalog = withValue(CATALOG, 'tiers.pro.price_year', value)
    const { user, host } = await renderApp({
      respond: router([['me', json(me)], ['tariffs', json(catalog)], [/express$/, json(ex)]]),
    })

    await check(user)
    const gaugeElement = document.querySelector('.gauge')
    expect(gaugeElement.querySelector('b').textContent).toBe(figure)
    expect(gaugeElement.style.getPropertyValue('--g-pct')).toBe(String(gauge))
    const firstBar = document.querySelector('.bars .bar')
    expect(firstBar.querySelector('.fl').style.width).toBe(bar)
    expect(firstBar.querySelector('.n').textContent).toBe(barFigure)

    await waitFor(() => expect(host.savedSettings?.history).toHaveLength(1))
    expect(host.savedSettings.history[0].score).toEqual(entryScore)
    await goTo(user, 'История', 'История проверок')
    expect(cellsOfFirstRow()[3]).toBe(row)

    await goTo(user, 'Пакет', 'Пакетная проверка')
    await user.click(screen.getByRole('textbox'))
    await user.paste(CAD)
    await user.click(document.querySelector('.btn.primary'))
    await waitFor(() => expect(document.querySelector('.row.spread > .hint').textContent).toBe('готово 1 из 1'))
    expect(cellsOfFirstRow().slice(2, 4)).toEqual([area, batchScore])
    host.dialogAnswer = '/home/u/batch.csv'
    await user.click(screen.getByRole('button', { name: '⬇ CSV для Excel' }))
    await screen.findByText('Сохранено: /home/u/batch.csv')
    const fields = csvRow(host.files.get('/home/u/batch.csv'))
    expect([fields[2], fields[6]]).toEqual([csv, csv])

    await goTo(user, 'Аккаунт', 'Аккаунт и квота')
    expect(definition('Цена в год').textContent).toBe(price)
    await waitFor(() => expect(document.querySelector('.tbl tbody tr')).not.toBeNull())
    expect(cellsOfFirstRow()[1]).toBe(tariffPrice)
  })
})

describe('the boundary flag of an express answer', () => {
  it.each([
    [1, true],
    ['true', true],
    [{}, true],
    [true, true],
    [false, false],
    [0, false],
    ['', false],
    [null, false],
    [undefined, false],
  ])('%j: established %s', async (value, established) => {
    const ex = withValue(EXPRESS, 'has_boundaries', value)
    const { user } = await renderApp({ respond: router([['me', json(ME)], [/express$/, json(ex)]]) })
    await check(user)
    const shown = definition('Границы')
    if (established) {
      expect(shown.innerHTML).toBe('установлены')
    } else {
      expect(shown.innerHTML).toBe('<span class="badge warn">не установлены</span>')
    }
  })
})
