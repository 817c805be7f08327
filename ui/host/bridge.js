import { ipcTransport } from './transport.js'

let transport = ipcTransport

// Tests plug a fake host in here; the product always uses the calls scheme.
export function setHostTransport(fn) {
  transport = fn ?? ipcTransport
}

// Sends one command to the host. Resolves with its JSON, text or bytes answer;
// rejects with the host's one-line failure text.
export function callHost(cmd, args = {}, options) {
  return transport(cmd, args, options)
}

// A host-side object that the page knows only by its handle.
export class HostResource {
  #rid

  constructor(rid) {
    this.#rid = rid
  }

  get rid() {
    return this.#rid
  }

  async close() {
    await callHost('resources.close', { rid: this.#rid })
  }
}

// One open key-value store of the host's store service.
export class StoreHandle extends HostResource {
  static async load(path, options) {
    const rid = await callHost('store.load', { path, options })
    return new StoreHandle(rid)
  }

  // The stored value, or undefined when the key is absent (a stored null stays null).
  async get(key) {
    const [value, exists] = await callHost('store.get', { rid: this.rid, key })
    return exists ? value : undefined
  }

  async set(key, value) {
    await callHost('store.set', { rid: this.rid, key, value })
  }

  // True when the key was present.
  async delete(key) {
    return callHost('store.delete', { rid: this.rid, key })
  }

  async save() {
    await callHost('store.save', { rid: this.rid })
  }
}
