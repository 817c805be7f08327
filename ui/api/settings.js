// Settings and check history in the host's settings store; the API key in protected storage.
import { StoreHandle } from '../host/bridge.js'
import { getApiKey, setApiKey } from '../host/credentials.js'
import { DEFAULT_BASE_URL } from './client.js'
import { isSet } from './records.js'

const SETTINGS_FILE = 'settings.json'
const HISTORY_LIMIT = 300
const READ_AFTER_KEY = ['base', 'email', 'history', 'saveDir', 'withEgrn']

// The one load of the settings store per run: the pending load, the open store or its failure.
let storeSlot = null
// History changes run one at a time, in the order asked for.
let historyQueue = Promise.resolve()

export function openSettingsStore() {
  if (!storeSlot) storeSlot = StoreHandle.load(SETTINGS_FILE, { autoSave: true, defaults: {} })
  return storeSlot
}

// Tests only: forget the loaded store so that the next call loads it again.
export function resetSettingsSlotForTests() {
  storeSlot = null
  historyQueue = Promise.resolve()
}

export function newFingerprint() {
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const digit = Math.floor(Math.random() * 16)
    return (c === 'x' ? digit : (digit & 3) + 8).toString(16)
  })
}

function defaultSettings() {
  return {
    key: '',
    base: DEFAULT_BASE_URL,
    email: '',
    fingerprint: newFingerprint(),
    history: [],
    saveDir: '',
    withEgrn: false,
  }
}

async function storedKey() {
  try {
    return await getApiKey()
  } catch {
    return null
  }
}

// Protected storage holds the key; a key left in the settings file by an older version moves there.
// Takes protected storage's key and the file's `key`, both read already.
async function findKey(store, [key, fileKey]) {
  if (!isSet(fileKey)) return isSet(key) ? key : ''
  if (!isSet(key)) {
    try {
      await setApiKey(fileKey)
      key = fileKey
    } catch {
      return fileKey
    }
  }
  try {
    await store.delete('key')
    await store.save()
  } catch {
    // the next start removes it
  }
  return key
}

export async function loadSettings() {
  const defaults = defaultSettings()
  try {
    const store = await openSettingsStore()
    // The fingerprint and both places of the key are asked for at once: neither read depends on a
    // write made here (each writes only the member it read).
    const [storedFingerprint, stored] = await Promise.all([
      store.get('fingerprint'),
      Promise.all([storedKey(), store.get('key')]),
    ])
    let fingerprint = storedFingerprint
    if (!isSet(fingerprint)) {
      fingerprint = defaults.fingerprint
      await store.set('fingerprint', fingerprint)
    }
    const key = await findKey(store, stored)
    // The other settings are read one after another, in their order.
    const values = {}
    for (const name of READ_AFTER_KEY) {
      const value = await store.get(name)
      values[name] = isSet(value) ? value : defaults[name]
    }
    const { base, email, history, saveDir, withEgrn } = values
    return { key, base, email, fingerprint, history, saveDir, withEgrn }
  } catch {
    return defaults
  }
}

export async function saveSetting(name, value) {
  try {
    if (name === 'key') {
      await setApiKey(value)
      return
    }
    const store = await openSettingsStore()
    await store.set(name, value)
    await store.save()
  } catch {
    // the value lives on in memory only
  }
}

// Puts an earlier value back under name in the store's memory and file; an absent one is deleted.
async function putBack(store, name, earlier) {
  try {
    if (earlier === undefined) await store.delete(name)
    else await store.set(name, earlier)
    await store.save()
  } catch {
    // the pair stays as far as it got
  }
}

// Stores an address together with the key that works with it, so that no later start pairs one with
// the other's partner. The key goes to protected storage first; the address goes into the settings
// file only once the key is stored there. When the address cannot be stored, the key that protected
// storage held before is put back. Gives nothing and never fails.
export async function saveConnection(base, key) {
  const earlierKey = await storedKey()
  try {
    await setApiKey(key)
  } catch {
    return
  }
  let store
  let earlierBase
  let written = false
  try {
    store = await openSettingsStore()
    earlierBase = await store.get('base')
    await store.set('base', base)
    written = true
    await store.save()
  } catch {
    if (written) await putBack(store, 'base', earlierBase)
    try {
      await setApiKey(earlierKey ?? '')
    } catch {
      // the key stays as far as it got
    }
  }
}

function queueHistoryChange(change) {
  const run = historyQueue.then(change)
  historyQueue = run.catch(() => {})
  return run
}

export function addHistoryEntry(entry) {
  return queueHistoryChange(async () => {
    try {
      const store = await openSettingsStore()
      const stored = await store.get('history')
      // A stored value that is not a list counts as an empty history; entries are kept as stored.
      const list = Array.isArray(stored) ? stored : []
      const history = [entry, ...list.filter((old) => old?.cad !== entry.cad)].slice(0, HISTORY_LIMIT)
      await store.set('history', history)
      await store.save()
      return history
    } catch {
      return [entry]
    }
  })
}

export function clearHistory() {
  return queueHistoryChange(async () => {
    try {
      const store = await openSettingsStore()
      await store.set('history', [])
      await store.save()
    } catch {
      // the stored history stays as it was
    }
  })
}
