const QUOTA_LABELS = {
  monthly_limit: 'Лимит в месяц',
  used_month: 'Израсходовано',
  left_month: 'Осталось',
  balance: 'Баланс',
  requests: 'Запросов',
}

const NOT_COUNTERS = new Set([
  'partner', 'prefix', 'tier', 'tier_title', 'price_year', 'active', 'created', 'note', 'modules',
])

import { memberEntries } from '../api/index.js'

const SCALAR_TYPES = new Set(['number', 'string', 'boolean'])

export function quotaLabel(key) {
  return Object.hasOwn(QUOTA_LABELS, key) ? QUOTA_LABELS[key] : key
}

// The account's quota counters in the answer's order: [{ key, label, value }] with the value as plain text.
export function quotaCounters(me) {
  if (me === null || typeof me !== 'object') return []
  return memberEntries(me)
    .filter(([key, value]) => !NOT_COUNTERS.has(key) && SCALAR_TYPES.has(typeof value))
    .map(([key, value]) => ({ key, label: quotaLabel(key), value: String(value) }))
}
