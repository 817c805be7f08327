export { ApiError, DEFAULT_BASE_URL, NO_RECORD_MESSAGE, api, apiRequest, apiUrl, httpStatusMessage } from './client.js'
export { isSet, tierName, trialKeyOf } from './records.js'
export { DASH, asNumber, isRecord, listOf, numberOf, numberOrTextOf, textOf, textOrDash } from './read.js'
export { jsonText, memberEntries, memberNames, parseJson } from './json.js'
export {
  addHistoryEntry,
  clearHistory,
  loadSettings,
  newFingerprint,
  openSettingsStore,
  saveConnection,
  saveSetting,
} from './settings.js'
export { CADASTRAL_NUMBER_PATTERN, normalizeCadastralNumber } from './cadastral.js'
export { decimalComma, formatArea, formatNumberRu, formatRubles, scoreFigure } from './format.js'
