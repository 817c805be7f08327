import { normalizeCadastralNumber, CADASTRAL_NUMBER_PATTERN, isSet, listOf, textOf } from '../api/index.js'

export const BATCH_LIMIT = 50

// White space (the set that number cleaning removes), commas and ASCII semicolons.
const SEPARATORS = /[\s,;]+/u

// Up to 50 distinct valid numbers, in order of first occurrence.
export function parseBatchInput(text) {
  const seen = new Set()
  for (const piece of String(text ?? '').split(SEPARATORS)) {
    const cad = normalizeCadastralNumber(piece)
    if (CADASTRAL_NUMBER_PATTERN.test(cad)) seen.add(cad)
    if (seen.size === BATCH_LIMIT) break
  }
  return [...seen]
}

export function csvQuote(value) {
  const text = value === undefined || value === null ? '' : String(value)
  return `"${text.replaceAll('"', '""')}"`
}

export const CSV_HEADERS = [
  'Кадастровый номер', 'Адрес', 'Площадь м2', 'Категория', 'ВРИ', 'Кад. стоимость',
  'Балл', 'Статус', 'ЗОУИТ', 'Паводок', 'Риски', 'Ошибка',
]

export function riskTitles(ex) {
  return listOf(ex?.top_risks).map((r) => textOf(r?.title))
}

function csvFields(row) {
  const ex = row.ex
  const answer = ex
    ? [
        ...[ex.address, ex.area, ex.category, ex.permitted_use, ex.cadastral_value, ex.score?.value,
          ex.status_label, ex.zouit_count].map(textOf),
        isSet(ex.flood_risk) ? 'да' : '', riskTitles(ex).join(' | '),
      ]
    : Array(10).fill('')
  return [row.cad, ...answer, row.err]
}

// The whole file text: byte-order mark, header line, one line per row, CR LF between lines.
export function batchCsvText(rows) {
  const lines = [CSV_HEADERS, ...rows.map(csvFields)].map((fields) => fields.map(csvQuote).join(';'))
  return '\uFEFF' + lines.join('\r\n')
}
