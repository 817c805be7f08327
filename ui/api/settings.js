import { StoreHandle } from '../host/bridge.js'

const SETTINGS_FILE = 'settings.json'

// The one load of the settings store per run: the pending load, the open store or its failure.
let storeSlot = null

export function openSettingsStore() {
  if (!storeSlot) storeSlot = StoreHandle.load(SETTINGS_FILE, { autoSave: true, defaults: {} })
  return storeSlot
}

// Tests only: forget the loaded store so that the next call loads it again.
export function resetSettingsSlotForTests() {
  storeSlot = null
}
