// Body road in the real window: a 64 MiB body from a loopback server read by the page through the
// host's commands (hostFetch: http.fetch, http.fetch_send, http.fetch_read_body) and by the page's own
// fetch() of the same URL, alternating, in one run of the program; prints the medians and the ratio.
// The page imports ui/host/fetch.js itself from the loopback server, so the code measured is the
// document's own module, running in the window's document with the window's origin.
//   bench/body_road.sh [runs]      (sets up the session and the automation build, then runs this)
import { createServer } from 'node:http'
import { readFileSync } from 'node:fs'
import { readFile } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { launch, makeProfile } from '../tests/e2e/harness.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const HOST_DIR = join(here, '../ui/host')
const BODY_SIZE = 64 * 1024 * 1024
const WRITE_SIZE = 1024 * 1024
const runs = Number(process.argv[2] ?? 7)

const body = Buffer.alloc(BODY_SIZE)
for (let i = 0; i < BODY_SIZE; i += 4096) body[i] = i & 0xff

function sendBody(res) {
  res.writeHead(200, {
    'content-type': 'application/octet-stream',
    'content-length': BODY_SIZE,
    'access-control-allow-origin': '*',
  })
  let offset = 0
  const more = () => {
    while (offset < BODY_SIZE) {
      const piece = body.subarray(offset, offset + WRITE_SIZE)
      offset += piece.length
      if (!res.write(piece)) return res.once('drain', more)
    }
    res.end()
  }
  more()
}

const server = createServer(async (req, res) => {
  if (req.url === '/body') return sendBody(res)
  const name = req.url.startsWith('/host/') ? req.url.slice(6) : ''
  if (!/^[a-z]+\.js$/.test(name)) {
    res.writeHead(404).end()
    return
  }
  const text = await readFile(join(HOST_DIR, name))
  res.writeHead(200, { 'content-type': 'text/javascript', 'access-control-allow-origin': '*' }).end(text)
})
await new Promise((r) => server.listen(0, '127.0.0.1', r))
const base = `http://127.0.0.1:${server.address().port}`

// One read of the body in the page; the number of body pieces for the host's road.
const PAGE_RUN = `
const [base, road, done] = arguments
;(async () => {
  const bridge = await import(base + '/host/bridge.js')
  const { ipcTransport } = await import(base + '/host/transport.js')
  const { hostFetch } = await import(base + '/host/fetch.js')
  let pieces = 0
  bridge.setHostTransport((cmd, args, options) => {
    if (cmd === 'http.fetch_read_body') pieces++
    return ipcTransport(cmd, args, options)
  })
  const get = road === 'host' ? hostFetch : fetch
  const start = performance.now()
  const response = await get(base + '/body')
  const bytes = await response.arrayBuffer()
  const ms = performance.now() - start
  bridge.setHostTransport(undefined)
  done({ ms, size: bytes.byteLength, pieces })
})().catch((e) => done({ error: String(e) }))
`

// The program's (host process's) peak resident set so far, in MiB: a body the host held whole would
// raise it by its size.
function peakMib(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmHWM:\s+(\d+) kB/m)
  return line ? Number(line[1]) / 1024 : NaN
}

const profile = await makeProfile('bench-body')
const app = await launch(profile)
const results = { host: [], page: [] }
let peaks
try {
  const before = peakMib(app.pid)
  await app.driver.manage().setTimeouts({ script: 300000 })
  for (let round = 0; round <= runs; round++) {
    for (const road of ['host', 'page']) {
      const r = await app.driver.executeAsyncScript(PAGE_RUN, base, road)
      if (r.error || r.size !== BODY_SIZE) throw new Error(`${road}: ${r.error ?? `${r.size} bytes`}`)
      const mibs = BODY_SIZE / 1024 / 1024 / (r.ms / 1000)
      const note = road === 'host' ? ` in ${r.pieces - 1} pieces + end` : ''
      console.log(`${round === 0 ? 'warm-up ' : ''}${road}: ${r.ms.toFixed(0)} ms, ${mibs.toFixed(1)} MiB/s${note}`)
      if (round > 0) results[road].push({ mibs, pieces: r.pieces })
    }
  }
  peaks = [before, peakMib(app.pid)]
} finally {
  await app.quit()
  server.close()
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}
const host = median(results.host.map((r) => r.mibs))
const page = median(results.page.map((r) => r.mibs))
const pieces = median(results.host.map((r) => r.pieces - 1))
console.log(`\nmedians of ${runs} runs of a 64 MiB body`)
console.log(`host commands (hostFetch)   ${host.toFixed(1)} MiB/s   ${pieces} pieces of ${(64 / pieces).toFixed(2)} MiB on average`)
console.log(`page's own fetch            ${page.toFixed(1)} MiB/s`)
console.log(`host process peak RSS       ${peaks[0].toFixed(0)} MiB before the reads, ${peaks[1].toFixed(0)} MiB after`)
const ratio = host / page
console.log(`ratio host/page             ${ratio.toFixed(2)}`)
console.log(`goal ratio >= 0.80: ${ratio >= 0.8 ? 'met' : 'NOT met'} (${ratio.toFixed(2)})`)
