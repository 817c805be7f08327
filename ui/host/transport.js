// The page's road to the host: each call is a POST to the calls scheme, named by its command key.
// JSON arguments travel as the body; a raw payload travels as raw bytes with its headers.

export const IPC_BASE = 'ipc://localhost/'

function isRaw(value) {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value)
}

// Byte arrays and buffers inside JSON arguments travel as lists of numbers, maps as objects.
function jsonReplacer(_key, value) {
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value))
  if (ArrayBuffer.isView(value)) return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength))
  if (value instanceof Map) return Object.fromEntries(value)
  return value
}

// The request that carries one call: its address and its fetch options.
export function encodeCall(cmd, args, options) {
  const raw = isRaw(args)
  const headers = { ...(options?.headers ?? {}) }
  headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json'
  const body = raw ? args : JSON.stringify(args ?? {}, jsonReplacer)
  return { url: IPC_BASE + cmd, init: { method: 'POST', headers, body } }
}

export async function ipcTransport(cmd, args, options) {
  const { url, init } = encodeCall(cmd, args, options)
  const res = await fetch(url, init)
  const type = res.headers.get('Content-Type') ?? ''
  if (!res.ok) throw await res.text()
  if (type.startsWith('application/json')) return res.json()
  if (type.startsWith('application/octet-stream')) return res.arrayBuffer()
  return res.text()
}
