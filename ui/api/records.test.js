import { describe, expect, test } from 'vitest'
import { isSet, tierName, trialKeyOf } from './records.js'

describe('isSet', () => {
  test.each([
    [undefined, false],
    [null, false],
    [false, false],
    [0, false],
    [-0, false],
    ['', false],
    [[], true],
    [{}, true],
    ['0', true],
    [true, true],
    [0.5, true],
  ])('%j is set: %s', (value, set) => {
    expect(isSet(value)).toBe(set)
  })
})

describe('trialKeyOf', () => {
  test.each([
    [{ api_key: 'a', token: 't' }, 'a'],
    [{ api_key: '', token: 't', key: 'k' }, 't'],
    [{ api_key: null, token: 0, key: 12345 }, '12345'],
    [{ token: false }, ''],
    [{}, ''],
    [null, ''],
    ['api_key', ''],
    [42, ''],
    [{ api_key: { value: 'k' }, token: 't' }, 't'],
    [{ api_key: ['k'], token: [], key: {} }, ''],
    [{ token: true, key: 'k' }, 'k'],
    [{ api_key: 0, token: '0' }, '0'],
  ])('%j gives %j', (answer, key) => {
    expect(trialKeyOf(answer)).toBe(key)
  })
})

describe('tierName', () => {
  test.each([
    [{ tier: 'pro', tier_title: 'Профи' }, 'Профи'],
    [{ tier: 'pro', tier_title: '' }, 'pro'],
    [{ tier: 'pro' }, 'pro'],
  ])('%j gives %j', (me, name) => {
    expect(tierName(me)).toBe(name)
  })
})
