// A fetch-like call that runs the request on the host's HTTP service and hands back a web Response.
import { callHost } from './bridge.js'

const CANCELLED = 'Request cancelled'
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304])
const CLIENT_OPTIONS = ['maxRedirections', 'connectTimeout', 'proxy', 'danger']

function ignore() {}

// Failures travel as one line of text, like the host's own.
function cancelled() {
  return CANCELLED
}

function toBytes(answer) {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer)
  return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength)
}

function splitSettings(init) {
  const { signal, ...rest } = init ?? {}
  const options = {}
  for (const name of CLIENT_OPTIONS) {
    if (rest[name] !== undefined) options[name] = rest[name]
    delete rest[name]
  }
  return { signal, options, rest }
}

// A relative address resolves against the page's own address, as the page's fetch would.
function absoluteUrl(url) {
  const base = globalThis.document?.baseURI ?? globalThis.location?.href
  return base ? new URL(String(url), base).href : String(url)
}

async function prepare(url, rest) {
  const headers = new Headers(rest.headers)
  const request = new Request(absoluteUrl(url), rest)
  const bytes = new Uint8Array(await request.arrayBuffer())
  for (const [name, value] of request.headers) {
    if (!headers.get(name)) headers.set(name, value)
  }
  return {
    method: request.method,
    url: request.url,
    headers: [...headers],
    data: bytes.length ? Array.from(bytes) : null,
  }
}

function bodyStream(rid, signal) {
  let finished = false
  const cancelBody = () => {
    finished = true
    callHost('http.fetch_cancel_body', { rid }).catch(ignore)
  }
  // highWaterMark 0: a piece is asked for only when the reader wants one.
  const source = {
    start(controller) {
      signal?.addEventListener(
        'abort',
        () => {
          if (finished) return
          controller.error(cancelled())
          cancelBody()
        },
        { once: true },
      )
    },
    async pull(controller) {
      let answer
      try {
        answer = await callHost('http.fetch_read_body', { rid })
      } catch (failure) {
        if (finished) return
        controller.error(failure)
        cancelBody()
        return
      }
      if (finished) return
      const bytes = toBytes(answer)
      if (bytes[bytes.length - 1] === 1) {
        finished = true
        controller.close()
      } else {
        controller.enqueue(bytes.subarray(0, bytes.length - 1))
      }
    },
    cancel() {
      if (!finished) cancelBody()
    },
  }
  return new ReadableStream(source, { highWaterMark: 0 })
}

// The head's url stays on the response and on every copy of it.
function withUrl(response, url) {
  const clone = response.clone.bind(response)
  Object.defineProperty(response, 'url', { value: url, enumerable: true })
  Object.defineProperty(response, 'clone', { value: () => withUrl(clone(), url) })
  return response
}

export async function hostFetch(url, init) {
  const { signal, options, rest } = splitSettings(init)
  if (signal?.aborted) throw cancelled()

  const clientConfig = { ...(await prepare(url, rest)), ...options }
  if (signal?.aborted) throw cancelled()

  const rid = await callHost('http.fetch', { clientConfig })
  const cancelRequest = () => callHost('http.fetch_cancel', { rid }).catch(ignore)
  if (signal?.aborted) {
    cancelRequest()
    throw cancelled()
  }
  signal?.addEventListener('abort', cancelRequest, { once: true })

  const head = await callHost('http.fetch_send', { rid })
  const body = NULL_BODY_STATUSES.has(head.status) ? null : bodyStream(head.rid, signal)
  const response = new Response(body, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  })
  return withUrl(response, head.url)
}
