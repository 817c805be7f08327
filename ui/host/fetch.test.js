import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { installFakeHost, untilQuiet } from '../test/fakeHost.js'
import { hostFetch } from './fetch.js'

let host
beforeEach(() => {
  host = installFakeHost()
})
afterEach(() => host.uninstall())

const callsOf = (cmd) => host.calls.filter((c) => c.cmd === cmd)
const clientConfig = () => callsOf('http.fetch')[0].args.clientConfig

describe('request sent to the host', () => {
  test('header list is lower case, sorted, with repeated names combined', async () => {
    const headers = new Headers({ 'X-Api-Key': 'k1' })
    headers.append('Accept', 'application/json')
    headers.append('accept', 'text/plain')
    headers.append('B-Header', 'x')
    await hostFetch('https://api.rovalis.ru/a', { headers })
    expect(clientConfig().headers).toEqual([
      ['accept', 'application/json, text/plain'],
      ['b-header', 'x'],
      ['x-api-key', 'k1'],
    ])
  })

  test('text body travels as its UTF-8 bytes; a body without a type gets the default type', async () => {
    await hostFetch('https://api.rovalis.ru/a', { method: 'post', body: '{"a":"ж"}' })
    const config = clientConfig()
    expect(config.method).toBe('POST')
    expect(config.data).toEqual([123, 34, 97, 34, 58, 34, 0xd0, 0xb6, 34, 125])
    expect(config.headers).toEqual([['content-type', 'text/plain;charset=UTF-8']])
    expect(host.requests[0].body).toBe('{"a":"ж"}')
  })

  test('a given content type is kept and nothing is added', async () => {
    await hostFetch('https://api.rovalis.ru/a', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    })
    expect(clientConfig().headers).toEqual([['content-type', 'application/json']])
  })

  test('no body gives data null; service options go into the config only when given', async () => {
    await hostFetch('https://api.rovalis.ru/a', { maxRedirections: 3 })
    const config = clientConfig()
    expect(config).toEqual({
      method: 'GET',
      url: 'https://api.rovalis.ru/a',
      headers: [],
      data: null,
      maxRedirections: 3,
    })
  })

  test('a relative address resolves against the page address', async () => {
    await hostFetch('api.rovalis.ru/api/public/v1/me')
    expect(clientConfig().url).toBe(new URL('api.rovalis.ru/api/public/v1/me', document.baseURI).href)
  })

  test('a host failure passes through as its text', async () => {
    host.fail['http.fetch'] = 'url not allowed on the configured scope: https://evil.example/'
    await expect(hostFetch('https://evil.example/')).rejects.toBe(
      'url not allowed on the configured scope: https://evil.example/',
    )
  })
})

describe('response', () => {
  test('body pieces are joined; an empty body takes one read', async () => {
    host.chunkSize = 3
    host.respond = async () => ({ body: 'Привет, мир' })
    const res = await hostFetch('https://api.rovalis.ru/a')
    expect(await res.text()).toBe('Привет, мир')
    const bytes = new TextEncoder().encode('Привет, мир').length
    expect(callsOf('http.fetch_read_body')).toHaveLength(Math.ceil(bytes / 3) + 1)

    host.respond = async () => ({ body: '' })
    const empty = await hostFetch('https://api.rovalis.ru/b')
    expect(await empty.text()).toBe('')
    expect(callsOf('http.fetch_read_body')).toHaveLength(Math.ceil(bytes / 3) + 2)
  })

  test('nothing is read before the reader asks', async () => {
    host.respond = async () => ({ body: 'abc' })
    await hostFetch('https://api.rovalis.ru/a')
    await untilQuiet(host)
    expect(callsOf('http.fetch_read_body')).toHaveLength(0)
  })

  test.each([204, 205, 304])('status %i has no body and is never read', async (status) => {
    host.respond = async () => ({ status, body: 'ignored' })
    const res = await hostFetch('https://api.rovalis.ru/a')
    expect(res.status).toBe(status)
    expect(await res.text()).toBe('')
    expect(callsOf('http.fetch_read_body')).toHaveLength(0)
  })

  test.each([101, 103, 199, 600])('status %i cannot make a response: range error, body not read', async (status) => {
    host.respond = async () => ({ status, body: 'x' })
    await expect(hostFetch('https://api.rovalis.ru/a')).rejects.toBeInstanceOf(RangeError)
    expect(callsOf('http.fetch_read_body')).toHaveLength(0)
  })

  test.each([
    [200, true, 'OK'],
    [299, true, ''],
    [300, false, 'Multiple Choices'],
    [401, false, 'Unauthorized'],
    [429, false, 'Too Many Requests'],
    [500, false, 'Internal Server Error'],
  ])('status %i: ok %s, status text %j', async (status, ok, statusText) => {
    host.respond = async () => ({ status })
    const res = await hostFetch('https://api.rovalis.ru/a')
    expect([res.ok, res.statusText]).toEqual([ok, statusText])
  })

  test('url and headers come from the head, are read-only and survive clone', async () => {
    host.respond = async () => ({ headers: { 'X-Total': '5' }, body: 'abc' })
    const res = await hostFetch('https://api.rovalis.ru/a?x=1')
    expect(res.url).toBe('https://api.rovalis.ru/a?x=1')
    expect(res.headers.get('x-total')).toBe('5')
    expect(() => {
      res.url = 'https://other/'
    }).toThrow(TypeError)
    expect(() => {
      res.headers = new Headers()
    }).toThrow(TypeError)
    expect(res.url).toBe('https://api.rovalis.ru/a?x=1')

    const copy = res.clone()
    expect(copy.url).toBe(res.url)
    expect(copy.headers.get('x-total')).toBe('5')
    expect(copy.clone().url).toBe(res.url)
    expect(await copy.text()).toBe('abc')
    expect(await res.text()).toBe('abc')
  })

  test('a failed read fails the body with the host text and drops the body', async () => {
    host.respond = async () => ({ body: 'abc' })
    const res = await hostFetch('https://api.rovalis.ru/a')
    host.fail['http.fetch_read_body'] = 'request or response body error for url (https://api.rovalis.ru/a)'
    await expect(res.text()).rejects.toBe('request or response body error for url (https://api.rovalis.ru/a)')
    expect(callsOf('http.fetch_cancel_body')).toHaveLength(1)
  })

  test('cancelling the body stream drops the body on the host', async () => {
    host.respond = async () => ({ body: 'abc' })
    const res = await hostFetch('https://api.rovalis.ru/a')
    await res.body.cancel()
    expect(callsOf('http.fetch_cancel_body')).toHaveLength(1)
    await expect(res.text()).rejects.toThrow(TypeError)
  })
})

describe('abort', () => {
  test('an aborted signal fails at once without calling the host', async () => {
    const controller = new AbortController()
    controller.abort()
    await expect(hostFetch('https://api.rovalis.ru/a', { signal: controller.signal })).rejects.toBe('Request cancelled')
    expect(host.calls).toEqual([])
  })

  test('an abort while waiting for the head cancels the request on the host', async () => {
    const controller = new AbortController()
    let answer
    host.respond = () => new Promise((resolve) => (answer = resolve))
    const pending = hostFetch('https://api.rovalis.ru/a', { signal: controller.signal })
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'))
    controller.abort()
    await untilQuiet(host)
    expect(callsOf('http.fetch_cancel').map((c) => c.args)).toEqual(callsOf('http.fetch_send').map((c) => c.args))
    answer({ body: 'late' })
    await expect(pending).rejects.toBe('Request canceled')
  })

  test('an abort after the head fails the body with "Request cancelled" and drops it', async () => {
    const controller = new AbortController()
    host.respond = async () => ({ body: 'abc' })
    const res = await hostFetch('https://api.rovalis.ru/a', { signal: controller.signal })
    controller.abort()
    await expect(res.text()).rejects.toBe('Request cancelled')
    expect(callsOf('http.fetch_cancel_body')).toHaveLength(1)
    expect(callsOf('http.fetch_read_body')).toHaveLength(0)
  })
})
