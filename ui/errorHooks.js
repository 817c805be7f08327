// Uncaught failures are written into the document title as "TAG: text".

function reasonText(value) {
  if (typeof value === 'string') return value
  if (value instanceof Error) return `${value.name}: ${value.message}`
  return String(value)
}

export function reportToTitle(tag, value) {
  try {
    document.title = `${tag}: ${reasonText(value).slice(0, 90)}`
  } catch {
    // the title is best effort
  }
}

export function installErrorHooks(target) {
  target.addEventListener('error', (e) => reportToTitle('ERR', e.message))
  target.addEventListener('unhandledrejection', (e) => reportToTitle('REJ', e.reason))
}
