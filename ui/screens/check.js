export const CAD_EXAMPLE_MESSAGE = 'Кадастровый номер вида 50:04:0080501:6165'

// Colour of the result: the score's level, else the status, else gray.
export function levelClass(result) {
  return result?.score?.level || result?.status || 'gray'
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value))
}

// Filled share of the gauge, 0 to 100.
export function gaugePct(result) {
  const value = result?.score?.value
  if (value === undefined || value === null) return 0
  const pct = Number(value) * 10
  return Number.isNaN(pct) ? 0 : clamp(pct, 0, 100)
}

// Width of a sub-score bar in per cent, 2 to 100.
export function barWidth(value) {
  const pct = Number(value) * 10
  return Number.isNaN(pct) ? 2 : clamp(pct, 2, 100)
}

export function riskIcon(status) {
  if (status === 'fail') return '!'
  if (status === 'warn') return '?'
  if (status === 'ok') return '✓'
  return 'i'
}

export function historyEntryOf(result, sentCad, at) {
  const score = result?.score
  return {
    cad: result?.cadastral_number || sentCad,
    address: result?.address || '',
    score: score?.value ?? null,
    level: score?.level || result?.status || '',
    status_label: result?.status_label || '',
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

