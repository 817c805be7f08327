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

// An uncaught error: "ERR" and the message of its error event.
function reportErrorMessage(message) {
  reportToTitle('ERR', message)
}

// A failure caught on its way up (a screen's render), written as the "error" hook writes it when the
// same failure goes uncaught: the web view gives that error event the thrown value in text as its
// message ("TypeError: entry is null" for an error, a text as it is).
export function reportUncaught(failure) {
  let message
  try {
    message = String(failure)
  } catch {
    return
  }
  reportErrorMessage(message)
}

export function installErrorHooks(target) {
  target.addEventListener('error', (e) => reportErrorMessage(e.message))
  target.addEventListener('unhandledrejection', (e) => reportToTitle('REJ', e.reason))
}
