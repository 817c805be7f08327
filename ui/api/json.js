// A JSON reader that keeps the order of each object's members as the text has them. Plain objects put
// integer-like names ("2", "10") first whatever the text says, so the text's order is kept beside
// the object and read back through memberNames. Both the reader and the writer run without
// recursion, so nesting depth is limited only by memory.

const order = new WeakMap()
const INDEX_NAME = /^(?:0|[1-9]\d*)$/
// A member name of digits only, plain or escaped; without one, JSON.parse keeps the text's order.
const DIGIT_MEMBER = /"(?:[0-9]|\\u003[0-9])+"[ \t\n\r]*:/
const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y
// eslint-disable-next-line no-control-regex -- JSON strings refuse raw control characters
const PLAIN_STRING = /[^"\\\u0000-\u001f]*/y
// eslint-disable-next-line no-control-regex -- JSON strings refuse raw control characters
const ESCAPED_STRING = /(?:[^"\\\u0000-\u001f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*/y
const LITERALS = [
  ['true', true],
  ['false', false],
  ['null', null],
]

function isIndexName(name) {
  return INDEX_NAME.test(name) && Number(name) < 4294967295
}

// The object's member names in the order of the text it was read from; own enumerable names otherwise.
export function memberNames(object) {
  return order.get(object) ?? Object.keys(object)
}

export function memberEntries(object) {
  return memberNames(object).map((name) => [name, object[name]])
}

function fail(text, at) {
  const where = at < text.length ? `at position ${at}` : 'at the end'
  throw new SyntaxError(`Unexpected JSON ${where}`)
}

function skipSpace(text, at) {
  while (at < text.length) {
    const c = text.charCodeAt(at)
    if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) break
    at++
  }
  return at
}

function readString(text, at) {
  PLAIN_STRING.lastIndex = at + 1
  PLAIN_STRING.exec(text)
  let end = PLAIN_STRING.lastIndex
  if (text[end] === '"') return [text.slice(at + 1, end), end + 1]
  ESCAPED_STRING.lastIndex = at + 1
  ESCAPED_STRING.exec(text)
  end = ESCAPED_STRING.lastIndex
  if (text[end] !== '"') fail(text, end)
  return [JSON.parse(text.slice(at, end + 1)), end + 1]
}

// A member's name from its opening quote, and the colon after it: [name, position of the value].
function readMemberName(text, at) {
  if (text[at] !== '"') fail(text, at)
  const [name, end] = readString(text, at)
  const colon = skipSpace(text, end)
  if (text[colon] !== ':') fail(text, colon)
  return [name, skipSpace(text, colon + 1)]
}

// A scalar at `at`: [value, next position].
function readScalar(text, at) {
  const c = text[at]
  if (c === '"') return readString(text, at)
  for (const [word, value] of LITERALS) {
    if (text.startsWith(word, at)) return [value, at + word.length]
  }
  NUMBER.lastIndex = at
  const match = NUMBER.exec(text)
  if (!match) fail(text, at)
  return [Number(match[0]), NUMBER.lastIndex]
}

function setMember(object, name, value) {
  if (name === '__proto__') {
    Object.defineProperty(object, name, { value, writable: true, enumerable: true, configurable: true })
  } else {
    object[name] = value
  }
}

// Parses a JSON text like JSON.parse (same values, same refusals) and records member order.
export function parseJson(text) {
  text = String(text)
  if (!DIGIT_MEMBER.test(text)) return JSON.parse(text)
  // Each open container: { value, names (objects), name (of the member being read) }.
  const stack = []
  let at = skipSpace(text, 0)
  let result
  let done = false
  while (!done) {
    // A value starts here.
    let value
    const c = text[at]
    if (c === '{' || c === '[') {
      const opened = c === '{' ? { value: {}, names: [], keyed: false } : { value: [] }
      at = skipSpace(text, at + 1)
      const close = c === '{' ? '}' : ']'
      if (text[at] === close) {
        at++
        value = opened.value
      } else {
        stack.push(opened)
        if (c === '{') [opened.name, at] = readMemberName(text, at)
        continue
      }
    } else {
      ;[value, at] = readScalar(text, at)
    }
    // A value has ended: put it into its container, then close every container that ends here.
    for (;;) {
      at = skipSpace(text, at)
      const top = stack[stack.length - 1]
      if (!top) {
        result = value
        done = true
        break
      }
      if (top.names) {
        if (!Object.hasOwn(top.value, top.name)) {
          top.names.push(top.name)
          if (isIndexName(top.name)) top.keyed = true
        }
        setMember(top.value, top.name, value)
        if (text[at] === ',') {
          ;[top.name, at] = readMemberName(text, skipSpace(text, at + 1))
          break
        }
        if (text[at] !== '}') fail(text, at)
        if (top.keyed) order.set(top.value, top.names)
      } else {
        top.value.push(value)
        if (text[at] === ',') {
          at = skipSpace(text, at + 1)
          break
        }
        if (text[at] !== ']') fail(text, at)
      }
      at++
      stack.pop()
      value = top.value
    }
  }
  if (at < text.length) fail(text, at)
  return result
}

// JSON.stringify(value, null, indent) for values read by parseJson, members in the text's order.
export function jsonText(value, indent = 2) {
  const step = ' '.repeat(indent)
  const out = []
  // Each open container: { items: [prefix, value][], i, pad }.
  const stack = []
  let current = value
  let pad = ''
  for (;;) {
    if (current !== null && typeof current === 'object') {
      const isList = Array.isArray(current)
      const items = isList
        ? current.map((item) => ['', item])
        : memberEntries(current).map(([name, item]) => [`${JSON.stringify(name)}: `, item])
      if (items.length === 0) {
        out.push(isList ? '[]' : '{}')
      } else {
        out.push(isList ? '[' : '{')
        stack.push({ items, i: 0, pad, close: isList ? ']' : '}' })
      }
    } else {
      out.push(JSON.stringify(current) ?? 'null')
    }
    let top = stack[stack.length - 1]
    while (top && top.i === top.items.length) {
      stack.pop()
      out.push(`\n${top.pad}${top.close}`)
      top = stack[stack.length - 1]
    }
    if (!top) return out.join('')
    pad = top.pad + step
    const [prefix, item] = top.items[top.i]
    out.push(`${top.i === 0 ? '' : ','}\n${pad}${prefix}`)
    top.i++
    current = item
  }
}
