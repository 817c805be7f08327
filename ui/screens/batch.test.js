import { describe, expect, it } from 'vitest'
import { batchCsvText, csvQuote, parseBatchInput } from './batch.js'

const A = '50:04:0080501:6165'
const B = '77:01:0001008:1013'
const C = '50:28:0010506:12'

describe('parseBatchInput', () => {
  it.each([
    ['a colon number and a semicolon-separated pair', `${A}, ${A};${B}`, [A, B]],
    ['tabs, line breaks, commas and no-break spaces', `${A}\t${B}\r\n${C}\u00A0,50:04:0080501:1`, [A, B, C, '50:04:0080501:1']],
    ['pieces that are not numbers are skipped', `foo ${A} 50.04.0080501.6165 50:04:08051:1 ${B}`, [A, B]],
    ['ASCII semicolons split a number into pieces', '50;04;0080501;6165', []],
    ['full-width semicolons stay inside one piece', '50；04；0080501；6165', [A]],
    ['repeats keep the first place', `${B} ${A} ${B}`, [B, A]],
    ['nothing at all', '', []],
  ])('%s', (_name, text, expected) => {
    expect(parseBatchInput(text)).toEqual(expected)
  })

  it('keeps the first 50 of sixty distinct numbers', () => {
    const numbers = Array.from({ length: 60 }, (_, i) => `50:04:0080501:${i + 1}`)
    const parsed = parseBatchInput(numbers.join('\n'))
    expect(parsed).toHaveLength(50)
    expect(parsed).toEqual(numbers.slice(0, 50))
  })
})

describe('csvQuote', () => {
  it.each([
    [null, '""'],
    [undefined, '""'],
    ['', '""'],
    [0, '"0"'],
    [1234.5, '"1234.5"'],
    ['Дом "Лес"; 2\nэтаж', '"Дом ""Лес""; 2\nэтаж"'],
  ])('%j → %s', (value, expected) => {
    expect(csvQuote(value)).toBe(expected)
  })
})

describe('batchCsvText', () => {
  it('writes the byte-order mark, the header and one line per row, CR LF between lines only', () => {
    const rows = [
      {
        cad: A,
        ex: {
          address: 'г. "Дмитров"',
          area: 25000,
          category: 'ИЖС',
          permitted_use: 'Для дома',
          cadastral_value: 1234.5,
          score: { value: 7.5 },
          status_label: 'Норма',
          zouit_count: 0,
          flood_risk: true,
          top_risks: [{ title: 'Р1' }, { title: 'Р2' }, { title: 'Р3' }, { title: 'Р4' }],
        },
      },
      { cad: B, ex: { score: { value: null }, flood_risk: false, zouit_count: null } },
      { cad: C, err: 'Участок не найден в НСПД' },
      { cad: '50:04:0080501:1' },
    ]
    const expected =
      '\uFEFF' +
      [
        '"Кадастровый номер";"Адрес";"Площадь м2";"Категория";"ВРИ";"Кад. стоимость";"Балл";"Статус";"ЗОУИТ";"Паводок";"Риски";"Ошибка"',
        `"${A}";"г. ""Дмитров""";"25000";"ИЖС";"Для дома";"1234.5";"7.5";"Норма";"0";"да";"Р1 | Р2 | Р3 | Р4";""`,
        `"${B}";"";"";"";"";"";"";"";"";"";"";""`,
        `"${C}";"";"";"";"";"";"";"";"";"";"";"Участок не найден в НСПД"`,
        `"50:04:0080501:1";"";"";"";"";"";"";"";"";"";"";""`,
      ].join('\r\n')
    expect(batchCsvText(rows)).toBe(expected)
  })
})
