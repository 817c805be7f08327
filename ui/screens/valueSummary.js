// Short text beside a full-data section's name.
export function valueSummary(value) {
  if (Array.isArray(value)) return `${value.length} эл.`
  if (value !== null && typeof value === 'object') return `${Object.keys(value).length} полей`
  return String(value).slice(0, 40)
}
