// First start of the program in an empty profile, and calls sent from the running window.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { launch, makeProfile, readSettings, reloadAndWatchRoot, waitFor } from './harness.mjs'

const run = promisify(execFile)
let profile
let app

before(async () => {
  profile = await makeProfile('first')
  app = await launch(profile)
  // A key left in the session's key store by an earlier run would unlock the root.
  await app.call('credentials.set_api_key', { key: '' })
})

after(async () => {
  await app?.quit()
})

test('the window shows "Загрузка…", then the locked connection screen on "Пробный доступ"', { timeout: 60000 }, async () => {
  const texts = await reloadAndWatchRoot(app, 'Подключение к API')
  assert.equal(texts[0], 'Загрузка…')
  assert.match(texts.at(-1), /Подключение к API/)

  assert.equal(await app.textOf('.main h1'), 'Подключение к API')
  assert.equal(await app.textOf('.tabs button.active'), 'Пробный доступ')
  const entries = await app.js(`return [...document.querySelectorAll('nav.nav button')].map((b) =>
    ({ label: b.textContent, active: b.className === 'active', disabled: b.disabled }))`)
  assert.deepEqual(entries, [
    { label: '◎Проверка участка', active: false, disabled: true },
    { label: '☷Пакет / сравнение', active: false, disabled: true },
    { label: '⟲История', active: false, disabled: true },
    { label: '◔Аккаунт и квота', active: false, disabled: true },
    { label: '⚙Настройки', active: true, disabled: false },
  ])
  assert.equal(await app.textOf('.foot'), 'Введите API-ключ в настройках')

  const { stdout } = await run('xdotool', ['getwindowname', await app.findMainWindow()])
  assert.equal(stdout.trim(), 'Meridot — Rovalis')
  await app.shot('connection')
})

test('the first run writes settings.json holding only the installation fingerprint', { timeout: 30000 }, async () => {
  await waitFor(() => existsSync(profile.settingsFile), { message: 'settings.json' })
  const settings = await waitFor(() => {
    const s = readSettings(profile)
    return s.fingerprint && s
  }, { message: 'the fingerprint in settings.json' })
  assert.deepEqual(Object.keys(settings), ['fingerprint'])
  assert.match(settings.fingerprint, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
})

test('a granted call reaches its handler; refused calls get the ACL text', { timeout: 30000 }, async () => {
  assert.deepEqual(await app.call('credentials.set_api_key', { key: '' }), {
    status: 200,
    type: 'application/json',
    text: 'null',
  })
  const got = await app.call('credentials.get_api_key')
  assert.equal(got.status, 200)
  assert.equal(JSON.parse(got.text), null)

  for (const key of ['fs.remove', 'log.log', 'window.set_title', 'dialog.confirm', 'store.lod']) {
    assert.deepEqual(
      await app.call(key, { path: `${profile.home}/x` }),
      { status: 400, type: 'text/plain;charset=utf-8', text: `Command ${key} not allowed by ACL` },
      key,
    )
  }
})

test('started without --automation, the program lets no driver take it over', { timeout: 60000 }, async () => {
  const other = await makeProfile('noauto')
  await assert.rejects(launch(other, { args: [] }), /Failed to match capabilities/)
})
