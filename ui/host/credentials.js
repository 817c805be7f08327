import { callHost } from './bridge.js'

// The API key in the platform's protected storage: the stored text, or null when none is stored.
export function getApiKey() {
  return callHost('credentials.get_api_key')
}

// An empty key removes the stored one.
export async function setApiKey(key) {
  await callHost('credentials.set_api_key', { key })
}
