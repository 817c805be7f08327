import { callHost } from './bridge.js'

// Opens a file with the application the platform associates with its type.
export async function openPath(path) {
  await callHost('opener.open_path', { path })
}
