// Readers for answer and history values that the screens draw: whatever kind a value arrives in,
// a reader gives something that can be drawn.

export const DASH = '—'
const DECIMAL_TEXT = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i

// A text drawn as text: a text as it is, a finite number in its plain form; anything else gives ''.
export function textOf(value) {
  if (typeof value === 'string') return value
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return ''
}

// As textOf, with the dash standing for an empty or unusable value.
export function textOrDash(value) {
  return textOf(value) || DASH
}

// A number drawn as a number: a finite number, else null.
export function numberOf(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : null
}

// A value read as a number: a finite number stays itself and a text holding a decimal number is that
// number; any other text (and a number that is not finite) gives NaN, a value that is no number.
// Values of other kinds give null, which readers draw as their placeholder.
export function asNumber(value) {
  if (typeof value !== 'number' && typeof value !== 'string') return null
  const number = typeof value === 'number' || DECIMAL_TEXT.test(value.trim()) ? Number(value) : NaN
  return Number.isFinite(number) ? number : NaN
}

// A number or a text as it came, else null.
export function numberOrTextOf(value) {
  return typeof value === 'string' || numberOf(value) !== null ? value : null
}

// A JSON object: not null, not a list.
export function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

// The entries of a list, or none when the value is not a list.
export function listOf(value) {
  return Array.isArray(value) ? value : []
}
