// A stand-in for the plot-screening API, for the end-to-end tests only: plain node:http on 127.0.0.1
// and a random port. It answers a few fixed plots, keys and tariffs and records every request it
// receives (method, path, headers, body) so that tests can assert on what the program sent.

import http from 'node:http'
import { readFileSync } from 'node:fs'

export const PREFIX = '/api/public/v1'
export const REPORT_PDF = readFileSync(new URL('./fixtures/report.pdf', import.meta.url))

export const TRIAL_CODE = '428913'
export const TRIAL_KEY = 'rv_trial_e2e_5f3c9a'
export const LIVE_KEY = 'rv_live_e2e_7d21b4'

export const CAD = {
  green: '50:04:0080501:6165',
  yellow: '50:28:0010506:12',
  red: '77:01:0001008:1013',
  noScore: '50:04:0080501:7000',
  fourRisks: '50:04:0080501:7001',
  top: '50:04:0080501:7002',
  zero: '50:04:0080501:7003',
  plain: '50:04:0080501:7004',
  notFound: '50:04:0080501:9404',
  noQuota: '50:04:0080501:9402',
  tooOften: '50:04:0080501:9429',
}

export const PLOTS = {
  [CAD.green]: {
    cadastral_number: CAD.green,
    address: 'Московская обл., г. Раменское, ул. Полевая, уч. 12',
    area: 1234.5,
    category: 'Земли населённых пунктов',
    permitted_use: 'Для индивидуального жилищного строительства',
    cadastral_value: 1543210.75,
    has_boundaries: true,
    zouit_count: 0,
    flood_risk: false,
    score: { value: 8.5, level: 'green', verdict: 'Можно брать в работу' },
    status: 'ok',
    status_label: 'Низкий риск',
    top_risks: [
      { status: 'ok', title: 'Границы установлены', detail: 'Координаты внесены в ЕГРН' },
      { status: 'info', title: 'Рядом ЛЭП', detail: 'Охранная зона в 120 м от участка' },
    ],
    subscores: [
      { key: 'legal', label: 'Право', value: 9, level: 'green' },
      { key: 'env', label: 'Экология', value: 7.5, level: 'green' },
      { key: 'infra', label: 'Инфраструктура', value: 6.25, level: 'yellow' },
    ],
  },
  [CAD.yellow]: {
    cadastral_number: CAD.yellow,
    address: 'Московская обл., СНТ "Берёзка", уч. 12',
    area: 25000,
    category: 'Земли сельскохозяйственного назначения',
    permitted_use: 'Для садоводства',
    cadastral_value: 980000,
    has_boundaries: false,
    zouit_count: 2,
    flood_risk: false,
    score: { value: 5.5, level: 'yellow', verdict: 'Нужна проверка юриста' },
    status: 'warn',
    status_label: 'Есть замечания',
    top_risks: [
      { status: 'warn', title: 'ЗОУИТ', detail: 'Участок в двух зонах с особыми условиями' },
      { status: 'warn', title: 'Границы не установлены', detail: 'Нужно межевание' },
    ],
    subscores: [{ key: 'legal', label: 'Право', value: 5, level: 'yellow' }],
  },
  [CAD.red]: {
    cadastral_number: CAD.red,
    address: 'г. Москва, Тверская ул., вл. 7',
    area: 640,
    category: 'Земли населённых пунктов',
    permitted_use: 'Для размещения объектов торговли',
    cadastral_value: 98765432.1,
    has_boundaries: true,
    zouit_count: 3,
    flood_risk: true,
    score: { value: 2, level: 'red', verdict: 'Не рекомендуется' },
    status: 'fail',
    status_label: 'Высокий риск',
    top_risks: [{ status: 'fail', title: 'Паводок', detail: 'Участок в зоне затопления' }],
    subscores: [],
  },
  [CAD.noScore]: {
    cadastral_number: CAD.noScore,
    area: null,
    status: 'info',
    status_label: 'Нет данных',
    top_risks: [],
  },
  [CAD.fourRisks]: {
    cadastral_number: CAD.fourRisks,
    address: 'Московская обл., д. Кузьминки; уч. 3',
    area: 812,
    category: 'Земли населённых пунктов',
    permitted_use: 'ЛПХ',
    cadastral_value: 412000,
    has_boundaries: true,
    zouit_count: 1,
    flood_risk: false,
    score: { value: 4.75, level: 'yellow', verdict: 'Много ограничений' },
    status: 'warn',
    status_label: 'Есть замечания',
    top_risks: [
      { status: 'fail', title: 'Арест', detail: 'Запрет регистрационных действий' },
      { status: 'warn', title: 'Обременение', detail: 'Ипотека в пользу банка' },
      { status: 'warn', title: 'ЗОУИТ', detail: 'Водоохранная зона' },
      { status: 'info', title: 'Памятник рядом', detail: 'Объект культурного наследия в 300 м' },
    ],
  },
  [CAD.top]: {
    cadastral_number: CAD.top,
    address: 'Московская обл., пос. Ильинский',
    area: 1500,
    category: 'Земли населённых пунктов',
    permitted_use: 'ИЖС',
    cadastral_value: 2100000,
    has_boundaries: true,
    score: { value: 10, level: 'green', verdict: 'Чистый участок' },
    status: 'ok',
    status_label: 'Низкий риск',
    top_risks: [],
  },
  [CAD.zero]: {
    cadastral_number: CAD.zero,
    address: 'Московская обл., промзона',
    area: 10000,
    category: 'Земли промышленности',
    permitted_use: 'Склады',
    cadastral_value: 0,
    has_boundaries: true,
    zouit_count: 0,
    score: { value: 0, level: 'red', verdict: 'Участок под изъятием' },
    status: 'fail',
    status_label: 'Высокий риск',
    top_risks: [{ status: 'fail', title: 'Изъятие', detail: 'Решение об изъятии для госнужд' }],
  },
  [CAD.plain]: {
    cadastral_number: CAD.plain,
    address: 'Московская обл., с. Быково',
    area: 600,
    category: 'Земли населённых пунктов',
    permitted_use: 'ИЖС',
    cadastral_value: 350000.5,
    has_boundaries: true,
    zouit_count: 0,
    flood_risk: false,
    score: { value: 6.8, level: 'yellow', verdict: 'Средний риск' },
    status: 'warn',
    status_label: 'Есть замечания',
    top_risks: [{ status: 'warn', title: 'Дорога', detail: 'Нет твёрдого покрытия' }],
  },
}

// Failures: status and body text (empty for none).
export const FAILURES = {
  [CAD.notFound]: { status: 404, body: '' },
  [CAD.noQuota]: { status: 402, body: JSON.stringify({ detail: 'Квота на месяц исчерпана' }) },
  [CAD.tooOften]: { status: 429, body: '' },
}

export const PARCEL_DATA = {
  egrn: { rights: [{ kind: 'Собственность', share: '1/1' }], encumbrances: [] },
  zouit: [],
  owner_type: 'физическое лицо',
}

export const KEY_INFO = {
  [TRIAL_KEY]: {
    partner: 'Пробный доступ',
    prefix: 'rv_trial_e2e…',
    tier: 'trial',
    tier_title: 'Пробный',
    price_year: 0,
    active: true,
    created: '2026-12-01',
    left_month: 50,
    modules: [{ key: 'express', title: 'Экспресс-скрининг', enabled: true }],
  },
  [LIVE_KEY]: {
    partner: 'ООО «Тестовый партнёр»',
    prefix: 'rv_live_e2e…',
    tier: 'pro',
    tier_title: 'Профи',
    price_year: 120000,
    active: true,
    created: '2026-01-15T10:00:00',
    note: 'служебная заметка',
    monthly_limit: 1500,
    used_month: 12,
    left_month: 1488,
    overage: true,
    limits: { daily: 100 },
    modules: [
      { key: 'express', title: 'Экспресс-скрининг', enabled: true },
      { key: 'egrn', title: 'Выписка ЕГРН', enabled: true },
      { key: 'zouit', title: 'ЗОУИТ подробно', enabled: false },
    ],
  },
}

export const TARIFFS = {
  tiers: {
    start: { title: 'Старт', price_year: 0, monthly_limit: 100, modules: ['express'] },
    pro: {
      title: 'Профи',
      price_year: 120000,
      monthly_limit: 1500,
      modules: ['express', 'egrn'],
      modules_titles: ['Экспресс-скрининг', 'Выписка ЕГРН'],
    },
    corp: { title: 'Корпоративный', price_year: 480000.5, monthly_limit: null, modules: ['express', 'egrn', 'gkn'] },
  },
  modules: { express: 'Экспресс-скрининг', egrn: 'Выписка ЕГРН' },
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = []
    req.on('data', (c) => parts.push(c))
    req.on('end', () => resolve(Buffer.concat(parts)))
    req.on('error', reject)
  })
}

function parseJson(text) {
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function answer(res, status, body, type = 'application/json') {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body === '' ? '' : JSON.stringify(body))
  res.writeHead(status, bytes.length ? { 'Content-Type': type, 'Content-Length': bytes.length } : {})
  res.end(bytes)
}

function route(method, path, query, rec) {
  const key = rec.headers['x-api-key'] ?? ''
  const withKey = (fn) => (KEY_INFO[key] ? fn() : { status: 401, body: { detail: '' } })
  if (method === 'GET' && path === `${PREFIX}/me`) return withKey(() => ({ status: 200, body: KEY_INFO[key] }))
  if (method === 'GET' && path === `${PREFIX}/tariffs`) return { status: 200, body: TARIFFS }
  if (method === 'POST' && path === `${PREFIX}/trial/register`) return { status: 200, body: { sent: true } }
  if (method === 'POST' && path === `${PREFIX}/trial/verify`) {
    if (rec.json?.code !== TRIAL_CODE) return { status: 400, body: { detail: 'Неверный код' } }
    return { status: 200, body: { api_key: TRIAL_KEY, expires: '2027-01-01' } }
  }
  if (method === 'POST' && path === `${PREFIX}/register`) return { status: 200, body: { message: 'Заявка принята' } }
  if (method === 'POST' && path === `${PREFIX}/monitor`) return withKey(() => ({ status: 200, body: { ok: true } }))

  const m = path.match(/^\/api\/public\/v1\/parcel\/([^/]+)(\/express|\/report\.pdf)?$/)
  if (method !== 'GET' || !m) return { status: 404, body: { detail: `no route ${method} ${path}` } }
  const cad = decodeURIComponent(m[1])
  if (!KEY_INFO[key]) return { status: 401, body: '' }
  const failure = FAILURES[cad]
  if (failure) return { status: failure.status, raw: Buffer.from(failure.body) }
  if (!PLOTS[cad]) return { status: 404, body: '' }
  if (m[2] === '/express') return { status: 200, body: PLOTS[cad], delay: true }
  if (m[2] === '/report.pdf') {
    if (!['true', 'false'].includes(query.get('with_egrn'))) return { status: 400, body: { detail: 'with_egrn' } }
    return { status: 200, raw: REPORT_PDF, type: 'application/pdf' }
  }
  return { status: 200, body: PARCEL_DATA }
}

// Starts the stand-in. `expressDelayMs` slows the express answers down so that progress can be seen.
export async function startStandIn() {
  const requests = []
  const state = { expressDelayMs: 0 }
  const server = http.createServer(async (req, res) => {
    const raw = await readBody(req)
    const url = new URL(req.url, 'http://127.0.0.1')
    const rec = {
      method: req.method,
      url: req.url,
      path: url.pathname,
      query: url.search,
      headers: { ...req.headers },
      body: raw.toString('utf8'),
      startedAt: performance.now(),
      endedAt: undefined,
    }
    rec.json = parseJson(rec.body)
    requests.push(rec)
    // The raw path keeps the percent-encoding the client used.
    const out = route(req.method, url.pathname, url.searchParams, rec)
    if (out.delay && state.expressDelayMs) await sleep(state.expressDelayMs)
    rec.status = out.status
    rec.endedAt = performance.now()
    if (out.raw) {
      const type = out.type ?? 'application/json'
      res.writeHead(out.status, out.raw.length ? { 'Content-Type': type, 'Content-Length': out.raw.length } : {})
      res.end(out.raw)
    } else answer(res, out.status, out.body)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  return {
    port,
    base: `http://127.0.0.1:${port}`,
    requests,
    state,
    // Requests whose method and decoded path match; `path` is given without the API prefix.
    matching(method, path) {
      return requests.filter((r) => r.method === method && decodeURIComponent(r.path) === PREFIX + path)
    },
    clear() {
      requests.length = 0
    },
    close() {
      server.closeAllConnections?.()
      return new Promise((resolve) => server.close(resolve))
    },
  }
}
