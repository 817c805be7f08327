import { afterEach, describe, expect, test, vi } from 'vitest'
import { StoreHandle } from '../host/bridge.js'
import { installFakeHost, untilQuiet } from '../test/fakeHost.js'
import { BAD_HISTORIES, NEW_CAD } from '../test/badHistories.js'
import { DEFAULT_BASE_URL } from './client.js'
import {
  addHistoryEntry,
  clearHistory,
  loadSettings,
  newFingerprint,
  resetSettingsSlotForTests,
  saveConnection,
  saveSetting,
} from './settings.js'

let host
afterEach(() => host?.uninstall())

const FINGERPRINT = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/
const entry = (cad, extra = {}) => ({ cad, address: '', score: 7, level: 'green', status_label: 'ok', at: 1, ...extra })
const callsOf = (cmd) => host.calls.filter((c) => c.cmd === cmd)

describe('loadSettings', () => {
  test('first run gives the defaults and stores a fingerprint; a second run keeps it', async () => {
    host = installFakeHost()
    const first = await loadSettings()
    expect(first).toEqual({
      key: '',
      base: DEFAULT_BASE_URL,
      email: '',
      fingerprint: expect.stringMatching(FINGERPRINT),
      history: [],
      saveDir: '',
      withEgrn: false,
    })
    expect(Object.keys(first)).toEqual(['key', 'base', 'email', 'fingerprint', 'history', 'saveDir', 'withEgrn'])
    expect(host.settings).toEqual({ fingerprint: first.fingerprint })
    expect(host.savedSettings).toBeNull()
    expect(callsOf('store.load').map((c) => c.args)).toEqual([
      { path: 'settings.json', options: { autoSave: true, defaults: {} } },
    ])

    resetSettingsSlotForTests()
    const second = await loadSettings()
    expect(second.fingerprint).toBe(first.fingerprint)
  })

  test('unset stored values give defaults; set ones are taken as stored', async () => {
    const history = [entry('1')]
    host = installFakeHost({
      settings: { fingerprint: 'fp', base: '', email: 0, history, saveDir: '/home/u/Документы', withEgrn: true },
      apiKey: 'stored-key',
    })
    expect(await loadSettings()).toEqual({
      key: 'stored-key',
      base: DEFAULT_BASE_URL,
      email: '',
      fingerprint: 'fp',
      history,
      saveDir: '/home/u/Документы',
      withEgrn: true,
    })
    expect(callsOf('store.set')).toEqual([])
  })

  test('a key left in the settings file moves to protected storage', async () => {
    host = installFakeHost({ settings: { fingerprint: 'fp', key: 'old-key' } })
    const settings = await loadSettings()
    expect(settings.key).toBe('old-key')
    expect(host.apiKey).toBe('old-key')
    expect(host.settings).toEqual({ fingerprint: 'fp' })
    expect(host.savedSettings).toEqual({ fingerprint: 'fp' })
  })

  test('with a key already protected, the file key is dropped and the protected one wins', async () => {
    host = installFakeHost({ settings: { fingerprint: 'fp', key: 'old-key' }, apiKey: 'new-key' })
    expect((await loadSettings()).key).toBe('new-key')
    expect(host.apiKey).toBe('new-key')
    expect(host.savedSettings).toEqual({ fingerprint: 'fp' })
  })

  test('a failed move keeps the file key for this run and in the file', async () => {
    host = installFakeHost({ settings: { fingerprint: 'fp', key: 'old-key' } })
    host.fail['credentials.set_api_key'] = 'Access denied'
    expect((await loadSettings()).key).toBe('old-key')
    expect(host.settings.key).toBe('old-key')
    expect(callsOf('store.delete')).toEqual([])
  })

  test('a failed protected-storage read counts as no key', async () => {
    host = installFakeHost({ settings: { fingerprint: 'fp' }, apiKey: 'k' })
    host.fail['credentials.get_api_key'] = 'Access denied'
    expect((await loadSettings()).key).toBe('')
  })

  test('a failure removing the file key is ignored', async () => {
    host = installFakeHost({ settings: { fingerprint: 'fp', key: 'old-key', email: 'a@b.ru' } })
    host.fail['store.save'] = 'Permission denied'
    const settings = await loadSettings()
    expect([settings.key, settings.email]).toEqual(['old-key', 'a@b.ru'])
  })

  test('the fingerprint and both places of the key are asked for at once; the writes wait for them', async () => {
    host = installFakeHost({ settings: { fingerprint: '', key: 'old-key', email: 'a@b.ru' } })
    let answer
    host.hold['store.get'] = new Promise((resolve) => (answer = resolve))
    host.hold['credentials.get_api_key'] = host.hold['store.get']
    const loading = loadSettings()
    await untilQuiet(host)
    expect(host.calls.map((c) => c.cmd)).toEqual(['store.load', 'store.get', 'credentials.get_api_key', 'store.get'])
    expect(callsOf('store.get').map((c) => c.args.key)).toEqual(['fingerprint', 'key'])
    answer()
    const settings = await loading
    expect(settings).toMatchObject({ key: 'old-key', email: 'a@b.ru', fingerprint: expect.stringMatching(FINGERPRINT) })
    expect(host.calls.slice(4).map((c) => c.cmd)).toEqual(
      ['store.set', 'credentials.set_api_key', 'store.delete', 'store.save', ...Array(5).fill('store.get')])
    expect(host.savedSettings).toEqual({ fingerprint: settings.fingerprint, email: 'a@b.ru' })
  })

  test('a failing store read gives the defaults whole', async () => {
    host = installFakeHost({ settings: { fingerprint: 'fp', email: 'a@b.ru' }, apiKey: 'k' })
    host.fail['store.get'] = 'The resource id 1 is invalid.'
    const settings = await loadSettings()
    expect(settings).toMatchObject({ key: '', email: '', base: DEFAULT_BASE_URL })
    expect(settings.fingerprint).toMatch(FINGERPRINT)
  })
})

describe('with a store that failed to load', () => {
  test('every operation falls back silently and the load is not retried', async () => {
    host = installFakeHost({ settings: { fingerprint: 'fp' }, apiKey: 'k' })
    host.fail['store.load'] = 'failed to load'
    const settings = await loadSettings()
    expect(settings).toMatchObject({ key: '', base: DEFAULT_BASE_URL, history: [] })
    expect(settings.fingerprint).not.toBe('fp')
    await expect(saveSetting('email', 'a@b.ru')).resolves.toBeUndefined()
    expect(await addHistoryEntry(entry('1'))).toEqual([entry('1')])
    await expect(clearHistory()).resolves.toBeUndefined()
    expect(callsOf('store.load')).toHaveLength(1)
  })
})

describe('saveSetting', () => {
  test('the key goes to protected storage only; an empty key removes it', async () => {
    host = installFakeHost()
    await saveSetting('key', 'k1')
    expect(host.apiKey).toBe('k1')
    expect(host.calls.map((c) => c.cmd)).toEqual(['credentials.set_api_key'])
    await saveSetting('key', '')
    expect(host.apiKey).toBeNull()
    expect(host.savedSettings).toBeNull()
  })

  test('other settings are written and saved at once; failures are swallowed', async () => {
    host = installFakeHost()
    await saveSetting('withEgrn', true)
    expect(host.savedSettings).toEqual({ withEgrn: true })
    host.fail['store.set'] = 'boom'
    await expect(saveSetting('email', 'a@b.ru')).resolves.toBeUndefined()
    host.fail['credentials.set_api_key'] = 'boom'
    await expect(saveSetting('key', 'k')).resolves.toBeUndefined()
  })
})

describe('saveConnection', () => {
  const NEW_BASE = 'http://127.0.0.1:8088'
  // What the store holds (and would write at the end of the run) and what protected storage holds,
  // after storing NEW_BASE with 'k2' over the earlier pair.
  test.each([
    ['both are taken', {}, {}, { base: NEW_BASE }, 'k2'],
    ['protected storage refuses the key', {}, { 'credentials.set_api_key': 'boom' }, {}, 'k1'],
    ['the store cannot save', {}, { 'store.save': 'boom' }, {}, 'k1'],
    ['the store cannot save over a stored base', { base: 'https://b1' }, { 'store.save': 'boom' }, { base: 'https://b1' }, 'k1'],
    ['the store failed to load', {}, { 'store.load': 'boom' }, {}, 'k1'],
    ['the store cannot save and the earlier key is unreadable', {}, { 'store.save': 'boom', 'credentials.get_api_key': 'boom' }, {}, null],
  ])('when %s, the pair stored is whole', async (_name, stored, fail, settings, apiKey) => {
    host = installFakeHost({ settings: { fingerprint: 'fp', ...stored }, apiKey: 'k1' })
    Object.assign(host.fail, fail)
    await expect(saveConnection(NEW_BASE, 'k2')).resolves.toBeUndefined()
    expect(host.settings).toEqual({ fingerprint: 'fp', ...settings })
    expect(host.apiKey).toBe(apiKey)
  })

  test('the address is written only after protected storage has taken the key', async () => {
    host = installFakeHost({ apiKey: 'k1' })
    await saveConnection(NEW_BASE, 'k2')
    const order = host.calls.map((c) => c.cmd).filter((cmd) => cmd === 'credentials.set_api_key' || cmd === 'store.set')
    expect(order).toEqual(['credentials.set_api_key', 'store.set'])
    expect(host.savedSettings).toEqual({ base: NEW_BASE })
  })
})

describe('history', () => {
  const distinct = (n) => Array.from({ length: n }, (_, i) => entry(`77:01:0001008:${i}`))

  test('a repeated number moves to the head with the new values, the length stays', async () => {
    host = installFakeHost({ settings: { history: [entry('a'), entry('b'), entry('c')] } })
    const result = await addHistoryEntry(entry('b', { score: 2 }))
    expect(result).toEqual([entry('b', { score: 2 }), entry('a'), entry('c')])
    expect(host.savedSettings.history).toEqual(result)
  })

  test('a full history drops its oldest entry', async () => {
    const history = distinct(300)
    host = installFakeHost({ settings: { history } })
    const result = await addHistoryEntry(entry('new'))
    expect(result).toHaveLength(300)
    expect(result[0]).toEqual(entry('new'))
    expect(result.at(-1)).toEqual(history[298])
    expect(host.savedSettings.history).toEqual(result)
  })

  test('an unset stored history starts empty', async () => {
    host = installFakeHost({ settings: { history: null } })
    expect(await addHistoryEntry(entry('a'))).toEqual([entry('a')])
  })

  test.each(BAD_HISTORIES)('an addition to a stored history holding %s is stored', async (_name, stored, _drawn, kept) => {
    host = installFakeHost({ settings: { history: stored } })
    const result = await addHistoryEntry(entry(NEW_CAD))
    expect(result).toEqual([entry(NEW_CAD), ...kept])
    expect(host.savedSettings.history).toEqual(result)
  })

  test('a failed write gives the one-entry list', async () => {
    host = installFakeHost({ settings: { history: [entry('a')] } })
    host.fail['store.save'] = 'Permission denied'
    expect(await addHistoryEntry(entry('b'))).toEqual([entry('b')])
  })

  test('additions asked for together all stay, in order', async () => {
    host = installFakeHost()
    const results = await Promise.all([addHistoryEntry(entry('a')), addHistoryEntry(entry('b')), addHistoryEntry(entry('c'))])
    expect(results.at(-1).map((e) => e.cad)).toEqual(['c', 'b', 'a'])
    expect(host.savedSettings.history.map((e) => e.cad)).toEqual(['c', 'b', 'a'])
  })

  test('a clear asked for during an addition is not undone by it', async () => {
    host = installFakeHost({ settings: { history: [entry('a')] } })
    const adding = addHistoryEntry(entry('b'))
    const clearing = clearHistory()
    await Promise.all([adding, clearing])
    expect(host.settings.history).toEqual([])
    expect(host.savedSettings.history).toEqual([])
  })

  test('an addition asked for after a clear stays', async () => {
    host = installFakeHost({ settings: { history: [entry('a')] } })
    const [, added] = await Promise.all([clearHistory(), addHistoryEntry(entry('b'))])
    expect(added).toEqual([entry('b')])
    expect(host.savedSettings.history).toEqual([entry('b')])
  })
})

test('fingerprints have the layout of a random version-4 identifier', () => {
  const seen = new Set(Array.from({ length: 200 }, newFingerprint))
  for (const fp of seen) {
    expect(fp).toHaveLength(36)
    expect(fp[14]).toBe('4')
    expect('89ab').toContain(fp[19])
    expect(fp).toMatch(FINGERPRINT)
  }
  expect(seen.size).toBe(200)
})

describe('loadSettings reads of the other settings', () => {
  test('base, email, history, saveDir and withEgrn are read one after another, in this order', async () => {
    const stored = { base: 'https://b.example', email: 'a@b.ru', history: [entry('1')], saveDir: '/d', withEgrn: true }
    host = installFakeHost({ settings: { fingerprint: 'fp', ...stored }, apiKey: 'k' })
    // Every store read answers only when the test lets it; each notes the reads still unanswered
    // when it was asked.
    const reads = []
    const get = StoreHandle.prototype.get
    vi.spyOn(StoreHandle.prototype, 'get').mockImplementation(async function (key) {
      const read = { key, unanswered: reads.filter((r) => !r.answered).map((r) => r.key) }
      reads.push(read)
      const value = await get.call(this, key)
      await new Promise((resolve) => (read.answer = resolve))
      read.answered = true
      return value
    })
    let settings = null
    loadSettings().then((result) => (settings = result))
    try {
      while (!settings) {
        await vi.waitFor(() => expect(settings ?? reads.find((r) => r.answer && !r.answered)).toBeTruthy())
        reads.find((r) => r.answer && !r.answered)?.answer()
      }
    } finally {
      vi.restoreAllMocks()
    }
    expect(reads.map((r) => r.key)).toEqual(['fingerprint', 'key', 'base', 'email', 'history', 'saveDir', 'withEgrn'])
    expect(reads.slice(2).map((r) => [r.key, r.unanswered])).toEqual(
      ['base', 'email', 'history', 'saveDir', 'withEgrn'].map((key) => [key, []]))
    expect(settings).toEqual({ key: 'k', fingerprint: 'fp', ...stored })
  })
})
