// Stored histories that an older version, a hand edit or a damaged file may leave behind.
// Each case: a name, the stored `history` value, the numbers that the History screen draws for it,
// and the stored list after adding an entry for 'new'.

const good = { cad: '50:04:0080501:6165', address: 'ул. Речная', score: 7.5, level: 'green', status_label: 'ok', at: 1700000000000 }
const deep = (depth) => {
  let value = 'x'
  for (let i = 0; i < depth; i++) value = { a: value }
  return value
}

export const NEW_CAD = 'new'

export const BAD_HISTORIES = [
  ['a text', 'broken', [], []],
  ['an object', { cad: 'x' }, [], []],
  ['a number', 42, [], []],
  ['true', true, [], []],
  ['a null entry', [null, good], [good.cad], [null, good]],
  ['entries that are not objects', ['x', 3, [good], good], [good.cad], ['x', 3, [good], good]],
  ['an entry without a time', [{ ...good, at: undefined }], [good.cad], [{ ...good, at: undefined }]],
  ['a time as text', [{ ...good, at: '2024-01-01' }], [good.cad], [{ ...good, at: '2024-01-01' }]],
  ['a time out of range', [{ ...good, at: 1e300 }], [good.cad], [{ ...good, at: 1e300 }]],
  ['an entry without a number', [{ ...good, cad: undefined }, good], [good.cad], [{ ...good, cad: undefined }, good]],
  ['a number that is not a text', [{ ...good, cad: 5 }, { ...good, cad: { x: 1 } }, good], [good.cad], [{ ...good, cad: 5 }, { ...good, cad: { x: 1 } }, good]],
  [
    'fields of other kinds',
    [{ cad: good.cad, address: { street: 'x' }, score: { v: 1 }, level: ['green'], status_label: [1, 2], at: good.at }],
    [good.cad],
    [{ cad: good.cad, address: { street: 'x' }, score: { v: 1 }, level: ['green'], status_label: [1, 2], at: good.at }],
  ],
  ['an address nested deep', [{ ...good, address: deep(2000) }], [good.cad], [{ ...good, address: deep(2000) }]],
]
