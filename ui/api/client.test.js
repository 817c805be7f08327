import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { installFakeHost } from '../test/fakeHost.js'
import { ApiError, DEFAULT_BASE_URL, NO_RECORD_MESSAGE, api, apiRequest, apiUrl, httpStatusMessage } from './client.js'
import { memberNames } from './json.js'

const NUM = '50:04:0080501:6165'
const cfg = { base: DEFAULT_BASE_URL, key: 'secret-key' }

let host
beforeEach(() => {
  host = installFakeHost({ respond: async () => ({ status: 200, body: { ok: true } }) })
})
afterEach(() => host.uninstall())

const lastRequest = () => host.requests.at(-1)
const failureOf = (promise) => promise.then(
  () => {
    throw new Error('expected a failure')
  },
  (e) => e,
)

test.each([
  [401, 'Ключ не принят — проверьте API-ключ'],
  [402, 'Нужна оплата или закончилась квота'],
  [403, 'Модуль не входит в ваш тариф'],
  [404, 'Участок не найден в НСПД'],
  [429, 'Слишком часто — подождите'],
  [500, 'Сервер недоступен, попробуйте позже'],
  [503, 'Сервер недоступен, попробуйте позже'],
  [400, 'Ошибка 400'],
  [418, 'Ошибка 418'],
  [302, 'Ошибка 302'],
])('status message of %i', (status, message) => {
  expect(httpStatusMessage(status)).toBe(message)
})

describe('apiUrl', () => {
  test.each([
    ['https://api.rovalis.ru', 'https://api.rovalis.ru/api/public/v1/me'],
    ['https://api.rovalis.ru///', 'https://api.rovalis.ru/api/public/v1/me'],
    ['https://host.rovalis.ru/proxy/', 'https://host.rovalis.ru/proxy/api/public/v1/me'],
    ['https://api.rovalis.ru/ ', 'https://api.rovalis.ru/ /api/public/v1/me'],
  ])('%j', (base, url) => {
    expect(apiUrl({ base }, '/api/public/v1/me')).toBe(url)
  })
})

describe('operations', () => {
  const JSON_TYPE = 'application/json'
  test.each([
    ['me', [], 'GET', '/api/public/v1/me', true, null],
    ['tariffs', [], 'GET', '/api/public/v1/tariffs', false, null],
    ['express', [NUM], 'GET', '/api/public/v1/parcel/50%3A04%3A0080501%3A6165/express', true, null],
    ['parcel', [NUM], 'GET', '/api/public/v1/parcel/50%3A04%3A0080501%3A6165', true, null],
    ['portfolio', [[NUM, '77:01:0001008:1013']], 'POST', '/api/public/v1/portfolio', true,
      '{"cad_nums":["50:04:0080501:6165","77:01:0001008:1013"]}'],
    ['monitorList', [], 'GET', '/api/public/v1/monitor', true, null],
    ['monitorAdd', [NUM, 'a@b.ru', 'заметка'], 'POST', '/api/public/v1/monitor', true,
      '{"cad_num":"50:04:0080501:6165","email":"a@b.ru","note":"заметка"}'],
    ['monitorAdd', [NUM], 'POST', '/api/public/v1/monitor', true,
      '{"cad_num":"50:04:0080501:6165","email":null,"note":null}'],
    ['monitorAdd', [NUM, '', ''], 'POST', '/api/public/v1/monitor', true,
      '{"cad_num":"50:04:0080501:6165","email":null,"note":null}'],
    ['register', [{ partner: 'ООО Ромашка', email: 'a@b.ru', inn: '7701', phone: '+7' }], 'POST',
      '/api/public/v1/register', false, '{"partner":"ООО Ромашка","email":"a@b.ru","inn":"7701","phone":"+7"}'],
    ['trialRegister', ['a@b.ru', 'fp-1'], 'POST', '/api/public/v1/trial/register', false,
      '{"email":"a@b.ru","fingerprint":"fp-1"}'],
    ['trialVerify', ['a@b.ru', '123456'], 'POST', '/api/public/v1/trial/verify', false,
      '{"email":"a@b.ru","code":"123456"}'],
  ])('%s %j', async (op, args, method, path, keySent, body) => {
    await api[op](cfg, ...args)
    const req = lastRequest()
    const expected = { accept: JSON_TYPE }
    if (keySent) expected['x-api-key'] = 'secret-key'
    if (body) expected['content-type'] = JSON_TYPE
    expect(req).toEqual({ method, url: DEFAULT_BASE_URL + path, headers: expected, body })
  })

  test('an empty key sends no key header', async () => {
    await api.express({ base: DEFAULT_BASE_URL, key: '' }, NUM)
    expect(lastRequest().headers).toEqual({ accept: 'application/json' })
  })

  test.each([
    [true, '/report.pdf?with_egrn=true', 'secret-key'],
    [false, '/report.pdf?with_egrn=false', 'secret-key'],
    [undefined, '/report.pdf?with_egrn=false', ''],
  ])('reportPdf with flag %s', async (flag, tail, key) => {
    host.respond = async () => ({ body: new Uint8Array([37, 80, 68, 70, 0, 255]) })
    const bytes = await api.reportPdf({ base: 'https://api.rovalis.ru/', key }, NUM, flag)
    expect(bytes).toEqual(new Uint8Array([37, 80, 68, 70, 0, 255]))
    expect(lastRequest()).toEqual({
      method: 'GET',
      url: `https://api.rovalis.ru/api/public/v1/parcel/50%3A04%3A0080501%3A6165${tail}`,
      headers: { accept: 'application/pdf', 'x-api-key': key },
      body: null,
    })
  })

  test('reportPdf of an empty body gives zero bytes', async () => {
    host.respond = async () => ({ body: '' })
    expect(await api.reportPdf(cfg, NUM)).toEqual(new Uint8Array(0))
  })
})

describe('answers and failures of apiRequest', () => {
  test.each([
    ['empty body', 200, '', null],
    ['non-JSON body', 200, 'просто текст', 'просто текст'],
    ['JSON value', 200, '[1,2]', [1, 2]],
    ['byte-order mark', 200, '\uFEFF{"a":1}', { a: 1 }],
    ['no-body status', 204, '', null],
  ])('success with %s', async (_name, status, body, value) => {
    host.respond = async () => ({ status, body })
    expect(await apiRequest(cfg, '/api/public/v1/tariffs')).toEqual(value)
  })

  test.each([
    ['empty body', 200, ''],
    ['HTML page', 200, '<html><body>Войдите в сеть</body></html>'],
    ['JSON text', 200, '"ok"'],
    ['JSON list', 200, '[{"partner":"x"}]'],
    ['JSON number', 200, '0'],
    ['JSON null', 200, 'null'],
    ['no-body status', 204, ''],
  ])('express and me fail on a success with %s', async (_name, status, body) => {
    host.respond = async () => ({ status, body })
    for (const call of [() => api.express(cfg, NUM), () => api.me(cfg)]) {
      const failure = await failureOf(call())
      expect(failure).toBeInstanceOf(ApiError)
      expect({ status: failure.status, message: failure.message }).toEqual({ status, message: NO_RECORD_MESSAGE })
    }
  })

  test('answers keep the member order of their text', async () => {
    host.respond = async () => ({ body: '{"tiers": {"pro": {}, "10": {}, "2": {}}, "b": 1, "1": 2}' })
    const answer = await api.tariffs(cfg)
    expect(memberNames(answer)).toEqual(['tiers', 'b', '1'])
    expect(memberNames(answer.tiers)).toEqual(['pro', '10', '2'])
  })

  test.each([
    ['no body', 400, '', 'Ошибка 400', null],
    ['plain-text 502', 502, '<html>Bad gateway</html>', 'Сервер недоступен, попробуйте позже', '<html>Bad gateway</html>'],
    ['detail text', 403, { detail: 'Нет модуля ЕГРН' }, 'Нет модуля ЕГРН', { detail: 'Нет модуля ЕГРН' }],
    ['error text', 402, { error: 'Квота' }, 'Квота', { error: 'Квота' }],
    ['detail over error', 400, { detail: 'Д', error: 'Е' }, 'Д', { detail: 'Д', error: 'Е' }],
    ['empty detail beside error', 401, { detail: '', error: 'Е' }, 'Ключ не принят — проверьте API-ключ',
      { detail: '', error: 'Е' }],
    ['detail list beside error', 422, { detail: [{ msg: 'x' }], error: 'Е' }, 'Е', { detail: [{ msg: 'x' }], error: 'Е' }],
    ['empty error', 404, { error: '' }, 'Участок не найден в НСПД', { error: '' }],
    ['numeric body', 429, '7', 'Слишком часто — подождите', 7],
    ['list body', 500, '["detail"]', 'Сервер недоступен, попробуйте позже', ['detail']],
  ])('%s', async (_name, status, body, message, parsed) => {
    host.respond = async () => ({ status, body })
    const failure = await failureOf(api.me(cfg))
    expect(failure).toBeInstanceOf(ApiError)
    expect(failure).toBeInstanceOf(Error)
    expect({ status: failure.status, message: failure.message, body: failure.body }).toEqual({
      status,
      message,
      body: parsed,
    })
  })

  test('a transport failure passes unchanged and is no ApiError', async () => {
    host.fail['http.fetch_send'] = 'error sending request for url (https://api.rovalis.ru/api/public/v1/me)'
    await expect(api.me(cfg)).rejects.toBe('error sending request for url (https://api.rovalis.ru/api/public/v1/me)')
  })

  test('caller headers: Accept can be overridden, a given X-Api-Key is replaced, Content-Type is kept', async () => {
    await apiRequest(cfg, '/x', {
      method: 'POST',
      headers: { Accept: 'text/csv', 'x-api-key': 'other', 'Content-Type': 'text/plain' },
      body: 'a',
    })
    expect(lastRequest().headers).toEqual({ accept: 'text/csv', 'x-api-key': 'secret-key', 'content-type': 'text/plain' })
  })
})

describe('reportPdf failures', () => {
  test.each([
    ['detail text', 403, { detail: 'Нет выписки' }, 'Нет выписки'],
    ['empty detail', 403, { detail: '' }, ''],
    ['error only', 403, { error: 'Е' }, 'Модуль не входит в ваш тариф'],
    ['not JSON', 500, 'oops', 'Сервер недоступен, попробуйте позже'],
    ['empty', 400, '', 'Ошибка 400'],
  ])('%s', async (_name, status, body, message) => {
    host.respond = async () => ({ status, body })
    const failure = await failureOf(api.reportPdf(cfg, NUM))
    expect(failure).toBeInstanceOf(ApiError)
    expect([failure.status, failure.message]).toEqual([status, message])
    expect('body' in failure).toBe(false)
  })
})
