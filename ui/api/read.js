// Readers for answer and history values that the screens draw: whatever kind a value arrives in,
// a reader gives something that can be drawn.

export const DASH = '—'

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

// A JSON object: not null, not a list.
export function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

// The entries of a list, or none when the value is not a list.
export function listOf(value) {
  return Array.isArray(value) ? value : []
}
