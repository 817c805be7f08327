import { describe, expect, it } from 'vitest'
import { valueSummary } from './valueSummary.js'
import { quotaCounters, quotaLabel } from './quota.js'
import { formatHistoryDate } from './historyDate.js'
import { barWidth, folderOf, gaugePct, historyEntryOf, levelClass, reportDefaultPath, reportFileName, riskIcon } from './check.js'
import { canRegister, codeAllowed, digitsOnly, emailLooksValid, innValid, keyCheckAllowed } from './connection.js'
import { tierEntries, tierModuleNames } from './tariffs.js'

describe('valueSummary', () => {
  it.each([
    [[1, 2, 3], '3 эл.'],
    [[], '0 эл.'],
    [{}, '0 полей'],
    [{ a: 1 }, '1 полей'],
    [{ a: 1, b: 2, c: 3 }, '3 полей'],
    ['x'.repeat(50), 'x'.repeat(40)],
    [12.5, '12.5'],
    [null, 'null'],
    [true, 'true'],
    [false, 'false'],
  ])('%j → %s', (value, expected) => {
    expect(valueSummary(value)).toBe(expected)
  })
})

describe('quota', () => {
  it.each([
    ['monthly_limit', 'Лимит в месяц'],
    ['used_month', 'Израсходовано'],
    ['left_month', 'Осталось'],
    ['balance', 'Баланс'],
    ['requests', 'Запросов'],
    ['bonus_checks', 'bonus_checks'],
    ['toString', 'toString'],
  ])('quotaLabel(%s) is %s', (key, label) => {
    expect(quotaLabel(key)).toBe(label)
  })

  it('lists scalar counters in the answer order as plain text, skipping the key fields, note and non-scalars', () => {
    const me = {
      partner: 'П', prefix: 'rv_', tier: 't', tier_title: 'T', price_year: 5, active: true, created: 'c',
      note: 'секрет', modules: [], used_month: 12.5, monthly_limit: 1500, unlimited: false, balance: '10 ₽',
      left_month: null, extra: { a: 1 }, list: [1], requests: 0,
    }
    expect(quotaCounters(me)).toEqual([
      { key: 'used_month', label: 'Израсходовано', value: '12.5' },
      { key: 'monthly_limit', label: 'Лимит в месяц', value: '1500' },
      { key: 'unlimited', label: 'unlimited', value: 'false' },
      { key: 'balance', label: 'Баланс', value: '10 ₽' },
      { key: 'requests', label: 'Запросов', value: '0' },
    ])
  })
})

describe('formatHistoryDate', () => {
  it('shows day.month, hours:minutes in local time, without the year', () => {
    expect(formatHistoryDate(new Date(2024, 2, 7, 9, 5).getTime())).toBe('07.03, 09:05')
    expect(formatHistoryDate(new Date(2021, 11, 31, 23, 59).getTime())).toBe('31.12, 23:59')
    expect(formatHistoryDate(new Date(2019, 2, 7, 9, 5).getTime())).toBe('07.03, 09:05')
  })

  it.each([[undefined], [null], ['1700000000000'], [{}], [[1700000000000]], [true], [NaN], [Infinity], [8.64e15 + 1]])(
    'gives an empty text for a time of %j',
    (at) => {
      expect(formatHistoryDate(at)).toBe('')
    },
  )
})

describe('check result helpers', () => {
  it.each([
    [{ score: { value: 7.5, level: 'green' }, status: 'ok' }, 75, 'green'],
    [{ score: { value: 10 } , status: 'warn' }, 100, 'warn'],
    [{ score: { value: 12, level: 'red' } }, 100, 'red'],
    [{ score: { value: -1, level: 'red' } }, 0, 'red'],
    [{ score: { value: null } }, 0, 'gray'],
    [{ score: { value: 0, level: '' }, status: '' }, 0, 'gray'],
    [{ status: 'fail' }, 0, 'fail'],
    [{ score: { value: '7.5', level: { a: 1 } }, status: ['ok'] }, 75, 'gray'],
    [{ score: 'high', status: 'warn' }, 0, 'warn'],
  ])('%j: gauge %d, class %s', (result, pct, level) => {
    expect(gaugePct(result)).toBe(pct)
    expect(levelClass(result)).toBe(level)
  })

  it.each([
    [0, 2],
    [0.1, 2],
    [3.5, 35],
    [10, 100],
    [11, 100],
    [null, 2],
    [{ v: 5 }, 2],
  ])('sub-score %d is %d %% wide', (value, width) => {
    expect(barWidth(value)).toBe(width)
  })

  it.each([
    ['fail', '!'],
    ['warn', '?'],
    ['ok', '✓'],
    ['info', 'i'],
    [undefined, 'i'],
  ])('risk icon of %s is %s', (status, icon) => {
    expect(riskIcon(status)).toBe(icon)
  })

  it('builds the history entry, falling back to the number sent', () => {
    const at = 1700000000000
    expect(historyEntryOf({ cadastral_number: 'X', address: 'A', score: { value: 0, level: 'red' }, status: 'fail', status_label: 'Плохо' }, 'S', at)).toEqual({
      cad: 'X', address: 'A', score: 0, level: 'red', status_label: 'Плохо', at,
    })
    expect(historyEntryOf({ status: 'warn' }, 'S', at)).toEqual({
      cad: 'S', address: '', score: null, level: 'warn', status_label: '', at,
    })
  })

  it.each([
    [{ x: { y: 1 } }],
    [['a', 'b']],
    [true],
    [null],
  ])('keeps no answer value of the wrong kind (%j) in the history entry', (bad) => {
    const at = 1700000000000
    const answer = { cadastral_number: bad, address: bad, score: { value: bad, level: bad }, status: bad, status_label: bad }
    expect(historyEntryOf(answer, 'S', at)).toEqual({ cad: 'S', address: '', score: null, level: '', status_label: '', at })
    expect(historyEntryOf({ score: bad, status: 'warn' }, 'S', at)).toEqual({
      cad: 'S', address: '', score: null, level: 'warn', status_label: '', at,
    })
  })

  it('names the report file and its default path', () => {
    const name = reportFileName('50:04:0080501:6165')
    expect(name).toBe('Отчёт 50-04-0080501-6165.pdf')
    expect(reportDefaultPath('C:\\Reports', name)).toBe('C:\\Reports/Отчёт 50-04-0080501-6165.pdf')
    expect(reportDefaultPath('', name)).toBe(name)
  })

  it.each([
    ['D:\\Out\\a.pdf', 'D:\\Out'],
    ['/home/u/docs/a.pdf', '/home/u/docs'],
    ['C:\\Reports/Отчёт.pdf', 'C:\\Reports'],
    ['/a.pdf', ''],
    ['a.pdf', ''],
  ])('folder of %s is %j', (path, folder) => {
    expect(folderOf(path)).toBe(folder)
  })
})

describe('connection validation', () => {
  it.each([
    ['a@b.c', true],
    ['  a@b.c  ', true],
    ['a@bc', false],
    ['@b.c', false],
    ['a@.c', false],
    ['a@b.', false],
    ['ivan@mail.example.ru', true],
  ])('e-mail %j passes: %s', (email, ok) => {
    expect(emailLooksValid(email)).toBe(ok)
  })

  it('allows a key that is not only white space and a code of four characters after trimming', () => {
    expect(keyCheckAllowed('   ')).toBe(false)
    expect(keyCheckAllowed(' k ')).toBe(true)
    expect(codeAllowed('123')).toBe(false)
    expect(codeAllowed(' 123 ')).toBe(false)
    expect(codeAllowed(' 1234 ')).toBe(true)
  })

  it.each([
    ['1234567890', true],
    ['123456789012', true],
    ['12345678901', false],
    ['123456789', false],
    ['1234567890123', false],
  ])('INN %s valid: %s', (inn, ok) => {
    expect(innValid(inn)).toBe(ok)
  })

  it('keeps only digits of an INN', () => {
    expect(digitsOnly('77-07 08abc3893')).toBe('7707083893')
  })

  const form = { org: 'ООО', email: 'a@b.c', inn: '7707083893', phone: '+7 123' }
  it.each([
    [{}, true],
    [{ org: ' ОО ' }, false],
    [{ email: 'a@b' }, false],
    [{ inn: '77070838931' }, false],
    [{ phone: ' 12345 ' }, false],
  ])('canRegister with %j: %s', (change, ok) => {
    expect(canRegister({ ...form, ...change })).toBe(ok)
  })
})

describe('tariff helpers', () => {
  const catalog = { modules: { express: 'Экспресс', egrn: 'ЕГРН', empty: '' } }
  it.each([
    [{ modules_titles: ['Свой'], modules: ['express'] }, ['Свой']],
    [{ modules_titles: [], modules: ['express'] }, []],
    [{ modules: ['express', 'egrn', 'zouit', 'empty'] }, ['Экспресс', 'ЕГРН', 'zouit', 'empty']],
    [{}, []],
  ])('module names of %j', (tier, names) => {
    expect(tierModuleNames(tier, catalog)).toEqual(names)
  })

  it('names module keys without a catalogue map by the keys', () => {
    expect(tierModuleNames({ modules: ['express'] }, {})).toEqual(['express'])
  })

  it('gives the tiers in answer order, or nothing without a tiers map', () => {
    expect(tierEntries({ tiers: { b: 1, a: 2 } })).toEqual([['b', 1], ['a', 2]])
    expect(tierEntries({})).toBeNull()
    expect(tierEntries(null)).toBeNull()
  })
})
