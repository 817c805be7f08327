import { numberOf, textOf } from '../api/index.js'

export const CAD_EXAMPLE_MESSAGE = 'Кадастровый номер вида 50:04:0080501:6165'

// Colour of the result: the score's level, else the status, else gray.
export function levelClass(result) {
  return textOf(result?.score?.level) || textOf(result?.status) || 'gray'
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value))
}

// Filled share of the gauge, 0 to 100.
export function gaugePct(result) {
  const value = numberOf(result?.score?.value)
  return value === null ? 0 : clamp(value * 10, 0, 100)
}

// Width of a sub-score bar in per cent, 2 to 100.
export function barWidth(value) {
  const number = numberOf(value)
  return number === null ? 2 : clamp(number * 10, 2, 100)
}

export function riskIcon(status) {
  if (status === 'fail') return '!'
  if (status === 'warn') return '?'
  if (status === 'ok') return '✓'
  return 'i'
}

// Only texts and numbers taken through the readers go into the stored entry, never an answer's own values.
export function historyEntryOf(result, sentCad, at) {
  const score = result?.score
  return {
    cad: textOf(result?.cadastral_number) || sentCad,
    address: textOf(result?.address),
    score: numberOf(score?.value),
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

