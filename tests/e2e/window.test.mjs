// The main window stays on the embedded bundle: followed web links go to the default browser, other
// navigations are refused, and a foreign frame cannot hold the bundle.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { appendFile, chmod, writeFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { join } from 'node:path'
import { By, launch, makeProfile, waitFor } from './harness.mjs'

let profile
let app
let web
let webRequests = 0
let browserLog

before(async () => {
  profile = await makeProfile('window')
  // The default browser of the profile only notes the address it was given.
  browserLog = join(profile.root, 'browser.txt')
  const browser = join(profile.root, 'browser.sh')
  await writeFile(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${browserLog}'\n`)
  await chmod(browser, 0o755)
  await writeFile(
    join(profile.data, 'applications', 'meridot-e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Meridot e2e browser\nExec=${browser} %u\nNoDisplay=true\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n',
  )
  await appendFile(
    join(profile.config, 'mimeapps.list'),
    'x-scheme-handler/http=meridot-e2e-browser.desktop\nx-scheme-handler/https=meridot-e2e-browser.desktop\n',
  )
  web = createServer((req, res) => {
    webRequests++
    res.end('<title>foreign</title><iframe src="meridot://localhost/index.html"></iframe>')
  })
  await new Promise((r) => web.listen(0, '127.0.0.1', r))
  app = await launch(profile)
  await app.waitText('.main h1', /./)
})

after(async () => {
  await app?.quit()
  web?.close()
})

const opened = () => (existsSync(browserLog) ? readFileSync(browserLog, 'utf8') : '')
const logged = () => (existsSync(profile.logFile) ? readFileSync(profile.logFile, 'utf8') : '')
// How many navigations the window has refused so far, by its log.
const refusals = () => logged().match(/\[INFO\] navigation to .* refused$/gm)?.length ?? 0

// Runs script and waits until the window has refused the navigation it starts.
async function refused(script, ...args) {
  const before = refusals()
  await app.js(script, ...args)
  await waitFor(() => refusals() > before, { message: `the refusal of the navigation of ${script}` })
}

// Marks the document: the mark stays while the view keeps it.
const mark = () => app.js('window.__kept = true; return location.href')
const stillMarked = () => app.js('return window.__kept === true && location.href')

test('a plain click on a web link opens it in the browser and the window keeps the UI', { timeout: 60000 }, async () => {
  const href = await mark()
  await app.js(`const a = document.createElement('a')
    a.id = 'outside'; a.href = 'https://example.com/from-link?x=1'; a.textContent = 'outside'
    a.style = 'position:fixed;top:0;left:0;z-index:99999;background:#fff;padding:8px'
    document.body.append(a)`)
  await (await app.driver.findElement(By.id('outside'))).click()
  // The window hands the link over only when it has turned the navigation down.
  await waitFor(() => opened().includes('https://example.com/from-link?x=1'), { message: 'the browser to get the link' })
  assert.equal(await stillMarked(), href)
  await app.js("document.getElementById('outside').remove()")
})

test('top-level navigations away from the bundle are refused', { timeout: 60000 }, async () => {
  const href = await mark()
  const { port } = web.address()
  const before = opened()
  for (const target of [
    `http://127.0.0.1:${port}/page`,
    'https://example.com/assigned',
    'data:text/html,<title>data</title>',
    'about:blank',
  ]) {
    await refused('location.href = arguments[0]', target)
    assert.equal(await stillMarked(), href, target)
  }
  // A local file WebKit itself refuses to a page of the bundle, as the script asks: no navigation
  // starts, none reaches the window.
  await app.js('location.href = arguments[0]', 'file:///etc/hostname')
  assert.equal(await stillMarked(), href, 'file:///etc/hostname')
  // A form sent to a foreign address is a navigation too.
  await refused(`const f = document.createElement('form'); f.action = arguments[0]; f.method = 'post'
    document.body.append(f); f.submit(); f.remove()`, `http://127.0.0.1:${port}/form`)
  assert.equal(await stillMarked(), href)
  assert.equal(webRequests, 0, 'the foreign server was reached')
  assert.equal(opened(), before, 'only followed links go to the browser')
  const log = readFileSync(profile.logFile, 'utf8')
  assert.match(log, /\[meridot::window\]\[INFO\] navigation to http:\/\/127\.0\.0\.1:\d+\/page refused/)
})

test('a foreign page cannot frame the bundle', { timeout: 60000 }, async () => {
  const { port } = web.address()
  const before = webRequests
  const foreign = [
    'data:text/html,<iframe src="meridot://localhost/index.html"></iframe>',
    `http://127.0.0.1:${port}/framing`,
  ]
  const refusedBefore = refusals()
  await app.js(`for (const src of arguments[0]) {
      const f = document.createElement('iframe'); f.className = 'foreign'; f.src = src; document.body.append(f)
    }`, foreign)
  // Neither foreign page gets into its frame: the window refuses both navigations.
  await waitFor(() => refusals() >= refusedBefore + foreign.length, { message: 'the refusals of the foreign frames' })
  // What each frame holds: the bundle nested in a foreign page would be reachable from here.
  const held = await app.js(`return [...document.querySelectorAll('iframe.foreign')].map((f) => {
      const w = f.contentWindow
      try { if (w.frames[0].document.getElementById('root')) return 'bundle inside' } catch {}
      try { return w.document.location.href } catch { return 'foreign page' }
    })`)
  assert.ok(!held.includes('bundle inside'), JSON.stringify(held))
  assert.equal(webRequests, before, 'the foreign server was reached')
  // The bundle may still frame its own documents.
  await app.js(`const f = document.createElement('iframe'); f.id = 'own'; f.src = '/index.html'
    document.body.append(f)`)
  await waitFor(() => app.js("return document.getElementById('own').contentDocument?.getElementById('root') != null"), {
    message: 'the bundle in its own frame',
  })
  await app.js("document.querySelectorAll('iframe').forEach((f) => f.remove())")
})
