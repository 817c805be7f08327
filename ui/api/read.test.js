import { describe, expect, test } from 'vitest'
import { asNumber, isRecord, listOf, numberOf, numberOrTextOf, textOf, textOrDash } from './read.js'

const long = 'д'.repeat(100000)

describe('text and number readers', () => {
  test.each([
    // value, textOf, textOrDash, numberOf
    ['Адрес', 'Адрес', 'Адрес', null],
    ['', '', '—', null],
    [long, long, long, null],
    ['7.5', '7.5', '7.5', null],
    [0, '0', '0', 0],
    [7.5, '7.5', '7.5', 7.5],
    [-3, '-3', '-3', -3],
    [Infinity, '', '—', null],
    [NaN, '', '—', null],
    [true, '', '—', null],
    [false, '', '—', null],
    [null, '', '—', null],
    [undefined, '', '—', null],
    [{ text: 'a' }, '', '—', null],
    [['a', 'b'], '', '—', null],
    [[], '', '—', null],
  ])('%j', (value, text, dashed, number) => {
    expect(textOf(value)).toBe(text)
    expect(textOrDash(value)).toBe(dashed)
    expect(numberOf(value)).toBe(number)
  })
})

describe('kind readers', () => {
  test.each([
    [{}, true, []],
    [{ a: 1 }, true, []],
    [[], false, []],
    [[1, 2], false, [1, 2]],
    [null, false, []],
    ['text', false, []],
    [3, false, []],
    [undefined, false, []],
  ])('%j: record %s, list %j', (value, record, list) => {
    expect(isRecord(value)).toBe(record)
    expect(listOf(value)).toEqual(list)
  })
})

describe('values read as numbers', () => {
  test.each([
    // value, asNumber, numberOrTextOf
    ['7.5', 7.5, '7.5'],
    [' 7.5 ', 7.5, ' 7.5 '],
    ['-3', -3, '-3'],
    ['1e3', 1000, '1e3'],
    ['7,5', NaN, '7,5'],
    ['abc', NaN, 'abc'],
    ['', NaN, ''],
    ['1e999', NaN, '1e999'],
    [7.5, 7.5, 7.5],
    [0, 0, 0],
    [Infinity, NaN, null],
    [true, null, null],
    [{}, null, null],
    [[], null, null],
    [null, null, null],
    [undefined, null, null],
  ])('%j', (value, number, numberOrText) => {
    expect(asNumber(value)).toBe(number)
    expect(numberOrTextOf(value)).toBe(numberOrText)
  })
})
