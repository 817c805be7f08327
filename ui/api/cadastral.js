// Cleaning and testing of cadastral numbers typed or pasted by the user.

const WHITE_SPACE = /[\t\n\v\f\r \u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF]/g
const SEMICOLONS = /[;\uFF1B]/g

export const CADASTRAL_NUMBER_PATTERN = /^[0-9]{2}:[0-9]{2}:[0-9]{6,7}:[0-9]+$/

// Drops every white-space character and turns semicolons into colons; nothing else changes.
export function normalizeCadastralNumber(value) {
  return String(value ?? '').replace(WHITE_SPACE, '').replace(SEMICOLONS, ':')
}
