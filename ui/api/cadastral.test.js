import { describe, expect, test } from 'vitest'
import { CADASTRAL_NUMBER_PATTERN, normalizeCadastralNumber } from './cadastral.js'

const NUM = '50:04:0080501:6165'

describe('normalizeCadastralNumber', () => {
  test.each([
    ['spaces at both ends', `  ${NUM}\t`],
    ['spaces around every colon', '50 : 04 : 0080501 : 6165'],
    ['no-break and other spaces inside', '50:\u00A004:\u20020080501\u202F:\u30006165\uFEFF'],
    ['trailing line break', `${NUM}\r\n`],
    ['line separators and tabulations', `\u2028${NUM}\u2029\u000B\u000C\u1680\u205F`],
    ['ASCII semicolons', '50;04;0080501;6165'],
    ['full-width semicolons', '50；04；0080501；6165'],
  ])('%s clean to the number', (_name, input) => {
    expect(normalizeCadastralNumber(input)).toBe(NUM)
  })

  test.each([
    ['full stops', '50.04.0080501.6165'],
    ['dashes', '50-04-0080501-6165'],
    ['zero-width space', '50:04:\u200B0080501:6165'],
    ['full-width digits', '５0:04:0080501:6165'],
  ])('%s stay and fail the pattern', (_name, input) => {
    const cleaned = normalizeCadastralNumber(input)
    expect(cleaned).toBe(input)
    expect(CADASTRAL_NUMBER_PATTERN.test(cleaned)).toBe(false)
  })

  test.each([undefined, null, ''])('%j cleans to the empty text', (input) => {
    expect(normalizeCadastralNumber(input)).toBe('')
  })
})

describe('CADASTRAL_NUMBER_PATTERN', () => {
  test.each([
    [NUM, true],
    ['50:28:0010506:12', true],
    ['77:01:0001008:1013', true],
    ['77:01:001008:1', true],
    ['77:01:0001008:123456789012', true],
    ['50:4:0080501:6165', false],
    ['50:04:00805:6165', false],
    ['50:04:00805011:6165', false],
    ['50:04:0080501:', false],
    ['50:04:0080501:6165:1', false],
    [`${NUM}\n`, false],
    [`x${NUM}`, false],
    ['', false],
  ])('%j passes: %s', (text, passes) => {
    // twice: the pattern keeps no position between calls
    expect(CADASTRAL_NUMBER_PATTERN.test(text)).toBe(passes)
    expect(CADASTRAL_NUMBER_PATTERN.test(text)).toBe(passes)
  })
})
