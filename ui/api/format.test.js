import { describe, expect, test } from 'vitest'
import { decimalComma, formatArea, formatNumberRu, formatRubles, scoreFigure } from './format.js'

const nb = (text) => text.replaceAll('_', '\u00A0')

describe('formatNumberRu', () => {
  test.each([
    [0, 3, '0'],
    [1234, 3, '1_234'],
    [9999, 3, '9_999'],
    [10000, 3, '10_000'],
    [999, 3, '999'],
    [1234567.891, 3, '1_234_567,891'],
    [1234.5, 0, '1_235'],
    [-1234.5, 0, '-1_235'],
    [2.5, 0, '3'],
    [-2.5, 0, '-3'],
    [1.005, 2, '1,01'],
    [0.1 + 0.2, 3, '0,3'],
    [1.2, 3, '1,2'],
    [9999.9999, 3, '10_000'],
    [-0.25, 1, '-0,3'],
    [0.0000001, 3, '0'],
    [1e21, 0, '1_000_000_000_000_000_000_000'],
    ['1234.5', 3, '1_234,5'],
  ])('%j with at most %i fraction digits', (value, digits, text) => {
    expect(formatNumberRu(value, digits)).toBe(nb(text))
  })

  test('three fraction digits unless told otherwise', () => {
    expect(formatNumberRu(3.14159)).toBe('3,142')
  })
})

describe('formatRubles', () => {
  test.each([
    [0, '0 ₽'],
    [1234.5, '1_235 ₽'],
    [-500, '-500 ₽'],
    ['2500000.4', '2_500_000 ₽'],
    [null, '—'],
    [undefined, '—'],
    ['нет', '—'],
    ['', '—'],
    [{}, '—'],
  ])('%j gives %j', (value, text) => {
    expect(formatRubles(value)).toBe(nb(text))
  })
})

describe('formatArea', () => {
  test.each([
    [0, '0 м²'],
    [850, '850 м²'],
    [9999, '9_999 м²'],
    [9999.5, '9_999,5 м²'],
    [10000, '1 га'],
    [12345, '1,23 га'],
    [125000000, '12_500 га'],
    ['850', '850 м²'],
    [null, '—'],
    [undefined, '—'],
    ['abc', '—'],
  ])('%j gives %j', (value, text) => {
    expect(formatArea(value)).toBe(nb(text))
  })
})

describe('decimalComma', () => {
  test.each([
    [7, '7'],
    [7.5, '7,5'],
    [6.25, '6,25'],
    [10, '10'],
    [0, '0'],
    ['7.50', '7,50'],
    ['1.2.3', '1,2.3'],
  ])('%j gives %j', (value, text) => {
    expect(decimalComma(value)).toBe(text)
  })
})

describe('scoreFigure', () => {
  test.each([
    [7, '7'],
    [7.5, '7,5'],
    [10, '10'],
    [0, '0'],
    ['7.5', '7,5'],
    ['7.50', '7,50'],
    ['abc', 'abc'],
    ['', ''],
    [null, null],
    [undefined, null],
    [{}, null],
    [[7.5], null],
    [true, null],
  ])('%j gives %j', (value, figure) => {
    expect(scoreFigure(value)).toBe(figure)
  })
})
