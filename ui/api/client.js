// Client of the plot-screening API. Every request goes through the host's HTTP service.
import { hostFetch } from '../host/fetch.js'
import { parseJson } from './json.js'
import { isRecord } from './read.js'

export const DEFAULT_BASE_URL = 'https://api.rovalis.ru'

const PREFIX = '/api/public/v1'

export class ApiError extends Error {
  // `body` is left off entirely when the caller gives none.
  constructor(status, message, ...body) {
    super(message)
    this.name = 'ApiError'
    this.status = status
    if (body.length > 0) this.body = body[0]
  }
}

const STATUS_MESSAGES = {
  401: 'Ключ не принят — проверьте API-ключ',
  402: 'Нужна оплата или закончилась квота',
  403: 'Модуль не входит в ваш тариф',
  404: 'Участок не найден в НСПД',
  429: 'Слишком часто — подождите',
}

export function httpStatusMessage(status) {
  if (STATUS_MESSAGES[status]) return STATUS_MESSAGES[status]
  if (status >= 500) return 'Сервер недоступен, попробуйте позже'
  return `Ошибка ${status}`
}

export function apiUrl(config, path) {
  return String(config.base).replace(/\/+$/, '') + path
}

function isSuccess(status) {
  return status >= 200 && status <= 299
}

function parseBody(text) {
  if (text === '') return null
  try {
    return parseJson(text)
  } catch {
    return text
  }
}

// The failure of a success that carries no record: an empty body, a proxy's or portal's page, a list.
export const NO_RECORD_MESSAGE = 'Сервер вернул пустой или непонятный ответ'

// A text `detail` wins over `error`, even when empty; an empty or missing text gives the status message.
function errorMessage(status, body) {
  let text = ''
  if (body) {
    if (typeof body.detail === 'string') text = body.detail
    else if (typeof body.error === 'string') text = body.error
  }
  return text || httpStatusMessage(status)
}

async function request(config, path, options = {}, withKey = true) {
  const headers = { Accept: 'application/json', ...options.headers }
  if (withKey && config.key) {
    for (const name of Object.keys(headers)) {
      if (name.toLowerCase() === 'x-api-key') delete headers[name]
    }
    headers['X-Api-Key'] = config.key
  }
  if (options.body && !('Content-Type' in headers)) headers['Content-Type'] = 'application/json'

  const response = await hostFetch(apiUrl(config, path), {
    method: options.method ?? 'GET',
    headers,
    body: options.body || undefined,
  })
  const value = parseBody(await response.text())
  if (!isSuccess(response.status)) throw new ApiError(response.status, errorMessage(response.status, value), value)
  return { status: response.status, value }
}

export async function apiRequest(config, path, options = {}, withKey = true) {
  return (await request(config, path, options, withKey)).value
}

// An answer that must be a JSON object (or, where `orNull`, an empty body); anything else fails
// like an API failure.
async function recordRequest(config, path, orNull = false) {
  const { status, value } = await request(config, path)
  if (isRecord(value) || (orNull && value === null)) return value
  throw new ApiError(status, NO_RECORD_MESSAGE, value)
}

function reportErrorMessage(status, text) {
  try {
    const value = JSON.parse(text)
    if (value && typeof value.detail === 'string') return value.detail
  } catch {
    // not JSON: the status message stays
  }
  return httpStatusMessage(status)
}

async function reportPdf(config, cadNum, withEgrn = false) {
  const path = `${parcelPath(cadNum)}/report.pdf?with_egrn=${withEgrn ? 'true' : 'false'}`
  const response = await hostFetch(apiUrl(config, path), {
    method: 'GET',
    headers: { 'X-Api-Key': config.key ?? '', Accept: 'application/pdf' },
  })
  if (isSuccess(response.status)) return new Uint8Array(await response.arrayBuffer())
  throw new ApiError(response.status, reportErrorMessage(response.status, await response.text()))
}

function parcelPath(cadNum) {
  return `${PREFIX}/parcel/${encodeURIComponent(cadNum)}`
}

function post(config, path, body, withKey = true) {
  return apiRequest(config, path, { method: 'POST', body: JSON.stringify(body) }, withKey)
}

export const api = {
  me: (config) => recordRequest(config, `${PREFIX}/me`),
  tariffs: (config) => apiRequest(config, `${PREFIX}/tariffs`, {}, false),
  express: (config, cadNum) => recordRequest(config, `${parcelPath(cadNum)}/express`),
  parcel: (config, cadNum) => recordRequest(config, parcelPath(cadNum), true),
  portfolio: (config, cadNums) => post(config, `${PREFIX}/portfolio`, { cad_nums: cadNums }),
  monitorList: (config) => apiRequest(config, `${PREFIX}/monitor`),
  monitorAdd: (config, cadNum, email, note) =>
    post(config, `${PREFIX}/monitor`, { cad_num: cadNum, email: email || null, note: note || null }),
  register: (config, form) => post(config, `${PREFIX}/register`, form, false),
  trialRegister: (config, email, fingerprint) =>
    post(config, `${PREFIX}/trial/register`, { email, fingerprint }, false),
  trialVerify: (config, email, code) => post(config, `${PREFIX}/trial/verify`, { email, code }, false),
  reportPdf,
}
