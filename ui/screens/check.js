import { asNumber, numberOrTextOf, textOf } from '../api/index.js'

export const CAD_EXAMPLE_MESSAGE = 'Кадастровый номер вида 50:04:0080501:6165'

// Colour of the result: the score's level, else the status, else gray.
export function levelClass(result) {
  return textOf(result?.score?.level) || textOf(result?.status) || 'gray'
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value))
}

// Filled share of the gauge, 0 to 100; a value that gives no number fills nothing.
export function gaugePct(result) {
  const value = asNumber(result?.score?.value)
  return Number.isFinite(value) ? clamp(value * 10, 0, 100) : 0
}

// Width of a sub-score bar in per cent, 2 to 100; a value that gives no number draws the narrowest bar.
export function barWidth(value) {
  const number = asNumber(value)
  return Number.isFinite(number) ? clamp(number * 10, 2, 100) : 2
}

export function riskIcon(status) {
  if (status === 'fail') return '!'
  if (status === 'warn') return '?'
  if (status === 'ok') return '✓'
  return 'i'
}

// Only texts and numbers taken through the readers go into the stored entry, never an answer's own
// objects or lists; the score is kept as it came, a number or a text.
export function historyEntryOf(result, sentCad, at) {
  const score = result?.score
  return {
    cad: textOf(result?.cadastral_number) || sentCad,
    address: textOf(result?.address),
    score: numberOrTextOf(score?.value),
    level: textOf(score?.level) || textOf(result?.status),
    status_label: textOf(result?.status_label),
    at,
  }
}

export function reportFileName(cad) {
  return `Отчёт ${String(cad).replaceAll(':', '-')}.pdf`
}

export function reportDefaultPath(saveDir, fileName) {
  return saveDir ? `${saveDir}/${fileName}` : fileName
}

// The path without its last separator and what follows; empty when it has none.
export function folderOf(path) {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'))
  return cut < 0 ? '' : path.slice(0, cut)
}

