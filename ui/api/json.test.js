import { describe, expect, test } from 'vitest'
import { jsonText, memberEntries, memberNames, parseJson } from './json.js'

describe('parseJson reads what JSON.parse reads', () => {
  test.each([
    ['null'],
    [' true '],
    ['false'],
    ['0'],
    ['-0'],
    ['-12.5e-3'],
    ['1E+2'],
    ['1e400'],
    ['"plain"'],
    ['"esc \\" \\\\ \\/ \\b \\f \\n \\r \\t \\u0041 \\ud83d\\ude00 \\udc00"'],
    ['"кириллица и 😀"'],
    ['[]'],
    ['{}'],
    ['[1, [2, [3, {}]], "x", null]'],
    ['{"a": {"b": [true, {"c": ""}]}, "d": -1}'],
    ['\t\r\n {"a" : 1 , "b":[ ]}\n'],
    ['{"a": 1, "a": 2}'],
    ['{"__proto__": {"x": 1}, "y": 2}'],
    ['{"": "empty name"}'],
    ['{"1": [1, {"2": "\\u0041", "a": null}], "b": -1.5e3}'],
    ['{"\\u0031": 1, "0": {"__proto__": 1}}'],
  ])('%s', (text) => {
    const value = parseJson(text)
    expect(value).toStrictEqual(JSON.parse(text))
    if (value && typeof value === 'object') expect(Object.getPrototypeOf(value)).toBe(Object.getPrototypeOf(JSON.parse(text)))
  })

  test('a "__proto__" member is an own member, not the prototype', () => {
    const value = parseJson('{"__proto__": {"polluted": true}}')
    expect(Object.hasOwn(value, '__proto__')).toBe(true)
    expect(value.polluted).toBeUndefined()
  })
})

describe('parseJson refuses what JSON.parse refuses', () => {
  test.each([
    [''],
    ['   '],
    ['<html><body>portal</body></html>'],
    ['{'],
    ['['],
    ['[1,]'],
    ['{"a":1,}'],
    ['{"a" 1}'],
    ['{a: 1}'],
    ["{'a': 1}"],
    ['"open'],
    ['"tab\there"'],
    ['"bad \\x escape"'],
    ['"\\u12"'],
    ['01'],
    ['1.'],
    ['.5'],
    ['+1'],
    ['-'],
    ['tru'],
    ['nul'],
    ['true false'],
    ['{} x'],
    ['[1] ]'],
    ['NaN'],
    ['\u00a0null'],
    ['{"1": 1,}'],
    ['{"1": 01}'],
    ['{"1": "a\tb"}'],
    ['[{"2": 1}] x'],
  ])('%j', (text) => {
    expect(() => JSON.parse(text)).toThrow(SyntaxError)
    expect(() => parseJson(text)).toThrow(SyntaxError)
  })
})

describe('member order', () => {
  test.each([
    ['{"b": 1, "10": 2, "a": 3, "2": 4}', ['b', '10', 'a', '2']],
    ['{"10": 1, "2": 2, "1": 3}', ['10', '2', '1']],
    ['{"x": 1, "01": 2, "1": 3}', ['x', '01', '1']],
    ['{"2": 1, "b": 2, "2": 3}', ['2', 'b']],
    ['{"4294967295": 1, "4294967294": 2}', ['4294967295', '4294967294']],
    ['{"b": 1, "\\u0031\\u0030": 2, "\\u0032": 3}', ['b', '10', '2']],
    ['{"b": "\\"5\\": x", "5" : 1}', ['b', '5']],
  ])('%s keeps %j', (text, names) => {
    const value = parseJson(text)
    expect(memberNames(value)).toEqual(names)
    expect(memberEntries(value).map(([name]) => name)).toEqual(names)
  })

  test('nested objects keep their own order; other objects give their own names', () => {
    const value = parseJson('{"z": {"3": "c", "1": "a"}, "list": [{"9": 0, "8": 0}]}')
    expect(memberNames(value.z)).toEqual(['3', '1'])
    expect(memberNames(value.list[0])).toEqual(['9', '8'])
    expect(memberNames({ 2: 0, a: 0, 1: 0 })).toEqual(['1', '2', 'a'])
  })

  test('the last of repeated members gives the value, the first its place', () => {
    const value = parseJson('{"5": "first", "x": 0, "5": "last"}')
    expect(memberEntries(value)).toEqual([['5', 'last'], ['x', 0]])
  })
})

describe('jsonText', () => {
  test.each([
    ['null'],
    ['"кириллица \\"в кавычках\\""'],
    ['[]'],
    ['{}'],
    ['{"a": [1, {"b": null, "c": []}, {}], "d": {"e": "f"}, "g": -0, "h": 1e21}'],
    ['[[[]], [{}], "x"]'],
  ])('writes %s as JSON.stringify with two spaces does', (text) => {
    expect(jsonText(parseJson(text), 2)).toBe(JSON.stringify(JSON.parse(text), null, 2))
  })

  test('writes members in the order of the text they were read from', () => {
    const text = '{"b": 1, "10": {"3": true, "1": false}, "2": []}'
    expect(jsonText(parseJson(text))).toBe('{\n  "b": 1,\n  "10": {\n    "3": true,\n    "1": false\n  },\n  "2": []\n}')
  })
})

describe('deep nesting', () => {
  test('20 000 levels are read and written back', () => {
    const depth = 20000
    const text = '{"a":'.repeat(depth) + '"x"' + '}'.repeat(depth)
    let value = parseJson(text)
    for (let i = 0; i < depth; i++) value = value.a
    expect(value).toBe('x')
    let keyed = parseJson('{"x": 0, "1":'.repeat(depth) + '2' + '}'.repeat(depth))
    for (let i = 0; i < depth; i++) {
      expect(memberNames(keyed)).toEqual(['x', '1'])
      keyed = keyed['1']
    }
    expect(keyed).toBe(2)
    const written = jsonText(parseJson('['.repeat(depth) + ']'.repeat(depth)), 0)
    expect(written.replace(/\s/g, '')).toBe('['.repeat(depth) + ']'.repeat(depth))
    // about a second alone; the limit of the screens' tests, for a machine busy with other work
  }, 20000)
})
