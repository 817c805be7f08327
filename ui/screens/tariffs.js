// The module names of a tier: its own titles when it has that list, else its keys named by the catalogue.
export function tierModuleNames(tier, catalog) {
  if (Array.isArray(tier?.modules_titles)) return tier.modules_titles
  const names = catalog?.modules && typeof catalog.modules === 'object' ? catalog.modules : {}
  const keys = Array.isArray(tier?.modules) ? tier.modules : []
  return keys.map((key) => (Object.hasOwn(names, key) && names[key]) || key)
}

export function tierEntries(catalog) {
  const tiers = catalog?.tiers
  return tiers && typeof tiers === 'object' && !Array.isArray(tiers) ? Object.entries(tiers) : null
}

