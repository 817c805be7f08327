// The user's files under faults: damaged, deep, folder and linked settings files, deep JSON from the
// page, a file-size limit, and the modes of the application's folders and files.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, statSync, symlinkSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { launch, makeProfile, waitFor } from './harness.mjs'

const APP_ID = 'ru.rovalis.meridot'
const nested = (n) => '['.repeat(n) + ']'.repeat(n)

function fingerprintIn(file) {
  try {
    return JSON.parse(readFileSync(file, 'utf8')).fingerprint
  } catch {
    return undefined
  }
}

// One host command with its JSON arguments given as text, sent from the page like the UI's calls.
function callText(app, cmd, body) {
  return app.driver.executeAsyncScript(
    `const [cmd, body, done] = arguments;
     fetch('ipc://localhost/' + cmd, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body })
       .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ status: -1, text: String(e) }))`,
    cmd,
    body,
  )
}

async function settingsHandle(app) {
  const loaded = await app.call('store.load', { path: 'settings.json', options: { autoSave: true, defaults: {} } })
  assert.equal(loaded.status, 200, loaded.text)
  return JSON.parse(loaded.text)
}

// Each case prepares settings.json before the first start; the program must start, run the
// document (which stores its installation fingerprint), keep what did not load, and end with 0.
const damaged = [
  { name: 'a trailing comma', bytes: Buffer.from('{"email": "a@b.ru", "history": [],}') },
  { name: 'cut in half', bytes: Buffer.from('{"history": [{"cad": "50:04:0080501:6165", "at": 17180') },
  { name: 'UTF-16 text', bytes: Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('{"email": "a@b.ru"}', 'utf16le')]) },
  { name: 'an invalid UTF-8 byte', bytes: Buffer.from([...Buffer.from('{"address": "'), 0xff, ...Buffer.from('"}')]) },
  { name: 'history nested 60 000 levels', bytes: Buffer.from(`{"history": ${nested(60000)}}`) },
]

for (const c of damaged) {
  test(`a settings file with ${c.name} is kept beside; the program starts and ends with 0`, { timeout: 60000 }, async () => {
    const profile = await makeProfile('damaged')
    mkdirSync(profile.appConfig, { recursive: true })
    writeFileSync(profile.settingsFile, c.bytes)
    const app = await launch(profile)
    try {
      await waitFor(() => fingerprintIn(profile.settingsFile), { message: 'the fingerprint in a new settings.json' })
      const kept = readdirSync(profile.appConfig).filter((n) => n !== 'settings.json')
      assert.equal(kept.length, 1, kept.join(', '))
      assert.match(kept[0], /^settings\.json\.damaged-\d{8}T\d{6}Z$/)
      assert.deepEqual(readFileSync(join(profile.appConfig, kept[0])), c.bytes)
      const log = readFileSync(profile.logFile, 'utf8')
      assert.equal(log.split('\n').filter((l) => l.includes('[WARN]') && l.includes(kept[0])).length, 1, log)
    } finally {
      assert.equal(await app.closeWindow(), 0)
    }
  })
}

test('a folder in place of settings.json: the program starts, the folder stays, the exit code is 0', { timeout: 60000 }, async () => {
  const profile = await makeProfile('folder')
  mkdirSync(join(profile.settingsFile, 'inside'), { recursive: true })
  const app = await launch(profile)
  try {
    await app.waitText('.main h1', /./)
    const rid = await settingsHandle(app)
    const saved = await app.call('store.save', { rid })
    assert.deepEqual(saved, { status: 400, type: 'text/plain;charset=utf-8', text: 'Is a directory' })
    assert.deepEqual(readdirSync(profile.settingsFile), ['inside'])
  } finally {
    assert.equal(await app.closeWindow(), 0)
  }
  assert.match(readFileSync(profile.logFile, 'utf8'), /\[WARN\] cannot read .*settings\.json: Is a directory/)
})

test('a linked settings.json stays a link and its target is written; a dangling one gets its target', { timeout: 60000 }, async () => {
  for (const dangling of [false, true]) {
    const profile = await makeProfile('link')
    const target = join(profile.root, 'dotfiles', 'meridot.json')
    mkdirSync(dirname(target), { recursive: true })
    mkdirSync(profile.appConfig, { recursive: true })
    if (!dangling) writeFileSync(target, '{"email": "a@b.ru"}')
    symlinkSync(target, profile.settingsFile)
    const app = await launch(profile)
    try {
      await waitFor(() => fingerprintIn(target), { message: 'the fingerprint in the link target' })
      assert.ok(lstatSync(profile.settingsFile).isSymbolicLink())
      if (!dangling) assert.equal(JSON.parse(readFileSync(target, 'utf8')).email, 'a@b.ru')
      assert.deepEqual(readdirSync(dirname(target)), ['meridot.json'])
    } finally {
      assert.equal(await app.closeWindow(), 0)
    }
  }
})

test('JSON from the page deeper than the limit is refused; the program stays up', { timeout: 60000 }, async () => {
  const profile = await makeProfile('deep')
  const app = await launch(profile)
  try {
    await waitFor(() => fingerprintIn(profile.settingsFile), { message: 'the first save' })
    const rid = await settingsHandle(app)
    for (const depth of [257, 50000, 100000]) {
      const r = await callText(app, 'store.set', `{"rid":${rid},"key":"deep","value":${nested(depth)}}`)
      assert.deepEqual(r, { status: 400, text: 'invalid args `value` for command `set`: nested deeper than 256 levels' }, `${depth}`)
    }
    const set = await callText(app, 'store.set', `{"rid":${rid},"key":"deep","value":${nested(255)}}`)
    assert.equal(set.status, 200, set.text)
    const got = await app.call('store.get', { rid, key: 'deep' })
    assert.equal(got.status, 200)
    assert.equal(got.text.replace(/\s/g, ''), `[${nested(255)},true]`)
    assert.equal((await app.call('store.save', { rid })).status, 200)
  } finally {
    assert.equal(await app.closeWindow(), 0)
  }
})

test('under a file-size limit a large save fails with its text, the file stays whole, the exit code is 0', { timeout: 60000 }, async () => {
  const profile = await makeProfile('fsize')
  // The web view's own shared-memory buffers need a few MiB; the save below needs more.
  const app = await launch(profile, { fileSizeLimit: 6 * 1024 * 1024 })
  let before
  try {
    before = await waitFor(() => fingerprintIn(profile.settingsFile) && readFileSync(profile.settingsFile, 'utf8'), {
      message: 'the first save',
    })
    const rid = await settingsHandle(app)
    // A short call whose indented file text is large: 20 000 numbers 200 levels deep, each on a line
    // of its own behind 400 blanks, some 8 MB in all.
    const wide = '['.repeat(200) + new Array(20000).fill(0).join(',') + ']'.repeat(200)
    const big = await callText(app, 'store.set', `{"rid":${rid},"key":"history","value":${wide}}`)
    assert.equal(big.status, 200, big.text)
    const saved = await app.call('store.save', { rid })
    assert.deepEqual(saved, { status: 400, type: 'text/plain;charset=utf-8', text: 'File too large' })
    assert.equal((await app.call('store.get', { rid, key: 'fingerprint' })).status, 200, 'the program answers')
  } finally {
    assert.equal(await app.closeWindow(), 0)
  }
  assert.equal(readFileSync(profile.settingsFile, 'utf8'), before)
  assert.deepEqual(readdirSync(profile.appConfig), ['settings.json'])
})

test('the application folders are private to the user, and so are its files', { timeout: 60000 }, async () => {
  const profile = await makeProfile('modes')
  // What an earlier version left: open folders and files.
  const local = join(profile.data, APP_ID)
  mkdirSync(join(local, 'logs'), { recursive: true })
  writeFileSync(join(local, '.cookies'), '[]', { mode: 0o644 })
  writeFileSync(profile.logFile, '', { mode: 0o644 })
  const app = await launch(profile)
  try {
    await waitFor(() => fingerprintIn(profile.settingsFile), { message: 'the first save' })
  } finally {
    assert.equal(await app.closeWindow(), 0)
  }
  const mode = (p) => statSync(p).mode & 0o777
  for (const folder of [profile.appConfig, local, join(local, 'logs')]) assert.equal(mode(folder), 0o700, folder)
  for (const file of [profile.settingsFile, join(local, '.cookies'), profile.logFile]) {
    assert.ok(existsSync(file), file)
    assert.equal(mode(file), 0o600, file)
  }
})

test('a cookie holding bytes that are not UTF-8 survives the end of the run with 0 and comes back', { timeout: 90000 }, async () => {
  // A raw server: the Set-Cookie header carries the bytes E9 and FF as they are.
  const { createServer } = await import('node:net')
  const seen = []
  const server = createServer((socket) => {
    let head = Buffer.alloc(0)
    socket.on('data', (chunk) => {
      head = Buffer.concat([head, chunk])
      const end = head.indexOf('\r\n\r\n')
      if (end < 0) return
      const lines = head.subarray(0, end).toString('latin1').split('\r\n')
      const cookie = lines.find((l) => /^cookie:/i.test(l))
      seen.push(cookie ? Buffer.from(cookie.slice(7).trim(), 'latin1') : null)
      const login = lines[0].startsWith('GET /login ')
      socket.end(
        Buffer.concat([
          Buffer.from('HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n'),
          login ? Buffer.from([...Buffer.from('Set-Cookie: sid=caf'), 0xe9, 0xff, ...Buffer.from('; Path=/\r\n')]) : Buffer.alloc(0),
          Buffer.from('\r\nok'),
        ]),
      )
    })
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const base = `http://127.0.0.1:${server.address().port}`
  const fetchOnce = async (app, path) => {
    const prepared = await app.call('http.fetch', {
      clientConfig: { method: 'GET', url: base + path, headers: [], data: null },
    })
    assert.equal(prepared.status, 200, prepared.text)
    const head = await app.call('http.fetch_send', { rid: JSON.parse(prepared.text) })
    assert.equal(head.status, 200, head.text)
  }
  try {
    const profile = await makeProfile('cookie')
    let app = await launch(profile)
    await waitFor(() => fingerprintIn(profile.settingsFile), { message: 'the document' })
    await fetchOnce(app, '/login')
    assert.equal(await app.closeWindow(), 0)

    app = await launch(profile)
    try {
      await fetchOnce(app, '/later')
    } finally {
      assert.equal(await app.closeWindow(), 0)
    }
    assert.equal(seen.length, 2)
    assert.deepEqual(seen[1], Buffer.from([...Buffer.from('sid=caf'), 0xe9, 0xff]))
  } finally {
    server.close()
  }
})
