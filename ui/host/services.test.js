import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { installFakeHost } from '../test/fakeHost.js'
import { HostResource, StoreHandle, getApiKey, openPath, saveDialog, setApiKey, writeFile, writeTextFile } from './index.js'

let host
beforeEach(() => {
  host = installFakeHost({ settings: { present: 1, empty: null } })
})
afterEach(() => host.uninstall())

describe('StoreHandle', () => {
  test('absent keys read as undefined, a stored null stays null; delete answers presence', async () => {
    const store = await StoreHandle.load('settings.json', { autoSave: true, defaults: {} })
    expect(store).toBeInstanceOf(HostResource)
    expect([await store.get('present'), await store.get('empty'), await store.get('missing')]).toEqual([1, null, undefined])
    expect([await store.delete('present'), await store.delete('present')]).toEqual([true, false])
    await store.set('list', [1, 'a'])
    await store.save()
    expect(host.savedSettings).toEqual({ empty: null, list: [1, 'a'] })
  })

  test('rid is read-only; close releases the handle', async () => {
    const store = await StoreHandle.load('settings.json', {})
    const rid = store.rid
    expect(() => {
      store.rid = 99
    }).toThrow(TypeError)
    await store.close()
    expect(host.calls.at(-1)).toMatchObject({ cmd: 'resources.close', args: { rid } })
    await expect(store.get('present')).rejects.toBe(`The resource id ${rid} is invalid.`)
  })
})

describe('files, dialog and opener', () => {
  test('the save dialog gets its options read-only and answers the path', async () => {
    host.dialogAnswer = 'C:\\Users\\Иван\\report.pdf'
    const options = { defaultPath: 'report.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] }
    expect(await saveDialog(options)).toBe('C:\\Users\\Иван\\report.pdf')
    expect(host.dialogCalls).toEqual([options])
    expect(Object.isFrozen(host.dialogCalls[0])).toBe(true)
  })

  test('writes send the bytes raw with an encoded path header', async () => {
    const path = 'C:\\Users\\Иван Петров\\отчёт (1).pdf'
    await writeFile(path, new Uint8Array([1, 2, 255]))
    const call = host.calls.at(-1)
    expect(call.cmd).toBe('fs.write_file')
    expect(call.args).toBeInstanceOf(Uint8Array)
    expect(call.options.headers).toEqual({ path: encodeURIComponent(path), options: '{}' })
    expect(call.options.headers.path).toMatch(/^C%3A%5CUsers%5C%D0%98/)
    expect(host.files.get(path)).toEqual(new Uint8Array([1, 2, 255]))
  })

  test('text is written as UTF-8 unchanged, a leading byte-order mark included', async () => {
    await writeTextFile('/tmp/t.csv', '\uFEFFа;b\r\n')
    expect(host.calls.at(-1).cmd).toBe('fs.write_text_file')
    expect(Array.from(host.files.get('/tmp/t.csv'))).toEqual([0xef, 0xbb, 0xbf, 0xd0, 0xb0, 0x3b, 0x62, 0x0d, 0x0a])
  })

  test('a URL path must be a file URL, checked before any call', async () => {
    await expect(writeFile(new URL('https://x.ru/a.pdf'), new Uint8Array(1))).rejects.toBe('Must be a file URL.')
    await expect(writeTextFile(new URL('https://x.ru/a.csv'), 'a')).rejects.toBe('Must be a file URL.')
    expect(host.calls).toEqual([])
    await writeTextFile(new URL('file:///tmp/a%20b.csv'), 'a')
    expect(host.calls.at(-1).options.headers.path).toBe(encodeURIComponent('file:///tmp/a%20b.csv'))
  })

  test('host failures come through as their text', async () => {
    host.fail['fs.write_file'] = 'forbidden path: /etc/x'
    await expect(writeFile('/etc/x', new Uint8Array(1))).rejects.toBe('forbidden path: /etc/x')
  })

  test('openPath names only the path', async () => {
    await openPath('/home/u/Загрузки/a.pdf')
    expect(host.calls.at(-1)).toMatchObject({ cmd: 'opener.open_path', args: { path: '/home/u/Загрузки/a.pdf' } })
    expect(host.opened).toEqual(['/home/u/Загрузки/a.pdf'])
  })
})

test('API key storage: read, write, remove', async () => {
  expect(await getApiKey()).toBeNull()
  await setApiKey('k')
  expect(await getApiKey()).toBe('k')
  await setApiKey('')
  expect([await getApiKey(), host.apiKey]).toEqual([null, null])
})
