// Runs the real program in a real window under WebKitWebDriver, one temporary HOME per profile.
// Needs a display (DISPLAY), a D-Bus session with an unlocked key store, xdotool and a C compiler for
// the small X11 helper; scripts/test provides all of them.

import { spawn, execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { createServer } from 'node:net'
import { existsSync, mkdirSync, openSync, closeSync, readFileSync, statSync } from 'node:fs'
import { chmod, mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import webdriver from 'selenium-webdriver'
import { startStandIn } from './standin.mjs'

const { Builder, By, until } = webdriver
const run = promisify(execFile)
const here = dirname(fileURLToPath(import.meta.url))

export const BUILD_DIR = resolve(process.env.MERIDOT_BUILD_DIR ?? join(here, '../../build/test'))
export const BINARY = join(BUILD_DIR, 'meridot')
export const SHOTS_DIR = join(BUILD_DIR, 'e2e-shots')
const WEBDRIVER = '/usr/bin/WebKitWebDriver'
const APP_ID = 'ru.rovalis.meridot'

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Some driver commands (a screenshot, a script run just after a change) wait for the view's next
// paint. When the CPU paints the page and nothing visible has changed, none comes; an invisible
// outline toggled meanwhile gives them one.
const START_PAINTING = `window.__painting ??= setInterval(() => {
  const style = document.documentElement.style
  style.outline = style.outline ? '' : '1px solid transparent'
}, 50)`
const STOP_PAINTING = `clearInterval(window.__painting); delete window.__painting
document.documentElement.style.outline = ''`

// From now on the page counts its timers not yet run and its host calls whose answer it has not
// read yet; the document keeps the count until it is replaced. The driver's own timer, its time
// limit on a running script (arguments[0] ms), is not counted.
const WATCH_PAGE = `if (!window.__watch) {
  const watch = (window.__watch = { timers: new Set(), calls: 0, started: 0 })
  const driverLimit = arguments[0]
  const setTimer = window.setTimeout.bind(window)
  const clearTimer = window.clearTimeout.bind(window)
  const send = window.fetch.bind(window)
  window.setTimeout = (fn, ms, ...args) => {
    if (ms === driverLimit) return setTimer(fn, ms, ...args)
    const id = setTimer(() => {
      watch.timers.delete(id)
      fn(...args)
    }, ms)
    watch.timers.add(id)
    return id
  }
  window.clearTimeout = (id) => {
    watch.timers.delete(id)
    clearTimer(id)
  }
  window.fetch = async (input, init) => {
    if (!String(input).startsWith('ipc://')) return send(input, init)
    watch.calls++
    watch.started++
    let read = false
    const done = () => {
      if (!read) watch.calls--
      read = true
    }
    try {
      const res = await send(input, init)
      for (const how of ['json', 'text', 'arrayBuffer']) {
        const take = res[how].bind(res)
        res[how] = () => take().finally(done)
      }
      return res
    } catch (e) {
      done()
      throw e
    }
  }
}`

// True once the watched page has no timer left and no call unanswered, and a few turns of its event
// loop (where the view's own work is queued) start none.
const PAGE_QUIET = `const finish = arguments[0]
const watch = window.__watch
const idle = () => watch.calls === 0 && watch.timers.size === 0
if (!idle()) return finish(false)
const started = watch.started
const channel = new MessageChannel()
let turns = 10
channel.port1.onmessage = () => {
  if (--turns > 0) channel.port2.postMessage(0)
  else finish(idle() && watch.started === started)
}
channel.port2.postMessage(0)`

// Polls fn until it gives a truthy value; fails with the message and the last value seen.
export async function waitFor(fn, { timeout = 10000, interval = 50, message = 'condition' } = {}) {
  const end = Date.now() + timeout
  let last
  for (;;) {
    try {
      last = await fn()
      if (last) return last
    } catch (e) {
      last = e
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}; last: ${describe(last)}`)
    await sleep(interval)
  }
}

function describe(value) {
  if (value instanceof Error) return value.message
  try {
    return JSON.stringify(value)
  } catch {
    return String(value)
  }
}

// --- profiles: HOME and the XDG folders of one user, with a default application for PDF

export async function makeProfile(label) {
  const root = await mkdtemp(join(tmpdir(), `meridot-e2e-${label}-`))
  const home = join(root, 'home')
  const p = {
    root,
    home,
    config: join(home, '.config'),
    data: join(home, '.local/share'),
    cache: join(home, '.cache'),
    documents: join(home, 'Documents'),
    opened: join(root, 'opened.txt'),
    runs: 0,
  }
  p.appConfig = join(p.config, APP_ID)
  p.settingsFile = join(p.appConfig, 'settings.json')
  p.logFile = join(p.data, APP_ID, 'logs', 'Meridot.log')
  for (const d of [p.config, p.data, p.cache, p.documents, join(p.data, 'applications')]) mkdirSync(d, { recursive: true })

  // The temporary PDF viewer only notes which file it was asked to open.
  const viewer = join(root, 'pdf-viewer.sh')
  await writeFile(viewer, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${p.opened}'\n`)
  await chmod(viewer, 0o755)
  await writeFile(
    join(p.data, 'applications', 'meridot-e2e-pdf.desktop'),
    `[Desktop Entry]\nType=Application\nName=Meridot e2e PDF viewer\nExec=${viewer} %f\nMimeType=application/pdf;\nNoDisplay=true\n`,
  )
  await writeFile(join(p.config, 'mimeapps.list'), '[Default Applications]\napplication/pdf=meridot-e2e-pdf.desktop\n')

  p.env = {
    HOME: home,
    XDG_CONFIG_HOME: p.config,
    XDG_DATA_HOME: p.data,
    XDG_CACHE_HOME: p.cache,
    XDG_DATA_DIRS: '/usr/local/share:/usr/share',
    NO_AT_BRIDGE: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
  }
  return p
}

export function readSettings(profile) {
  return JSON.parse(readFileSync(profile.settingsFile, 'utf8'))
}

// --- the X11 helper that closes a window like a window manager

let wmDeleteBinary
async function wmDelete() {
  if (wmDeleteBinary) return wmDeleteBinary
  const source = join(here, 'wm_delete.c')
  const out = join(tmpdir(), `meridot-e2e-wm_delete-${statSync(source).mtimeMs}`)
  if (!existsSync(out)) await run('cc', ['-O2', '-o', out, source, '-lX11'])
  wmDeleteBinary = out
  return out
}

async function visibleWindows(pid) {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)])
    return stdout.split('\n').filter(Boolean)
  } catch {
    return [] // xdotool exits 1 when nothing matches
  }
}

// --- one program run

function freePort() {
  return new Promise((resolvePort, reject) => {
    const srv = createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolvePort(port))
    })
  })
}

function alive(pid) {
  try {
    process.kill(pid, 0)
  } catch {
    return false
  }
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'))
  } catch {
    return false
  }
}

export class App {
  constructor({ profile, runDir, driver, driverProcess, pid }) {
    Object.assign(this, { profile, runDir, driver, driverProcess, pid })
    this.mainWindow = undefined
  }

  get stdoutFile() {
    return join(this.runDir, 'stdout.log')
  }

  // The exit code that the program's wrapper recorded, once the program has ended.
  async exitCode({ timeout = 10000 } = {}) {
    const file = join(this.runDir, 'exit')
    const text = await waitFor(() => existsSync(file) && readFileSync(file, 'utf8').trim(), {
      timeout,
      message: 'the program to exit',
    })
    return Number(text)
  }

  async windows() {
    return visibleWindows(this.pid)
  }

  async findMainWindow() {
    if (!this.mainWindow) {
      const [id] = await waitFor(() => visibleWindows(this.pid).then((w) => w.length > 0 && w), {
        message: 'the main window',
      })
      this.mainWindow = id
    }
    return this.mainWindow
  }

  // Closes the main window as a window manager would and waits for the program's exit code.
  async closeWindow() {
    const id = await this.findMainWindow()
    await run(await wmDelete(), [id])
    const code = await this.exitCode({ timeout: 15000 })
    this.stopDriver()
    return code
  }

  // Ends the session (the driver closes the view, which ends the program) and the driver. The key
  // store is the test session's one; no key is left in it for the next profile's first start.
  async quit() {
    await Promise.race([this.call('credentials.set_api_key', { key: '' }), sleep(3000)]).catch(() => {})
    try {
      await Promise.race([this.driver.quit(), sleep(5000)])
    } catch {
      // the program may be gone already
    }
    await waitFor(() => !alive(this.pid), { timeout: 10000, message: 'the program to end' }).catch(() => {
      process.kill(this.pid, 'SIGKILL')
    })
    this.stopDriver()
  }

  stopDriver() {
    if (this.driverProcess.exitCode === null) this.driverProcess.kill()
  }

  async shot(name) {
    mkdirSync(SHOTS_DIR, { recursive: true })
    // Two animation frames: the last change has been painted.
    await this.driver.executeAsyncScript(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))',
    )
    await this.js(START_PAINTING)
    let png
    try {
      png = await this.driver.takeScreenshot()
    } finally {
      await this.js(STOP_PAINTING)
    }
    await writeFile(join(SHOTS_DIR, `${name}.png`), Buffer.from(png, 'base64'))
  }

  // --- page helpers

  js(script, ...args) {
    return this.driver.executeScript(script, ...args)
  }

  // One host command sent from the page like the UI's own calls; gives the HTTP status and the text.
  call(cmd, args = {}) {
    return this.driver.executeAsyncScript(
      `const [cmd, args, done] = arguments;
       fetch('ipc://localhost/' + cmd, { method: 'POST', headers: { 'Content-Type': 'application/json' },
         body: JSON.stringify(args) })
         .then(async (r) => done({ status: r.status, type: r.headers.get('Content-Type'), text: await r.text() }),
               (e) => done({ status: -1, text: String(e) }))`,
      cmd,
      args,
    )
  }

  // Starts counting the page's pending timers and host calls; see quiet().
  async watch() {
    const { script } = await this.driver.manage().getTimeouts()
    await this.js(WATCH_PAGE, script)
  }

  // Waits until the page, watched since before the action in question, has run every timer and has
  // the answer of every host call it made, and starts no new one: what a check that something did
  // not happen waits for first.
  quiet() {
    return waitFor(() => this.driver.executeAsyncScript(PAGE_QUIET), { timeout: 15000, message: 'the page to be quiet' })
  }

  textOf(css) {
    return this.js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css)
  }

  textsOf(css) {
    return this.js('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)', css)
  }

  waitText(css, expected, opts = {}) {
    const ok = (t) => (expected instanceof RegExp ? expected.test(t ?? '') : t === expected)
    return waitFor(async () => {
      const t = await this.textOf(css)
      return ok(t) && t
    }, { message: `${css} to read ${expected}`, ...opts }).catch(async (e) => {
      throw new Error(`${e.message}; now: ${JSON.stringify(await this.textOf(css))}`)
    })
  }

  async el(css, timeout = 10000) {
    return this.driver.wait(until.elementLocated(By.css(css)), timeout, `element ${css}`)
  }

  // A button (or other element) by its exact text content.
  async byText(text, tag = 'button', timeout = 10000) {
    const xpath = `//${tag}[normalize-space(.)=${xpathLiteral(text)}]`
    return this.driver.wait(until.elementLocated(By.xpath(xpath)), timeout, `${tag} "${text}"`)
  }

  async click(text, tag = 'button') {
    const e = await this.byText(text, tag)
    await this.driver.wait(until.elementIsEnabled(e), 10000, `${tag} "${text}" enabled`)
    await e.click()
  }

  // Replaces the content of a text input as a user would (select all, type).
  async typeInto(element, text) {
    await element.click()
    await this.js('arguments[0].select()', element)
    await element.sendKeys(text)
    const now = await element.getAttribute('value')
    if (now !== text) throw new Error(`input reads ${JSON.stringify(now)}, not ${JSON.stringify(text)}`)
  }

  // --- the save dialog, driven through the X server

  async saveDialogWindow() {
    const main = await this.findMainWindow()
    const dialog = await waitFor(() => this.windows().then((w) => w.find((id) => id !== main)), {
      timeout: 15000,
      message: 'the save dialog',
    })
    // Without a window manager the dialog takes the input focus itself once it is mapped.
    await run('xdotool', ['windowfocus', '--sync', dialog]).catch(() => {})
    await waitFor(
      async () => (await run('xdotool', ['getwindowfocus'])).stdout.trim() === dialog,
      { timeout: 3000, message: 'the dialog to take the focus' },
    ).catch(() => {})
    await sleep(300) // the proposed name is preselected once the dialog has settled
    return dialog
  }

  // Waits for the save dialog, types the path (or keeps the proposed one when path is null) and
  // confirms. Typed paths should be ASCII: xdotool types other characters through a remapped key.
  async answerSaveDialog(path) {
    const dialog = await this.saveDialogWindow()
    if (path !== null) {
      await run('xdotool', ['key', '--clearmodifiers', 'ctrl+a'])
      await run('xdotool', ['type', '--delay', '10', path])
      await sleep(150)
    }
    await run('xdotool', ['key', '--clearmodifiers', 'Return'])
    await this.dialogClosed(dialog)
  }

  async cancelSaveDialog() {
    const dialog = await this.saveDialogWindow()
    await run('xdotool', ['key', '--clearmodifiers', 'Escape'])
    await this.dialogClosed(dialog)
  }

  async dialogClosed(dialog) {
    try {
      await waitFor(() => this.windows().then((w) => !w.includes(dialog)), {
        timeout: 10000,
        message: 'the save dialog to close',
      })
    } catch (e) {
      // What the screen shows then, for the report.
      mkdirSync(SHOTS_DIR, { recursive: true })
      const shot = join(SHOTS_DIR, `dialog-failure-${Date.now()}.png`)
      await run('import', ['-window', 'root', shot]).catch(() => {})
      throw new Error(`${e.message} (screen: ${shot})`)
    }
  }
}

function xpathLiteral(s) {
  if (!s.includes("'")) return `'${s}'`
  if (!s.includes('"')) return `"${s}"`
  return `concat('${s.split("'").join(`', "'", '`)}')`
}

async function waitForDriver(port, proc) {
  await waitFor(
    async () => {
      if (proc.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${proc.exitCode}`)
      const r = await fetch(`http://127.0.0.1:${port}/status`)
      return r.ok
    },
    { timeout: 10000, message: 'WebKitWebDriver' },
  )
}

// Starts the program under WebKitWebDriver with the profile's HOME and XDG folders; fileSizeLimit
// (bytes, a multiple of 512) caps the files the program may write, as RLIMIT_FSIZE does.
export async function launch(profile, { args = ['--automation'], fileSizeLimit } = {}) {
  if (!existsSync(BINARY)) throw new Error(`no program at ${BINARY}; build it with MERIDOT_AUTOMATION=ON`)
  const runDir = join(profile.root, `run-${++profile.runs}`)
  await mkdir(runDir)
  // The wrapper keeps the program's streams and exit code; the driver starts it with our arguments.
  const wrapper = join(runDir, 'meridot')
  await writeFile(
    wrapper,
    '#!/bin/sh\n' +
      (fileSizeLimit ? `ulimit -f ${Math.ceil(fileSizeLimit / 512)}\n` : '') +
      `'${BINARY}' "$@" >'${runDir}/stdout.log' 2>'${runDir}/stderr.log' &\n` +
      `echo $! >'${runDir}/pid'\nwait $!\necho $? >'${runDir}/exit'\n`,
  )
  await chmod(wrapper, 0o755)

  const port = await freePort()
  const log = openSync(join(runDir, 'webdriver.log'), 'w')
  const driverProcess = spawn(WEBDRIVER, [`--port=${port}`], {
    env: { ...process.env, ...profile.env },
    stdio: ['ignore', log, log],
  })
  closeSync(log)
  try {
    await waitForDriver(port, driverProcess)
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'meridot',
        'webkitgtk:browserOptions': { binary: wrapper, args },
      })
      .build()
    const pid = Number(await waitFor(() => existsSync(join(runDir, 'pid')) && readFileSync(join(runDir, 'pid'), 'utf8')))
    return new App({ profile, runDir, driver, driverProcess, pid })
  } catch (e) {
    driverProcess.kill()
    const pidFile = join(runDir, 'pid')
    if (existsSync(pidFile)) {
      const pid = Number(readFileSync(pidFile, 'utf8'))
      if (alive(pid)) process.kill(pid, 'SIGKILL')
    }
    throw e
  }
}

// --- steps that several scenarios share

// Marks the document and reloads it; scripts see the mark until the new document has replaced it.
function startReload(app) {
  return app.js('window.__replaced = true; location.reload()')
}

// Reloads the document and waits until scripts run in the new one.
export async function reload(app) {
  await startReload(app)
  await waitFor(() => app.js('return !window.__replaced'), { interval: 2, message: 'the reloaded document' })
}

// The process that serves the session's key store, as the bus records it.
async function keyStorePid() {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
    '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID',
    'org.freedesktop.secrets'])
  const pid = stdout.match(/uint32 (\d+)/)
  if (!pid) throw new Error(`no key store on the session bus: ${stdout}`)
  return Number(pid[1])
}

// Reloads the document and records every text that the root element shows from its first render on.
// The observer goes in either before the first render or while the root still shows the loading
// text it renders first; a later start is retried. Gives the distinct non-empty texts in order.
// The driver runs a script only once the new document has loaded, and the settings may have been
// read by then; the root shows its loading text until the stored key has been read, so the key
// store is held still until the observer is in.
export async function reloadAndWatchRoot(app, settledText, loadingText = 'Загрузка…') {
  const keyStore = await keyStorePid()
  for (let attempt = 0; attempt < 20; attempt++) {
    let installed
    process.kill(keyStore, 'SIGSTOP')
    try {
      await startReload(app)
      installed = await waitFor(
        () =>
          app.js(`
            if (window.__replaced) return false
            const root = document.getElementById('root')
            if (!root) return false
            window.__rootTexts = [root.textContent]
            const note = () => window.__rootTexts.push(root.textContent)
            new MutationObserver(note).observe(root, { childList: true, subtree: true, characterData: true })
            ${START_PAINTING}
            return root.childNodes.length === 0 || root.textContent === arguments[0] ? 'early' : 'late'
          `, loadingText),
        { interval: 2, message: 'the reloaded document' },
      )
    } finally {
      process.kill(keyStore, 'SIGCONT')
    }
    if (installed !== 'early') continue
    const texts = await waitFor(
      async () => {
        const seen = await app.js('return window.__rootTexts')
        return seen?.some((t) => t.includes(settledText)) && seen
      },
      { message: `the root to show ${settledText}` },
    )
    await app.js(STOP_PAINTING)
    return texts.filter((t, i) => t !== '' && t !== texts[i - 1])
  }
  throw new Error('could not watch the root from its first render')
}

// Removes any key that an earlier run left in the session's key store and reloads the document, so
// that the root starts locked.
export async function startLocked(app) {
  const cleared = await app.call('credentials.set_api_key', { key: '' })
  if (cleared.status !== 200) throw new Error(`credentials.set_api_key failed: ${cleared.text}`)
  await reload(app)
  await app.waitText('.foot', 'Введите API-ключ в настройках')
}

// Connects on the key tab with the given server address and key, and waits for the check screen.
export async function connectWithKey(app, base, key) {
  await app.waitText('.main h1', 'Подключение к API')
  await app.click('У меня есть ключ')
  await setServerAddress(app, base)
  await app.typeInto(await app.el('input[type=password]'), key)
  await app.watch()
  await app.click('Проверить и сохранить')
  await app.waitText('.main h1', 'Проверка участка', { timeout: 15000 })
  // The connection screen's delayed hand-over, which still switches to the check tab, has run.
  await app.quiet()
}

// The stand-in and the program in a new profile (its environment extended by env), on the locked
// connection screen; with a key, connected with it.
export async function startWithStandIn(label, { env = {}, key } = {}) {
  const api = await startStandIn()
  let app
  try {
    const profile = await makeProfile(label)
    Object.assign(profile.env, env)
    app = await launch(profile)
    await startLocked(app)
    if (key !== undefined) await connectWithKey(app, api.base, key)
    return { api, profile, app }
  } catch (e) {
    await stopWithStandIn({ api, app })
    throw e
  }
}

export async function stopWithStandIn({ api, app }) {
  await app?.quit()
  await api?.close()
}

export async function setServerAddress(app, base) {
  const summary = await app.byText('Адрес сервера', 'summary')
  const open = await app.js('return arguments[0].parentElement.open', summary)
  if (!open) await summary.click()
  const input = await app.el('details.card input')
  await app.typeInto(input, base)
}

// Clicks a navigation entry of the side bar by its label.
export async function nav(app, label) {
  const button = await app.driver.wait(
    until.elementLocated(By.xpath(`//nav//button[contains(., ${xpathLiteral(label)})]`)),
    10000,
    `navigation entry ${label}`,
  )
  await button.click()
}

export { By, until }
