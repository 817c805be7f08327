import { callHost } from './bridge.js'

// Native save-file dialog. Resolves with the chosen path, or null when the user cancels.
export function saveDialog(options) {
  return callHost('dialog.save', { options: Object.freeze(options) })
}
