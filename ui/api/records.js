// Readers of API answers that more than one screen shares.
import { textOf } from './read.js'

// Present and neither null, false, zero nor the empty text; lists and objects count even when empty.
export function isSet(value) {
  return value !== undefined && value !== null && value !== false && value !== 0 && value !== ''
}

// The key issued by a trial activation: the first set of api_key, token and key, as text.
export function trialKeyOf(answer) {
  if (answer === null || typeof answer !== 'object') return ''
  // Only a text or a number can be a key; an object or a list in its place is no key.
  for (const name of ['api_key', 'token', 'key']) {
    const key = isSet(answer[name]) ? textOf(answer[name]) : ''
    if (key) return key
  }
  return ''
}

// The tariff's name for display, falling back to its identifier; always a text.
export function tierName(me) {
  return textOf(me?.tier_title) || textOf(me?.tier)
}
