export { ApiError, DEFAULT_BASE_URL, api, apiRequest, apiUrl, httpStatusMessage } from './client.js'
export { isSet, tierName, trialKeyOf } from './records.js'
export {
  addHistoryEntry,
  clearHistory,
  loadSettings,
  newFingerprint,
  openSettingsStore,
  resetSettingsSlotForTests,
  saveSetting,
} from './settings.js'
export { CADASTRAL_NUMBER_PATTERN, normalizeCadastralNumber } from './cadastral.js'
export { decimalComma, formatArea, formatNumberRu, formatRubles } from './format.js'
