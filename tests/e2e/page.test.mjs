// The document's error hooks and the stylesheet's edge cases, read in the real window.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { launch, makeProfile, waitFor } from './harness.mjs'

let app

before(async () => {
  const profile = await makeProfile('page')
  app = await launch(profile)
  await app.waitText('.main h1', /./)
})

after(async () => {
  await app?.quit()
})

async function titleAfter(script) {
  await app.js(`document.title = 'before'; ${script}`)
  return waitFor(async () => {
    const title = await app.js('return document.title')
    return title !== 'before' && title
  }, { message: 'the title to change' })
}

test('uncaught errors and unhandled rejections are written into the title, cut to 90 code units', { timeout: 30000 }, async () => {
  // The event's own message is what the hook writes; a listener of the test reads it beside the hook.
  const long = `${'ж'.repeat(80)}😀${'z'.repeat(40)}`
  const title = await titleAfter(`
    window.addEventListener('error', (e) => { window.__message = e.message }, { once: true })
    setTimeout(() => { throw new Error(${JSON.stringify(long)}) })
  `)
  const message = await app.js('return window.__message')
  assert.match(message, /ж{80}/)
  assert.equal(title, `ERR: ${message.slice(0, 90)}`)
  assert.equal(title.length, 5 + 90)

  const cases = [
    ['Promise.reject(new TypeError(arguments[0]))', `TypeError: ${long}`],
    ['Promise.reject(arguments[0])', long],
    ["Promise.reject('причина')", 'причина'],
  ]
  for (const [reject, text] of cases) {
    await app.js(`document.title = 'before'; ${reject}`, long)
    const got = await waitFor(async () => {
      const t = await app.js('return document.title')
      return t !== 'before' && t
    }, { message: `the title after ${reject}` })
    assert.equal(got, `REJ: ${text.slice(0, 90)}`, reject)
  }
})

// Draws the probes into the document and gives their computed styles.
const PROBES = `
  const box = document.createElement('div')
  box.id = 'probes'
  box.innerHTML = '<div class="gauge warn" style="--g-pct: 50"><b>5</b></div>' +
    '<div class="gauge green" style="--g-pct: 50"><b>5</b></div>' +
    '<div class="bar"><div class="tr"><div class="fl" style="width: 50%"></div></div></div>' +
    '<div class="bar"><div class="tr"><div class="fl red" style="width: 50%"></div></div></div>' +
    '<table class="tbl"><thead><tr><th class="num">Балл</th></tr></thead><tbody><tr><td class="num">7</td></tr></tbody></table>' +
    '<p class="plain">текст</p><p class="sel">выделяемый</p><span class="spin"></span>'
  document.getElementById('probes')?.remove()
  document.querySelector('main.main').append(box)
  const style = (css) => getComputedStyle(box.querySelector(css))
  const select = (css) => style(css).webkitUserSelect || style(css).userSelect
  return {
    warnGauge: style('.gauge.warn').backgroundImage,
    greenGauge: style('.gauge.green').backgroundImage,
    bareFill: style('.fl:not(.red)').backgroundColor,
    redFill: style('.fl.red').backgroundColor,
    numHeader: style('th.num').textAlign,
    numCell: style('td.num').textAlign,
    plain: select('.plain'),
    sel: select('.sel'),
    spin: style('.spin').animationName,
    reduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
  }
`

test('the stylesheet: rings, fills, numeric columns, selection and the busy mark', { timeout: 30000 }, async () => {
  const got = await app.js(PROBES)
  assert.equal(got.warnGauge, 'none', 'a gauge of a level without a colour has no ring')
  assert.match(got.greenGauge, /conic-gradient/)
  assert.match(got.bareFill, /^rgba\(0, 0, 0, 0\)$|^transparent$/, 'a fill without a level is transparent')
  assert.notEqual(got.redFill, got.bareFill)
  assert.deepEqual([got.numHeader, got.numCell], ['left', 'right'])
  assert.deepEqual([got.plain, got.sel], ['none', 'text'])
  assert.equal(await app.js("return getComputedStyle(document.querySelector('main.main h1')).webkitUserSelect"), 'none')
  assert.equal(got.reduced, false)
  assert.equal(got.spin, 'sp')
})

test('under the reduced-motion setting the busy mark stands still', { timeout: 60000 }, async () => {
  const profile = await makeProfile('still')
  mkdirSync(join(profile.config, 'gtk-3.0'), { recursive: true })
  writeFileSync(join(profile.config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=0\n')
  const still = await launch(profile)
  try {
    await still.waitText('.main h1', /./)
    const got = await still.js(PROBES)
    assert.equal(got.reduced, true)
    assert.equal(got.spin, 'none')
  } finally {
    await still.quit()
  }
})

test('the error event of an uncaught throw carries the thrown value in text, which a screen that fails to draw writes too', { timeout: 30000 }, async () => {
  const cases = [
    ["new TypeError('entry is null')", 'TypeError: entry is null'],
    ["'сломано'", 'сломано'],
    ['null', 'null'],
    ["new RangeError('')", 'RangeError'],
  ]
  for (const [thrown, text] of cases) {
    const title = await titleAfter(`setTimeout(() => { throw ${thrown} })`)
    assert.equal(title, `ERR: ${text}`, thrown)
  }
})
