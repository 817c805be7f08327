// Display formats in the Russian locale, written out by hand so that every engine gives the same text.
import { asNumber, numberOrTextOf } from './read.js'

const NBSP = '\u00A0'
const DASH = '—'

// Whole and fraction digits of a finite non-negative number, from its shortest round-trip form.
function decimalParts(abs) {
  const [mantissa, exponentText] = abs.toExponential().split('e')
  const digits = mantissa.replace('.', '')
  const exponent = Number(exponentText)
  if (exponent < 0) return ['0', '0'.repeat(-exponent - 1) + digits]
  return [digits.slice(0, exponent + 1).padEnd(exponent + 1, '0'), digits.slice(exponent + 1)]
}

// Half away from zero: on the magnitude, a dropped first digit of 5 or more rounds up.
function roundParts([whole, fraction], digits) {
  if (fraction.length <= digits) return [whole, fraction]
  let kept = whole + fraction.slice(0, digits)
  if (fraction[digits] >= '5') kept = (BigInt(kept) + 1n).toString().padStart(kept.length, '0')
  const wholeLength = kept.length - digits
  return [kept.slice(0, wholeLength), kept.slice(wholeLength)]
}

function groupThousands(whole) {
  return whole.replace(/\B(?=(\d{3})+$)/g, NBSP)
}

export function formatNumberRu(value, maxFractionDigits = 3) {
  const number = Number(value)
  if (Number.isNaN(number)) return 'не число'
  const sign = number < 0 ? '-' : ''
  if (!Number.isFinite(number)) return `${sign}∞`
  const [whole, fraction] = roundParts(decimalParts(Math.abs(number)), maxFractionDigits)
  const shownFraction = fraction.replace(/0+$/, '')
  return sign + groupThousands(whole) + (shownFraction ? `,${shownFraction}` : '')
}

// A number, or null where a value gives none.
function toNumber(value) {
  const number = asNumber(value)
  return Number.isNaN(number) ? null : number
}

export function formatRubles(value) {
  const number = toNumber(value)
  if (number === null) return DASH
  return `${formatNumberRu(number, 0)} ₽`
}

export function formatArea(value) {
  const number = toNumber(value)
  if (number === null) return DASH
  if (number >= 10000) return `${formatNumberRu(number / 10000, 2)} га`
  return `${formatNumberRu(number, 3)} м²`
}

// Scores: the shortest decimal text with its first full stop turned into a comma.
export function decimalComma(value) {
  return String(value).replace('.', ',')
}

// A score or sub-score figure: a number or a text with the decimal comma; null for a missing value or
// one of another kind, for which each screen shows its own placeholder.
export function scoreFigure(value) {
  const figure = numberOrTextOf(value)
  return figure === null ? null : decimalComma(figure)
}
