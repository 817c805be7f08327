import { callHost } from './bridge.js'

const encoder = new TextEncoder()

function pathText(path) {
  if (path instanceof URL) {
    // a text failure, like the host's own
    if (path.protocol !== 'file:') throw 'Must be a file URL.'
    return path.href
  }
  return path
}

// No write options of our own: the host creates or replaces the file and writes from its start.
function writeHeaders(path) {
  return { headers: { path: encodeURIComponent(pathText(path)), options: JSON.stringify({}) } }
}

export async function writeFile(path, bytes) {
  const options = writeHeaders(path)
  await callHost('fs.write_file', bytes, options)
}

// The text goes as UTF-8 exactly as given; a leading U+FEFF stays in the file.
export async function writeTextFile(path, text) {
  const options = writeHeaders(path)
  await callHost('fs.write_text_file', encoder.encode(text), options)
}
