// A fake of the host's side of the command bridge for tests: the settings store, protected key
// storage, the HTTP commands, the save dialog, file writes and the opener, with the hosts' own
// answers and failure texts.
import { STATUS_CODES } from 'node:http'
import { vi } from 'vitest'
import { setHostTransport } from '../host/bridge.js'
import { encodeCall } from '../host/transport.js'
import { resetSettingsSlotForTests } from '../api/settings.js'

// FAKE_HOST_JITTER_MS=n: each answer waits up to n ms of real time (not under fake timers); off by default.
const JITTER_MS = Number(process.env.FAKE_HOST_JITTER_MS) || 0
const SETTINGS_FILE = 'settings.json'
const STORE_COMMANDS = ['store.load', 'store.get', 'store.set', 'store.delete', 'store.save']
const encoder = new TextEncoder()
const decoder = new TextDecoder()

function toBytes(raw) {
  if (raw instanceof ArrayBuffer) return new Uint8Array(raw.slice(0))
  return new Uint8Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.byteLength))
}

// A value as the host's JSON answer gives it back.
function overWire(value) {
  return value === undefined ? null : JSON.parse(JSON.stringify(value))
}

// The call as the host reads it from the page's request: the headers by lower-case name, and either
// the raw payload or the JSON arguments.
function received(cmd, args, options) {
  const { init } = encodeCall(cmd, args, options)
  const headers = Object.fromEntries(Object.entries(init.headers).map(([name, value]) => [name.toLowerCase(), value]))
  const raw = headers['content-type'] === 'application/octet-stream'
  return { headers, raw, args: raw ? toBytes(init.body) : JSON.parse(init.body) }
}

function bodyBytes(body) {
  if (body === undefined) return new Uint8Array(0)
  if (typeof body === 'string') return encoder.encode(body)
  if (body instanceof Uint8Array) return body
  return encoder.encode(JSON.stringify(body))
}

function withFlag(bytes, flag) {
  const out = new Uint8Array(bytes.length + 1)
  out.set(bytes)
  out[bytes.length] = flag
  return out.buffer
}

function defaultRespond() {
  return { status: 404, body: '' }
}

export function installFakeHost({ settings, apiKey, respond } = {}) {
  const resources = new Map()
  const openStores = new Map()
  const otherStores = new Map()
  let nextRid = 1
  let inFlight = 0

  const host = {
    settings: settings === undefined ? {} : overWire(settings),
    savedSettings: null,
    apiKey: apiKey ?? null,
    respond: respond ?? defaultRespond,
    requests: [],
    dialogAnswer: null,
    dialogCalls: [],
    files: new Map(),
    opened: [],
    fail: {},
    // Commands whose answer waits for the promise under their name, e.g. a slow store save.
    hold: {},
    calls: [],
    // Largest body piece that http.fetch_read_body answers.
    chunkSize: 65536,
    // How many calls are neither answered nor waiting for the test (a held command, an API answer).
    inFlight: () => inFlight,
    uninstall() {
      setHostTransport(null)
      resetSettingsSlotForTests()
    },
  }

  function addResource(resource) {
    const rid = nextRid++
    resources.set(rid, resource)
    return rid
  }

  function resource(rid, kind) {
    const found = resources.get(rid)
    if (!found || found.kind !== kind) throw `The resource id ${rid} is invalid.`
    return found
  }

  function need(args, cmd, key) {
    if (args[key] === undefined) throw `command ${cmd.split('.')[1]} missing required key ${key}`
    return args[key]
  }

  function storeContent(store) {
    if (store.path === SETTINGS_FILE) return host.settings
    if (!otherStores.has(store.path)) otherStores.set(store.path, {})
    return otherStores.get(store.path)
  }

  function storeCommand(cmd, args) {
    if (cmd === 'store.load') {
      const path = need(args, cmd, 'path')
      if (!openStores.has(path)) openStores.set(path, addResource({ kind: 'store', path }))
      return openStores.get(path)
    }
    const store = resource(need(args, cmd, 'rid'), 'store')
    const content = storeContent(store)
    switch (cmd) {
      case 'store.get': {
        const key = need(args, cmd, 'key')
        return Object.hasOwn(content, key) ? [content[key], true] : [null, false]
      }
      case 'store.set':
        content[need(args, cmd, 'key')] = need(args, cmd, 'value')
        return null
      case 'store.delete': {
        const key = need(args, cmd, 'key')
        const present = Object.hasOwn(content, key)
        delete content[key]
        return present
      }
      case 'store.save':
        if (store.path === SETTINGS_FILE) host.savedSettings = overWire(content)
        return null
    }
  }

  function startRequest(args) {
    const config = need(args, 'http.fetch', 'clientConfig')
    if (config.danger !== undefined) throw 'dangerous settings used but are not enabled'
    const req = {
      method: config.method,
      url: config.url,
      headers: Object.fromEntries(config.headers ?? []),
      body: config.data == null ? null : decoder.decode(Uint8Array.from(config.data)),
    }
    return addResource({ kind: 'request', req, cancelled: false })
  }

  async function sendRequest(args) {
    const rid = need(args, 'http.fetch_send', 'rid')
    const request = resource(rid, 'request')
    host.requests.push(request.req)
    const answer = (await withTheTest(host.respond(request.req))) ?? {}
    resources.delete(rid)
    if (request.cancelled) throw 'Request canceled'
    const status = answer.status ?? 200
    const headers = Object.entries(answer.headers ?? {}).map(([name, value]) => [name.toLowerCase(), String(value)])
    const bodyRid = addResource({ kind: 'body', bytes: bodyBytes(answer.body), offset: 0 })
    return { status, statusText: STATUS_CODES[status] ?? '', url: request.req.url, headers, rid: bodyRid }
  }

  function readBody(args) {
    const rid = need(args, 'http.fetch_read_body', 'rid')
    const body = resource(rid, 'body')
    if (body.offset >= body.bytes.length) {
      resources.delete(rid)
      return withFlag(new Uint8Array(0), 1)
    }
    const piece = body.bytes.subarray(body.offset, body.offset + host.chunkSize)
    body.offset += piece.length
    return withFlag(piece, 0)
  }

  function writeFile({ headers, raw, args }) {
    if (headers.path === undefined) throw 'missing file path'
    if (!raw) throw 'unexpected invoke body'
    host.files.set(decodeURIComponent(headers.path), args)
    return null
  }

  async function serve(cmd, call) {
    if (Object.hasOwn(host.hold, cmd)) await withTheTest(host.hold[cmd])
    if (Object.hasOwn(host.fail, cmd)) throw host.fail[cmd]
    if (cmd === 'fs.write_file' || cmd === 'fs.write_text_file') return writeFile(call)
    const { args } = call
    if (STORE_COMMANDS.includes(cmd)) return storeCommand(cmd, args)
    switch (cmd) {
      case 'credentials.get_api_key':
        return host.apiKey
      case 'credentials.set_api_key': {
        const key = need(args, cmd, 'key')
        host.apiKey = key === '' ? null : key
        return null
      }
      case 'http.fetch':
        return startRequest(args)
      case 'http.fetch_send':
        return sendRequest(args)
      case 'http.fetch_read_body':
        return readBody(args)
      case 'http.fetch_cancel_body': {
        const rid = need(args, cmd, 'rid')
        resource(rid, 'body')
        resources.delete(rid)
        return null
      }
      case 'http.fetch_cancel':
        resource(need(args, cmd, 'rid'), 'request').cancelled = true
        return null
      case 'dialog.save':
        host.dialogCalls.push(call.pageArgs?.options)
        return host.dialogAnswer
      case 'opener.open_path':
        host.opened.push(need(args, cmd, 'path'))
        return null
      case 'resources.close': {
        const rid = need(args, cmd, 'rid')
        if (!resources.delete(rid)) throw `The resource id ${rid} is invalid.`
        for (const [path, storeRid] of openStores) if (storeRid === rid) openStores.delete(path)
        return null
      }
    }
    throw `Command ${cmd} not allowed by ACL`
  }

  // A wait on the test's own promise: the call is the test's to answer, not in flight.
  async function withTheTest(promise) {
    inFlight--
    try {
      return await promise
    } finally {
      inFlight++
    }
  }

  async function transport(cmd, args, options) {
    host.calls.push({ cmd, args, options })
    inFlight++
    try {
      const call = { ...received(cmd, args, options), pageArgs: args }
      if (JITTER_MS && !vi.isFakeTimers()) await new Promise((resolve) => setTimeout(resolve, Math.random() * JITTER_MS))
      const answer = await serve(cmd, call)
      return answer instanceof ArrayBuffer ? answer : overWire(answer)
    } finally {
      inFlight--
    }
  }

  setHostTransport(transport)
  resetSettingsSlotForTests()
  return host
}

async function macrotasks(rounds = 20) {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setImmediate(resolve))
}

// Waits until the page has nothing in flight on the host: every call it made is answered or waits
// for the test, and the page, left to run its follow-ups (`settle`), makes no new call. For checks
// that an answer changed nothing, or that a call was not made. Real timers only.
export async function untilQuiet(host, settle = macrotasks) {
  for (;;) {
    await vi.waitFor(
      () => {
        if (host.inFlight() > 0) throw new Error(`${host.inFlight()} host calls still in flight`)
      },
      { timeout: 4000, interval: 5 },
    )
    const made = host.calls.length
    await settle()
    if (host.calls.length === made && host.inFlight() === 0) return
  }
}
