// Test helpers for the screens: the real root over the fake host, routed API answers, deferred answers.
import { StrictMode } from 'react'
import { expect, vi } from 'vitest'
import { act, configure, render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { installFakeHost, untilQuiet } from './fakeHost.js'
import { App } from '../screens/App.jsx'

// Generous limits: the screens' tests run whole request chains and may share a busy machine.
configure({ asyncUtilTimeout: 4000 })
vi.setConfig({ testTimeout: 20000 })

export const BASE = 'https://api.rovalis.ru'
export const KEY = 'rv_test_key'
export const CAD = '50:04:0080501:6165'

let installed = null

export function uninstallHost() {
  installed?.uninstall()
  installed = null
}

export function installHost(options) {
  uninstallHost()
  installed = installFakeHost(options)
  return installed
}

// The request's path and query after the API prefix, e.g. "me" or "parcel/50%3A04%3A0080501%3A6165/express".
export function apiPath(req) {
  const url = new URL(req.url)
  return (url.pathname + url.search).replace(/^.*\/api\/public\/v1\//, '')
}

export function json(body, status = 200) {
  return { status, headers: { 'content-type': 'application/json' }, body }
}

// Answers by path: each route maps a path (text or RegExp) to an answer or a function of the request.
export function router(routes) {
  return async (req) => {
    const path = apiPath(req)
    for (const [pattern, answer] of routes) {
      const hit = typeof pattern === 'string' ? path === pattern : pattern.test(path)
      if (hit) return typeof answer === 'function' ? answer(req, path) : answer
    }
    return { status: 404, body: '' }
  }
}

export function deferred() {
  let resolve
  const promise = new Promise((r) => {
    resolve = r
  })
  return { promise, resolve }
}

export const ME = {
  partner: 'ООО «Ромашка»',
  prefix: 'rv_abcd',
  tier: 'pro',
  tier_title: 'Профи',
  price_year: 120000,
  active: true,
  created: '2024-05-01',
  monthly_limit: 1500,
  used_month: 20,
  left_month: 1480,
  modules: [
    { key: 'express', title: 'Экспресс', enabled: true },
    { key: 'egrn', title: 'ЕГРН', enabled: false },
  ],
}

export const EXPRESS = {
  cadastral_number: CAD,
  address: 'Московская обл., г. Дмитров, ул. Речная',
  area: 1234.5,
  category: 'Земли населённых пунктов',
  permitted_use: 'Для ИЖС',
  cadastral_value: 1234567.8,
  has_boundaries: true,
  zouit_count: 0,
  flood_risk: false,
  score: { value: 7.5, level: 'green', verdict: 'Можно покупать' },
  status: 'ok',
  status_label: 'Низкий риск',
  top_risks: [
    { status: 'warn', title: 'Охранная зона ЛЭП', detail: 'Часть участка в зоне' },
    { status: 'info', title: 'Рядом дорога', detail: '300 м до трассы' },
  ],
  subscores: [
    { key: 'legal', label: 'Право', value: 8, level: 'green' },
    { key: 'env', label: 'Экология', value: 3.5, level: 'red' },
  ],
}

// Renders the root in strict mode with a key stored and waits until the frame is drawn.
export async function renderApp({ settings, apiKey = KEY, respond, tab } = {}) {
  const host = installHost({ settings, apiKey, respond })
  const user = userEvent.setup({ delay: null })
  render(
    <StrictMode>
      <App />
    </StrictMode>,
  )
  await screen.findByRole('navigation')
  if (tab) await user.click(navButton(tab))
  return { host, user }
}

export function navButton(label) {
  return screen.getByRole('button', { name: new RegExp(label) })
}

// A copy of `record` with the member at the dotted path set to `value`; undefined leaves it out of
// the answer's JSON text.
export function withValue(record, path, value) {
  const copy = structuredClone(record)
  const names = path.split('.')
  let at = copy
  for (const name of names.slice(0, -1)) at = at[name]
  at[names.at(-1)] = value
  return copy
}

// Chooses a navigation entry and waits for its screen's heading.
export async function goTo(user, label, title) {
  await user.click(navButton(label))
  await waitFor(() => expect(screen.getByRole('heading', { level: 1, name: title })).toBeTruthy())
}

// Lets pending host calls and promise chains run (for fake-timer tests that cannot use findBy).
export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) {
    await act(() => new Promise((resolve) => setImmediate(resolve)))
  }
}

// Waits until every host call of the page is answered (or waits for the test) and the page has acted
// on the answers: what a check that something did not happen waits for first.
export function quiet(host) {
  return untilQuiet(host, settle)
}

export function requestsTo(host, pattern) {
  return host.requests.filter((req) => pattern.test(apiPath(req)))
}
