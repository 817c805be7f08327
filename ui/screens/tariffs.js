import { asNumber, isRecord, isSet, listOf, memberEntries, textOf } from '../api/index.js'

// The module names of a tier, as texts: its own titles when it has that list, else its keys named by
// the catalogue.
export function tierModuleNames(tier, catalog) {
  if (Array.isArray(tier?.modules_titles)) return tier.modules_titles.map(textOf)
  const names = isRecord(catalog?.modules) ? catalog.modules : {}
  return listOf(tier?.modules).map((key) => {
    const id = textOf(key)
    return (Object.hasOwn(names, id) && textOf(names[id])) || id
  })
}

// The catalogue's tiers as [id, tier] pairs in the answer's order; null without a tiers object.
export function tierEntries(catalog) {
  return isRecord(catalog?.tiers) ? memberEntries(catalog.tiers) : null
}


// A yearly price to show, read as a number (NaN for a text that holds none); null for a price that is
// not set, zero or of another kind, which the screen shows as free or as no price.
export function priceOf(value) {
  const price = isSet(value) ? asNumber(value) : null
  return price === 0 ? null : price
}
